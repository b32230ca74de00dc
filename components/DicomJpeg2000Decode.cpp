#include "components/DicomJpeg2000Decode.h"

#include <openjpeg.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "components/DicomGreyDelivery.h"
#include "components/DicomVR.h"
#include "media/ByteOrder.h"
#include "media/OpenJpegOwners.h"

namespace dicom {

namespace {

struct MemoryStream {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

OPJ_SIZE_T ReadMem(void* buffer, OPJ_SIZE_T bytes, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  if (m->pos >= m->size) return OPJ_SIZE_T(-1);
  const size_t n = std::min<size_t>(bytes, m->size - m->pos);
  std::memcpy(buffer, m->data + m->pos, n);
  m->pos += n;
  return n;
}

OPJ_OFF_T SkipMem(OPJ_OFF_T bytes, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  if (bytes < 0) {
    const size_t back = std::min<size_t>(size_t(-bytes), m->pos);
    m->pos -= back;
    return -OPJ_OFF_T(back);
  }
  const size_t n = std::min<size_t>(size_t(bytes), m->size - m->pos);
  m->pos += n;
  return OPJ_OFF_T(n);
}

OPJ_BOOL SeekMem(OPJ_OFF_T to, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  if (to < 0 || uint64_t(to) > m->size) return OPJ_FALSE;
  m->pos = size_t(to);
  return OPJ_TRUE;
}

// The cores this process may run on (its affinity at the first call), which on a shared machine
// are fewer than the machine has.
int32_t UsableCores() {
  static const int32_t cores = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1, opj_get_num_cpus());
  }();
  return cores;
}

bool IsJp2(const uint8_t* data, size_t size) {
  static const uint8_t kSig[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  return size >= 12 && std::memcmp(data, kSig, 12) == 0;
}

// One box of a JP2 file: its type and contents [begin, end) inside [p, limit).
struct Box {
  uint32_t type = 0;
  const uint8_t* begin = nullptr;
  const uint8_t* end = nullptr;
};

// The box at p; false when its header or length does not fit before limit.
bool ReadBox(const uint8_t* p, const uint8_t* limit, Box* box) {
  const size_t left = size_t(limit - p);
  if (left < 8) return false;
  const uint64_t length = media::GetBE32(p);
  box->type = media::GetBE32(p + 4);
  size_t header = 8;
  uint64_t total = length;
  if (length == 1) {
    if (left < 16) return false;
    total = uint64_t(media::GetBE32(p + 8)) << 32 | media::GetBE32(p + 12);
    header = 16;
  } else if (length == 0) {
    total = left;
  }
  if (total < header || total > left) return false;
  box->begin = p + header;
  box->end = p + total;
  return true;
}

// The first box of the type among the boxes of [p, limit).
bool FindBox(const uint8_t* p, const uint8_t* limit, uint32_t type, Box* found) {
  // Every box takes at least eight bytes, so the walk ends.
  while (p < limit) {
    Box box;
    if (!ReadBox(p, limit, &box)) return false;
    if (box.type == type) {
      *found = box;
      return true;
    }
    p = box.end;
  }
  return false;
}

// Whether the code blocks of a High-Throughput codestream keep the codestream's rule that no
// byte above 0x8F follows an 0xFF inside a tile-part's packets (but the SOP and EPH markers).
// OpenJPEG's HT decoder asserts this rule instead of checking it, and an assertion ends the
// program: a stream that breaks it is damaged and never reaches the decoder. The packets of
// streams of the first part (no HT code blocks) are left to OpenJPEG, which checks them.
bool HtPacketsKeepMarkerRule(const uint8_t* p, size_t size, size_t pos, uint32_t components) {
  bool ht = false;
  // Style of the code blocks in a COD or COC segment at `at` (its marker), HT bit 0x40.
  auto styleOf = [&](size_t at, uint32_t marker, size_t length) {
    const size_t offset = marker == 0xFF52 ? 12 : 4 + (components < 257 ? 1 : 2) + 1 + 3;
    if (offset < 2 + length && (p[at + offset] & 0x40) != 0) ht = true;
  };
  // Walks the marker segments of a header from `pos` to the marker `until`; false where they
  // do not follow each other.
  auto walk = [&](uint32_t until) {
    while (pos + 4 <= size) {
      const uint32_t marker = media::GetBE16(p + pos);
      if (marker == until) return true;
      if ((marker >> 8) != 0xFF) return false;
      const size_t length = media::GetBE16(p + pos + 2);
      if (length < 2 || length > size - pos - 2) return false;
      if (marker == 0xFF50) ht = true;  // CAP: the stream uses the HT extension
      if (marker == 0xFF52 || marker == 0xFF53) styleOf(pos, marker, length);
      pos += 2 + length;
    }
    return false;
  };
  // Whether a tile-part's packets hold an 0xFF followed by a byte above 0x8F.
  auto breaks = [&](size_t begin, size_t end) {
    for (const uint8_t* q = p + begin; q + 1 < p + end; ++q) {
      q = static_cast<const uint8_t*>(std::memchr(q, 0xFF, size_t(p + end - 1 - q)));
      if (q == nullptr) return false;
      if (q[1] > 0x8F && q[1] != 0x91 && q[1] != 0x92) return true;
    }
    return false;
  };
  // Marker segments that do not follow each other are no codestream, whatever OpenJPEG would
  // make of them: whether the stream is HT cannot even be told.
  if (!walk(0xFF90)) return false;
  bool broken = false;
  while (pos + 12 <= size && media::GetBE16(p + pos) == 0xFF90) {
    const size_t sot = pos;
    const uint32_t psot = media::GetBE32(p + pos + 6);
    pos += 2 + media::GetBE16(p + pos + 2);
    if (!walk(0xFF93)) return false;
    const size_t begin = pos + 2;
    size_t end = psot != 0 ? sot + size_t(psot) : size;
    if (psot == 0 && size >= 2 && media::GetBE16(p + size - 2) == 0xFFD9) end = size - 2;
    end = std::min(end, size);
    if (end < begin) return false;
    broken = broken || breaks(begin, end);
    pos = end;
  }
  return !(ht && broken);
}

media::OSErr CheckCodestream(const uint8_t* p, size_t size, uint32_t width, uint32_t height,
                             uint32_t components) {
  // SOC, then SIZ: Lsiz Rsiz Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz XTOsiz YTOsiz Csiz, 3 bytes a
  // component.
  if (size < 42 || media::GetBE16(p) != 0xFF4F || media::GetBE16(p + 2) != 0xFF51)
    return media::codecBadDataErr;
  const uint8_t* siz = p + 4;
  const uint32_t lsiz = media::GetBE16(siz);
  const uint32_t csiz = media::GetBE16(siz + 36);
  if (csiz != components || lsiz != 38 + 3 * csiz || size < 4 + size_t(lsiz))
    return media::codecBadDataErr;
  const uint64_t xsiz = media::GetBE32(siz + 4), ysiz = media::GetBE32(siz + 8);
  const uint64_t xo = media::GetBE32(siz + 12), yo = media::GetBE32(siz + 16);
  const uint64_t xt = media::GetBE32(siz + 20), yt = media::GetBE32(siz + 24);
  const uint64_t xto = media::GetBE32(siz + 28), yto = media::GetBE32(siz + 32);
  if (xsiz <= xo || ysiz <= yo || xsiz - xo != width || ysiz - yo != height)
    return media::codecBadDataErr;
  if (xt == 0 || yt == 0 || xto > xo || yto > yo || xto + xt <= xo || yto + yt <= yo)
    return media::codecBadDataErr;
  for (uint32_t c = 0; c < csiz; ++c) {
    const uint8_t* comp = siz + 38 + 3 * c;
    if ((comp[0] & 0x7F) + 1 > 32 || comp[1] != 1 || comp[2] != 1) return media::codecBadDataErr;
  }
  // Every tile has at least one tile-part: an SOT segment (12 bytes) and an SOD marker.
  const uint64_t tiles = ((xsiz - xto + xt - 1) / xt) * ((ysiz - yto + yt - 1) / yt);
  if (tiles > 65535 || tiles * 14 > size) return media::codecBadDataErr;
  if (!HtPacketsKeepMarkerRule(p, size, 4 + size_t(lsiz), components))
    return media::codecBadDataErr;
  return 0;
}

bool CheckDest(const J2kImage& image, size_t pixelBytes, size_t rowBytes, size_t dstSize) {
  if (image.width == 0 || image.height == 0) return false;
  if (rowBytes < image.width * pixelBytes) return false;
  return uint64_t(rowBytes) * (image.height - 1) + uint64_t(image.width) * pixelBytes <= dstSize;
}

}  // namespace

int32_t J2kDecodeThreads(size_t streamBytes, uint64_t samples) {
  const int32_t cores = UsableCores();
  // A thread is worth starting for a millisecond or so of decoding: about 8 KB of stream (its
  // code blocks) or 64 K samples (the wavelet and the level shift run over every sample,
  // however small the stream), whichever asks for more.
  constexpr size_t kBytesPerThread = 8192;
  constexpr uint64_t kSamplesPerThread = 65536;
  const uint64_t byWork =
      std::max<uint64_t>({1, streamBytes / kBytesPerThread, samples / kSamplesPerThread});
  return static_cast<int32_t>(std::min<uint64_t>(byWork, static_cast<uint64_t>(cores)));
}

bool J2kMakeDecodersAhead(int32_t threads, int32_t cores) { return threads < cores; }

media::OSErr CheckJ2kHeader(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                            uint32_t components) {
  if (data == nullptr) return media::paramErr;
  if (width == 0 || height == 0 || components == 0) return media::codecBadDataErr;
  if (!IsJp2(data, size)) return CheckCodestream(data, size, width, height, components);
  const uint8_t* end = data + size;
  Box header, ihdr, codestream;
  if (!FindBox(data, end, media::MakeFourCC("jp2h"), &header) ||
      !FindBox(header.begin, header.end, media::MakeFourCC("ihdr"), &ihdr) ||
      !FindBox(data, end, media::MakeFourCC("jp2c"), &codestream))
    return media::codecBadDataErr;
  // HEIGHT, WIDTH, NC, BPC, C, UnkC, IPR.
  if (ihdr.end - ihdr.begin < 14 || media::GetBE32(ihdr.begin) != height ||
      media::GetBE32(ihdr.begin + 4) != width || media::GetBE16(ihdr.begin + 8) != components)
    return media::codecBadDataErr;
  return CheckCodestream(codestream.begin, size_t(codestream.end - codestream.begin), width, height,
                         components);
}

namespace {

using ImagePtr = media::OpjImageOwner;

// The frame decoded into OpenJPEG's own image, checked to be exactly the frame: one full-size
// plane of width × height values per component.
media::OSErr DecodeToImage(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                           uint32_t components, int32_t threads, J2kCodecReserve* reserve,
                           ImagePtr* decoded) {
  if (data == nullptr) return media::paramErr;
  if (size < 2 || width == 0 || height == 0 || components == 0) return media::codecBadDataErr;
  if (const media::OSErr err = CheckJ2kHeader(data, size, width, height, components); err != 0)
    return err;
  const int32_t wanted =
      threads > 0 ? threads : J2kDecodeThreads(size, uint64_t(width) * height * components);
  const bool jp2 = IsJp2(data, size);
  // A decoder made ahead only when a core is left over for the reserve's thread: where the
  // decode's threads take every core, the threads of the decoders being made and destroyed
  // beside them take turns with the decode's own.
  const J2kCodec codec = reserve != nullptr && J2kMakeDecodersAhead(wanted, UsableCores())
                             ? reserve->Take(jp2, wanted)
                             : MakeJ2kCodec(jp2, wanted);
  if (!codec) return media::memFullErr;

  MemoryStream mem{data, size, 0};
  media::OpjStreamOwner stream(opj_stream_create(1 << 16, OPJ_TRUE));
  if (!stream) return media::memFullErr;
  opj_stream_set_user_data(stream.get(), &mem, nullptr);
  opj_stream_set_user_data_length(stream.get(), size);
  opj_stream_set_read_function(stream.get(), ReadMem);
  opj_stream_set_skip_function(stream.get(), SkipMem);
  opj_stream_set_seek_function(stream.get(), SeekMem);

  opj_image_t* raw = nullptr;
  if (!opj_read_header(stream.get(), static_cast<opj_codec_t*>(codec.get()), &raw)) {
    opj_image_destroy(raw);
    return media::codecBadDataErr;
  }
  ImagePtr image(raw);
  // The header must describe exactly this frame before OpenJPEG allocates anything for it.
  auto matches = [&](const opj_image_t* im) {
    if (im->x1 < im->x0 || im->y1 < im->y0) return false;
    if (im->x1 - im->x0 != width || im->y1 - im->y0 != height) return false;
    if (im->numcomps != components) return false;
    for (uint32_t c = 0; c < components; ++c) {
      const opj_image_comp_t& comp = im->comps[c];
      if (comp.dx != 1 || comp.dy != 1 || comp.prec < 1 || comp.prec > 32) return false;
    }
    return true;
  };
  if (!matches(image.get())) return media::codecBadDataErr;
  if (!opj_decode(static_cast<opj_codec_t*>(codec.get()), stream.get(), image.get()) ||
      !opj_end_decompress(static_cast<opj_codec_t*>(codec.get()), stream.get()))
    return media::codecBadDataErr;
  if (!matches(image.get())) return media::codecBadDataErr;
  for (uint32_t c = 0; c < components; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    if (comp.data == nullptr || comp.w != width || comp.h != height) return media::codecBadDataErr;
  }
  *decoded = std::move(image);
  return 0;
}

// The low byte, or the low two bytes in little-endian order, of each of n values, `step` bytes
// apart (a constant for one component, so that the loop vectorises).
template <size_t Bytes>
[[gnu::always_inline]] inline void LowBytes(const OPJ_INT32* __restrict in, size_t n, size_t step,
                                            uint8_t* __restrict out) {
  for (size_t i = 0; i < n; ++i) {
    const auto v = static_cast<uint32_t>(in[i]);
    out[i * step] = static_cast<uint8_t>(v);
    if constexpr (Bytes == 2) out[i * step + 1] = static_cast<uint8_t>(v >> 8);
  }
}

void PlaneToSamples(const OPJ_INT32* in, size_t n, uint32_t bytes, size_t step, uint8_t* out) {
  if (bytes == 1)
    step == 1 ? LowBytes<1>(in, n, 1, out) : LowBytes<1>(in, n, step, out);
  else
    step == 2 ? LowBytes<2>(in, n, 2, out) : LowBytes<2>(in, n, step, out);
}

}  // namespace

media::OSErr DecodeJ2kFrame(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                            uint32_t components, J2kImage* out, int32_t threads) {
  if (data == nullptr || out == nullptr) return media::paramErr;
  ImagePtr image;
  if (const media::OSErr err =
          DecodeToImage(data, size, width, height, components, threads, nullptr, &image);
      err != 0)
    return err;
  try {
    out->width = width;
    out->height = height;
    out->components = components;
    out->precision.resize(components);
    out->isSigned.resize(components);
    out->samples.resize(size_t(width) * height * components);
  } catch (const std::bad_alloc&) {
    return media::memFullErr;
  }
  const size_t pixels = size_t(width) * height;
  for (uint32_t c = 0; c < components; ++c) {
    out->precision[c] = image->comps[c].prec;
    out->isSigned[c] = image->comps[c].sgnd != 0;
    const OPJ_INT32* src = image->comps[c].data;
    if (components == 1) {
      std::memcpy(out->samples.data(), src, pixels * sizeof(int32_t));
      continue;
    }
    for (size_t i = 0; i < pixels; ++i) out->samples[i * components + c] = src[i];
  }
  return 0;
}

media::OSErr DecodeJ2kFrameToSamples(const uint8_t* data, size_t size, uint32_t width,
                                     uint32_t height, uint32_t components, uint32_t bytesPerSample,
                                     uint8_t* out, size_t outSize, int32_t threads,
                                     J2kCodecReserve* reserve) {
  if (data == nullptr || out == nullptr || (bytesPerSample != 1 && bytesPerSample != 2))
    return media::paramErr;
  if (width == 0 || height == 0 || components == 0) return media::codecBadDataErr;
  const size_t pixels = size_t(width) * height;
  if (outSize / bytesPerSample / components < pixels) return media::paramErr;
  ImagePtr image;
  if (const media::OSErr err =
          DecodeToImage(data, size, width, height, components, threads, reserve, &image);
      err != 0)
    return err;
  for (uint32_t c = 0; c < components; ++c)
    if (image->comps[c].prec > 8 * bytesPerSample) return media::codecBadDataErr;
  // Straight from OpenJPEG's planes into the samples: no copy of the planes on the way.
  const size_t step = size_t(components) * bytesPerSample;
  for (uint32_t c = 0; c < components; ++c) {
    uint8_t* first = out + size_t(c) * bytesPerSample;
    PlaneToSamples(image->comps[c].data, pixels, bytesPerSample, step, first);
  }
  return 0;
}

media::OSErr DecodeJ2kGreyValues(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                                 int32_t lowBit, uint32_t mask, uint32_t signBit, int32_t* values,
                                 size_t count, int32_t threads, J2kCodecReserve* reserve) {
  if (data == nullptr || values == nullptr) return media::paramErr;
  if (width == 0 || height == 0) return media::codecBadDataErr;
  const size_t pixels = size_t(width) * height;
  if (count < pixels) return media::paramErr;
  ImagePtr image;
  if (const media::OSErr err =
          DecodeToImage(data, size, width, height, 1, threads, reserve, &image);
      err != 0)
    return err;
  if (image->comps[0].prec > 16) return media::codecBadDataErr;
  ReadGrey16Words(image->comps[0].data, pixels, lowBit, mask, signBit, values);
  return 0;
}

uint8_t J2kColourTo8(int32_t value, uint32_t precision, bool isSigned) {
  int64_t v = value;
  if (isSigned) v += int64_t(1) << (precision - 1);
  if (precision > 8) {
    const uint32_t shift = precision - 8;
    const int64_t lastOut = (v >> (shift - 1)) & 1;
    v = (v >> shift) + lastOut;
  }
  return uint8_t(std::clamp<int64_t>(v, 0, 255));
}

media::OSErr CopyJ2kGrey8(const J2kImage& image, uint8_t* dst, size_t rowBytes, size_t dstSize) {
  if (dst == nullptr) return media::paramErr;
  if (image.components != 1 || image.precision[0] < 1 || image.precision[0] > 8)
    return media::codecBadDataErr;
  if (!CheckDest(image, 1, rowBytes, dstSize)) return media::paramErr;
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x)
      dst[y * rowBytes + x] = uint8_t(image.samples[size_t(y) * image.width + x]);
  return 0;
}

media::OSErr CopyJ2kGrey16(const J2kImage& image, uint8_t* dst, size_t rowBytes, size_t dstSize) {
  if (dst == nullptr) return media::paramErr;
  if (image.components != 1 || image.precision[0] < 9 || image.precision[0] > 16)
    return media::codecBadDataErr;
  if (!CheckDest(image, 2, rowBytes, dstSize)) return media::paramErr;
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint16_t v = uint16_t(image.samples[size_t(y) * image.width + x]);
      std::memcpy(dst + y * rowBytes + 2 * size_t(x), &v, 2);
    }
  return 0;
}

media::OSErr CopyJ2kColour(const J2kImage& image, uint32_t pixelBytes, uint8_t* dst,
                           size_t rowBytes, size_t dstSize) {
  if (dst == nullptr) return media::paramErr;
  if (image.components != 3) return media::codecBadDataErr;
  if (pixelBytes != 3 && pixelBytes != 4) return media::paramErr;
  if (!CheckDest(image, pixelBytes, rowBytes, dstSize)) return media::paramErr;
  const size_t first = pixelBytes == 4 ? 1 : 0;
  for (uint32_t y = 0; y < image.height; ++y) {
    uint8_t* row = dst + y * rowBytes;
    for (uint32_t x = 0; x < image.width; ++x) {
      uint8_t* px = row + size_t(x) * pixelBytes;
      if (pixelBytes == 4) px[0] = 0xFF;
      const int32_t* s = &image.samples[(size_t(y) * image.width + x) * 3];
      for (int c = 0; c < 3; ++c)
        px[first + c] = J2kColourTo8(s[c], image.precision[c], image.isSigned[c]);
    }
  }
  return 0;
}

}  // namespace dicom
