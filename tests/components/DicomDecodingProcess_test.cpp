#include "components/DicomDecodingProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "codec_test_support.h"
#include "components/DicomImageDescription.h"
#include "components/DicomJpeg2000OpenJpeg.h"
#include "components/DicomPixelInfo.h"
#include "decompressor_test_support.h"
#include "media/ImageCompression.h"
#include "media/PixMap.h"
#include "parser_test_support.h"
#include "support/test_config.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using testdata::Syntax;

std::vector<uint8_t> CorpusStream(const std::string& name) {
  std::ifstream in(std::string(OSTREL_SOURCE_DIR "/fuzz/corpus/jpegls_htj2k_frame_fuzz/") + name,
                   std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (!bytes.empty()) bytes.erase(bytes.begin());  // the fuzz target's choice of frame
  return bytes;
}

size_t Find(const std::vector<uint8_t>& s, uint8_t a, uint8_t b, size_t from = 0) {
  for (size_t i = from; i + 1 < s.size(); ++i)
    if (s[i] == a && s[i + 1] == b) return i;
  return std::string::npos;
}

// Whether a process has ended: gone, or a zombie nobody has waited for yet.
bool Ended(int64_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool EndsWithin(int64_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!Ended(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// OpenJPEG's decode of a sound stream in this process: what the decoding process must give.
std::vector<int32_t> DecodedHere(const std::vector<uint8_t>& stream, uint32_t width,
                                 uint32_t height, uint32_t components) {
  media::OpjImageOwner image;
  EXPECT_EQ(dicom::DecodeJ2kWithOpenJpeg(stream.data(), stream.size(), width, height, components, 1,
                                         nullptr, &image),
            0);
  std::vector<int32_t> samples;
  if (!image) return samples;
  for (size_t i = 0; i < size_t(width) * height; ++i)
    for (uint32_t c = 0; c < components; ++c) samples.push_back(image->comps[c].data[i]);
  return samples;
}

struct Decoded {
  media::OSErr err = 0;
  std::vector<int32_t> samples;
  bool byOpenJph = false;
};

Decoded DecodeThere(const std::vector<uint8_t>& stream, uint32_t width, uint32_t height,
                    uint32_t components, dicom::DecodePoll poll = {}) {
  Decoded d;
  dicom::DecodingProcessFrame frame;
  d.err = frame.Decode(stream.data(), stream.size(), width, height, components, poll);
  if (d.err == 0) {
    const dicom::DecodedFrameView& v = frame.view();
    d.samples.assign(v.samples, v.samples + size_t(width) * height * components);
    d.byOpenJph = v.byOpenJph;
  }
  return d;
}

testdata::ImageSpec Spec(uint16_t rows, uint16_t columns, uint16_t bitsStored,
                         uint16_t samplesPerPixel = 1) {
  testdata::ImageSpec spec;
  spec.rows = rows;
  spec.columns = columns;
  spec.bitsAllocated = bitsStored > 8 ? 16 : 8;
  spec.bitsStored = bitsStored;
  spec.highBit = uint16_t(bitsStored - 1);
  spec.samplesPerPixel = samplesPerPixel;
  if (samplesPerPixel == 3) spec.photometric = "RGB";
  return spec;
}

// Lossless HT frames are OpenJPH's, to the sample what OpenJPEG makes of them; lossy ones are
// OpenJPEG's. The process stays for the frames that follow.
TEST(DicomDecodingProcess, DecodesFramesAsOpenJpegDoesWithOpenJphWhereItTakesThem) {
  testdata::TempDir dir;
  struct Case {
    const char* what;
    testdata::ImageSpec spec;
    Syntax syntax;
    bool byOpenJph;
  } cases[] = {
      {"grey 12, lossless", Spec(50, 70, 12), Syntax::Htj2kLossless, true},
      {"grey 16, lossless, RPCL", Spec(33, 20, 16), Syntax::Htj2kLosslessRpcl, true},
      {"RGB 8, lossless", Spec(24, 31, 8, 3), Syntax::Htj2kLossless, true},
      {"grey 12, lossy", Spec(50, 70, 12), Syntax::Htj2k, false},
  };
  int64_t process = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> stream = codectest::J2kStream(dir, c.spec, c.syntax);
    ASSERT_FALSE(stream.empty());
    const Decoded d = DecodeThere(stream, c.spec.columns, c.spec.rows, c.spec.samplesPerPixel);
    ASSERT_EQ(d.err, 0);
    EXPECT_EQ(d.byOpenJph, c.byOpenJph);
    EXPECT_TRUE(d.samples ==
                DecodedHere(stream, c.spec.columns, c.spec.rows, c.spec.samplesPerPixel));
    if (process == 0) process = dicom::DecodingProcessId();
    EXPECT_NE(process, 0);
    EXPECT_EQ(dicom::DecodingProcessId(), process);
  }
  // Beside the program that runs, or in the build's program folder.
  const std::string program = dicom::DecodingProcessProgram();
  EXPECT_EQ(program.substr(program.rfind('/') + 1), "ostrel-decoder");
}

// A stream that passes every check and still ends the decoder's process (OpenJPEG asserts in its
// HT block decoder): the frame is damaged, and the next frame decodes in a new process. A
// lossless stream on which OpenJPH aborts is decoded again by OpenJPEG alone.
TEST(DicomDecodingProcess, AFrameWhoseDecodeEndsTheProcessIsDamagedAndTheNextDecodes) {
  std::vector<uint8_t> openJpegAborts =
      CorpusStream("repro-ht-decoders-abort-on-sop-marker-cod-leaves-off");
  ASSERT_FALSE(openJpegAborts.empty());
  openJpegAborts[Find(openJpegAborts, 0xFF, 0x52) + 4] = 0x02;  // SOP markers switched on
  // The SOP code inside the code block made a whole segment's (Lsop 4): the check passes it.
  const size_t sop = Find(openJpegAborts, 0xFF, 0x91, Find(openJpegAborts, 0xFF, 0x93));
  ASSERT_NE(sop, std::string::npos);
  openJpegAborts[sop + 2] = 0x00;
  openJpegAborts[sop + 3] = 0x04;
  // A lossless 64 x 64 stream whose COD segment asks for 32 wavelet levels.
  const std::vector<uint8_t> openJphAborts = CorpusStream("seed-openjph-aborts-openjpeg-decodes");
  ASSERT_FALSE(openJphAborts.empty());
  testdata::TempDir dir;
  const testdata::ImageSpec good = Spec(40, 40, 12);
  const std::vector<uint8_t> sound = codectest::J2kStream(dir, good, Syntax::Htj2kLossless);
  struct Case {
    const char* what;
    const std::vector<uint8_t>* stream;
    uint32_t side, components;
    media::OSErr expected;
  } cases[] = {
      {"OpenJPEG aborts", &openJpegAborts, 16, 3, media::codecBadDataErr},
      {"OpenJPH aborts, OpenJPEG decodes", &openJphAborts, 64, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(
        dicom::CheckJ2kHeader(c.stream->data(), c.stream->size(), c.side, c.side, c.components), 0);
    ASSERT_EQ(DecodeThere(sound, 40, 40, 1).err, 0);
    const int64_t before = dicom::DecodingProcessId();
    const Decoded d = DecodeThere(*c.stream, c.side, c.side, c.components);
    EXPECT_EQ(d.err, c.expected);
    EXPECT_FALSE(d.byOpenJph);
    EXPECT_TRUE(Ended(before));
    if (d.err == 0) {
      EXPECT_TRUE(d.samples == DecodedHere(*c.stream, c.side, c.side, c.components));
    }
    const Decoded next = DecodeThere(sound, 40, 40, 1);
    ASSERT_EQ(next.err, 0);
    EXPECT_TRUE(next.samples == DecodedHere(sound, 40, 40, 1));
    EXPECT_NE(dicom::DecodingProcessId(), before);
  }
}

// What a progress procedure sees of a frame drawn through the decompressor: on its first call
// after the frame went to the decoding process (a process is running then, started for this
// frame), the process is killed from outside.
struct KillInTheMiddle {
  bool armed = false;
  int64_t killed = 0;
  static media::OSErr Progress(int16_t message, media::Fixed, intptr_t refCon) {
    auto* k = reinterpret_cast<KillInTheMiddle*>(refCon);
    const int64_t pid = dicom::DecodingProcessId();
    if (message == media::codecProgressUpdatePercent && k->armed && pid != 0) {
      k->armed = false;
      k->killed = pid;
      kill(pid_t(pid), SIGKILL);
    }
    return media::noErr;
  }
};

std::vector<int32_t> ReadGrey16(media::PixMapHandle pm, uint32_t width, uint32_t height) {
  const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm));
  std::vector<int32_t> v;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = base + int64_t(y) * media::GetPixRowBytes(pm) + 2 * x;
      v.push_back(p[0] << 8 | p[1]);
    }
  return v;
}

// The decoding process killed while it decodes a frame of a file drawn as the viewer draws it
// (the importer's description, the decompressor component): that frame is damaged, the frames
// after it decode, and it decodes again when drawn again.
TEST(DicomDecodingProcess, KilledInTheMiddleOfAFrameTheNextFrameDecodes) {
  testdata::TempDir dir;
  testdata::ImageSpec spec = Spec(256, 256, 12);
  spec.frames = 3;
  const std::string plain = dir.file("plain.dcm"), path = dir.file("ht.dcm");
  ASSERT_EQ(testdata::WriteDicom(plain, spec), "");
  ASSERT_EQ(testdata::ConvertTransferSyntax(plain, path, Syntax::Htj2kLossless), "");
  std::vector<int32_t> stored;
  ASSERT_EQ(testdata::ReadStoredSamples(path, stored), "");
  const size_t frameSamples = size_t(spec.rows) * spec.columns;
  ASSERT_EQ(stored.size(), frameSamples * spec.frames);

  parsertest::Parser parser;
  ASSERT_EQ(parser.OpenFile(path), media::noErr);
  dicom::DicomPixelInfo info;
  ASSERT_EQ(dicom::BuildDicomPixelInfo(0, nullptr, 2, parser.ci(), &info), media::noErr);
  media::ImageDescriptionHandle desc = nullptr;
  ASSERT_EQ(dicom::BuildDicomImageDescription(0, parser.ci(), &info, &desc, nullptr), media::noErr);
  media::DisposeHandle(info.fragmentInfo);
  decomptest::DecompressorInstance decompressor;
  ASSERT_NE(decompressor.ci, nullptr);
  ASSERT_EQ(decompressor.SetFlags(0), media::noErr);  // stored values as they are
  const media::Rect bounds{0, 0, int16_t(spec.rows), int16_t(spec.columns)};
  media::PixMapHandle pm = nullptr;
  ASSERT_EQ(media::NewPixMapForFormat(&pm, 'b16g', &bounds, nullptr), media::noErr);
  KillInTheMiddle killer;
  media::ICMProgressProcRecord progress{KillInTheMiddle::Progress,
                                        reinterpret_cast<intptr_t>(&killer)};
  auto draw = [&](int32_t frame) {
    std::vector<uint8_t> bytes;
    media::OSErr err = dicom::ReadFrameData(parser.ci(), frame - 1, &bytes);
    if (err == 0)
      err = media::FDecompressImage(bytes.data(), int64_t(bytes.size()), desc, pm, nullptr, nullptr,
                                    0, nullptr, media::codecNormalQuality, decompressor.ci, nullptr,
                                    &progress);
    return err;
  };
  auto expected = [&](int32_t frame) {
    return std::vector<int32_t>(stored.begin() + (frame - 1) * ptrdiff_t(frameSamples),
                                stored.begin() + frame * ptrdiff_t(frameSamples));
  };
  dicom::StopDecodingProcess();
  killer.armed = true;
  EXPECT_EQ(draw(1), media::codecBadDataErr);
  ASSERT_NE(killer.killed, 0);
  EXPECT_TRUE(Ended(killer.killed));
  for (int32_t frame : {2, 3, 1}) {
    SCOPED_TRACE(frame);
    ASSERT_EQ(draw(frame), media::noErr);
    EXPECT_EQ(ReadGrey16(pm, spec.columns, spec.rows), expected(frame));
  }
  EXPECT_NE(dicom::DecodingProcessId(), killer.killed);
  media::DisposePixMap(pm);
  media::DisposeImageDescription(desc);
}

// Bounded in time, and stopped by its poll (Stop, quitting): the process is killed, the decode
// answers at once, and the next frame decodes in a new process. Bounded in memory where the
// process can keep the system's limit (not with AddressSanitizer, whose shadow memory counts as
// the process's data).
TEST(DicomDecodingProcess, BoundedInTimeAndMemoryAndStoppedByItsPoll) {
  testdata::TempDir dir;
  const testdata::ImageSpec large = Spec(2048, 2048, 12);
  const std::vector<uint8_t> stream = codectest::J2kStream(dir, large, Syntax::Htj2kLossless);
  ASSERT_FALSE(stream.empty());
  const dicom::DecodingProcessLimits defaults = dicom::GetDecodingProcessLimits();
  struct Stopper {
    static media::OSErr Ask(void*) { return media::userCanceledErr; }
  };
#if defined(__SANITIZE_ADDRESS__)
  const bool memoryBounded = false;
#else
  const bool memoryBounded = true;
#endif
  struct Case {
    const char* what;
    dicom::DecodingProcessLimits limits;
    dicom::DecodePoll poll;
    media::OSErr expected;  // 1: any failure
    bool killed;
  } cases[] = {
      {"a millisecond",
       {defaults.baseBytes, defaults.bytesPerSample, defaults.mostBytes, 1, 0},
       {},
       media::codecBadDataErr,
       true},
      // Out of memory in OpenJPH, then in OpenJPEG (or in an allocation that ends the process).
      {"a megabyte",
       {1 << 20, 0, defaults.mostBytes, defaults.baseMs, defaults.msPerMegasample},
       {},
       memoryBounded ? 1 : 0,
       false},
      {"stopped", defaults, {Stopper::Ask, nullptr}, media::userCanceledErr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(DecodeThere(stream, 2048, 2048, 1).err, 0);
    const int64_t before = dicom::DecodingProcessId();
    dicom::SetDecodingProcessLimits(c.limits);
    const auto start = std::chrono::steady_clock::now();
    const Decoded d = DecodeThere(stream, 2048, 2048, 1, c.poll);
    const auto took = std::chrono::steady_clock::now() - start;
    dicom::SetDecodingProcessLimits(defaults);
    if (c.expected == 1)
      EXPECT_NE(d.err, 0);
    else
      EXPECT_EQ(d.err, c.expected);
    if (c.killed) {
      EXPECT_LT(took, std::chrono::seconds(2));
      EXPECT_TRUE(Ended(before));
    }
    const Decoded next = DecodeThere(stream, 2048, 2048, 1);
    ASSERT_EQ(next.err, 0);
    EXPECT_EQ(next.samples.size(), size_t(2048) * 2048);
  }
}

// Stopped by the program (when it quits); started by another process than the one it is told is
// its parent, it ends at once. (It ends with the viewer: tests/app/DecodingProcessEnd_test.cpp.)
TEST(DicomDecodingProcess, EndsWhenStoppedOrNotTheChildOfItsParent) {
  testdata::TempDir dir;
  const testdata::ImageSpec spec = Spec(32, 32, 12);
  const std::vector<uint8_t> stream = codectest::J2kStream(dir, spec, Syntax::Htj2kLossless);
  ASSERT_EQ(DecodeThere(stream, 32, 32, 1).err, 0);
  const int64_t running = dicom::DecodingProcessId();
  ASSERT_NE(running, 0);
  dicom::StopDecodingProcess();
  EXPECT_EQ(dicom::DecodingProcessId(), 0);
  EXPECT_TRUE(EndsWithin(running, std::chrono::seconds(2)));
  ASSERT_EQ(DecodeThere(stream, 32, 32, 1).err, 0);
  EXPECT_NE(dicom::DecodingProcessId(), running);

  for (const std::string& parent : {std::string("1"), std::to_string(getpid() + 1)}) {
    std::string output;
    EXPECT_EQ(testdata::RunProgram({dicom::DecodingProcessProgram(), "--parent", parent}, output),
              "")
        << output;
  }
}

}  // namespace
