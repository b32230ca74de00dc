/*
 * Turns one JPEG 2000 frame into an interleaved image, native 1- or 2-byte samples or grey stored
 * values, and copies decoded images into 8-bit, 16-bit or colour rows. Each decode entry point
 * runs CheckJ2kHeader first, and the coding it fills in picks the route: streams with
 * High-Throughput blocks go through DecodeElsewhere, the others through DecodeJ2kWithOpenJpeg. The
 * first route yields interleaved samples, the second one plane per component, so each entry point
 * has a delivery step for both. The CopyJ2k functions work on a J2kImage already filled and check
 * it and the destination before writing.
 */
#include "components/DicomJpeg2000Decode.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "components/DicomGreyDelivery.h"
#include "components/DicomVR.h"
#include "media/OpenJpegOwners.h"

namespace dicom {

namespace {

// The frame through the decoding process: `deliver` takes its samples where the process left
// them, before the process takes another frame.
template <typename Deliver>
media::OSErr DecodeElsewhere(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                             uint32_t components, const J2kCoding& coding, DecodePoll poll,
                             Deliver deliver) {
  // Must outlive the call to `deliver`, which reads through a view of it; the return expression
  // below finishes before the frame is destroyed.
  DecodingProcessFrame frame;
  if (const media::OSErr err =
          frame.DecodeChecked(data, size, width, height, components, coding, poll);
      err != 0)
    return err;
  return deliver(frame.view());
}

// The last row needs only its pixels, not the whole stride: 100 × 3 grey 8 pixels in rows of 128
// bytes need 2 × 128 + 100 = 356 bytes. Empty images are refused first, because height - 1 would
// wrap at zero.
bool CheckDest(const J2kImage& image, size_t pixelBytes, size_t rowBytes, size_t dstSize) {
  if (image.width == 0 || image.height == 0) return false;
  if (rowBytes < image.width * pixelBytes) return false;
  return uint64_t(rowBytes) * (image.height - 1) + uint64_t(image.width) * pixelBytes <= dstSize;
}

// The low byte, or the low two bytes in little-endian order, of each of n values, `step` bytes
// apart (a constant for one component, so that the loop vectorises).
template <size_t Bytes>
[[gnu::always_inline]] inline void LowBytes(const OPJ_INT32* __restrict in, size_t n, size_t step,
                                            uint8_t* __restrict out) {
  for (size_t i = 0; i < n; ++i) {
    // Unsigned, so that a negative value gives its two's complement bytes: -2 becomes FE, then FF.
    const auto v = static_cast<uint32_t>(in[i]);
    out[i * step] = static_cast<uint8_t>(v);
    if constexpr (Bytes == 2) out[i * step + 1] = static_cast<uint8_t>(v >> 8);
  }
}

// `step` is in bytes and `out` is the component's own first byte. Any `bytes` other than 1 is
// taken as 2, so callers check it beforehand. Both arms of each choice write the same bytes; the
// literal step only lets the compiler specialise the packed case.
void PlaneToSamples(const OPJ_INT32* in, size_t n, uint32_t bytes, size_t step, uint8_t* out) {
  if (bytes == 1)
    step == 1 ? LowBytes<1>(in, n, 1, out) : LowBytes<1>(in, n, step, out);
  else
    step == 2 ? LowBytes<2>(in, n, 2, out) : LowBytes<2>(in, n, step, out);
}

}  // namespace

media::OSErr DecodeJ2kFrame(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                            uint32_t components, J2kImage* out, int32_t threads, DecodePoll poll) {
  if (data == nullptr || out == nullptr) return media::paramErr;
  // Whether the code blocks include High-Throughput ones, which are decoded elsewhere.
  J2kCoding coding;
  if (const media::OSErr err = CheckJ2kHeader(data, size, width, height, components, &coding);
      err != 0)
    return err;
  // Called only once a decode has succeeded, so a refused stream leaves *out as it was. Running
  // out of memory here can leave it partly resized.
  auto sizeImage = [&] {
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
    return media::noErr;
  };
  // `threads` plays no part on this route.
  if (coding.htBlocks) {
    return DecodeElsewhere(
        data, size, width, height, components, coding, poll, [&](const DecodedFrameView& view) {
          if (const media::OSErr err = sizeImage(); err != 0) return err;
          for (uint32_t c = 0; c < components; ++c) {
            out->precision[c] = view.precision[c];
            out->isSigned[c] = view.isSigned[c];
          }
          // The view is already colour-by-pixel, so one copy serves any component count.
          std::memcpy(out->samples.data(), view.samples, out->samples.size() * sizeof(int32_t));
          return media::noErr;
        });
  }
  media::OpjImageOwner image;
  if (const media::OSErr err =
          DecodeJ2kWithOpenJpeg(data, size, width, height, components, threads, nullptr, &image);
      err != 0)
    return err;
  if (const media::OSErr err = sizeImage(); err != 0) return err;
  const size_t pixels = size_t(width) * height;
  for (uint32_t c = 0; c < components; ++c) {
    out->precision[c] = image->comps[c].prec;
    out->isSigned[c] = image->comps[c].sgnd != 0;
    const OPJ_INT32* src = image->comps[c].data;
    // With one component the plane and the interleaved layout are the same.
    if (components == 1) {
      std::memcpy(out->samples.data(), src, pixels * sizeof(int32_t));
      continue;
    }
    // Spreads the plane over every components-th place: with three components, pixel 5 of
    // component 1 lands at 5 × 3 + 1 = 16. DecodeJ2kWithOpenJpeg has checked that each plane
    // exists and holds width × height values.
    for (size_t i = 0; i < pixels; ++i) out->samples[i * components + c] = src[i];
  }
  return 0;
}

media::OSErr DecodeJ2kFrameToSamples(const uint8_t* data, size_t size, uint32_t width,
                                     uint32_t height, uint32_t components, uint32_t bytesPerSample,
                                     uint8_t* out, size_t outSize, int32_t threads,
                                     J2kCodecReserve* reserve, DecodePoll poll) {
  if (data == nullptr || out == nullptr || (bytesPerSample != 1 && bytesPerSample != 2))
    return media::paramErr;
  // Also keeps the division by `components` below from dividing by zero.
  if (width == 0 || height == 0 || components == 0) return media::codecBadDataErr;
  const size_t pixels = size_t(width) * height;
  // Divides instead of multiplying so that a huge component count cannot overflow. For 100 × 100
  // pixels of three 1-byte samples, 30000 bytes give 10000 and pass; 29999 give 9999 and are
  // refused.
  if (outSize / bytesPerSample / components < pixels) return media::paramErr;
  // Whether the code blocks include High-Throughput ones, which are decoded elsewhere.
  J2kCoding coding;
  if (const media::OSErr err = CheckJ2kHeader(data, size, width, height, components, &coding);
      err != 0)
    return err;
  if (coding.htBlocks) {
    return DecodeElsewhere(
        data, size, width, height, components, coding, poll, [&](const DecodedFrameView& view) {
          for (uint32_t c = 0; c < components; ++c)
            if (view.precision[c] > 8 * bytesPerSample) return media::codecBadDataErr;
          // Colour-by-pixel already: one run over every sample.
          PlaneToSamples(view.samples, pixels * components, bytesPerSample, bytesPerSample, out);
          return media::noErr;
        });
  }
  media::OpjImageOwner image;
  if (const media::OSErr err =
          DecodeJ2kWithOpenJpeg(data, size, width, height, components, threads, reserve, &image);
      err != 0)
    return err;
  // All components are checked before the first is written, so a refused frame leaves `out`
  // untouched. A 12-bit component does not pass for 1-byte samples, as 12 > 8.
  for (uint32_t c = 0; c < components; ++c)
    if (image->comps[c].prec > 8 * bytesPerSample) return media::codecBadDataErr;
  // Straight from OpenJPEG's planes into the samples: no copy of the planes on the way.
  const size_t step = size_t(components) * bytesPerSample;
  // With three 2-byte components the step is 6 and the planes start at bytes 0, 2 and 4, so
  // together they fill every sample without overlapping.
  for (uint32_t c = 0; c < components; ++c) {
    uint8_t* first = out + size_t(c) * bytesPerSample;
    PlaneToSamples(image->comps[c].data, pixels, bytesPerSample, step, first);
  }
  return 0;
}

media::OSErr DecodeJ2kGreyValues(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                                 int32_t lowBit, uint32_t mask, uint32_t signBit, int32_t* values,
                                 size_t count, int32_t threads, J2kCodecReserve* reserve,
                                 DecodePoll poll) {
  if (data == nullptr || values == nullptr) return media::paramErr;
  if (width == 0 || height == 0) return media::codecBadDataErr;
  const size_t pixels = size_t(width) * height;
  if (count < pixels) return media::paramErr;
  J2kCoding coding;
  // The component count is fixed at 1, so a colour stream is refused here.
  if (const media::OSErr err = CheckJ2kHeader(data, size, width, height, 1, &coding); err != 0)
    return err;
  if (coding.htBlocks) {
    return DecodeElsewhere(data, size, width, height, 1, coding, poll,
                           [&](const DecodedFrameView& view) {
                             // The same limit as 2-byte samples have in DecodeJ2kFrameToSamples,
                             // which keeps the two functions' answers alike.
                             if (view.precision[0] > 16) return media::codecBadDataErr;
                             ReadGrey16Words(view.samples, pixels, lowBit, mask, signBit, values);
                             return media::noErr;
                           });
  }
  media::OpjImageOwner image;
  if (const media::OSErr err =
          DecodeJ2kWithOpenJpeg(data, size, width, height, 1, threads, reserve, &image);
      err != 0)
    return err;
  if (image->comps[0].prec > 16) return media::codecBadDataErr;
  ReadGrey16Words(image->comps[0].data, pixels, lowBit, mask, signBit, values);
  return 0;
}

// Widened to 64 bits because the offset for precision 32 is 2^31, beyond int32_t.
uint8_t J2kColourTo8(int32_t value, uint32_t precision, bool isSigned) {
  int64_t v = value;
  // Moves the signed range to start at zero: at precision 8, -128 becomes 0 and 127 becomes 255.
  if (isSigned) v += int64_t(1) << (precision - 1);
  if (precision > 8) {
    const uint32_t shift = precision - 8;
    // The highest bit shifted out decides the rounding. At precision 12 the shift is 4: 2056 is
    // 128.5 sixteenths, its bit 3 is set, and the result is 128 + 1 = 129. The shift is at least 1
    // here, so shift - 1 is never negative.
    const int64_t lastOut = (v >> (shift - 1)) & 1;
    v = (v >> shift) + lastOut;
  }
  // Rounding can pass the top: 4095 at precision 12 gives 255 + 1 = 256, held to 255.
  return uint8_t(std::clamp<int64_t>(v, 0, 255));
}

media::OSErr CopyJ2kGrey8(const J2kImage& image, uint8_t* dst, size_t rowBytes, size_t dstSize) {
  if (dst == nullptr) return media::paramErr;
  // The component count is tested first, since `precision` is empty in an image never filled.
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
      // Copied bytewise because dst or rowBytes may be odd, leaving the address unaligned for a
      // 16-bit store.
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
  // In 4-byte pixels the 0xFF comes first and the colours follow at bytes 1 to 3. Bytes between
  // the end of a row's pixels and the next row are not written.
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
