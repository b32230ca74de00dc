/*
 * Writes DICOM files with predictable content, converts them between transfer syntaxes and reads
 * their stored samples back as plain integers. A spec is checked before memory is sized by it,
 * then its samples, given or generated, are packed into cells and saved uncompressed; conversion
 * hands such a file to command-line encoders run as child processes. JPEG 2000 and HTJ2K take a
 * path of their own: samples are read back, encoded frame by frame and put into a data set as
 * encapsulated fragments. Steps that can fail mostly return a message, with an empty string for
 * success. HTJ2K files are built and read under a JPEG 2000 label, so the rewriting of the meta
 * header belongs to both directions.
 */
#include "tests/support/dicom_fixtures.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <fcntl.h>
#include <openjpeg.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "tests/support/openjpeg_memory_stream.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that the tools
// inherit the environment of the test.
extern char** environ;

namespace testdata {
namespace {

namespace fs = std::filesystem;

// Bounds the whole time spent reading a tool's output, not the wait for a single piece of it.
constexpr int kToolTimeoutSeconds = 60;

// What the code needs to know of a transfer syntax: `lossy` also selects the irreversible settings
// and attributes when JPEG 2000 is written.
struct SyntaxInfo {
  Syntax syntax;
  const char* name;
  const char* uid;
  bool lossy;
  bool encapsulated;
};

// One row for each syntax the helpers can name. Info() searches it by enumerator, so a new Syntax
// value needs a row here before its UID or name is asked for, and AllSyntaxes() returns the
// syntaxes in this order.
constexpr SyntaxInfo kSyntaxes[] = {
    {Syntax::ImplicitLittle, "ImplicitLittle", "1.2.840.10008.1.2", false, false},
    {Syntax::ExplicitLittle, "ExplicitLittle", "1.2.840.10008.1.2.1", false, false},
    {Syntax::ExplicitBig, "ExplicitBig", "1.2.840.10008.1.2.2", false, false},
    {Syntax::Deflated, "Deflated", "1.2.840.10008.1.2.1.99", false, false},
    {Syntax::JpegBaseline, "JpegBaseline", "1.2.840.10008.1.2.4.50", true, true},
    {Syntax::JpegExtended, "JpegExtended", "1.2.840.10008.1.2.4.51", true, true},
    {Syntax::JpegLosslessSV1, "JpegLosslessSV1", "1.2.840.10008.1.2.4.70", false, true},
    {Syntax::JpegLossless, "JpegLossless", "1.2.840.10008.1.2.4.57", false, true},
    {Syntax::Rle, "Rle", "1.2.840.10008.1.2.5", false, true},
    {Syntax::JpegLs, "JpegLs", "1.2.840.10008.1.2.4.80", false, true},
    {Syntax::JpegLsNearLossless, "JpegLsNearLossless", "1.2.840.10008.1.2.4.81", true, true},
    {Syntax::Jpeg2000Lossless, "Jpeg2000Lossless", "1.2.840.10008.1.2.4.90", false, true},
    {Syntax::Jpeg2000, "Jpeg2000", "1.2.840.10008.1.2.4.91", true, true},
    {Syntax::Htj2kLossless, "Htj2kLossless", "1.2.840.10008.1.2.4.201", false, true},
    {Syntax::Htj2kLosslessRpcl, "Htj2kLosslessRpcl", "1.2.840.10008.1.2.4.202", false, true},
    {Syntax::Htj2k, "Htj2k", "1.2.840.10008.1.2.4.203", true, true},
};

// Linear search of the table. The reference stays valid for the whole run because the table is
// static; a value without a row throws, since that is a mistake in the program and not in a file.
const SyntaxInfo& Info(Syntax s) {
  for (const auto& info : kSyntaxes) {
    if (info.syntax == s) return info;
  }
  throw std::logic_error("unknown Syntax");
}

// Multiplies sizes that come from a file, refusing overflow.
bool MulChecked(uint64_t a, uint64_t b, uint64_t& out) {
  // Dividing the limit avoids doing the multiplication that might wrap. The test of `a` comes
  // first because it keeps a zero from becoming the divisor; a product with zero is accepted as 0.
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return false;
  out = a * b;
  return true;
}

// Checks the geometry before anything is allocated or shifted by it. `count` receives the number
// of samples over all frames and is set on success alone; a zero dimension passes and gives a
// count of 0.
std::string CheckSpec(const ImageSpec& spec, uint64_t& count) {
  if (spec.bitsAllocated != 8 && spec.bitsAllocated != 16 && spec.bitsAllocated != 32)
    return "bitsAllocated must be 8, 16 or 32";
  if (spec.bitsStored < 1 || spec.bitsStored > spec.bitsAllocated)
    return "bitsStored must lie in 1..bitsAllocated";
  // For 12 bits stored in 16 allocated, highBit may run from 11 (value at the bottom of the cell)
  // to 15 (value at the top). This keeps the later shift, highBit + 1 - bitsStored, from going
  // below zero.
  if (spec.highBit >= spec.bitsAllocated || spec.highBit + 1 < spec.bitsStored)
    return "highBit must lie in bitsStored-1..bitsAllocated-1";
  if (spec.samplesPerPixel < 1) return "samplesPerPixel must be at least 1";
  if (spec.planarConfiguration > 1) return "planarConfiguration must be 0 or 1";
  uint64_t n = 0;
  // Rows are widened to 64 bits before the first product; in plain int, 65535 x 65535 would
  // overflow.
  if (!MulChecked(uint64_t(spec.rows) * spec.columns, spec.samplesPerPixel, n) ||
      !MulChecked(n, spec.frames, n))
    return "image too large";
  uint64_t bytes = 0;
  // Caps the pixel data at 2^31 bytes, that size itself still being accepted.
  if (!MulChecked(n, spec.bitsAllocated / 8, bytes) || bytes > (uint64_t(1) << 31))
    return "image too large";
  count = n;
  return "";
}

// Mask of the low bitsStored bits: 12 gives 0xFFF. The width 32 is handled apart because shifting
// a 32-bit value by 32 is undefined in C++.
uint32_t StoredMask(uint16_t bitsStored) {
  return bitsStored >= 32 ? 0xFFFFFFFFu : ((uint32_t(1) << bitsStored) - 1);
}

// Turns a cell already shifted down to bit 0 into its value, dropping whatever lies above the
// stored bits. With 12 signed bits, 0xFFF has its top bit set and becomes 4095 - 4096 = -1, while
// 0x7FF stays 2047. Unsigned 32-bit values above INT32_MAX come out as negative numbers with the
// same bit pattern.
int32_t FromStored(uint32_t bits, const ImageSpec& spec) {
  bits &= StoredMask(spec.bitsStored);
  if (spec.isSigned && spec.bitsStored < 32 && (bits >> (spec.bitsStored - 1)) != 0) {
    return int32_t(int64_t(bits) - (int64_t(1) << spec.bitsStored));
  }
  return int32_t(bits);
}

// --- child processes ---------------------------------------------------------------------------

// Runs argv[0] (searched on PATH unless it holds a '/') with stdout and stderr in `output`.
// Returns "" when it exits with status 0.
std::string RunTool(const std::vector<std::string>& args, std::string& output) {
  output.clear();
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the started program, apart from the copies made on
  // descriptors 1 and 2, which do not carry the flag. A stray copy of the write end in another
  // child would hold back the end of file that the read loop waits for.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  // A tool that asks for input gets end of file at once in place of waiting on the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  // The array borrows the characters of `args`, which must stay unchanged until the spawn is done;
  // the null pointer added after the loop ends the list as exec requires.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns its error number and need not set errno, which is why `rc` is what gets
  // turned into text below.
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its own write end before reading, or read() would not report end of
  // file after the child has closed its copies.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return "cannot start " + args[0] + ": " + std::strerror(rc);
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kToolTimeoutSeconds);
  bool timedOut = false;
  char buffer[4096];
  // Output is drained while the tool runs, since a child that fills the pipe would block and not
  // come to its end. The loop is left at end of file, on a read error or at the deadline.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int ready = poll(&p, 1, int(left));
    if (ready < 0 && errno == EINTR) continue;
    // Nothing to read: the time left is worked out again at the top, and that is where an expired
    // wait is recognised.
    if (ready <= 0) continue;
    ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, size_t(got));
  }
  close(fds[0]);
  // The kill has to come before waitpid, which would otherwise wait for the hanging tool. The wait
  // itself is still needed after a kill, to collect the child and leave no zombie.
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut)
    return args[0] + " did not finish within " + std::to_string(kToolTimeoutSeconds) + " s";
  // Reached after the timeout has been reported, so a signal named here is not the SIGKILL sent
  // above.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  std::string why = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                      : "signal " + std::to_string(WTERMSIG(status));
  return args[0] + " failed (" + why + "): " + output;
}

// Prefers the configured folder. The bare name returned otherwise holds no slash, so the spawn
// looks it up on PATH.
std::string DcmtkTool(const char* name) {
  std::string dir = OSTREL_DCMTK_BIN_DIR;
  if (!dir.empty() && fs::exists(dir + "/" + name)) return dir + "/" + name;
  return name;
}

// DCMTK keeps its codecs in lists shared by the whole process. The once flag makes repeated or
// concurrent reads register them a single time; they stay registered until the program ends.
void RegisterDecoders() {
  static std::once_flag once;
  std::call_once(once, [] {
    DJDecoderRegistration::registerCodecs();
    DcmRLEDecoderRegistration::registerCodecs();
    DJLSDecoderRegistration::registerCodecs();
  });
}

// Declared ahead because ConvertTransferSyntax calls it while its definition stands further down,
// after the helpers it uses.
std::string ConvertToJpeg2000(const std::string& in, const std::string& out, Syntax syntax,
                              const ConvertOptions& options);

// Ten significant digits without trailing zeros, so 40.0 becomes "40". Sign, ten digits, point and
// a two-digit exponent make 16 characters, the most a DICOM decimal string may hold.
std::string FormatNumber(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

}  // namespace

std::string RunProgram(const std::vector<std::string>& args, std::string& output) {
  return RunTool(args, output);
}

// --- TempDir -----------------------------------------------------------------------------------

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated
  // copy, and the real name is taken from that buffer afterwards.
  std::string pattern = (fs::temp_directory_path() / "ostrel-fixture-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr)
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // The error_code form reports a failed removal without throwing; an exception leaving a
  // destructor would end the program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// --- syntaxes ----------------------------------------------------------------------------------

std::string TransferSyntaxUid(Syntax s) { return Info(s).uid; }
const char* SyntaxName(Syntax s) { return Info(s).name; }
bool IsLossy(Syntax s) { return Info(s).lossy; }
bool IsEncapsulated(Syntax s) { return Info(s).encapsulated; }
bool IsHtj2k(Syntax s) {
  return s == Syntax::Htj2kLossless || s == Syntax::Htj2kLosslessRpcl || s == Syntax::Htj2k;
}

std::vector<Syntax> AllSyntaxes() {
  std::vector<Syntax> all;
  for (const auto& info : kSyntaxes) all.push_back(info.syntax);
  return all;
}

// --- image content -----------------------------------------------------------------------------

size_t ImageSpec::SampleCount() const { return size_t(rows) * columns * samplesPerPixel * frames; }

// Computed in 64 bits so that 32 signed bits work too: 1 << 31 fits there and its negative is
// INT32_MIN. For 12 signed bits the result is -2048.
int32_t ImageSpec::MinValue() const {
  if (!isSigned) return 0;
  return int32_t(-(int64_t(1) << (bitsStored - 1)));
}

// 12 bits give 2047 signed and 4095 unsigned. Unsigned 32-bit data is capped at INT32_MAX, because
// samples travel as int32_t; larger stored values can be given as bit patterns.
int32_t ImageSpec::MaxValue() const {
  if (isSigned) return int32_t((int64_t(1) << (bitsStored - 1)) - 1);
  return int32_t(std::min<int64_t>((int64_t(1) << bitsStored) - 1, INT32_MAX));
}

// Fills the image with a diagonal ramp from the lowest to the highest value the spec can hold. One
// row of three unsigned 8-bit pixels has span 2: the ramp gives 0, 128, 255, the middle one gains
// 3 from the jitter, and the result is 0, 131, 255.
std::vector<int32_t> PatternSamples(const ImageSpec& spec) {
  const int64_t lo = spec.MinValue(), hi = spec.MaxValue();
  const int64_t range = hi - lo;
  const uint32_t rows = spec.rows, cols = spec.columns, spp = spec.samplesPerPixel;
  // The largest value of row plus column, that is the number of steps between opposite corners.
  const int64_t span = int64_t(rows) + cols - 2;
  std::vector<int32_t> out(spec.SampleCount());
  for (uint32_t f = 0; f < spec.frames; ++f) {
    for (uint32_t s = 0; s < spp; ++s) {
      // Bit 0 mirrors the rows and bit 1 the columns. Neighbouring frames and colour components
      // thereby run in different directions, so that swapped frames or planes show up in images
      // larger than one pixel; the cycle repeats after four.
      const uint32_t direction = (f + s) % 4;
      for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
          const uint32_t rr = (direction & 1) ? rows - 1 - r : r;
          const uint32_t cc = (direction & 2) ? cols - 1 - c : c;
          const int64_t t = int64_t(rr) + cc;
          int64_t v;
          // An image of one pixel has no ramp, and the division below would be by zero. It takes
          // one end of the range, chosen by the direction.
          if (span == 0) {
            v = (direction & 1) ? hi : lo;
          } else {
            // Adding half the span rounds to the nearest value. The product needs 64 bits: a
            // 32-bit range times the step number does not fit in 32.
            v = lo + (t * range + span / 2) / span;
            // Adds 0 to 3 so that the data is not a perfectly smooth ramp. The two corners are
            // left alone and so hold the exact minimum and maximum; ranges below 64, meaning 6
            // bits or fewer, have no jitter. Near the top it is subtracted, which keeps the value
            // in range.
            if (t > 0 && t < span && range >= 64) {
              const int64_t jitter = (r * 5 + c * 3 + f * 7 + s * 11) % 4;
              v = (v + jitter <= hi) ? v + jitter : v - jitter;
            }
          }
          // Planar data counts frame, component, row, column; interleaved data has the component
          // running fastest.
          size_t index = spec.planarConfiguration == 1
                             ? ((size_t(f) * spp + s) * rows + r) * cols + c
                             : ((size_t(f) * rows + r) * cols + c) * spp + s;
          out[index] = int32_t(v);
        }
      }
    }
  }
  return out;
}

// Reorders plane-by-plane samples to colour-by-pixel within each frame. With two RGB pixels, R0 R1
// G0 G1 B0 B1, index 3 is component 1 of pixel 1 and moves to 1 * 3 + 1 = 4. The spec is not
// changed, so from here on the caller must treat the samples as interleaved whatever
// planarConfiguration says.
std::vector<int32_t> InterleavedSamples(const std::vector<int32_t>& samples,
                                        const ImageSpec& spec) {
  if (spec.planarConfiguration != 1 || spec.samplesPerPixel < 2) return samples;
  const size_t plane = size_t(spec.rows) * spec.columns, spp = spec.samplesPerPixel;
  const size_t frameSize = plane * spp;
  std::vector<int32_t> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const size_t f = i / frameSize, inFrame = i % frameSize;
    const size_t s = inFrame / plane, p = inFrame % plane;
    out[f * frameSize + p * spp + s] = samples[i];
  }
  return out;
}

// --- writing -----------------------------------------------------------------------------------

std::string WriteDicom(const std::string& path, const ImageSpec& spec, Syntax syntax) {
  E_TransferSyntax xfer;
  switch (syntax) {
    case Syntax::ImplicitLittle:
      xfer = EXS_LittleEndianImplicit;
      break;
    case Syntax::ExplicitLittle:
      xfer = EXS_LittleEndianExplicit;
      break;
    case Syntax::ExplicitBig:
      xfer = EXS_BigEndianExplicit;
      break;
    case Syntax::Deflated:
      xfer = EXS_DeflatedLittleEndianExplicit;
      break;
    default:
      return std::string("WriteDicom writes uncompressed syntaxes only, not ") + SyntaxName(syntax);
  }
  // Must come before the samples are generated and the masks built: it bounds the allocation and
  // makes the shifts below valid.
  uint64_t count = 0;
  std::string problem = CheckSpec(spec, count);
  if (!problem.empty()) return problem;
  // DCMTK swaps OW data per 16-bit word for big endian, which would scramble 32-bit samples.
  if (spec.bitsAllocated == 32 && syntax == Syntax::ExplicitBig)
    return "32-bit samples are not written in big endian";
  // An empty sample list stands for the generated pattern; a given one must hold exactly the
  // number of values the geometry asks for.
  const std::vector<int32_t> samples = spec.samples.empty() ? PatternSamples(spec) : spec.samples;
  if (samples.size() != count)
    return "samples holds " + std::to_string(samples.size()) + " values, the image spec needs " +
           std::to_string(count);

  const uint32_t mask = StoredMask(spec.bitsStored);
  // Distance of the value from bit 0 of its cell. 12 bits with highBit 15 give 4, so 0xABC is
  // stored as 0xABC0; ReadStoredSamples shifts by the same amount the other way.
  const unsigned shift = spec.highBit + 1 - spec.bitsStored;
  std::vector<uint32_t> cells(count);
  for (size_t i = 0; i < count; ++i) {
    const int32_t v = samples[i];
    // The upper half of the unsigned 32-bit range reaches this code as negative int32_t values,
    // which the range check would refuse.
    const bool anyBits = spec.bitsStored == 32 && !spec.isSigned;  // held as the bit pattern
    if (!anyBits && (v < spec.MinValue() || v > spec.MaxValue()))
      return "sample " + std::to_string(i) + " (" + std::to_string(v) + ") is outside bitsStored";
    // Masking drops the sign extension: -1 in 12 bits becomes 0x0FFF with zeros above it.
    // FromStored restores the sign on reading.
    cells[i] = (uint32_t(v) & mask) << shift;
  }

  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  char uid[100];
  // Once a call has failed, later ones do nothing, so `problem` keeps the first failure and a
  // single check after the last element is enough. OFTrue replaces an element that is already
  // there.
  auto put = [&](const DcmTagKey& key, const std::string& value) {
    if (problem.empty()) {
      OFCondition c = ds->putAndInsertString(key, value.c_str(), OFTrue);
      if (c.bad())
        problem = std::string("cannot set ") + DcmTag(key).getTagName() + ": " + c.text();
    }
  };
  auto putU16 = [&](const DcmTagKey& key, uint16_t value) {
    if (problem.empty()) {
      OFCondition c = ds->putAndInsertUint16(key, value, 0, OFTrue);
      if (c.bad())
        problem = std::string("cannot set ") + DcmTag(key).getTagName() + ": " + c.text();
    }
  };
  put(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
  // The generator fills `uid` and returns it. Sharing the buffer works because each value is
  // copied into the string argument and stored before the next call overwrites it.
  put(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
  put(DCM_StudyInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT));
  put(DCM_SeriesInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
  put(DCM_PatientName, "Fixture^Test");
  put(DCM_PatientID, "FIXTURE");
  put(DCM_StudyID, "1");
  put(DCM_SeriesNumber, "1");
  put(DCM_InstanceNumber, "1");
  put(DCM_Modality, spec.modality);
  put(DCM_ConversionType, "WSD");
  putU16(DCM_SamplesPerPixel, spec.samplesPerPixel);
  put(DCM_PhotometricInterpretation, spec.photometric);
  if (spec.samplesPerPixel > 1) putU16(DCM_PlanarConfiguration, spec.planarConfiguration);
  // Left out for a single frame; ReadAttributes takes a missing Number of Frames as 1.
  if (spec.frames > 1) put(DCM_NumberOfFrames, std::to_string(spec.frames));
  putU16(DCM_Rows, spec.rows);
  putU16(DCM_Columns, spec.columns);
  putU16(DCM_BitsAllocated, spec.bitsAllocated);
  putU16(DCM_BitsStored, spec.bitsStored);
  putU16(DCM_HighBit, spec.highBit);
  putU16(DCM_PixelRepresentation, spec.isSigned ? 1 : 0);
  if (spec.rescaleIntercept) put(DCM_RescaleIntercept, FormatNumber(*spec.rescaleIntercept));
  if (spec.rescaleSlope) put(DCM_RescaleSlope, FormatNumber(*spec.rescaleSlope));
  if (spec.rescaleSlope || spec.rescaleIntercept) put(DCM_RescaleType, "US");
  if (spec.windowCenter) put(DCM_WindowCenter, FormatNumber(*spec.windowCenter));
  if (spec.windowWidth) put(DCM_WindowWidth, FormatNumber(*spec.windowWidth));
  // Written after the standard elements so that a test can replace one of them, such as the
  // patient's name. Pixel Data is inserted later still and would take the place of one given here.
  for (const auto& [tag, value] : spec.extra) put(DcmTagKey(tag.group, tag.element), value);
  if (!problem.empty()) return problem;

  auto* pixels = new DcmPixelData(DCM_PixelData);
  OFCondition c;
  if (spec.bitsAllocated == 8) {
    // DICOM values have even length: 3 x 3 samples of 8 bits take 10 bytes, the last one a zero
    // that belongs to no sample.
    std::vector<Uint8> bytes(count + (count & 1), 0);
    for (size_t i = 0; i < count; ++i) bytes[i] = Uint8(cells[i]);
    c = pixels->putUint8Array(bytes.data(), bytes.size());
    // OW would swap the bytes of each word in big endian.
    if (c.good()) c = pixels->setVR(EVR_OB);
  } else if (spec.bitsAllocated == 16) {
    std::vector<Uint16> words(count);
    for (size_t i = 0; i < count; ++i) words[i] = Uint16(cells[i]);
    c = pixels->putUint16Array(words.data(), words.size());
  } else {
    // Each 32-bit cell goes out low word first, which is its little-endian layout: 0x12345678
    // becomes 0x5678, 0x1234. Big endian was refused above, so no other order is needed.
    std::vector<Uint16> words(count * 2);
    for (size_t i = 0; i < count; ++i) {
      words[2 * i] = Uint16(cells[i] & 0xFFFF);
      words[2 * i + 1] = Uint16(cells[i] >> 16);
    }
    c = pixels->putUint16Array(words.data(), words.size());
  }
  // From the insertion on the data set owns the element and frees it; an element that could not be
  // filled is still ours to delete.
  if (c.good())
    c = ds->insert(pixels, OFTrue);
  else
    delete pixels;
  if (c.bad()) return std::string("cannot set Pixel Data: ") + c.text();

  // The meta header is created anew, which makes its transfer syntax the one being written and
  // gives group 2 a fresh length. RewriteTransferSyntaxUid needs that length element.
  c = file.saveFile(path.c_str(), xfer, EET_ExplicitLength, EGL_recalcGL, EPD_noChange, 0, 0,
                    EWM_createNewMeta);
  if (c.bad()) return "cannot write " + path + ": " + c.text();
  return "";
}

// Writes a structured report (SR), presentation state (PR) or key object selection (KO) without
// pixel data. `kind` picks the SOP class and is also stored as the Modality; another kind is
// refused before a file is created.
std::string WriteNonImageDicom(const std::string& path, const NonImageSpec& spec) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  std::string problem;
  char uid[100];
  // Takes the item to write to, as the same helper fills both the data set and the items nested in
  // its sequences.
  auto put = [&](DcmItem* item, const DcmTagKey& key, const std::string& value) {
    if (problem.empty()) {
      OFCondition c = item->putAndInsertString(key, value.c_str(), OFTrue);
      if (c.bad())
        problem = std::string("cannot set ") + DcmTag(key).getTagName() + ": " + c.text();
    }
  };
  std::string sopClass;
  if (spec.kind == "SR") {
    sopClass = UID_BasicTextSRStorage;
  } else if (spec.kind == "PR") {
    sopClass = UID_GrayscaleSoftcopyPresentationStateStorage;
  } else if (spec.kind == "KO") {
    sopClass = UID_KeyObjectSelectionDocumentStorage;
  } else {
    return "no such kind of object: " + spec.kind;
  }
  put(ds, DCM_SOPClassUID, sopClass);
  put(ds, DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
  // An empty UID asks for a fresh one. Passing the UID of an existing study, and likewise of a
  // series below, places the object beside files already written.
  put(ds, DCM_StudyInstanceUID,
      spec.studyUid.empty() ? dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT)
                            : spec.studyUid);
  put(ds, DCM_SeriesInstanceUID,
      spec.seriesUid.empty() ? dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT)
                             : spec.seriesUid);
  put(ds, DCM_PatientName, spec.patientName);
  put(ds, DCM_PatientID, "FIXTURE");
  put(ds, DCM_StudyID, "1");
  put(ds, DCM_SeriesNumber, "1");
  put(ds, DCM_InstanceNumber, "1");
  put(ds, DCM_Modality, spec.kind);
  // A presentation state has a label and a creation date. The other two kinds are documents and
  // share the content tree built in the else branch.
  if (spec.kind == "PR") {
    put(ds, DCM_ContentLabel, "FIXTURE");
    put(ds, DCM_PresentationCreationDate, "20240101");
  } else {
    put(ds, DCM_ValueType, "CONTAINER");
    put(ds, DCM_ContinuityOfContent, "SEPARATE");
    put(ds, DCM_CompletionFlag, "COMPLETE");
    put(ds, DCM_VerificationFlag, "UNVERIFIED");
    // The item is created inside the data set, together with its sequence when that is absent, and
    // belongs to it; the pointer is not to be deleted.
    DcmItem* conceptName = nullptr;
    if (problem.empty() &&
        ds->findOrCreateSequenceItem(DCM_ConceptNameCodeSequence, conceptName, 0).good()) {
      put(conceptName, DCM_CodeValue, "11528-7");
      put(conceptName, DCM_CodingSchemeDesignator, "LN");
      put(conceptName, DCM_CodeMeaning, "Radiology Report");
    }
    DcmItem* content = nullptr;
    if (problem.empty() && ds->findOrCreateSequenceItem(DCM_ContentSequence, content, 0).good()) {
      put(content, DCM_RelationshipType, "CONTAINS");
      put(content, DCM_ValueType, "TEXT");
      put(content, DCM_TextValue, spec.text);
    }
  }
  for (const auto& [tag, value] : spec.extra) put(ds, DcmTagKey(tag.group, tag.element), value);
  if (!problem.empty()) return problem;
  const OFCondition c = file.saveFile(path.c_str(), EXS_LittleEndianExplicit, EET_ExplicitLength,
                                      EGL_recalcGL, EPD_noChange, 0, 0, EWM_createNewMeta);
  if (c.bad()) return "cannot write " + path + ": " + c.text();
  return "";
}

// --- converting --------------------------------------------------------------------------------

namespace {

// The elements of a meta header in explicit little endian (as every writer writes it) from
// byte 132 on: `visit` is called with each one's tag element, VR, header position, header size
// and value length, until it answers false or group 2 ends.
template <typename Visit>
void WalkMetaHeader(const std::vector<uint8_t>& bytes, Visit visit) {
  // A DICOM file has a 128-byte preamble followed by "DICM". Without that mark the visitor is not
  // called, so callers see the same result as for a header lacking the element.
  if (bytes.size() < 132 || std::memcmp(bytes.data() + 128, "DICM", 4) != 0) return;
  auto u16 = [&](size_t at) { return uint32_t(bytes[at] | bytes[at + 1] << 8); };
  // Eight bytes must remain, enough for tag, VR and a short length. Leaving group 0002 ends the
  // walk, because the data set after it may use another encoding.
  for (size_t pos = 132; pos + 8 <= bytes.size() && u16(pos) == 0x0002;) {
    const std::string vr(reinterpret_cast<const char*>(&bytes[pos + 4]), 2);
    // These VRs have two reserved bytes and then a 32-bit length at offset 8, a header of 12
    // bytes; the others have a 16-bit length at offset 6, a header of 8.
    const bool longForm = vr == "OB" || vr == "OW" || vr == "UN" || vr == "SQ" || vr == "UT";
    const size_t header = longForm ? 12 : 8;
    if (pos + header > bytes.size()) return;
    const size_t length = longForm ? size_t(u16(pos + 8) | u16(pos + 10) << 16) : u16(pos + 6);
    // Checked before the visit, so a visitor may read `length` bytes from pos + header without a
    // check of its own.
    if (pos + header + length > bytes.size()) return;
    // A false answer returns before the bytes are looked at again. RewriteTransferSyntaxUid counts
    // on this: its visitor resizes the very vector being walked.
    if (!visit(u16(pos + 2), vr, pos, header, length)) return;
    pos += header + length;
  }
}

// A file that cannot be opened yields an empty vector, which WalkMetaHeader then passes over.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string FileTransferSyntaxUid(const std::string& path) {
  DcmFileFormat file;
  OFString uid;
  // Loading the meta header alone spares the parsing of the pixel data. The result is empty when
  // neither DCMTK nor the walk below finds a transfer syntax.
  if (file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 0, ERM_metaOnly).good() &&
      file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid).good())
    return uid.c_str();
  // A syntax this DCMTK does not know (HTJ2K) can fail its load: the header read here.
  std::string found;
  const std::vector<uint8_t> bytes = FileBytes(path);
  WalkMetaHeader(bytes, [&](uint32_t element, const std::string& vr, size_t pos, size_t header,
                            size_t length) {
    if (element != 0x0010 || vr != "UI") return true;
    // UIDs are padded to even length: the 17 characters of "1.2.840.10008.1.2" are stored as 18.
    // The padding has to go for the comparison with TransferSyntaxUid() to hold.
    found.assign(reinterpret_cast<const char*>(&bytes[pos + header]), length);
    while (!found.empty() && (found.back() == '\0' || found.back() == ' ')) found.pop_back();
    return false;
  });
  return found;
}

namespace {

// A path DCMTK reads `path`'s pixel data from: itself, or for an HTJ2K file (whose syntax this
// DCMTK does not know, so that it takes the encapsulated pixel data for a native value of
// undefined length) a copy in `scratch` labelled JPEG 2000, which it is to a reader.
std::string DcmtkLoadablePath(const std::string& path, const TempDir& scratch, std::string* out) {
  *out = path;
  // Other syntaxes return with `*out` still naming the file itself. For the copy, `scratch` must
  // live as long as the path is in use, since the folder goes with it.
  const std::string uid = FileTransferSyntaxUid(path);
  if (uid != TransferSyntaxUid(Syntax::Htj2kLossless) &&
      uid != TransferSyntaxUid(Syntax::Htj2kLosslessRpcl) &&
      uid != TransferSyntaxUid(Syntax::Htj2k))
    return "";
  *out = scratch.file("htj2k-as-j2k.dcm");
  std::error_code error;
  fs::copy_file(path, *out, fs::copy_options::overwrite_existing, error);
  if (error) return "cannot copy " + path + ": " + error.message();
  // Relabels the copy, so the caller's file is left as it was. Both lossless HTJ2K syntaxes map to
  // lossless JPEG 2000.
  return RewriteTransferSyntaxUid(*out, uid == TransferSyntaxUid(Syntax::Htj2k)
                                            ? TransferSyntaxUid(Syntax::Jpeg2000)
                                            : TransferSyntaxUid(Syntax::Jpeg2000Lossless));
}

}  // namespace

// Replaces the transfer syntax in the meta header without touching the data set or its encoding,
// so the new UID has to suit the bytes already there. Going from ...4.90 (22 characters) to
// ...4.201 (23, padded to 24) lengthens the file and its group length by 2.
std::string RewriteTransferSyntaxUid(const std::string& path, const std::string& uid) {
  std::vector<uint8_t> bytes = FileBytes(path);
  std::string value = uid;
  if (value.size() & 1) value.push_back('\0');
  size_t groupLength = 0;
  bool done = false;
  WalkMetaHeader(bytes, [&](uint32_t element, const std::string& vr, size_t pos, size_t header,
                            size_t length) {
    // Keeps the position of the group length's value, not the length itself. Elements stand in
    // ascending order, so it has been seen by the time the transfer syntax arrives and does not
    // move when bytes after it are replaced; 0 means it is missing, and then nothing is changed.
    if (element == 0x0000 && vr == "UL") groupLength = pos + header;
    if (element != 0x0010 || vr != "UI" || groupLength == 0) return true;
    bytes.erase(bytes.begin() + ptrdiff_t(pos + header),
                bytes.begin() + ptrdiff_t(pos + header + length));
    bytes.insert(bytes.begin() + ptrdiff_t(pos + header), value.begin(), value.end());
    // UI has the short header form, with its 16-bit length in little endian at offsets 6 and 7.
    bytes[pos + 6] = uint8_t(value.size());
    bytes[pos + 7] = uint8_t(value.size() >> 8);
    uint32_t group = 0;
    // The value is copied in the machine's byte order, which agrees with the file's on a
    // little-endian host.
    std::memcpy(&group, &bytes[groupLength], 4);
    // Works for a shorter UID too: the unsigned difference wraps, and cutting the sum to 32 bits
    // gives the reduced length.
    group = uint32_t(group + value.size() - length);
    std::memcpy(&bytes[groupLength], &group, 4);
    done = true;
    return false;
  });
  // Returned before the file is opened for writing, which would empty it.
  if (!done) return path + " has no transfer syntax in its meta header";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return out ? "" : "cannot write " + path;
}

// Chooses an encoder and its options for the wanted syntax, runs it and checks what it wrote. `in`
// and `out` must be different files, since `out` is deleted before the tool starts.
std::string ConvertTransferSyntax(const std::string& in, const std::string& out, Syntax syntax,
                                  const ConvertOptions& options) {
  std::vector<std::string> args;
  // Call this after `args` has been assigned for a tool, as the assignment replaces the whole
  // list. A size of 0 or less adds no option and leaves the tool its default.
  auto fragments = [&] {
    if (options.fragmentSizeKB > 0) {
      args.push_back("+fs");
      args.push_back(std::to_string(options.fragmentSizeKB));
    }
  };
  switch (syntax) {
    case Syntax::ImplicitLittle:
      args = {DcmtkTool("dcmconv"), "+ti"};
      break;
    case Syntax::ExplicitLittle:
      args = {DcmtkTool("dcmconv"), "+te"};
      break;
    case Syntax::ExplicitBig:
      args = {DcmtkTool("dcmconv"), "+tb"};
      break;
    case Syntax::Deflated:
      args = {DcmtkTool("dcmconv"), "+td"};
      break;
    case Syntax::JpegBaseline:
    case Syntax::JpegExtended:
      args = {DcmtkTool("dcmcjpeg"), syntax == Syntax::JpegBaseline ? "+eb" : "+ee", "+q",
              std::to_string(options.quality)};
      fragments();
      break;
    case Syntax::JpegLosslessSV1:
    case Syntax::JpegLossless:
      args = {DcmtkTool("dcmcjpeg")};
      // The SV1 syntax is tied to predictor 1, so options.predictor matters for the general
      // lossless syntax alone.
      if (syntax == Syntax::JpegLosslessSV1) {
        args.push_back("+e1");
      } else {
        args.insert(args.end(), {"+el", "+sv", std::to_string(options.predictor)});
      }
      // The default ("true lossless") codec always writes 16-bit streams for 16-bit cells.
      if (options.keepPrecision12) args.insert(args.end(), {"+pl", "+bt"});
      fragments();
      break;
    case Syntax::Rle:
      args = {DcmtkTool("dcmcrle")};
      fragments();
      break;
    case Syntax::JpegLs:
      args = {DcmtkTool("dcmcjpls"), "+el"};
      fragments();
      break;
    case Syntax::JpegLsNearLossless:
      args = {DcmtkTool("dcmcjpls"), "+en", "+md", std::to_string(options.nearLosslessError)};
      fragments();
      break;
    case Syntax::Jpeg2000Lossless:
    case Syntax::Jpeg2000:
    case Syntax::Htj2kLossless:
    case Syntax::Htj2kLosslessRpcl:
    case Syntax::Htj2k:
      // This path runs its own encoders and builds the output itself, so the command started below
      // is not used for it.
      return ConvertToJpeg2000(in, out, syntax, options);
  }
  args.push_back(in);
  args.push_back(out);
  std::error_code ignored;
  // Removes an earlier result, so that the check below cannot take a stale file for the output of
  // this run.
  fs::remove(out, ignored);
  std::string output;
  std::string problem = RunTool(args, output);
  if (!problem.empty()) return problem;
  // An exit status of 0 does not say which syntax was chosen, so the one in the written file is
  // compared with the request.
  const std::string got = FileTransferSyntaxUid(out);
  if (got != TransferSyntaxUid(syntax))
    return args[0] + " wrote transfer syntax \"" + got + "\" in place of " +
           TransferSyntaxUid(syntax) + ": " + output;
  return "";
}

// --- JPEG 2000 ---------------------------------------------------------------------------------

namespace {

// One 32-bit little-endian offset per frame, from the first fragment's item tag.
std::vector<uint8_t> OffsetTableBytes(const std::vector<uint32_t>& offsets) {
  // Shifting bytes out gives little endian on every host: the offset 258 becomes 02 01 00 00.
  std::vector<uint8_t> bytes;
  for (uint32_t o : offsets)
    for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(o >> (8 * k)));
  return bytes;
}

// Fills the spec from a data set. The five geometry elements are required, the others fall back to
// defaults, and CheckSpec then judges the result because the numbers come from a file; `count` is
// usable only when the returned text is empty.
std::string ReadAttributes(DcmDataset* ds, ImageSpec& spec, uint64_t& count) {
  Uint16 pixelRepresentation = 0;
  OFString text;
  if (ds->findAndGetUint16(DCM_Rows, spec.rows).bad() ||
      ds->findAndGetUint16(DCM_Columns, spec.columns).bad() ||
      ds->findAndGetUint16(DCM_BitsAllocated, spec.bitsAllocated).bad() ||
      ds->findAndGetUint16(DCM_BitsStored, spec.bitsStored).bad() ||
      ds->findAndGetUint16(DCM_HighBit, spec.highBit).bad())
    return "image attributes missing";
  ds->findAndGetUint16(DCM_PixelRepresentation, pixelRepresentation);
  spec.isSigned = pixelRepresentation == 1;
  if (ds->findAndGetUint16(DCM_SamplesPerPixel, spec.samplesPerPixel).bad())
    spec.samplesPerPixel = 1;
  if (ds->findAndGetUint16(DCM_PlanarConfiguration, spec.planarConfiguration).bad())
    spec.planarConfiguration = 0;
  Sint32 frames = 1;
  // A missing, unreadable or non-positive number becomes one frame, so callers may divide by
  // spec.frames.
  if (ds->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1) frames = 1;
  spec.frames = uint32_t(frames);
  spec.photometric =
      ds->findAndGetOFString(DCM_PhotometricInterpretation, text).good() ? text.c_str() : "";
  spec.modality = ds->findAndGetOFString(DCM_Modality, text).good() ? text.c_str() : "";
  Float64 number = 0;
  // The optional values stay unset when their element is absent, which keeps "no slope" apart from
  // a stored slope.
  if (ds->findAndGetFloat64(DCM_RescaleSlope, number).good()) spec.rescaleSlope = number;
  if (ds->findAndGetFloat64(DCM_RescaleIntercept, number).good()) spec.rescaleIntercept = number;
  if (ds->findAndGetFloat64(DCM_WindowCenter, number).good()) spec.windowCenter = number;
  if (ds->findAndGetFloat64(DCM_WindowWidth, number).good()) spec.windowWidth = number;
  std::string problem = CheckSpec(spec, count);
  return problem.empty() ? "" : "unusable image attributes: " + problem;
}

// Reads the stored samples of `in`, compresses each frame with an external encoder and stores the
// streams in a copy of the data set. Because the samples are decoded first, the input may itself
// be compressed in a syntax ReadStoredSamples can read.
std::string ConvertToJpeg2000(const std::string& in, const std::string& out, Syntax syntax,
                              const ConvertOptions& options) {
  std::vector<int32_t> samples;
  ImageSpec spec;
  std::string problem = ReadStoredSamples(in, samples, &spec);
  if (!problem.empty()) return problem;
  const bool ht = IsHtj2k(syntax);
  if (spec.bitsStored > 16) return "opj_compress takes at most 16 bits stored";
  // ojph_compress reads samples from PGM and PPM files, and its raw reader shifts signed ones.
  if (ht && spec.isSigned) return "ojph_compress encodes no signed samples";
  if (ht && spec.samplesPerPixel != 1 && spec.samplesPerPixel != 3)
    return "ojph_compress reads one or three components";
  // The loops below find a sample at (frame * plane + pixel) * spp + component, which holds for
  // interleaved data alone.
  samples = InterleavedSamples(samples, spec);
  const bool lossy = syntax == Syntax::Jpeg2000 || syntax == Syntax::Htj2k;
  // The JPEG 2000 colour transform is defined on three components, so the option has no effect on
  // grey images.
  const bool colorTransform = options.jpeg2000ColorTransform && spec.samplesPerPixel == 3;
  const size_t spp = spec.samplesPerPixel, plane = size_t(spec.rows) * spec.columns;
  const size_t bytesPerSample = spec.bitsStored > 8 ? 2 : 1;

  TempDir scratch;
  std::vector<std::vector<uint8_t>> fragments;
  std::vector<uint32_t> offsets;
  uint64_t position = 0;
  for (uint32_t f = 0; f < spec.frames; ++f) {
    // opj_compress's raw input: component after component, big-endian when 16-bit. ojph_compress's
    // PGM or PPM input: a header, then the samples colour-by-pixel, big-endian when 16-bit; its
    // maximum value gives the bit depth.
    std::vector<char> raw;
    raw.reserve(plane * spp * bytesPerSample + 32);
    if (ht) {
      // P5 is the grey and P6 the colour form. A 512 x 512 image of 12 bits begins "P5", "512
      // 512", "4095".
      const std::string header = std::string(spp == 1 ? "P5\n" : "P6\n") +
                                 std::to_string(spec.columns) + " " + std::to_string(spec.rows) +
                                 "\n" + std::to_string((1u << spec.bitsStored) - 1) + "\n";
      raw.insert(raw.end(), header.begin(), header.end());
    }
    // Two sample orders from one set of loops. For ojph_compress there is one pass over the pixels
    // with the inner loop running through the components; for opj_compress there is a pass per
    // component and the inner loop runs once, at c = s.
    for (size_t s = 0; s < (ht ? 1 : spp); ++s) {
      for (size_t p = 0; p < plane; ++p) {
        for (size_t c = ht ? 0 : s; c < (ht ? spp : s + 1); ++c) {
          // The conversion keeps the two's complement bits, so -2 in a two-byte sample is written
          // as FF FE.
          const uint32_t v = uint32_t(samples[(f * plane + p) * spp + c]);
          if (bytesPerSample == 2) raw.push_back(char(v >> 8));
          raw.push_back(char(v));
        }
      }
    }
    const std::string rawPath = scratch.file(!ht        ? "frame.raw"
                                             : spp == 1 ? "frame.pgm"
                                                        : "frame.ppm");
    // For opj_compress the ending .j2k asks for a bare codestream; .jp2 would wrap it in a file
    // format.
    const std::string j2kPath = scratch.file(ht ? "frame.j2c" : "frame.j2k");
    {
      // The enclosing block ends before the encoder runs, which flushes and closes the file;
      // otherwise the tool might read only part of the frame.
      std::ofstream stream(rawPath, std::ios::binary);
      stream.write(raw.data(), std::streamsize(raw.size()));
      if (!stream) return "cannot write " + rawPath;
    }
    // Each wavelet level halves the image; opj_compress's default of 6 levels needs 32 pixels.
    int resolutions = 1;
    // Counts resolutions, one more than the number of wavelet levels. With 5 rows and 100 columns,
    // 5 >> 2 is 1 and 5 >> 3 is 0, so it stops at 3; from 32 pixels on the shorter side it reaches
    // 6.
    while (resolutions < 6 && (spec.rows >> resolutions) > 0 && (spec.columns >> resolutions) > 0)
      ++resolutions;
    std::vector<std::string> args;
    if (ht) {
      // ojph_compress's irreversible wavelet goes wrong where the lowest band is one pixel
      // wide: levels stop at two.
      int levels = 0;
      while (levels < 5 && (std::min(spec.rows, spec.columns) >> (levels + 1)) >= 2) ++levels;
      args = {"ojph_compress", "-i", rawPath, "-o", j2kPath, "-num_decomps", std::to_string(levels),
              "-reversible", lossy ? "false" : "true",
              // .202 asks for resolution-position-component-layer progression.
              "-prog_order", syntax == Syntax::Htj2kLosslessRpcl ? "RPCL" : "LRCP"};
      if (spp == 3) args.insert(args.end(), {"-colour_trans", colorTransform ? "true" : "false"});
      if (lossy) args.insert(args.end(), {"-qstep", FormatNumber(options.htj2kQstep)});
    } else {
      args = {"opj_compress",
              "-i",
              rawPath,
              "-o",
              j2kPath,
              "-F",
              std::to_string(spec.columns) + "," + std::to_string(spec.rows) + "," +
                  std::to_string(spp) + "," + std::to_string(spec.bitsStored) + "," +
                  (spec.isSigned ? "s" : "u"),
              "-mct",
              colorTransform ? "1" : "0",
              "-n",
              std::to_string(resolutions)};
      if (lossy) args.insert(args.end(), {"-I", "-q", FormatNumber(options.jpeg2000Psnr)});
    }
    std::string output;
    problem = RunTool(args, output);
    if (!problem.empty()) return problem;
    std::ifstream stream(j2kPath, std::ios::binary);
    std::vector<uint8_t> code((std::istreambuf_iterator<char>(stream)),
                              std::istreambuf_iterator<char>());
    // Besides reporting the failure, this keeps the piece size below from being 0, with which the
    // splitting loop would not advance.
    if (code.empty()) return args[0] + " wrote nothing: " + output;
    // Fragments must have even length; the added zero lies after the end of the codestream.
    if (code.size() & 1) code.push_back(0);
    // Taken before the frame's own fragments are counted. Each fragment advances the position by
    // its data and an 8-byte item header, so frames of 100 and 60 bytes in one fragment each start
    // at 0 and 108.
    offsets.push_back(uint32_t(position));
    // A piece is a multiple of 1024 and the stream is already even, so the last piece is even as
    // well. Without a size the frame stays in one fragment.
    const size_t piece =
        options.fragmentSizeKB > 0 ? size_t(options.fragmentSizeKB) * 1024 : code.size();
    for (size_t start = 0; start < code.size(); start += piece) {
      const size_t end = std::min(code.size(), start + piece);
      fragments.emplace_back(code.begin() + ptrdiff_t(start), code.begin() + ptrdiff_t(end));
      position += 8 + (end - start);
    }
  }
  // The offsets were cut to 32 bits as they were collected; beyond that limit they would be wrong,
  // and they are dropped here before use.
  if (position > UINT32_MAX) return "encapsulated pixel data too large";

  DcmFileFormat file;
  // Starts from the whole input file, so that patient, study and other attributes carry over and
  // only those changed by the compression are set below.
  OFCondition c = file.loadFile(in.c_str());
  if (c.bad()) return "cannot read " + in + ": " + c.text();
  DcmDataset* ds = file.getDataset();
  const E_TransferSyntax xfer = lossy ? EXS_JPEG2000 : EXS_JPEG2000LosslessOnly;
  auto* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
  // Appends one item to the sequence, which then owns it. The order of the calls is the order in
  // the file: the offset table has to come first, the fragments after it in frame order.
  auto addItem = [&](const std::vector<uint8_t>& bytes) {
    auto* item = new DcmPixelItem(DCM_PixelItemTag);
    OFCondition r = item->putUint8Array(bytes.data(), Uint32(bytes.size()));
    if (r.good())
      r = sequence->insert(item);
    else
      delete item;
    return r;
  };
  c = addItem(OffsetTableBytes(offsets));
  for (const auto& fragment : fragments)
    if (c.good()) c = addItem(fragment);
  auto* pixels = new DcmPixelData(DCM_PixelData);
  // Hands over the sequence as data already compressed in `xfer`, so that saving in that syntax
  // needs no codec. It is done even after a failed item, because deleting `pixels` then frees the
  // sequence too.
  pixels->putOriginalRepresentation(xfer, nullptr, sequence);
  if (c.good())
    c = ds->insert(pixels, OFTrue);
  else
    delete pixels;
  // The samples were shifted down to bit 0 before encoding, so an input with 12 bits and high bit
  // 15 must now say 11.
  if (c.good()) c = ds->putAndInsertUint16(DCM_HighBit, spec.bitsStored - 1);
  if (c.good() && spp > 1) c = ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
  // Names the transform applied inside the codestream: the reversible one for lossless data, the
  // irreversible one for lossy.
  if (c.good() && colorTransform)
    c = ds->putAndInsertString(DCM_PhotometricInterpretation, lossy ? "YBR_ICT" : "YBR_RCT");
  if (c.good() && lossy) c = ds->putAndInsertString(DCM_LossyImageCompression, "01");
  if (c.good() && lossy)
    c = ds->putAndInsertString(DCM_LossyImageCompressionMethod,
                               ht ? "ISO_15444_15" : "ISO_15444_1");
  if (c.bad()) return std::string("cannot build the JPEG 2000 data set: ") + c.text();
  c = file.saveFile(out.c_str(), xfer, EET_ExplicitLength, EGL_recalcGL, EPD_noChange, 0, 0,
                    EWM_createNewMeta);
  if (c.bad()) return "cannot write " + out + ": " + c.text();
  // This DCMTK knows no HTJ2K syntax: the file is written as JPEG 2000 and then relabelled.
  if (ht) return RewriteTransferSyntaxUid(out, TransferSyntaxUid(syntax));
  return "";
}

// The frame size from the SOF (JPEG) or SOF55 (JPEG-LS) segment of a fragment that starts a
// stream; false when the fragment is no stream start or has no readable frame header.
bool JpegFrameSize(const std::vector<uint8_t>& stream, uint16_t& height, uint16_t& width) {
  // A stream starts with the marker FF D8. A fragment that continues a frame has none there and is
  // reported as having no size.
  if (stream.size() < 4 || stream[0] != 0xFF || stream[1] != 0xD8) return false;
  size_t i = 2;
  while (i + 4 <= stream.size() && stream[i] == 0xFF) {
    const uint8_t marker = stream[i + 1];
    // Extra FF bytes may stand before a marker; moving one byte on makes the next one the
    // candidate.
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    // The big-endian length counts its own two bytes but not the marker, hence the step of 2 +
    // length to the next segment.
    const size_t length = size_t(stream[i + 2]) << 8 | stream[i + 3];
    // C4, C8 and CC lie inside the range of the frame markers but mean Huffman tables, a reserved
    // code and arithmetic coding conditions.
    const bool sof =
        (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) ||
        marker == 0xF7;
    if (sof) {
      // After marker and length come one byte of precision, two of height and two of width, so the
      // last byte read is at i + 8.
      if (length < 7 || i + 9 > stream.size()) return false;
      height = uint16_t(stream[i + 5] << 8 | stream[i + 6]);
      width = uint16_t(stream[i + 7] << 8 | stream[i + 8]);
      return true;
    }
    // Compressed data follows the start of scan, where the segment structure ends. A length below
    // 2 cannot be right, as it would not cover the length field itself.
    if (marker == 0xDA || length < 2) return false;
    i += 2 + length;
  }
  return false;
}

// Decodes one JPEG 2000 frame (a bare codestream or a JP2 file) into `frame`, colour-by-pixel.
std::string DecodeJpeg2000Frame(const std::vector<uint8_t>& code, const ImageSpec& spec,
                                int32_t* frame) {
  // A JP2 file opens with a 12-byte box of type "jP"; data without it is decoded as a bare
  // codestream.
  static const uint8_t kJp2Signature[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' '};
  const bool jp2 = code.size() >= 8 && std::memcmp(code.data(), kJp2Signature, 8) == 0;
  // The stream reads through a pointer to this object. Being declared first it is destroyed last,
  // after the codec and stream that may still refer to it.
  OpenJpegMemory memory{code.data(), code.size(), 0};
  std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)> stream(NewOpenJpegMemoryStream(&memory),
                                                                opj_stream_destroy);
  std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)> codec(
      opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K), opj_destroy_codec);
  if (!stream || !codec) return "OpenJPEG cannot start";
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters)) return "OpenJPEG setup failed";
  opj_image_t* raw = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &raw)) {
    // A failed header read may already have created the image, and it is not yet held by a smart
    // pointer.
    if (raw) opj_image_destroy(raw);
    return "OpenJPEG cannot read the codestream header";
  }
  std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> image(raw, opj_image_destroy);
  if (!opj_decode(codec.get(), stream.get(), image.get()) ||
      !opj_end_decompress(codec.get(), stream.get()))
    return "OpenJPEG cannot decode the frame";
  const size_t spp = spec.samplesPerPixel, plane = size_t(spec.rows) * spec.columns;
  // The caller's buffer has room for exactly the data set's geometry, so component count and size
  // must match before samples are copied. Subsampled components fail the size test.
  if (image->numcomps != spp) return "the codestream's component count differs from the data set's";
  for (size_t s = 0; s < spp; ++s) {
    const opj_image_comp_t& comp = image->comps[s];
    if (comp.w != spec.columns || comp.h != spec.rows || comp.data == nullptr)
      return "the codestream's size differs from the data set's";
    for (size_t p = 0; p < plane; ++p) frame[p * spp + s] = comp.data[p];
  }
  return "";
}

}  // namespace

// Stores ready-made codestreams, one per frame, in place of the pixel data of `in`. The other
// attributes are taken over unchanged, so `in` must already describe the streams in size, depth,
// frame count and colour.
std::string WriteJpeg2000Frames(const std::string& in, const std::string& out, Syntax syntax,
                                const std::vector<std::vector<uint8_t>>& streams) {
  const bool ht = IsHtj2k(syntax);
  if (!ht && syntax != Syntax::Jpeg2000 && syntax != Syntax::Jpeg2000Lossless)
    return "not a JPEG 2000 syntax";
  const bool lossy = IsLossy(syntax);
  DcmFileFormat file;
  OFCondition c = file.loadFile(in.c_str());
  if (c.bad()) return "cannot read " + in + ": " + c.text();
  DcmDataset* ds = file.getDataset();
  auto* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
  auto addItem = [&](const std::vector<uint8_t>& bytes) {
    auto* item = new DcmPixelItem(DCM_PixelItemTag);
    OFCondition r = item->putUint8Array(bytes.data(), Uint32(bytes.size()));
    if (r.good())
      r = sequence->insert(item);
    else
      delete item;
    return r;
  };
  std::vector<uint32_t> offsets;
  uint64_t position = 0;
  for (const auto& stream : streams) {
    offsets.push_back(uint32_t(position));
    // Counts the padding byte added further down, since the table is written first. A stream of
    // 101 bytes takes 8 + 102 = 110.
    position += 8 + stream.size() + (stream.size() & 1);
  }
  c = addItem(OffsetTableBytes(offsets));
  // Loops over copies, so the padding does not alter the caller's streams.
  for (auto stream : streams) {
    if (stream.size() & 1) stream.push_back(0);
    if (c.good()) c = addItem(stream);
  }
  auto* pixels = new DcmPixelData(DCM_PixelData);
  const E_TransferSyntax xfer = lossy ? EXS_JPEG2000 : EXS_JPEG2000LosslessOnly;
  pixels->putOriginalRepresentation(xfer, nullptr, sequence);
  if (c.good())
    c = ds->insert(pixels, OFTrue);
  else
    delete pixels;
  if (c.bad()) return std::string("cannot build the pixel data: ") + c.text();
  c = file.saveFile(out.c_str(), xfer, EET_ExplicitLength, EGL_recalcGL, EPD_noChange, 0, 0,
                    EWM_createNewMeta);
  if (c.bad()) return "cannot write " + out + ": " + c.text();
  return ht ? RewriteTransferSyntaxUid(out, TransferSyntaxUid(syntax)) : "";
}

// --- reading back ------------------------------------------------------------------------------

std::string ReadStoredSamples(const std::string& path, std::vector<int32_t>& samples,
                              ImageSpec* specOut) {
  samples.clear();
  // Must outlive `file`: DCMTK may leave large values on disk and read them when they are first
  // used.
  TempDir scratch;
  std::string loadable;
  if (std::string why = DcmtkLoadablePath(path, scratch, &loadable); !why.empty()) return why;
  DcmFileFormat file;
  OFCondition c = file.loadFile(loadable.c_str());
  if (c.bad()) return "cannot read " + path + ": " + c.text();
  DcmDataset* ds = file.getDataset();
  const E_TransferSyntax xfer = ds->getOriginalXfer();
  ImageSpec spec;
  uint64_t count = 0;
  std::string problem;

  if (xfer == EXS_JPEG2000LosslessOnly || xfer == EXS_JPEG2000) {
    // DCMTK has no JPEG 2000 codec, and knows no HTJ2K syntax.
    problem = ReadAttributes(ds, spec, count);
    if (!problem.empty()) return problem;
    EncapsulatedPixelData encapsulated;
    // Gets the original path, not the relabelled copy, because ReadEncapsulated makes such a copy
    // for itself.
    problem = ReadEncapsulated(path, encapsulated);
    if (!problem.empty()) return problem;
    std::vector<std::vector<uint8_t>> frames;
    // Assigns fragments to frames. Equal numbers mean one fragment per frame, a single frame takes
    // all fragments joined, and otherwise the offset table has to tell where each frame begins.
    if (encapsulated.fragments.size() == spec.frames) {
      frames = std::move(encapsulated.fragments);
    } else if (spec.frames == 1) {
      frames.emplace_back();
      for (const auto& fragment : encapsulated.fragments)
        frames[0].insert(frames[0].end(), fragment.begin(), fragment.end());
    } else if (encapsulated.offsetTable.size() == spec.frames) {
      uint64_t position = 0;
      size_t next = 0;
      for (const auto& fragment : encapsulated.fragments) {
        // Opens a frame when its offset has been reached. With offsets 0 and 108 and fragments of
        // 50, 42 and 60 bytes, the fragments start at 0, 58 and 108: the first two form frame 0
        // and the third opens frame 1.
        while (next < spec.frames && encapsulated.offsetTable[next] <= position) {
          frames.emplace_back();
          ++next;
        }
        if (frames.empty()) return "the offset table does not start at 0";
        frames.back().insert(frames.back().end(), fragment.begin(), fragment.end());
        position += 8 + fragment.size();
      }
      // An offset beyond the start of the last fragment has opened no frame, so the count falls
      // short.
      if (frames.size() != spec.frames) return "the offset table points past the fragments";
    } else {
      return "frames split over fragments without an offset table";
    }
    std::vector<int32_t> values(count);
    const size_t frameSize = count / spec.frames;
    for (size_t f = 0; f < frames.size(); ++f) {
      problem = DecodeJpeg2000Frame(frames[f], spec, values.data() + f * frameSize);
      if (!problem.empty()) return "frame " + std::to_string(f) + ": " + problem;
    }
    // The decoded samples are interleaved and OpenJPEG has undone the colour transform, so the
    // spec must describe them as they are now and not as the file labels them.
    spec.planarConfiguration = 0;
    if (spec.photometric == "YBR_RCT" || spec.photometric == "YBR_ICT") spec.photometric = "RGB";
    samples = std::move(values);
    if (specOut) {
      spec.samples = samples;
      *specOut = std::move(spec);
    }
    return "";
  }

  if (DcmXfer(xfer).isEncapsulated()) {
    // DCMTK's JPEG codecs decode into a buffer sized by the data set and do not complain when the
    // stream describes another size.
    if (xfer != EXS_RLELossless) {
      // Compares the size in each stream with the data set before decoding. Fragments that start
      // no stream are passed over, and so is a height of 0, which JPEG allows when the height
      // follows later in the stream.
      EncapsulatedPixelData encapsulated;
      problem = ReadEncapsulated(path, encapsulated);
      if (!problem.empty()) return problem;
      Uint16 rows = 0, columns = 0;
      ds->findAndGetUint16(DCM_Rows, rows);
      ds->findAndGetUint16(DCM_Columns, columns);
      for (const auto& fragment : encapsulated.fragments) {
        uint16_t height = 0, width = 0;
        if (JpegFrameSize(fragment, height, width) && height != 0 &&
            (height != rows || width != columns))
          return "a frame's stream is " + std::to_string(width) + "x" + std::to_string(height) +
                 ", the data set says " + std::to_string(columns) + "x" + std::to_string(rows);
      }
    }
    RegisterDecoders();
    // Also confirms that the data can be written uncompressed, meaning that a decoded
    // representation is really present.
    c = ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
    if (c.bad() || !ds->canWriteXfer(EXS_LittleEndianExplicit))
      return std::string("DCMTK cannot decompress ") + DcmXfer(xfer).getXferName() + ": " +
             c.text();
  }
  // Read after decompression, because the decoders may update attributes such as the photometric
  // interpretation to fit the decoded data.
  problem = ReadAttributes(ds, spec, count);
  if (!problem.empty()) return problem;

  DcmElement* element = nullptr;
  if (ds->findAndGetElement(DCM_PixelData, element).bad() || element == nullptr)
    return "no Pixel Data";
  const unsigned shift = spec.highBit + 1 - spec.bitsStored;
  std::vector<int32_t> values(count);
  if (spec.bitsAllocated == 8) {
    Uint8* bytes = nullptr;
    // The length is checked before the samples are read; a longer value is accepted, since odd
    // counts carry a padding byte.
    if (element->getUint8Array(bytes).bad() || bytes == nullptr || element->getLength() < count)
      return "Pixel Data shorter than the image attributes say";
    for (size_t i = 0; i < count; ++i) values[i] = FromStored(uint32_t(bytes[i]) >> shift, spec);
  } else {
    Uint16* words = nullptr;
    const uint64_t wordsPerSample = spec.bitsAllocated / 16;
    if (element->getUint16Array(words).bad() || words == nullptr ||
        element->getLength() / 2 < count * wordsPerSample)
      return "Pixel Data shorter than the image attributes say";
    // DCMTK puts the bytes of each 16-bit word in host order but leaves the order of the words. A
    // 32-bit sample from a big-endian file therefore has its high word first.
    const bool bigEndian = xfer == EXS_BigEndianExplicit || xfer == EXS_BigEndianImplicit;
    for (size_t i = 0; i < count; ++i) {
      uint32_t cell;
      if (wordsPerSample == 1) {
        cell = words[i];
      } else if (bigEndian) {
        cell = (uint32_t(words[2 * i]) << 16) | words[2 * i + 1];
      } else {
        cell = words[2 * i] | (uint32_t(words[2 * i + 1]) << 16);
      }
      // The shift brings the value down to bit 0, and FromStored then discards bits above it,
      // which older files may use for overlays.
      values[i] = FromStored(cell >> shift, spec);
    }
  }
  samples = std::move(values);
  if (specOut) {
    spec.samples = samples;
    *specOut = std::move(spec);
  }
  return "";
}

std::string ReadEncapsulated(const std::string& path, EncapsulatedPixelData& out) {
  // Cleared at the start so that nothing of an earlier call remains; after a failure midway it may
  // hold the items read so far.
  out = {};
  TempDir scratch;
  std::string loadable;
  if (std::string why = DcmtkLoadablePath(path, scratch, &loadable); !why.empty()) return why;
  DcmFileFormat file;
  OFCondition c = file.loadFile(loadable.c_str());
  if (c.bad()) return "cannot read " + path + ": " + c.text();
  DcmDataset* ds = file.getDataset();
  const E_TransferSyntax xfer = ds->getOriginalXfer();
  if (!DcmXfer(xfer).isEncapsulated()) return "pixel data is not encapsulated";
  DcmElement* element = nullptr;
  if (ds->findAndGetElement(DCM_PixelData, element).bad() || element == nullptr)
    return "no Pixel Data";
  DcmPixelSequence* sequence = nullptr;
  auto* pixelData = dynamic_cast<DcmPixelData*>(element);
  if (pixelData == nullptr) return "Pixel Data is no pixel data element";
  // The sequence stays the property of the pixel data element and goes with `file`, so its bytes
  // are copied into `out`.
  c = pixelData->getEncapsulatedRepresentation(xfer, nullptr, sequence);
  if (c.bad() || sequence == nullptr) return std::string("no encapsulated pixel data: ") + c.text();
  for (unsigned long i = 0; i < sequence->card(); ++i) {
    DcmPixelItem* item = nullptr;
    if (sequence->getItem(item, i).bad() || item == nullptr) return "unreadable pixel item";
    Uint8* bytes = nullptr;
    const Uint32 length = item->getLength();
    // An empty item has no bytes to fetch and leaves the pointer null, which gives an empty vector
    // below. An empty offset table is legal and common.
    if (length > 0 && (item->getUint8Array(bytes).bad() || bytes == nullptr))
      return "unreadable pixel item";
    std::vector<uint8_t> data(bytes, bytes + (length > 0 ? length : 0));
    // The first item is the offset table, little-endian 32-bit numbers, with a remainder of less
    // than four bytes ignored; the items after it are the fragments in file order.
    if (i == 0) {
      for (size_t k = 0; k + 4 <= data.size(); k += 4)
        out.offsetTable.push_back(uint32_t(data[k]) | uint32_t(data[k + 1]) << 8 |
                                  uint32_t(data[k + 2]) << 16 | uint32_t(data[k + 3]) << 24);
    } else {
      out.fragments.push_back(std::move(data));
    }
  }
  return "";
}

// --- files made by others ----------------------------------------------------------------------

std::string PydicomFile(const std::string& name) {
  // An empty result covers both a package that is not configured and a file it does not have, so
  // callers must check for it before using the path.
  const std::string dir = OSTREL_PYDICOM_DIR;
  if (dir.empty()) return "";
  const std::string path = dir + "/" + name;
  return fs::exists(path) ? path : "";
}

// Follows the same contract as PydicomFile, with the folder of Octave's DICOM files.
std::string OctaveDicomFile(const std::string& name) {
  const std::string dir = OSTREL_OCTAVE_DICOM_DIR;
  if (dir.empty()) return "";
  const std::string path = dir + "/" + name;
  return fs::exists(path) ? path : "";
}

}  // namespace testdata
