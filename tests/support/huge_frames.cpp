/*
 * Builds synthetic multi-frame DICOM files with DCMTK. Both writers fill a data set with the same
 * image attributes, attach the pixel data and save it under the transfer syntax that fits it: one
 * repeats a single RLE fragment for each frame, the other packs one-bit pixels uncompressed.
 * Failures travel back as text, with an empty string for success. Objects made with new belong to
 * the writer until a container takes them, and that container then deletes them.
 */
#include "tests/support/huge_frames.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <functional>
#include <vector>

namespace testdata {

namespace {

// The attributes every file here shares, with a patient and series of its own.
std::string PutImageAttributes(DcmDataset* ds, uint16_t rows, uint16_t columns, uint32_t frames,
                               uint16_t bits) {
  // Holds the first failure; once it is set, both helpers below do nothing, so the calls need no
  // checks of their own.
  std::string problem;
  char uid[100];
  auto put = [&](const DcmTagKey& key, const std::string& value) {
    if (problem.empty() && ds->putAndInsertString(key, value.c_str(), OFTrue).bad())
      problem = std::string("cannot set ") + DcmTag(key).getTagName();
  };
  auto putU16 = [&](const DcmTagKey& key, uint16_t value) {
    if (problem.empty() && ds->putAndInsertUint16(key, value, 0, OFTrue).bad())
      problem = std::string("cannot set ") + DcmTag(key).getTagName();
  };
  put(DCM_SOPClassUID, UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage);
  // The buffer is reused for the next two UIDs, which works because put copies the text before the
  // next call overwrites it.
  put(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
  put(DCM_StudyInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT));
  put(DCM_SeriesInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
  put(DCM_PatientName, "Huge^Frames");
  put(DCM_PatientID, "HUGE");
  put(DCM_StudyID, "1");
  put(DCM_SeriesNumber, "1");
  put(DCM_InstanceNumber, "1");
  put(DCM_Modality, "OT");
  put(DCM_ConversionType, "WSD");
  put(DCM_NumberOfFrames, std::to_string(frames));
  putU16(DCM_SamplesPerPixel, 1);
  put(DCM_PhotometricInterpretation, "MONOCHROME2");
  putU16(DCM_Rows, rows);
  putU16(DCM_Columns, columns);
  putU16(DCM_BitsAllocated, bits);
  putU16(DCM_BitsStored, bits);
  // The top bit counts from zero: 15 for 16 bits, 0 for one bit.
  putU16(DCM_HighBit, static_cast<uint16_t>(bits - 1));
  putU16(DCM_PixelRepresentation, 0);
  return problem;
}

std::string Save(DcmFileFormat& file, const std::string& path, E_TransferSyntax syntax) {
  const OFCondition c = file.saveFile(path.c_str(), syntax, EET_ExplicitLength, EGL_recalcGL,
                                      EPD_noChange, 0, 0, EWM_createNewMeta);
  return c.good() ? "" : "cannot write " + path + ": " + c.text();
}

// One byte plane of an RLE segment: every row the runs of `value`, 128 bytes at most a run.
void AppendFlatPlane(std::vector<uint8_t>* out, uint16_t rows, uint16_t columns, uint8_t value) {
  // Runs start afresh on each row, so none crosses a row's end. With 300 columns a row has runs of
  // 128, 128 and 44, stored as the pairs 129, 213 and the value: six bytes.
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t left = columns; left > 0;) {
      const uint32_t run = left < 128 ? left : 128;
      if (run == 1) {
        out->push_back(0);  // a literal of one byte
      } else {
        out->push_back(static_cast<uint8_t>(257 - run));  // -(run - 1)
      }
      out->push_back(value);
      left -= run;
    }
  }
}

// Lowest byte first whatever the host's byte order: 64 becomes 64, 0, 0, 0.
void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::string WriteFlatRleFrames(const std::string& path, uint16_t rows, uint16_t columns,
                               uint32_t frames, uint16_t value) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  if (std::string problem = PutImageAttributes(ds, rows, columns, frames, 16); !problem.empty())
    return problem;
  // The RLE header: two segments (the high bytes, then the low bytes) after its 64 bytes.
  std::vector<uint8_t> fragment(64, 0);
  PutLE32(fragment.data(), 2);
  PutLE32(fragment.data() + 4, 64);
  AppendFlatPlane(&fragment, rows, columns, static_cast<uint8_t>(value >> 8));
  // The second offset is known only once the first plane is appended, and counts from the start of
  // the fragment. Two rows of 300 columns take 12 bytes, which gives 76. The pointer is fetched
  // again because appending may have moved the buffer.
  PutLE32(fragment.data() + 8, static_cast<uint32_t>(fragment.size()));
  AppendFlatPlane(&fragment, rows, columns, static_cast<uint8_t>(value & 0xFF));
  if (fragment.size() & 1) fragment.push_back(0);

  auto* sequence = new DcmPixelSequence(DcmTag(DCM_PixelSequenceTag));
  sequence->insert(new DcmPixelItem(DcmTag(DCM_Item, EVR_OB)));  // an empty offset table
  for (uint32_t f = 0; f < frames; ++f) {
    auto* item = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
    if (item->putUint8Array(fragment.data(), static_cast<unsigned long>(fragment.size())).bad()) {
      // The sequence does not own this item yet, so both are deleted; the items inserted earlier
      // go with the sequence.
      delete item;
      delete sequence;
      return "cannot set a fragment";
    }
    sequence->insert(item);
  }
  auto* pixels = new DcmPixelData(DCM_PixelData);
  // From here the sequence belongs to the pixel data, so deleting the pixel data is enough if the
  // insert below fails.
  pixels->putOriginalRepresentation(EXS_RLELossless, nullptr, sequence);
  if (ds->insert(pixels, OFTrue).bad()) {
    delete pixels;
    return "cannot set Pixel Data";
  }
  return Save(file, path, EXS_RLELossless);
}

std::string WriteOneBitFrames(const std::string& path, uint16_t rows, uint16_t columns,
                              uint32_t frames) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  if (std::string problem = PutImageAttributes(ds, rows, columns, frames, 1); !problem.empty())
    return problem;
  (void)ds->putAndInsertString(DCM_SOPClassUID, UID_MultiframeSingleBitSecondaryCaptureImageStorage,
                               OFTrue);
  const uint64_t perFrame = uint64_t{rows} * columns;
  const uint64_t bits = perFrame * frames;
  // Rounded up to whole 16-bit words, as a DICOM value has an even length: 27 bits take 4 bytes.
  std::vector<Uint8> bytes(static_cast<size_t>((bits + 15) / 16 * 2), 0);
  uint64_t at = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint64_t p = 0; p < perFrame; ++p, ++at) {
      const uint64_t shift = perFrame - 1 - p;
      // Shifting a 32-bit number by 32 or more is undefined, so the leading pixels of larger
      // frames stay 0. In a 2 x 2 frame the fifth frame reads 0, 1, 0, 1, and the sixteenth is all
      // 0 because its bit does not fit.
      const bool on = shift < 32 && (((f + 1) >> shift) & 1) != 0;
      // The position runs on across frames without padding, filling each byte from its lowest bit:
      // pixel 10 is bit 2 of byte 1.
      if (on) bytes[static_cast<size_t>(at / 8)] |= static_cast<Uint8>(1u << (at % 8));
    }
  }
  auto* pixels = new DcmPixelData(DCM_PixelData);
  OFCondition c = pixels->putUint8Array(bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (c.good()) c = pixels->setVR(EVR_OB);
  if (c.good()) c = ds->insert(pixels, OFTrue);
  if (c.bad()) {
    delete pixels;
    return "cannot set Pixel Data";
  }
  return Save(file, path, EXS_LittleEndianExplicit);
}

}  // namespace testdata
