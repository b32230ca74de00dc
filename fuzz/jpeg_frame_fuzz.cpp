// libFuzzer target: JPEG frames through decoders kept from frame to frame. Whatever an input
// does to a kept decoder, a good frame decoded next with the same scratch must come out as a new
// decoder decodes it; and the stream length found must lie within the input and end on an
// end-of-image marker.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djeijg16.h>
#include <dcmtk/dcmjpeg/djeijg8.h>
#include <dcmtk/oflog/oflog.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "components/DicomJpegDecode.h"

namespace {

constexpr uint16_t kSide = 16;

struct GoodFrame {
  dicom::JpegRequest request;
  std::vector<uint8_t> stream;
  std::vector<uint8_t> expected;  // as a new decoder decodes it
  dicom::JpegDecodeScratch scratch;
};

// A lossless frame of kSide × kSide grey samples, 8 or 16 bits, made by DCMTK's encoder.
std::vector<uint8_t> Encode(bool wide) {
  static const DJCodecParameter params(ECC_lossyYCbCr, EDC_photometricInterpretation, EUC_never,
                                       EPC_colorByPixel);
  Uint8* to = nullptr;
  Uint32 length = 0;
  OFCondition cond;
  if (wide) {
    std::vector<Uint16> samples(kSide * kSide);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = Uint16(i * 257 + (i % 7) * 911);
    DJCompressIJG16Bit encoder(params, EJM_lossless, 1, 0);
    cond = encoder.encode(kSide, kSide, EPI_Monochrome2, 1, samples.data(), to, length);
  } else {
    std::vector<Uint8> samples(kSide * kSide);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = Uint8(i * 3 + (i % 5) * 17);
    DJCompressIJG8Bit encoder(params, EJM_lossless, 1, 0);
    cond = encoder.encode(kSide, kSide, EPI_Monochrome2, 1, samples.data(), to, length);
  }
  std::vector<uint8_t> stream;
  if (cond.good() && to != nullptr) stream.assign(to, to + length);
  delete[] to;
  return stream;
}

std::vector<std::unique_ptr<GoodFrame>>& GoodFrames() {
  static std::vector<std::unique_ptr<GoodFrame>> frames = [] {
    // The library's warnings on damaged streams would only slow the run.
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    std::vector<std::unique_ptr<GoodFrame>> out;
    for (bool wide : {false, true}) {
      auto g = std::make_unique<GoodFrame>();
      g->stream = Encode(wide);
      dicom::JpegFrameInfo info;
      if (g->stream.empty() ||
          dicom::ParseJpegFrameHeader(g->stream.data(), g->stream.size(), &info) != 0)
        __builtin_trap();
      const size_t sampleBytes = info.precision <= 8 ? 1 : 2;
      g->request.rowBytes = sampleBytes * kSide;
      g->request.bitsStored = info.precision;
      g->expected.resize(g->request.rowBytes * kSide);
      if (dicom::DecodeJpegFrame(g->request, g->stream.data(), g->stream.size(), kSide, kSide,
                                 g->expected.data(), g->expected.size()) != 0)
        __builtin_trap();
      out.push_back(std::move(g));
    }
    return out;
  }();
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t length = dicom::JpegStreamLength(data, size);
  if (length != 0 &&
      (length > size || length < 4 || data[length - 2] != 0xFF || data[length - 1] != 0xD9))
    __builtin_trap();

  std::vector<uint8_t> out;
  for (const auto& g : GoodFrames()) {
    out.assign(g->expected.size(), 0);
    (void)dicom::DecodeJpegFrame(g->request, data, size, kSide, kSide, out.data(), out.size(),
                                 &g->scratch);
    if (dicom::DecodeJpegFrame(g->request, g->stream.data(), g->stream.size(), kSide, kSide,
                               out.data(), out.size(), &g->scratch) != 0 ||
        out != g->expected)
      __builtin_trap();
  }
  return 0;
}
