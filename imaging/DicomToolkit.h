#pragma once
// DCMTK serves only what a start never needs: writing the objects the viewer derives and exports,
// reading query responses and decoding the JPEG frames that our own loops leave to its IJG
// builds. It and its libraries are the module "dicom_toolkit" (see media/Modules.h), opened the
// first time one of these is wanted. The program reaches it only through the classes below,
// made in the module: plain values go in and out, never a type of the toolkit's, and the module
// keeps no state of ours.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "dicom_model/dk_DicomParserCalls.h"

namespace toolkit {

using dicom::DicomTag;

// A DICOM file's data set and meta information, edited in memory.
class DataSet {
 public:
  // Where an element lives.
  enum Part : uint8_t { kData, kMeta };

  virtual ~DataSet() = default;

  // Reads a file of any transfer syntax; values longer than 4 kB are read when first asked for.
  // False when it cannot be read as DICOM.
  virtual bool Load(const std::string& path) = 0;
  // Puts the pixel data in Little Endian Explicit and tells whether the object can then be
  // written in it.
  virtual bool ChooseLittleEndianExplicit() = 0;
  // Writes a DICOM file in Little Endian Explicit with explicit lengths and group lengths made
  // again; false when it cannot be written (the file may then be left partly written).
  virtual bool Save(const std::string& path) = 0;

  virtual bool Has(DicomTag tag) const = 0;
  // The first value, or with `allValues` every value joined by backslashes; false when the
  // element is absent, or for the first value when it is empty.
  virtual bool GetText(DicomTag tag, std::string* value, bool allValues = false,
                       Part part = kData) const = 0;
  virtual bool GetUint16(DicomTag tag, uint16_t* value) const = 0;
  // Texts in another character set than UTF-8 become UTF-8; false when a conversion failed.
  virtual bool ConvertToUtf8() = 0;

  // Removes the element of the top level; false when there was none.
  virtual bool Delete(DicomTag tag, Part part = kData) = 0;
  // Removes every element of the group, inside sequence items too.
  virtual void DeleteGroup(uint16_t group) = 0;

  // Each puts or replaces an element of the top level with the dictionary's VR (PutUnsigned:
  // US whatever the dictionary allows); false when the toolkit refused it.
  virtual bool PutText(DicomTag tag, const std::string& value, Part part = kData) = 0;
  virtual bool PutUint16(DicomTag tag, uint16_t value) = 0;
  virtual bool PutUnsigned(DicomTag tag, uint16_t value) = 0;
  virtual bool PutUint16s(DicomTag tag, const uint16_t* values, size_t count) = 0;
  virtual bool PutBytes(DicomTag tag, const uint8_t* values, size_t count) = 0;
  virtual bool PutTagValue(DicomTag tag, DicomTag value) = 0;
  // A copy of the source's element of the top level; false when it has none or it cannot be put.
  virtual bool Copy(const DataSet& source, DicomTag tag) = 0;

  // Reads every value a Load left in the file, so that the data set no longer needs it: copies
  // can then be made on several threads at once. False when a value could not be read.
  virtual bool LoadAllValues() = 0;
  // A copy of the whole data set and meta information; null without memory.
  virtual std::unique_ptr<DataSet> Clone() const = 0;
  // Puts or replaces Pixel Data with `count` zero samples of `sampleBytes` (1: OB, 2: OW, host
  // order) and answers where they lie, for the caller to fill in place until the data set
  // changes again; null when the toolkit refused it.
  virtual uint8_t* PutPixelData(size_t count, int sampleBytes) = 0;
  // The same for Double Float Pixel Data of `count` values (host order).
  virtual double* PutDoubleFloatPixelData(size_t count) = 0;
  // Puts a Real World Value Mapping Sequence of one item that maps the values onto themselves
  // (slope 1, intercept 0) in the unit a UCUM code names.
  virtual bool PutValueUnit(const std::string& code) = 0;
};

// An IJG decoder of one sample depth (8, 12 or 16 bits) and colour model, kept for frame after
// frame: Init before a frame that must start afresh, then Decode the whole stream into tight
// samples (one byte each up to 8 bits, else 16-bit host order).
class JpegDecoder {
 public:
  virtual ~JpegDecoder() = default;
  virtual bool Init() = 0;
  virtual bool Decode(const uint8_t* stream, size_t size, uint8_t* samples, size_t samplesSize) = 0;
};

// Null when the module cannot be had (written once to the standard error) or without memory.
std::unique_ptr<DataSet> NewDataSet();

enum class MakeResult : uint8_t { kMade, kNoModule, kNoMemory };
// `bits`: 8, 12 or 16; `ycbcr`: the stream's colours converted to RGB.
MakeResult NewJpegDecoder(int bits, bool ycbcr, std::unique_ptr<JpegDecoder>* decoder);

}  // namespace toolkit
