/*
 * Undoes PackBits run-length coding of DICOM frames, one byte plane per segment, straight into
 * interleaved pixels. Control passes from an entry point through CheckRleFrame, which vets the
 * header, to ReadOffsets and then to DecodeSegment once per segment, which writes its runs through
 * PutSpan. Only the byte a segment starts at differs between the big-endian and little-endian
 * results. The order matters: ReadOffsets and DecodeSegment rely on offsets that have already been
 * checked. No state is kept between calls.
 */
#include "components/DicomRleDecode.h"

#include <algorithm>
#include <cstring>

#include "components/DicomVR.h"
#include "media/ByteOrder.h"

namespace dicom {

namespace {

// n bytes from `src`, or n copies of `v` when src is null, `stride` apart from `out`.
void PutSpan(uint8_t* out, size_t stride, const uint8_t* src, uint8_t v, size_t n) {
  if (stride == 1) {
    src != nullptr ? (void)std::memcpy(out, src, n) : (void)std::memset(out, v, n);
  } else if (stride == 2) {
    // The second byte of each 16-bit sample: a loop of its own, so that it vectorises.
    if (src != nullptr)
      for (size_t i = 0; i < n; ++i) out[2 * i] = src[i];
    else
      for (size_t i = 0; i < n; ++i) out[2 * i] = v;
  } else if (src != nullptr) {
    for (size_t i = 0; i < n; ++i) out[i * stride] = src[i];
  } else {
    for (size_t i = 0; i < n; ++i) out[i * stride] = v;
  }
}

// One PackBits segment [begin, end) into `count` bytes, `stride` apart in a row of `width`.
// Each run is written in spans that end at a row's end, rather than byte by byte.
media::OSErr DecodeSegment(const uint8_t* begin, const uint8_t* end, uint32_t width,
                           uint32_t height, uint8_t* dst, size_t stride, size_t rowBytes) {
  // Widened before multiplying, so that large dimensions do not wrap at 32 bits. A zero width or
  // height gives 0 and the loop below never runs.
  const uint64_t total = uint64_t(width) * height;
  uint64_t produced = 0;
  uint32_t x = 0;
  uint8_t* row = dst;
  // A run past the frame's last byte is cut there, its bytes still read from the segment.
  auto put = [&](const uint8_t* src, uint8_t v, uint64_t run) {
    // The main loop calls this only while produced is below total, so the subtraction cannot wrap.
    uint64_t left = std::min(run, total - produced);
    produced += left;
    while (left > 0) {
      // With width 10, x at 7 and a run of 8, the first span is 3 and the second 5, leaving x at 5
      // in the next row.
      const uint32_t span = uint32_t(std::min<uint64_t>(left, width - x));
      PutSpan(row + size_t(x) * stride, stride, src, v, span);
      // A null source means a repeated value and has to stay null, as PutSpan picks copy or fill
      // by it.
      if (src != nullptr) src += span;
      left -= span;
      x += span;
      if (x == width) {
        x = 0;
        row += rowBytes;
      }
    }
  };
  const uint8_t* p = begin;
  while (produced < total) {
    // The pixel count alone ends the loop, so bytes left over after the last pixel are ignored,
    // while running out of bytes earlier is an error.
    if (p >= end) return media::codecBadDataErr;
    // Read as signed, the control byte gives its run: 0 to 127 means that many plus one literal
    // bytes, -1 to -127 means 1 - n copies of the next byte. 0xFE is -2, so 3 copies. -128 matches
    // neither branch and is skipped without output.
    const int8_t n = int8_t(*p++);
    if (n >= 0) {
      const uint64_t run = uint64_t(n) + 1;
      // The whole literal run must lie inside the segment, even where put would cut it at the
      // frame's end.
      if (uint64_t(end - p) < run) return media::codecBadDataErr;
      put(p, 0, run);
      p += run;
    } else if (n != -128) {
      if (p >= end) return media::codecBadDataErr;
      const uint64_t run = uint64_t(1 - int(n));
      put(nullptr, *p++, run);
    }
  }
  return 0;
}

// The segment offsets of a frame that CheckRleFrame accepted, the end of the data after them.
void ReadOffsets(const uint8_t* data, size_t size, uint32_t count, uint32_t* offsets) {
  for (uint32_t k = 0; k < count; ++k) offsets[k] = media::GetLE32(data + 4 + 4 * k);
  // The extra entry closes the last segment. It is capped because offsets are 32-bit.
  offsets[count] = uint32_t(size > UINT32_MAX ? UINT32_MAX : size);
}

}  // namespace

media::OSErr CheckRleFrame(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                           uint32_t segments) {
  // The header has room for 15 offsets after the count, so more segments cannot be described.
  if (data == nullptr || segments == 0 || segments > 15) return media::paramErr;
  // The header must be there in full before the count and offsets are read from it.
  if (size < 64) return media::codecBadDataErr;
  const uint32_t count = media::GetLE32(data);
  if (count != segments) return segments == 3 ? media::noCodecErr : media::codecBadDataErr;
  uint32_t offsets[16];
  for (uint32_t k = 0; k < count; ++k) {
    offsets[k] = media::GetLE32(data + 4 + 4 * k);
    if (offsets[k] < 64 || offsets[k] > size) return media::codecBadDataErr;
    // Equal offsets pass here; the length test below turns down the empty segment they make,
    // unless the frame has no pixels.
    if (k > 0 && offsets[k] < offsets[k - 1]) return media::codecBadDataErr;
  }
  // One entry past the last offset, which is why the array holds 16 for at most 15 segments.
  offsets[count] = uint32_t(size > UINT32_MAX ? UINT32_MAX : size);
  const uint64_t perSegment = uint64_t(width) * height;
  // Each two-byte run yields at most 128 bytes, so 512 x 512 pixels need at least 2048 runs, or
  // 4096 bytes, per segment.
  const uint64_t leastBytes = (perSegment + 127) / 128 * 2;
  for (uint32_t k = 0; k < count; ++k)
    if (offsets[k + 1] - offsets[k] < leastBytes) return media::codecBadDataErr;
  return 0;
}

media::OSErr DecodeRleFrame(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                            uint32_t segments, uint32_t firstByte, uint32_t pixelBytes,
                            uint8_t* dst, size_t dstRowBytes, size_t dstSize) {
  if (data == nullptr || dst == nullptr || segments == 0 || segments > 15 || pixelBytes == 0)
    return media::paramErr;
  // An empty frame succeeds without its header being looked at, and height - 1 below cannot wrap.
  if (width == 0 || height == 0) return 0;
  if (uint64_t(firstByte) + segments > pixelBytes) return media::paramErr;
  if (uint64_t(width) * pixelBytes > dstRowBytes) return media::paramErr;
  // The last row needs only its pixels, not the padding up to dstRowBytes.
  if (uint64_t(dstRowBytes) * (height - 1) + uint64_t(width) * pixelBytes > dstSize)
    return media::paramErr;
  if (const media::OSErr err = CheckRleFrame(data, size, width, height, segments); err != 0)
    return err;
  const uint32_t count = segments;
  uint32_t offsets[16];
  ReadOffsets(data, size, count, offsets);
  // A segment that fails leaves the planes before it, and part of its own, already written to dst.
  for (uint32_t k = 0; k < count; ++k) {
    const media::OSErr err = DecodeSegment(data + offsets[k], data + offsets[k + 1], width, height,
                                           dst + firstByte + k, pixelBytes, dstRowBytes);
    if (err != 0) return err;
  }
  return 0;
}

media::OSErr DecodeRleSamples(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                              uint32_t samplesPerPixel, uint32_t bytesPerSample, uint8_t* dst,
                              size_t dstSize) {
  const uint64_t pixelBytes = uint64_t(samplesPerPixel) * bytesPerSample;
  // One segment per byte of a pixel, hence the header's limit of 15. Multiplying in 64 bits keeps
  // a huge product from wrapping into range.
  if (pixelBytes == 0 || pixelBytes > 15) return media::codecUnimpErr;
  return DecodeRleFrame(data, size, width, height, uint32_t(pixelBytes), 0, uint32_t(pixelBytes),
                        dst, size_t(width) * pixelBytes, dstSize);
}

media::OSErr DecodeRleSamplesLittleEndian(const uint8_t* data, size_t size, uint32_t width,
                                          uint32_t height, uint32_t samplesPerPixel,
                                          uint32_t bytesPerSample, uint8_t* dst, size_t dstSize) {
  const uint64_t pixelBytes = uint64_t(samplesPerPixel) * bytesPerSample;
  // Turning down zero here also keeps bytesPerSample from being a zero divisor in the loop.
  if (pixelBytes == 0 || pixelBytes > 15) return media::codecUnimpErr;
  if (data == nullptr || dst == nullptr) return media::paramErr;
  if (width == 0 || height == 0) return 0;
  const uint64_t rowBytes = uint64_t(width) * pixelBytes;
  if (rowBytes * height > dstSize) return media::paramErr;
  const uint32_t count = uint32_t(pixelBytes);
  if (const media::OSErr err = CheckRleFrame(data, size, width, height, count); err != 0)
    return err;
  uint32_t offsets[16];
  ReadOffsets(data, size, count, offsets);
  for (uint32_t k = 0; k < count; ++k) {
    // Segments run from each sample's most significant byte to its least.
    const uint32_t sample = k / bytesPerSample, fromTop = k % bytesPerSample;
    // For three 2-byte samples, segment 2 is the high byte of sample 1 and goes to byte 3 of the
    // pixel; segment 3, its low byte, goes to byte 2.
    uint8_t* first = dst + size_t(sample) * bytesPerSample + (bytesPerSample - 1 - fromTop);
    const media::OSErr err = DecodeSegment(data + offsets[k], data + offsets[k + 1], width, height,
                                           first, size_t(pixelBytes), size_t(rowBytes));
    if (err != 0) return err;
  }
  return 0;
}

}  // namespace dicom
