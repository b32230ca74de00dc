// libFuzzer target: JPEG-LS and High-Throughput JPEG 2000 frames through the compressed-frame
// reader, with a scratch kept from frame to frame as the decompressor keeps it. The first byte
// picks the codec and the frame (components, sample size, which of four sizes); the rest is the
// frame's stream. Whatever an input does to the kept scratch (buffers, the JPEG 2000 decoders made
// ahead) or to the decoding process that HT frames go to (DicomDecodingProcess.h: whose decoders
// may end it, to be started again), a good frame of the same kind decoded next must come out as it
// was made. A frame of these sizes has three seconds to decode there: a stream that keeps the
// process longer is damaged, and the run stays within libFuzzer's limit for an input.

#include <charls/charls.h>
#include <openjph/ojph_arch.h>  // defines what the other headers use
#include <openjph/ojph_codestream.h>
#include <openjph/ojph_file.h>
#include <openjph/ojph_mem.h>
#include <openjph/ojph_params.h>

#include <cstdint>
#include <vector>

#include "components/DicomCompressedReader.h"
#include "components/DicomDecodingProcess.h"
#include "components/DicomPixelInfo.h"

namespace {

struct Frame {
  uint32_t width, height;
};
constexpr Frame kFrames[] = {{16, 16}, {7, 13}, {64, 2}, {64, 64}};
constexpr uint8_t kFrameCount = 4;

struct Kind {
  bool jpeg2000 = false;
  uint32_t components = 1, bytes = 1;
  Frame frame{};
};

Kind KindOf(uint8_t selector) {
  Kind k;
  k.jpeg2000 = (selector & 1) != 0;
  k.components = (selector & 2) != 0 ? 3 : 1;
  k.bytes = (selector & 4) != 0 ? 2 : 1;
  k.frame = kFrames[(selector >> 3) % kFrameCount];
  return k;
}

dicom::DicomPixelInfo PixelsOf(const Kind& k) {
  dicom::DicomPixelInfo px;
  px.rows = uint16_t(k.frame.height);
  px.columns = uint16_t(k.frame.width);
  px.samplesPerPixel = int32_t(k.components);
  px.bitsAllocated = int32_t(8 * k.bytes);
  px.bitsStored = k.bytes == 1 ? 8 : 12;
  px.highBit = px.bitsStored - 1;
  px.photometric = k.components == 1 ? dicom::kMonochrome2 : dicom::kRgb;
  px.monochrome = k.components == 1;
  px.codecClass = k.jpeg2000 ? dicom::kCodecJpeg2000Lossless : dicom::kCodecJpegLs;
  return px;
}

// Samples of a frame of the kind, colour-by-pixel.
std::vector<uint16_t> Samples(const Kind& k) {
  const uint32_t bits = k.bytes == 1 ? 8 : 12;
  std::vector<uint16_t> v(size_t(k.frame.width) * k.frame.height * k.components);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = uint16_t((i * 2654435761u >> 7) & ((1u << bits) - 1));
  return v;
}

std::vector<uint8_t> EncodeJpegLs(const Kind& k, const std::vector<uint16_t>& samples) {
  charls::jpegls_encoder encoder;
  encoder.frame_info({k.frame.width, k.frame.height, k.bytes == 1 ? 8 : 12, int32_t(k.components)})
      .interleave_mode(k.components == 1 ? charls::interleave_mode::none
                                         : charls::interleave_mode::line);
  std::vector<uint8_t> stream(encoder.estimated_destination_size());
  encoder.destination(stream);
  if (k.bytes == 1) {
    const std::vector<uint8_t> narrow(samples.begin(), samples.end());
    stream.resize(encoder.encode(narrow));
  } else {
    stream.resize(encoder.encode(samples));
  }
  return stream;
}

std::vector<uint8_t> EncodeHtj2k(const Kind& k, const std::vector<uint16_t>& samples) {
  ojph::codestream cs;
  ojph::param_siz siz = cs.access_siz();
  siz.set_image_extent(ojph::point(k.frame.width, k.frame.height));
  siz.set_tile_size(ojph::size(k.frame.width, k.frame.height));
  siz.set_num_components(k.components);
  for (uint32_t c = 0; c < k.components; ++c)
    siz.set_component(c, ojph::point(1, 1), k.bytes == 1 ? 8 : 12, false);
  ojph::param_cod cod = cs.access_cod();
  cod.set_num_decomposition(1);
  cod.set_reversible(true);
  cod.set_color_transform(k.components == 3);
  cs.set_planar(false);
  ojph::mem_outfile out;
  out.open();
  cs.write_headers(&out);
  ojph::ui32 component = 0;
  ojph::line_buf* line = cs.exchange(nullptr, component);
  for (uint32_t y = 0; y < k.frame.height; ++y)
    for (uint32_t c = 0; c < k.components; ++c) {
      for (uint32_t x = 0; x < k.frame.width; ++x)
        line->i32[x] = samples[(size_t(y) * k.frame.width + x) * k.components + component];
      line = cs.exchange(line, component);
    }
  cs.flush();
  const auto* data = out.get_data();
  std::vector<uint8_t> stream(data, data + out.tell());
  cs.close();
  return stream;
}

struct Good {
  std::vector<uint8_t> stream;
  std::vector<uint8_t> expected;  // native little-endian samples
  dicom::CompressedFrameScratch scratch;
};

Good& GoodFrame(uint8_t selector) {
  static Good frames[8 * kFrameCount];
  Good& g = frames[(selector & 7) + 8 * ((selector >> 3) % kFrameCount)];
  if (g.stream.empty()) {
    const Kind k = KindOf(selector);
    const std::vector<uint16_t> samples = Samples(k);
    g.stream = k.jpeg2000 ? EncodeHtj2k(k, samples) : EncodeJpegLs(k, samples);
    for (uint16_t s : samples) {
      g.expected.push_back(uint8_t(s));
      if (k.bytes == 2) g.expected.push_back(uint8_t(s >> 8));
    }
    if (g.stream.empty()) __builtin_trap();
  }
  return g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool limited = [] {
    dicom::DecodingProcessLimits limits = dicom::GetDecodingProcessLimits();
    limits.baseMs = 3000;
    dicom::SetDecodingProcessLimits(limits);
    return true;
  }();
  (void)limited;
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  const Kind k = KindOf(selector);
  const dicom::DicomPixelInfo px = PixelsOf(k);
  Good& g = GoodFrame(selector);
  std::vector<uint8_t> native;
  (void)dicom::DecompressFrameToNative(px, 1, 0, k.frame.width, k.frame.height, data + 1, size - 1,
                                       &native, nullptr, &g.scratch);
  if (dicom::DecompressFrameToNative(px, 1, 0, k.frame.width, k.frame.height, g.stream.data(),
                                     g.stream.size(), &native, nullptr, &g.scratch) != 0 ||
      native != g.expected)
    __builtin_trap();
  return 0;
}
