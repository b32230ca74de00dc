#pragma once
// Small DICOM files for parser and decoder tests: written with DCMTK, converted to any transfer
// syntax with DCMTK's command-line tools (opj_compress for JPEG 2000), and read back with DCMTK's
// own codecs (OpenJPEG for JPEG 2000), so that a decoder under test has an independent oracle.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/test_config.h"

namespace testdata {

// A fresh folder under the system temporary folder, removed with everything in it on
// destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

enum class Syntax {
  ImplicitLittle,
  ExplicitLittle,
  ExplicitBig,
  Deflated,
  JpegBaseline,     // process 1, 8-bit lossy
  JpegExtended,     // process 2/4, up to 12-bit lossy
  JpegLosslessSV1,  // process 14, selection value 1
  JpegLossless,     // process 14, any selection value (ConvertOptions::predictor)
  Rle,
  JpegLs,              // lossless
  JpegLsNearLossless,  // ConvertOptions::nearLosslessError
  Jpeg2000Lossless,
  Jpeg2000,  // irreversible wavelet
  // High-Throughput JPEG 2000, made by OpenJPH's ojph_compress (unsigned samples only).
  Htj2kLossless,
  Htj2kLosslessRpcl,
  Htj2k,  // irreversible wavelet (ConvertOptions::htj2kQstep)
};

std::string TransferSyntaxUid(Syntax);
const char* SyntaxName(Syntax);  // "JpegBaseline" ..., for test names
bool IsLossy(Syntax);
bool IsEncapsulated(Syntax);
bool IsHtj2k(Syntax);  // a syntax this DCMTK does not know: it reads such a file as explicit VR
std::vector<Syntax> AllSyntaxes();
inline void PrintTo(Syntax s, std::ostream* os) { *os << SyntaxName(s); }  // for GoogleTest

struct Tag {
  uint16_t group = 0;
  uint16_t element = 0;
};

struct ImageSpec {
  uint16_t rows = 8, columns = 8;
  uint16_t bitsAllocated = 16, bitsStored = 12, highBit = 11;  // bitsAllocated 8, 16 or 32
  bool isSigned = false;
  std::string photometric = "MONOCHROME2";
  uint16_t samplesPerPixel = 1;
  uint16_t planarConfiguration = 0;  // written only when samplesPerPixel > 1
  uint32_t frames = 1;               // Number of Frames is written when above 1
  std::string modality = "OT";
  std::optional<double> rescaleSlope, rescaleIntercept;
  std::optional<double> windowCenter, windowWidth;
  // Further elements as their text values (VR from the data dictionary); they replace the
  // helper's own values for the same tag.
  std::vector<std::pair<Tag, std::string>> extra;
  // The stored values (sign-extended when isSigned, without the bits outside bitsStored; 32-bit
  // unsigned values above INT32_MAX as their bit pattern, i.e. negative) in the
  // file's order: frame, row, column, then sample when planarConfiguration is 0; frame, sample,
  // row, column when it is 1. When empty, the helper uses PatternSamples(*this).
  std::vector<int32_t> samples;

  size_t SampleCount() const;  // rows * columns * samplesPerPixel * frames
  int32_t MinValue() const;    // the range that bitsStored and isSigned allow
  int32_t MaxValue() const;
};

// Deterministic content for a spec: a smooth diagonal ramp from the lowest to the highest value
// that bitsStored and isSigned allow (both reached in every frame and sample plane), with a small
// fixed jitter so that lossless codecs see uneven differences. Each frame and sample plane runs in
// another direction.
std::vector<int32_t> PatternSamples(const ImageSpec&);

// The samples reordered colour-by-pixel when spec.planarConfiguration is 1, else unchanged.
std::vector<int32_t> InterleavedSamples(const std::vector<int32_t>& samples, const ImageSpec&);

// Writes a Secondary Capture file with DCMTK, in an uncompressed syntax (ImplicitLittle,
// ExplicitLittle, ExplicitBig, Deflated). 8-bit Pixel Data is OB, wider OW. Returns "" on success
// or the reason.
std::string WriteDicom(const std::string& path, const ImageSpec&,
                       Syntax syntax = Syntax::ExplicitLittle);

// A DICOM object without an image, written with DCMTK in explicit little endian: a Basic Text
// SR ("SR"), a Grayscale Softcopy Presentation State ("PR") or a Key Object Selection note
// ("KO"), with the patient, study and series given and the further elements of `extra`.
// Returns "" on success or the reason.
struct NonImageSpec {
  std::string kind = "SR";
  std::string patientName = "Fixture^Report";
  std::string studyUid, seriesUid;  // made up when empty
  std::string text = "No acute findings.";
  std::vector<std::pair<Tag, std::string>> extra;
};
std::string WriteNonImageDicom(const std::string& path, const NonImageSpec& spec);

struct ConvertOptions {
  int fragmentSizeKB = 0;        // 0: one fragment per frame; else fragments of at most this size
  int predictor = 1;             // selection value 1..7 for Syntax::JpegLossless
  bool keepPrecision12 = false;  // lossless JPEG of 12-bit data as a P=12 stream (default P=16)
  int quality = 90;              // JPEG baseline/extended quality 0..100
  int nearLosslessError = 2;     // JPEG-LS NEAR
  double jpeg2000Psnr = 40;      // JPEG 2000 lossy target in dB (opj_compress -q)
  // JPEG 2000 of RGB: encode with the colour transform (Photometric YBR_RCT / YBR_ICT); else the
  // components stay RGB.
  bool jpeg2000ColorTransform = true;
  double htj2kQstep = 0.002;  // HTJ2K lossy quantisation step (ojph_compress -qstep)
};

// Converts `in` (an uncompressed file) to `out` in the given syntax, running dcmconv, dcmcjpeg,
// dcmcrle or dcmcjpls as a child process. JPEG 2000 frames are compressed by opj_compress, HTJ2K
// frames by ojph_compress (up to 16 bits stored; High Bit becomes Bits Stored - 1) and wrapped
// here, one fragment per frame unless fragmentSizeKB splits them. Checks that `out` carries the
// syntax asked for. Returns "" or the tool's output/the reason. DCMTK's lossy JPEG encoders rescale
// what they cannot hold: signed data, more than 8 (baseline) or 12 (extended) bits stored come back
// with other stored values; dcmcjpls refuses near-lossless signed data.
std::string ConvertTransferSyntax(const std::string& in, const std::string& out, Syntax,
                                  const ConvertOptions& options = {});

// Writes `out` as the uncompressed file `in` with its Pixel Data replaced by the given streams,
// one frame each (one fragment, after an offset table), in a JPEG 2000 or HTJ2K syntax. The
// streams go in as they stand, damaged ones too; nothing else of the file changes. "" or the
// reason.
std::string WriteJpeg2000Frames(const std::string& in, const std::string& out, Syntax,
                                const std::vector<std::vector<uint8_t>>& streams);

// The transfer syntax UID of a file's meta header, or "" when it cannot be read.
std::string FileTransferSyntaxUid(const std::string& path);
// Rewrites the transfer syntax UID of a file's meta header (explicit little endian, as DCMTK
// writes it), its group length with it, leaving every other byte as it was. "" or the reason.
std::string RewriteTransferSyntaxUid(const std::string& path, const std::string& uid);

// Reads the stored sample values back with DCMTK, decompressing with DCMTK's codecs (JPEG, RLE,
// JPEG-LS) or, for JPEG 2000 and HTJ2K, with OpenJPEG. Samples come in the decoded data set's
// order; specOut (if given) receives the decoded data set's image attributes, where photometric and
// planarConfiguration may differ from the compressed file's (YBR JPEG and YBR_RCT/ICT JPEG 2000
// come back as RGB, colour-by-pixel).
std::string ReadStoredSamples(const std::string& path, std::vector<int32_t>& samples,
                              ImageSpec* specOut = nullptr);

// The encapsulated pixel data as stored: the basic offset table and every fragment's bytes.
struct EncapsulatedPixelData {
  std::vector<uint32_t> offsetTable;
  std::vector<std::vector<uint8_t>> fragments;
};
std::string ReadEncapsulated(const std::string& path, EncapsulatedPixelData& out);

// Runs a program (argv[0] searched on PATH unless it holds a '/') with its output in `output`;
// "" when it exits with status 0, else the reason.
std::string RunProgram(const std::vector<std::string>& args, std::string& output);

// Full path of one of pydicom's test files, or "" when it is not installed.
std::string PydicomFile(const std::string& name);
// Full path of one of octave-dicom's images (unpacked by scripts/setup), or "" when absent.
std::string OctaveDicomFile(const std::string& name);

}  // namespace testdata

#define SKIP_WITHOUT_PYDICOM()                                                      \
  do {                                                                              \
    if (std::string(OSTREL_PYDICOM_DIR).empty())                                    \
      GTEST_SKIP() << "pydicom's test files are not installed (run scripts/setup)"; \
  } while (0)

#define SKIP_WITHOUT_OCTAVE_DICOM()                                                 \
  do {                                                                              \
    if (std::string(OSTREL_OCTAVE_DICOM_DIR).empty())                               \
      GTEST_SKIP() << "octave-dicom's images are not unpacked (run scripts/setup)"; \
  } while (0)
