#pragma once
// Decoding whole compressed files through the codec units, frame by frame, into stored sample
// values in the order DCMTK's ReadStoredSamples gives them (colour-by-pixel), for comparison
// with that independent oracle.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "components/DicomCompressedReader.h"
#include "components/DicomGreyPaths.h"
#include "components/DicomJpeg2000Decode.h"
#include "components/DicomJpegDecode.h"
#include "components/DicomPixelInfo.h"
#include "components/DicomRleDecode.h"
#include "parser_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace codectest {

inline std::string Photometric(const std::string& path) {
  DcmFileFormat file;
  if (file.loadFile(path.c_str()).bad()) return "";
  OFString value;
  file.getDataset()->findAndGetOFString(DCM_PhotometricInterpretation, value);
  return value.c_str();
}

// The bytes of each frame, the fragments of a frame joined (frames located through the offset
// table when there are more fragments than frames).
inline std::string FrameBytes(const testdata::EncapsulatedPixelData& enc, uint32_t frames,
                              std::vector<std::vector<uint8_t>>* out) {
  out->assign(frames, {});
  if (enc.fragments.size() == frames) {
    for (uint32_t f = 0; f < frames; ++f) (*out)[f] = enc.fragments[f];
    return "";
  }
  if (frames == 1) {
    for (const auto& frag : enc.fragments)
      (*out)[0].insert((*out)[0].end(), frag.begin(), frag.end());
    return "";
  }
  if (enc.offsetTable.size() != frames) return "cannot locate frames";
  uint64_t pos = 0;
  uint32_t frame = 0;
  for (const auto& frag : enc.fragments) {
    while (frame + 1 < frames && pos >= enc.offsetTable[frame + 1]) ++frame;
    (*out)[frame].insert((*out)[frame].end(), frag.begin(), frag.end());
    pos += 8 + frag.size();
  }
  return "";
}

// The first frame's stream of the image `spec` describes, written in a JPEG 2000 or HTJ2K syntax.
inline std::vector<uint8_t> J2kStream(testdata::TempDir& dir, const testdata::ImageSpec& spec,
                                      testdata::Syntax syntax) {
  const std::string in = dir.file("j_in.dcm"), out = dir.file("j_out.dcm");
  EXPECT_EQ(testdata::WriteDicom(in, spec), "");
  EXPECT_EQ(testdata::ConvertTransferSyntax(in, out, syntax), "");
  testdata::EncapsulatedPixelData enc;
  EXPECT_EQ(testdata::ReadEncapsulated(out, enc), "");
  std::vector<std::vector<uint8_t>> frames;
  EXPECT_EQ(FrameBytes(enc, spec.frames, &frames), "");
  return frames.empty() ? std::vector<uint8_t>{} : frames[0];
}

inline int32_t Extend(uint32_t raw, const testdata::ImageSpec& spec) {
  const uint32_t bits = spec.bitsStored;
  const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  raw &= mask;
  if (spec.isSigned && bits < 32 && (raw >> (bits - 1)) & 1) raw |= ~mask;
  return int32_t(raw);
}

// Decodes every frame of a file in the given transfer syntax. `stored` is the decoded data set's
// spec from ReadStoredSamples; lossy and YBR frames come out RGB as DCMTK gives them.
inline std::string DecodeFile(const std::string& path, const testdata::ImageSpec& stored,
                              std::vector<int32_t>* samples) {
  const std::string uid = testdata::FileTransferSyntaxUid(path);
  testdata::EncapsulatedPixelData enc;
  std::string why = testdata::ReadEncapsulated(path, enc);
  if (!why.empty()) return why;
  std::vector<std::vector<uint8_t>> frames;
  why = FrameBytes(enc, stored.frames, &frames);
  if (!why.empty()) return why;
  const uint32_t w = stored.columns, h = stored.rows, spp = stored.samplesPerPixel;
  const std::string photometric = Photometric(path);
  samples->clear();
  for (const auto& bytes : frames) {
    if (uid == "1.2.840.10008.1.2.5") {
      const uint32_t bps = stored.bitsAllocated / 8;
      std::vector<uint8_t> out(size_t(w) * h * spp * bps);
      const media::OSErr err = dicom::DecodeRleSamples(bytes.data(), bytes.size(), w, h, spp, bps,
                                                       out.data(), out.size());
      if (err != 0) return "RLE decode " + std::to_string(err);
      for (size_t i = 0; i < size_t(w) * h * spp; ++i) {
        uint32_t v = 0;
        for (uint32_t b = 0; b < bps; ++b) v = v << 8 | out[i * bps + b];
        samples->push_back(Extend(v, stored));
      }
    } else if (uid.rfind("1.2.840.10008.1.2.4.9", 0) == 0) {
      dicom::J2kImage image;
      const media::OSErr err = dicom::DecodeJ2kFrame(bytes.data(), bytes.size(), w, h, spp, &image);
      if (err != 0) return "J2K decode " + std::to_string(err);
      samples->insert(samples->end(), image.samples.begin(), image.samples.end());
    } else {
      dicom::JpegFrameInfo info;
      if (dicom::ParseJpegFrameHeader(bytes.data(), bytes.size(), &info) != 0) return "no SOF";
      dicom::JpegRequest req;
      req.colourKind = spp == 1                           ? dicom::kJpegGrey
                       : photometric.rfind("YBR", 0) == 0 ? dicom::kJpegYCbCr
                                                          : dicom::kJpegRgb;
      req.outputKind = dicom::kJpegSampleRows;
      const size_t bps = info.precision <= 8 ? 1 : 2;
      req.rowBytes = size_t(w) * spp * bps;
      req.bitsStored = info.precision;
      std::vector<uint8_t> out(req.rowBytes * h);
      const media::OSErr err =
          dicom::DecodeJpegFrame(req, bytes.data(), bytes.size(), w, h, out.data(), out.size());
      if (err != 0) return "JPEG decode " + std::to_string(err);
      for (size_t i = 0; i < size_t(w) * h * spp; ++i) {
        uint32_t v = out[i];
        if (bps == 2) {
          uint16_t s;
          std::memcpy(&s, &out[2 * i], 2);
          v = s;
        }
        samples->push_back(Extend(v, stored));
      }
    }
  }
  return "";
}

}  // namespace codectest

namespace codectest {

// Decodes a file through the codec units and compares every sample with DCMTK's (OpenJPEG's for
// JPEG 2000) within `tolerance`.
inline void ExpectMatchesOracle(const std::string& path, int tolerance) {
  SCOPED_TRACE(path);
  std::vector<int32_t> expected, actual;
  testdata::ImageSpec stored;
  ASSERT_EQ(testdata::ReadStoredSamples(path, expected, &stored), "");
  expected = testdata::InterleavedSamples(expected, stored);
  ASSERT_EQ(DecodeFile(path, stored, &actual), "");
  ASSERT_EQ(actual.size(), expected.size());
  int worst = 0;
  size_t worstAt = 0;
  for (size_t i = 0; i < actual.size(); ++i) {
    const int64_t d = int64_t(actual[i]) - expected[i];
    const int ad = int(d < 0 ? -d : d);
    if (ad > worst) {
      worst = ad;
      worstAt = i;
    }
  }
  EXPECT_LE(worst, tolerance) << "at sample " << worstAt << ": " << actual[worstAt] << " vs "
                              << expected[worstAt];
}

// Decodes every frame of a file as the viewer reads it: the parser opens the file and locates each
// frame (its fragments), the frame's pixel description gives its codec class, and one
// CompressedFrameScratch serves every frame. Samples colour-by-pixel, as `stored` (DCMTK's
// decoded data set) says their bits are read; `decoders` receives the decoder of each frame.
inline std::string DecodeFileAsTheViewerDoes(const std::string& path,
                                             const testdata::ImageSpec& stored,
                                             std::vector<int32_t>* samples,
                                             std::vector<dicom::FrameDecoder>* decoders = nullptr) {
  parsertest::Parser parser;
  if (parser.ci() == nullptr) return "no parser";
  if (const media::OSErr err = parser.OpenFile(path); err != 0)
    return "parser " + std::to_string(err);
  samples->clear();
  if (decoders != nullptr) decoders->clear();
  dicom::CompressedFrameScratch scratch;
  std::vector<uint8_t> bytes, native;
  for (uint32_t f = 0; f < stored.frames; ++f) {
    dicom::DicomPixelInfo px;
    media::OSErr err = dicom::BuildDicomPixelInfo(int32_t(f), nullptr, 2, parser.ci(), &px);
    uint32_t fragments[2] = {1, 0};
    if (px.fragmentInfo != nullptr && media::GetHandleSize(px.fragmentInfo) >= 8)
      std::memcpy(fragments, *px.fragmentInfo, 8);  // host order
    media::DisposeHandle(px.fragmentInfo);
    if (err != 0)
      return "frame " + std::to_string(f) + ": pixel description " + std::to_string(err);
    if (px.frameCount != int32_t(stored.frames))
      return "the parser finds " + std::to_string(px.frameCount) + " frames";
    if ((err = dicom::ReadFrameData(parser.ci(), int32_t(f), &bytes)) != 0)
      return "frame " + std::to_string(f) + ": read " + std::to_string(err);
    dicom::FrameDecodeTrace trace;
    err = dicom::DecompressFrameToNative(px, fragments[0], fragments[1], px.columns, px.rows,
                                         bytes.data(), bytes.size(), &native, &trace, &scratch);
    if (err != 0) return "frame " + std::to_string(f) + ": decode " + std::to_string(err);
    if (decoders != nullptr) decoders->push_back(trace.decoder);
    const size_t count = size_t(px.columns) * px.rows * px.samplesPerPixel;
    const size_t bytesPerSample = px.bitsAllocated == 8 ? 1 : 2;
    if (native.size() != count * bytesPerSample) return "decoded size";
    const uint32_t shift = uint32_t(stored.highBit + 1 - stored.bitsStored);
    for (size_t i = 0; i < count; ++i) {
      const uint32_t v = bytesPerSample == 1 ? native[i] : native[2 * i] | native[2 * i + 1] << 8;
      samples->push_back(Extend(v >> shift, stored));
    }
  }
  return "";
}

}  // namespace codectest
