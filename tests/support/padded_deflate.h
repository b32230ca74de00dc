#pragma once
// A deflated file padded past any ratio check, a data set of many empty records, and the heap a
// test watches while it is read.
// Header only: the tests of several layers use it.

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dicom_model/dk_Budgets.h"
#include "tests/support/peak_allocation.h"
#ifndef OSTREL_HAVE_PEAK_ALLOCATION
#include <malloc.h>
#endif

namespace testdata {

// The spool's budget a test sets, restored however the test ends.
class SpoolBudget {
 public:
  explicit SpoolBudget(int64_t bytes) { SetSpoolDiskBudgetForTesting(bytes); }
  ~SpoolBudget() { SetSpoolDiskBudgetForTesting(0); }
  SpoolBudget(const SpoolBudget&) = delete;
  SpoolBudget& operator=(const SpoolBudget&) = delete;
};

// The most the heap grew, every thread's allocations counted, while `work` ran: exact in a
// sanitized build; elsewhere the heap in use, sampled every half millisecond.
inline int64_t PeakHeapGrowth(const std::function<void()>& work) {
#ifdef OSTREL_HAVE_PEAK_ALLOCATION
  return PeakAllocation(work);
#else
  const auto inUse = [] {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
  };
  const int64_t start = inUse();
  std::atomic<int64_t> most{start};
  std::atomic<bool> done{false};
  const auto sample = [&] {
    const int64_t now = inUse();
    int64_t seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  };
  std::thread watcher([&] {
    while (!done.load()) {
      sample();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  work();
  done = true;
  watcher.join();
  sample();
  return most.load() - start;
#endif
}

// The shape of a padded deflated file: `noise` bytes of random data then zeros fill a private
// OB value so that the data set inflates to about `inflated` bytes; a small 8 x 8 image follows.
struct PaddedDeflate {
  uint64_t inflated = uint64_t{48} << 20;
  size_t noise = size_t{1} << 20;
  std::string patientName = "PADDED^BOMB";
  std::string patientID = "BOMB-1";
  int instance = 1;
  // Keeps only this many bytes of the deflated stream (0: all of it).
  size_t cutStreamTo = 0;
  // Ends the stream after the noise with a block of the reserved type, which no inflater takes.
  bool reservedBlockAfterNoise = false;
};

namespace padded_detail {

struct Writer {
  std::vector<uint8_t> b;
  void U16(uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void Header(uint16_t g, uint16_t e, const char* vr, uint32_t length) {
    U16(g);
    U16(e);
    b.push_back(static_cast<uint8_t>(vr[0]));
    b.push_back(static_cast<uint8_t>(vr[1]));
    if (std::strcmp(vr, "OB") == 0 || std::strcmp(vr, "OW") == 0) {
      U16(0);
      U32(length);
    } else {
      U16(static_cast<uint16_t>(length));
    }
  }
  void Text(uint16_t g, uint16_t e, const char* vr, std::string value) {
    if (value.size() % 2) value.push_back(std::strcmp(vr, "UI") == 0 ? '\0' : ' ');
    Header(g, e, vr, static_cast<uint32_t>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
  }
  void US(uint16_t g, uint16_t e, uint16_t v) {
    Header(g, e, "US", 2);
    U16(v);
  }
};

}  // namespace padded_detail

// The file's bytes (deflated transfer syntax 1.2.840.10008.1.2.1.99); the padding is streamed
// through deflate, never held whole.
inline std::vector<uint8_t> PaddedDeflatedFile(const PaddedDeflate& shape) {
  using padded_detail::Writer;
  const std::string uid = "1.2.826.0.1.3680043.9.7777.96." + std::to_string(shape.instance);
  Writer meta;
  meta.Text(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7");
  meta.Text(0x0002, 0x0003, "UI", uid);
  meta.Text(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1.99");
  Writer file;
  file.b.assign(128, 0);
  file.b.insert(file.b.end(), {'D', 'I', 'C', 'M'});
  file.Header(0x0002, 0x0000, "UL", 4);
  file.U32(static_cast<uint32_t>(meta.b.size()));
  file.b.insert(file.b.end(), meta.b.begin(), meta.b.end());
  const size_t dataSetStart = file.b.size();

  Writer head;
  head.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7");
  head.Text(0x0008, 0x0018, "UI", uid);
  head.Text(0x0008, 0x0060, "CS", "OT");
  head.Text(0x0009, 0x0010, "LO", "PADDING VENDOR");
  const uint64_t padding = std::max<uint64_t>(shape.inflated, shape.noise) & ~uint64_t{1};
  head.Header(0x0009, 0x1001, "OB", static_cast<uint32_t>(padding));
  Writer tail;
  tail.Text(0x0010, 0x0010, "PN", shape.patientName);
  tail.Text(0x0010, 0x0020, "LO", shape.patientID);
  tail.Text(0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.9.7777.96.100");
  tail.Text(0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.9.7777.96.200");
  tail.Text(0x0020, 0x0013, "IS", std::to_string(shape.instance));
  tail.US(0x0028, 0x0002, 1);
  tail.Text(0x0028, 0x0004, "CS", "MONOCHROME2");
  tail.US(0x0028, 0x0010, 8);
  tail.US(0x0028, 0x0011, 8);
  tail.US(0x0028, 0x0100, 8);
  tail.US(0x0028, 0x0101, 8);
  tail.US(0x0028, 0x0102, 7);
  tail.US(0x0028, 0x0103, 0);
  tail.Header(0x7FE0, 0x0010, "OB", 64);
  for (int i = 0; i < 64; ++i) tail.b.push_back(static_cast<uint8_t>(i * 4));

  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::vector<uint8_t> chunk(1 << 16);
  const auto feed = [&](const uint8_t* data, size_t n, int flush) {
    zs.next_in = const_cast<uint8_t*>(data);
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = chunk.data();
      zs.avail_out = static_cast<uInt>(chunk.size());
      deflate(&zs, flush);
      file.b.insert(file.b.end(), chunk.data(), chunk.data() + (chunk.size() - zs.avail_out));
    } while (zs.avail_out == 0);
  };
  feed(head.b.data(), head.b.size(), Z_NO_FLUSH);
  std::mt19937 random(96);
  std::vector<uint8_t> block(1 << 20);
  for (uint64_t done = 0; done < padding;) {
    if (done == shape.noise && shape.reservedBlockAfterNoise) {
      feed(nullptr, 0, Z_SYNC_FLUSH);  // the next block starts on a byte
      deflateEnd(&zs);
      file.b.insert(file.b.end(), {0x07, 0x00, 0x00, 0x00});
      return file.b;
    }
    const uint64_t upTo = done < shape.noise ? shape.noise : padding;
    const auto n = static_cast<size_t>(std::min<uint64_t>(upTo - done, block.size()));
    for (size_t i = 0; i < n; ++i)
      block[i] = done + i < shape.noise ? static_cast<uint8_t>(random() >> 24) : 0;
    feed(block.data(), n, Z_NO_FLUSH);
    done += n;
  }
  feed(tail.b.data(), tail.b.size(), Z_FINISH);
  deflateEnd(&zs);
  if (shape.cutStreamTo != 0)
    file.b.resize(std::min(file.b.size(), dataSetStart + shape.cutStreamTo));
  return file.b;
}

// A data set of few bytes and many records: `count` empty items of one private sequence of
// undefined length (or of defined length, read only when asked for), `count` empty private
// elements, or `count` empty fragments of encapsulated pixel data (RLE, never deflated). Each
// costs a parser a record for 8 bytes; the patient's name and ID come before them.
enum class RecordBomb { Items, ItemsOfDefinedLength, Elements, Fragments };

inline std::vector<uint8_t> RecordBombFile(RecordBomb kind, size_t count, bool deflated,
                                           const std::string& patientName = "RECORD^BOMB") {
  using padded_detail::Writer;
  const bool fragments = kind == RecordBomb::Fragments;
  const char* syntax = deflated && !fragments ? "1.2.840.10008.1.2.1.99"
                       : fragments            ? "1.2.840.10008.1.2.5"
                                              : "1.2.840.10008.1.2.1";
  Writer meta;
  meta.Text(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7");
  meta.Text(0x0002, 0x0003, "UI", "1.2.826.0.1.3680043.9.7777.97.1");
  meta.Text(0x0002, 0x0010, "UI", syntax);
  Writer file;
  file.b.assign(128, 0);
  file.b.insert(file.b.end(), {'D', 'I', 'C', 'M'});
  file.Header(0x0002, 0x0000, "UL", 4);
  file.U32(static_cast<uint32_t>(meta.b.size()));
  file.b.insert(file.b.end(), meta.b.begin(), meta.b.end());

  Writer body;
  body.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7");
  body.Text(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.9.7777.97.1");
  body.Text(0x0008, 0x0060, "CS", "OT");
  body.Text(0x0009, 0x0010, "LO", "BOMB VENDOR");
  const auto item = [&body] {
    body.U16(0xFFFE);
    body.U16(0xE000);
    body.U32(0);
  };
  if (kind == RecordBomb::Items || kind == RecordBomb::ItemsOfDefinedLength) {
    body.U16(0x0009);
    body.U16(0x1020);
    body.b.insert(body.b.end(), {'S', 'Q', 0, 0});
    const bool undefined = kind == RecordBomb::Items;
    body.U32(undefined ? 0xFFFFFFFF : static_cast<uint32_t>(count * 8));
    for (size_t i = 0; i < count; ++i) item();
    if (undefined) {
      body.U16(0xFFFE);
      body.U16(0xE0DD);
      body.U32(0);
    }
  } else if (kind == RecordBomb::Elements) {
    for (size_t i = 0; i < count; ++i) body.Header(0x0009, 0x1030, "LO", 0);
  }
  body.Text(0x0010, 0x0010, "PN", patientName);
  body.Text(0x0010, 0x0020, "LO", "BOMB-2");
  body.Text(0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.9.7777.97.100");
  body.Text(0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.9.7777.97.200");
  body.US(0x0028, 0x0002, 1);
  body.Text(0x0028, 0x0004, "CS", "MONOCHROME2");
  body.US(0x0028, 0x0010, 8);
  body.US(0x0028, 0x0011, 8);
  body.US(0x0028, 0x0100, 8);
  body.US(0x0028, 0x0101, 8);
  body.US(0x0028, 0x0102, 7);
  body.US(0x0028, 0x0103, 0);
  if (fragments) {
    body.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
    item();  // no offset table
    for (size_t i = 0; i < count; ++i) item();
    body.U16(0xFFFE);
    body.U16(0xE0DD);
    body.U32(0);
  } else {
    body.Header(0x7FE0, 0x0010, "OB", 64);
    for (int i = 0; i < 64; ++i) body.b.push_back(static_cast<uint8_t>(i * 4));
  }
  if (!deflated || fragments) {
    file.b.insert(file.b.end(), body.b.begin(), body.b.end());
    return file.b;
  }
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::vector<uint8_t> packed(deflateBound(&zs, static_cast<uLong>(body.b.size())));
  zs.next_in = body.b.data();
  zs.avail_in = static_cast<uInt>(body.b.size());
  zs.next_out = packed.data();
  zs.avail_out = static_cast<uInt>(packed.size());
  const bool ended = deflate(&zs, Z_FINISH) == Z_STREAM_END;
  packed.resize(zs.total_out);
  deflateEnd(&zs);
  if (!ended) return {};
  file.b.insert(file.b.end(), packed.begin(), packed.end());
  return file.b;
}

}  // namespace testdata
