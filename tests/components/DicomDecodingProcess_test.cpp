#include "components/DicomDecodingProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "codec_test_support.h"
#include "components/DicomDecodingProtocol.h"
#include "components/DicomImageDescription.h"
#include "components/DicomJpeg2000OpenJpeg.h"
#include "components/DicomPixelInfo.h"
#include "decompressor_test_support.h"
#include "media/ImageCompression.h"
#include "media/PixMap.h"
#include "parser_test_support.h"
#include "support/test_config.h"
#include "tests/support/dicom_fixtures.h"

extern char** environ;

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

// The process's data in bytes (heap, threads, libraries' data; shared memory aside), as the system
// counts it against the process's data limit.
uint64_t DataBytes(int64_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmData:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// A decode run on its own thread, so that a decode that never returns fails the test instead of
// hanging it: past `ceiling` the test kills the process itself, which makes it return.
struct DecodeOnThread {
  Decoded result;
  bool outlived = false;  // the test had to end the process
  std::chrono::steady_clock::duration took{};
  DecodeOnThread(const std::vector<uint8_t>& stream, uint32_t side, int64_t pid,
                 std::chrono::seconds ceiling, dicom::DecodePoll poll = {}) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    const auto start = std::chrono::steady_clock::now();
    std::thread decode([&] {
      result = DecodeThere(stream, side, side, 1, poll);
      took = std::chrono::steady_clock::now() - start;
      done.set_value();
    });
    if (finished.wait_for(ceiling) != std::future_status::ready) {
      outlived = true;
      kill(pid_t(pid), SIGKILL);
    }
    decode.join();
  }
};

// Bounded in time: a process that does not answer (stopped here, as a decoder that loops forever
// would be) is killed once the frame's time is out, the frame is damaged and the next frame decodes
// in a new process. Stopped by its poll (Stop, quitting): the process is killed and the decode
// answers the poll's answer.
TEST(DicomDecodingProcess, BoundedInTimeAndStoppedByItsPoll) {
  testdata::TempDir dir;
  const testdata::ImageSpec spec = Spec(64, 64, 12);
  const std::vector<uint8_t> stream = codectest::J2kStream(dir, spec, Syntax::Htj2kLossless);
  ASSERT_FALSE(stream.empty());
  const dicom::DecodingProcessLimits defaults = dicom::GetDecodingProcessLimits();
  struct Stopper {
    static media::OSErr Ask(void*) { return media::userCanceledErr; }
  };
  constexpr int64_t kAllowedMs = 300;
  struct Case {
    const char* what;
    bool stall;  // the process stopped before the frame is handed over
    dicom::DecodePoll poll;
    media::OSErr expected;
  } cases[] = {
      {"no answer", true, {}, media::codecBadDataErr},
      {"stopped", false, {Stopper::Ask, nullptr}, media::userCanceledErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(DecodeThere(stream, 64, 64, 1).err, 0);
    const int64_t before = dicom::DecodingProcessId();
    ASSERT_NE(before, 0);
    if (c.stall) ASSERT_EQ(kill(pid_t(before), SIGSTOP), 0);
    dicom::SetDecodingProcessLimits(
        {defaults.baseBytes, defaults.bytesPerSample, defaults.mostBytes, kAllowedMs, 0});
    const DecodeOnThread d(stream, 64, before, std::chrono::seconds(60), c.poll);
    dicom::SetDecodingProcessLimits(defaults);
    EXPECT_FALSE(d.outlived) << "the decode waited past its time";
    EXPECT_EQ(d.result.err, c.expected);
    if (c.stall) {
      EXPECT_GE(d.took, std::chrono::milliseconds(kAllowedMs));
    }
    EXPECT_TRUE(EndsWithin(before, std::chrono::seconds(30)));
    const Decoded next = DecodeThere(stream, 64, 64, 1);
    ASSERT_EQ(next.err, 0);
    EXPECT_TRUE(next.samples == DecodedHere(stream, 64, 64, 1));
    EXPECT_NE(dicom::DecodingProcessId(), before);
  }
}

// Bounded in memory where the process can keep the system's limit (not with AddressSanitizer,
// whose shadow memory counts as the process's data). A frame that needs more than the process may
// hold (its limit, the little a new process holds counted in it) is answered -108, whichever
// decoder it needed, and the next frame decodes. After a large frame the process keeps no more
// than the protocol says.
TEST(DicomDecodingProcess, BoundedInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the data limit is not kept with AddressSanitizer";
#endif
  testdata::TempDir dir;
  constexpr uint32_t kSide = 2048;
  // OpenJPH decodes the lossless frame a few lines at a time (a few megabytes); OpenJPEG holds
  // the whole lossy one twice (its image and its tile's buffer, 32 MB).
  const struct {
    const char* what;
    Syntax syntax;
  } frames[] = {{"lossless, OpenJPH", Syntax::Htj2kLossless}, {"lossy, OpenJPEG", Syntax::Htj2k}};
  const std::vector<uint8_t> small = codectest::J2kStream(dir, Spec(64, 64, 12), Syntax::Htj2k);
  ASSERT_FALSE(small.empty());
  const dicom::DecodingProcessLimits defaults = dicom::GetDecodingProcessLimits();
  constexpr uint64_t kLimit = uint64_t{2} << 20;
  for (const auto& f : frames) {
    SCOPED_TRACE(f.what);
    const std::vector<uint8_t> large = codectest::J2kStream(dir, Spec(kSide, kSide, 12), f.syntax);
    ASSERT_FALSE(large.empty());
    // A new process, holding nothing from frames before.
    dicom::StopDecodingProcess();
    ASSERT_EQ(DecodeThere(small, 64, 64, 1).err, 0);
    const int64_t process = dicom::DecodingProcessId();
    const uint64_t atStart = DataBytes(process);
    ASSERT_GT(atStart, 0u);
    ASSERT_LT(atStart, kLimit);

    dicom::SetDecodingProcessLimits({kLimit, 0, defaults.mostBytes, defaults.baseMs, 0});
    const Decoded limited = DecodeThere(large, kSide, kSide, 1);
    dicom::SetDecodingProcessLimits(defaults);
    EXPECT_EQ(limited.err, media::memFullErr);
    // A process that answered it lives on holding no more than it may; one that a decoder's fault
    // on a refused allocation ended is gone.
    if (dicom::DecodingProcessId() == process) {
      EXPECT_LE(DataBytes(process), kLimit);
    } else {
      EXPECT_TRUE(EndsWithin(process, std::chrono::seconds(30)));
    }

    // Under the default limits it decodes; afterwards the process holds at most what it keeps.
    const Decoded whole = DecodeThere(large, kSide, kSide, 1);
    ASSERT_EQ(whole.err, 0);
    EXPECT_TRUE(whole.samples == DecodedHere(large, kSide, kSide, 1));
    const int64_t after = dicom::DecodingProcessId();
    EXPECT_LE(DataBytes(after), atStart + dicom::decoding::kKeptDataBytes);
    const Decoded next = DecodeThere(small, 64, 64, 1);
    ASSERT_EQ(next.err, 0);
    EXPECT_TRUE(next.samples == DecodedHere(small, 64, 64, 1));
  }
}

// The memory the viewer reads a frame's samples from cannot be made shorter, by the decoding
// process or anyone: reading it then would end the viewer (SIGBUS).
TEST(DicomDecodingProcess, ItsSharedMemoryCannotBeMadeShorter) {
  testdata::TempDir dir;
  const std::vector<uint8_t> stream =
      codectest::J2kStream(dir, Spec(256, 256, 12), Syntax::Htj2kLossless);
  ASSERT_FALSE(stream.empty());
  dicom::DecodingProcessFrame frame;
  ASSERT_EQ(frame.Decode(stream.data(), stream.size(), 256, 256, 1), 0);
  // The memory file the decoding process has, through this process's own descriptor of it.
  int memory = -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.rfind("/memfd:ostrel-frames", 0) == 0)
      memory = std::stoi(entry.path().filename().string());
  }
  ASSERT_GE(memory, 0);
  const int shared = open(("/proc/self/fd/" + std::to_string(memory)).c_str(), O_RDWR);
  ASSERT_GE(shared, 0);
  EXPECT_NE(ftruncate(shared, 0), 0);
  EXPECT_EQ(errno, EPERM);
  close(shared);
  const dicom::DecodedFrameView& v = frame.view();
  const std::vector<int32_t> samples(v.samples, v.samples + size_t(256) * 256);
  EXPECT_TRUE(samples == DecodedHere(stream, 256, 256, 1));
}

// Started as the viewer starts it and handed a stream its decoder aborts on, the process ends on
// the abort and leaves no core file, even where the user's limits and the system allow one.
TEST(DicomDecodingProcess, AnAbortLeavesNoCoreFile) {
  std::vector<uint8_t> stream =
      CorpusStream("repro-ht-decoders-abort-on-sop-marker-cod-leaves-off");
  ASSERT_FALSE(stream.empty());
  stream[Find(stream, 0xFF, 0x52) + 4] = 0x02;  // SOP markers switched on
  // The SOP code inside the code block made a whole segment's, as the process's check passes it.
  const size_t sop = Find(stream, 0xFF, 0x91, Find(stream, 0xFF, 0x93));
  ASSERT_NE(sop, std::string::npos);
  stream[sop + 2] = 0x00;
  stream[sop + 3] = 0x04;
  testdata::TempDir dir;
  dicom::decoding::Request request;
  request.streamBytes = stream.size();
  request.samplesOffset = (stream.size() + 63) / 64 * 64;
  request.memoryBytes = (request.samplesOffset + 16 * 16 * 3 * 4 + 4095) / 4096 * 4096;
  request.width = request.height = 16;
  request.components = 3;
  request.decoders = dicom::decoding::kOpenJpegDecoder;
  request.sequence = 1;
  const int memory = memfd_create("test-frames", MFD_CLOEXEC);
  ASSERT_GE(memory, 0);
  ASSERT_EQ(ftruncate(memory, off_t(request.memoryBytes)), 0);
  ASSERT_EQ(pwrite(memory, stream.data(), stream.size(), 0), ssize_t(stream.size()));
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);

  // Core files allowed to the process as it starts, written in a folder of this test's.
  rlimit cores{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &cores), 0);
  const rlimit allowed{cores.rlim_max, cores.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &allowed), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], dicom::decoding::kSocketDescriptor);
  posix_spawn_file_actions_adddup2(&actions, memory, dicom::decoding::kMemoryDescriptor);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  const std::string parent = std::to_string(getpid());
  char* argv[] = {const_cast<char*>(dicom::DecodingProcessProgram()),
                  const_cast<char*>(dicom::decoding::kParentArgument),
                  const_cast<char*>(parent.c_str()), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  (void)setrlimit(RLIMIT_CORE, &cores);
  close(ends[1]);
  close(memory);
  ASSERT_EQ(spawned, 0);

  ASSERT_EQ(send(ends[0], &request, sizeof request, MSG_NOSIGNAL), ssize_t(sizeof request));
  dicom::decoding::Answer answer;
  EXPECT_EQ(recv(ends[0], &answer, sizeof answer, 0), 0) << "answered " << answer.err;
  // Its limits, read before it is waited for.
  std::ifstream limitsFile("/proc/" + std::to_string(child) + "/limits");
  const std::string limits((std::istreambuf_iterator<char>(limitsFile)),
                           std::istreambuf_iterator<char>());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(ends[0]);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  EXPECT_FALSE(WCOREDUMP(status));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_NE(limits.find("Max core file size        0                    0"), std::string::npos)
      << limits;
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
