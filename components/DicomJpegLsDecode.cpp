#include "components/DicomJpegLsDecode.h"

#include <bit>
#include <cstring>
#include <new>

#include "components/DicomJpegLsModule.h"
#include "media/ByteOrder.h"
#include "media/Modules.h"

namespace dicom {

static_assert(std::endian::native == std::endian::little,
              "CharLS's 16-bit host-order samples are taken as the native little-endian bytes");

media::OSErr ParseJpegLsFrameHeader(const uint8_t* data, size_t size, JpegLsFrameInfo* info) {
  if (data == nullptr || info == nullptr) return media::paramErr;
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return media::codecBadDataErr;
  size_t pos = 2;
  while (pos + 4 <= size) {
    if (data[pos] != 0xFF) return media::codecBadDataErr;
    const uint8_t marker = data[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    const size_t length = media::GetBE16(data + pos + 2);
    if (length < 2 || length > size - pos - 2) return media::codecBadDataErr;
    if (marker == 0xF7) {
      // Lf P Y X Nf, then 3 bytes a component.
      const uint8_t* f = data + pos + 4;
      if (length < 8) return media::codecBadDataErr;
      const uint8_t components = f[5];
      if (length != 8 + 3 * size_t(components)) return media::codecBadDataErr;
      info->precision = f[0];
      info->height = media::GetBE16(f + 1);
      info->width = media::GetBE16(f + 3);
      info->components = components;
      info->scanStart = pos + 2 + length;
      return 0;
    }
    // Another frame header, a scan or the end before a JPEG-LS frame header.
    if ((marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) ||
        marker == 0xDA || marker == 0xD9)
      return media::codecBadDataErr;
    pos += 2 + length;
  }
  return media::codecBadDataErr;
}

media::OSErr CheckJpegLsFrame(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                              uint32_t components) {
  JpegLsFrameInfo info;
  if (const media::OSErr err = ParseJpegLsFrameHeader(data, size, &info); err != 0) return err;
  if (info.width != width || info.height != height || info.components != components ||
      info.precision < 2 || info.precision > 16)
    return media::codecBadDataErr;
  // Every line of a scan codes at least one bit: a sample in regular mode takes one at least,
  // and a run that reaches the end of its line is ended by one.
  if (size - info.scanStart < (size_t(height) + 7) / 8) return media::codecBadDataErr;
  return 0;
}

namespace {

void Widen8To16(const uint8_t* in, size_t samples, uint8_t* out) {
  for (size_t i = 0; i < samples; ++i) {
    out[2 * i] = in[i];
    out[2 * i + 1] = 0;
  }
}

// Planes of `pixels` samples of `bytes` bytes each, one after the other, into pixels of
// `components` samples side by side; 1-byte samples widened to 2 when `outBytes` is 2.
template <typename In, size_t OutBytes>
void Interleave(const uint8_t* planes, size_t pixels, uint32_t components, uint8_t* out) {
  for (uint32_t c = 0; c < components; ++c) {
    const uint8_t* plane = planes + size_t(c) * pixels * sizeof(In);
    uint8_t* first = out + size_t(c) * OutBytes;
    const size_t step = size_t(components) * OutBytes;
    for (size_t i = 0; i < pixels; ++i) {
      In v;
      std::memcpy(&v, plane + i * sizeof(In), sizeof(In));
      first[i * step] = uint8_t(v);
      if constexpr (OutBytes == 2) first[i * step + 1] = uint8_t(uint32_t(v) >> 8);
    }
  }
}

// What the decode is asked for, and where the module's decoder writes the frame: straight into
// it when the decoder's layout is the frame's, else into the scratch.
struct Target {
  uint32_t width, height, components, bytesPerSample;
  uint8_t* out;
  std::vector<uint8_t>* scratch;
  uint32_t decodedBytes = 0;
  bool planar = false;
  uint8_t* decoded = nullptr;
};

int32_t PlaceFrame(void* context, const JpegLsModuleFrame& frame, uint8_t** buffer, size_t* size) {
  auto* t = static_cast<Target*>(context);
  // The decoder read the frame header itself: it must be the one checked before.
  if (frame.width != t->width || frame.height != t->height || frame.components != t->components ||
      frame.bitsPerSample < 2 || frame.bitsPerSample > 16)
    return media::codecBadDataErr;
  t->decodedBytes = frame.bitsPerSample <= 8 ? 1 : 2;
  if (t->decodedBytes > t->bytesPerSample) return media::codecBadDataErr;
  t->planar = t->components > 1 && frame.interleave == 0;
  *size = size_t(t->width) * t->height * t->components * t->decodedBytes;
  t->decoded = t->out;
  if (t->planar || t->decodedBytes != t->bytesPerSample) {
    try {
      t->scratch->resize(*size);
    } catch (const std::bad_alloc&) {
      return media::memFullErr;
    }
    t->decoded = t->scratch->data();
  }
  *buffer = t->decoded;
  return 0;
}

}  // namespace

media::OSErr DecodeJpegLsFrameToSamples(const uint8_t* data, size_t size, uint32_t width,
                                        uint32_t height, uint32_t components,
                                        uint32_t bytesPerSample, uint8_t* out, size_t outSize,
                                        std::vector<uint8_t>* scratch) {
  if (data == nullptr || out == nullptr || (bytesPerSample != 1 && bytesPerSample != 2))
    return media::paramErr;
  if (width == 0 || height == 0 || components == 0) return media::codecBadDataErr;
  const size_t pixels = size_t(width) * height;
  const size_t samples = pixels * components;
  if (outSize / bytesPerSample < samples) return media::paramErr;
  if (const media::OSErr err = CheckJpegLsFrame(data, size, width, height, components); err != 0)
    return err;
  static const auto decode =
      reinterpret_cast<JpegLsDecodeEntry>(media::ModuleSymbol("jpegls", "ostrel_jpegls_decode"));
  if (decode == nullptr) return media::codecUnimpErr;
  std::vector<uint8_t> own;
  Target t{width, height, components, bytesPerSample, out, scratch != nullptr ? scratch : &own};
  if (const int32_t err = decode(data, size, PlaceFrame, &t); err != 0)
    return static_cast<media::OSErr>(err);
  if (t.decoded == out) return 0;
  if (!t.planar) {
    Widen8To16(t.decoded, samples, out);
  } else if (t.decodedBytes == 1) {
    bytesPerSample == 1 ? Interleave<uint8_t, 1>(t.decoded, pixels, components, out)
                        : Interleave<uint8_t, 2>(t.decoded, pixels, components, out);
  } else {
    Interleave<uint16_t, 2>(t.decoded, pixels, components, out);
  }
  return 0;
}

}  // namespace dicom
