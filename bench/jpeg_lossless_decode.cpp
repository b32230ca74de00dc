// 16-bit JPEG lossless 512×512 frames decoded per second through the viewer's JPEG path beside
// DCMTK's own decoder on the same stream; and a 512×512 JPEG 2000 frame through the viewer's
// path beside OpenJPEG's decoder alone. The lossless stream is made here with DCMTK's encoder;
// the JPEG 2000 frame is pydicom's 693_J2KI.dcm (OSTREL_J2K_FILE overrides the path). Ends with
// the goal line of a JPEG 2000 frame decoded with one thread per core against one thread, in
// the same run, after checking that both give the same samples: a 512 x 512 12-bit CT frame,
// reversible, made here with OpenJPEG (pydicom's frame, a 2 KB lossy stream, is far too little
// work for threads; its times are printed beside).

#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djdijg16.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <openjpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_dicom.h"
#include "bench/bench_pictures.h"
#include "components/DicomJpeg2000Decode.h"
#include "components/DicomJpegDecode.h"
#include "tests/support/openjpeg_memory_stream.h"

namespace {

constexpr uint32_t kSize = 512;

// The first fragment of the first frame of a data set's encapsulated pixel data.
std::vector<uint8_t> FirstFragment(DcmDataset* ds, E_TransferSyntax xfer) {
  DcmElement* elem = nullptr;
  if (ds->findAndGetElement(DCM_PixelData, elem).bad()) return {};
  auto* pixel = static_cast<DcmPixelData*>(elem);
  DcmPixelSequence* seq = nullptr;
  const DcmRepresentationParameter* rep = nullptr;
  DJ_RPLossless lossless(1, 0);
  if (xfer == EXS_JPEGProcess14SV1) rep = &lossless;
  if (pixel->getEncapsulatedRepresentation(xfer, rep, seq).bad() || seq == nullptr) return {};
  DcmPixelItem* item = nullptr;
  if (seq->getItem(item, 1).bad() || item == nullptr) return {};  // item 0 is the offset table
  Uint8* bytes = nullptr;
  if (item->getUint8Array(bytes).bad() || bytes == nullptr) return {};
  return std::vector<uint8_t>(bytes, bytes + item->getLength());
}

const std::vector<uint8_t>& LosslessStream() {
  static const std::vector<uint8_t> stream = [] {
    DJEncoderRegistration::registerCodecs();
    DcmDataset ds;
    bench::PutGreyImage(&ds, kSize, kSize, 16, 16);
    std::vector<Uint16> pixels(size_t(kSize) * kSize);
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x)
        pixels[y * kSize + x] = Uint16((x * 97 + y * 131 + ((x * y) % 251) * 13) & 0xFFFF);
    ds.putAndInsertUint16Array(DCM_PixelData, pixels.data(), Uint32(pixels.size()));
    DJ_RPLossless rep(1, 0);
    if (ds.chooseRepresentation(EXS_JPEGProcess14SV1, &rep).bad()) return std::vector<uint8_t>{};
    return FirstFragment(&ds, EXS_JPEGProcess14SV1);
  }();
  return stream;
}

const std::vector<uint8_t>& J2kStream() {
  static const std::vector<uint8_t> stream = [] {
    const char* env = std::getenv("OSTREL_J2K_FILE");
    const std::string path =
        env != nullptr ? env
                       : "/usr/lib/python3/dist-packages/pydicom/data/test_files/693_J2KI.dcm";
    DcmFileFormat file;
    if (file.loadFile(path.c_str()).bad()) return std::vector<uint8_t>{};
    return FirstFragment(file.getDataset(), file.getDataset()->getOriginalXfer());
  }();
  return stream;
}

void ViewerJpegLossless(benchmark::State& state) {
  const auto& s = LosslessStream();
  if (s.empty()) return state.SkipWithError("no stream");
  dicom::JpegRequest req;
  req.rowBytes = 2 * kSize;
  req.bitsStored = 16;
  std::vector<uint8_t> out(req.rowBytes * kSize);
  for (auto _ : state) {
    if (dicom::DecodeJpegFrame(req, s.data(), s.size(), kSize, kSize, out.data(), out.size()) != 0)
      return state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void DcmtkJpegLossless(benchmark::State& state) {
  auto s = LosslessStream();
  if (s.empty()) return state.SkipWithError("no stream");
  const DJCodecParameter params(ECC_lossyYCbCr, EDC_photometricInterpretation, EUC_never,
                                EPC_colorByPixel);
  std::vector<uint8_t> out(size_t(kSize) * kSize * 2);
  for (auto _ : state) {
    DJDecompressIJG16Bit dec(params, OFFalse);
    dec.init();
    if (dec.decode(s.data(), Uint32(s.size()), out.data(), Uint32(out.size()), OFFalse).bad())
      return state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void ViewerJpeg2000(benchmark::State& state) {
  const auto& s = J2kStream();
  if (s.empty()) return state.SkipWithError("693_J2KI.dcm not found");
  std::vector<uint8_t> samples(size_t(kSize) * kSize * 2);
  for (auto _ : state) {
    if (dicom::DecodeJ2kFrameToSamples(s.data(), s.size(), kSize, kSize, 1, 2, samples.data(),
                                       samples.size()) != 0)
      return state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(samples.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void OpenJpegAlone(benchmark::State& state) {
  const auto& s = J2kStream();
  if (s.empty()) return state.SkipWithError("693_J2KI.dcm not found");
  for (auto _ : state) {
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    opj_setup_decoder(codec, &params);
    testdata::OpenJpegMemory mem{s.data(), s.size(), 0};
    opj_stream_t* stream = testdata::NewOpenJpegMemoryStream(&mem, 1 << 16);
    opj_image_t* image = nullptr;
    const bool ok = opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
                    opj_end_decompress(codec, stream);
    benchmark::DoNotOptimize(image);
    opj_image_destroy(image);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    if (!ok) return state.SkipWithError("decode failed");
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ViewerJpegLossless)->Unit(benchmark::kMillisecond);
BENCHMARK(DcmtkJpegLossless)->Unit(benchmark::kMillisecond);
BENCHMARK(ViewerJpeg2000)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenJpegAlone)->Unit(benchmark::kMillisecond);

// Decodes of one frame with a thread count (0: the decoder's own choice), as the viewer decodes
// frame after frame: into 16-bit samples, through a reserve of decoders.
struct J2kDecodes {
  int32_t threads;
  dicom::J2kCodecReserve reserve;
  std::vector<uint8_t> samples = std::vector<uint8_t>(size_t(kSize) * kSize * 2);
  double bestMs = 1e30;

  explicit J2kDecodes(int32_t t) : threads(t) {}
  bool Run(const std::vector<uint8_t>& s) {
    const auto start = std::chrono::steady_clock::now();
    if (dicom::DecodeJ2kFrameToSamples(s.data(), s.size(), kSize, kSize, 1, 2, samples.data(),
                                       samples.size(), threads, &reserve) != 0)
      return false;
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    bestMs = std::min(bestMs, took.count());
    return true;
  }
};

int Goals() {
  const std::vector<uint8_t> ct = bench::EncodeJ2k(true, bench::BodyFrame(true, 0));
  if (ct.empty()) {
    std::fprintf(stderr, "the JPEG 2000 frame could not be made\n");
    return 1;
  }
  struct Frame {
    const char* name;
    const std::vector<uint8_t>* stream;
  };
  std::vector<Frame> frames = {{"CT 512x512 12-bit reversible", &ct}};
  if (!J2kStream().empty()) frames.push_back({"693_J2KI.dcm", &J2kStream()});
  double goal = 0;
  for (const Frame& f : frames) {
    // The counts take turns, ten frames each, so that a busy spell of the machine falls on all.
    J2kDecodes one(1), chosen(0), two(2), four(4), eight(8);
    J2kDecodes* all[] = {&one, &chosen, &two, &four, &eight};
    for (int i = 0; i < 10; ++i)
      for (J2kDecodes* d : all)
        if (!d->Run(*f.stream)) {
          std::fprintf(stderr, "JPEG 2000 decode failed\n");
          return 1;
        }
    for (J2kDecodes* d : all)
      if (d->samples != one.samples) {
        std::fprintf(stderr, "JPEG 2000 decodes differ\n");
        return 1;
      }
    std::printf(
        "%s (%zu bytes): one thread %.2f ms, the decoder's choice %.2f ms, 2 threads %.2f "
        "ms, 4 threads %.2f ms, 8 threads %.2f ms; same samples\n",
        f.name, f.stream->size(), one.bestMs, chosen.bestMs, two.bestMs, four.bestMs, eight.bestMs);
    if (f.stream == &ct) goal = one.bestMs / chosen.bestMs;
  }
  std::printf("goal\tjpeg2000/one_thread_vs_all_cores\t%.2f\t>=3\n", goal);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return Goals();
}
