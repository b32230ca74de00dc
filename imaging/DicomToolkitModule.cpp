// The module "dicom_toolkit": DCMTK behind the plain classes of DicomToolkit.h. It links none of
// our libraries; the IJG builds take their memory back end from the program (see
// components/DicomJpegMemory.cpp), which exports it.

#include <new>

#include "imaging/DicomToolkit.h"

// DCMTK's headers need its configuration first.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvrod.h>
#include <dcmtk/dcmdata/dcvrus.h>
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djdecabs.h>
#include <dcmtk/dcmjpeg/djdijg12.h>
#include <dcmtk/dcmjpeg/djdijg16.h>
#include <dcmtk/dcmjpeg/djdijg8.h>

namespace {

using toolkit::DicomTag;

DcmTagKey Key(DicomTag tag) { return DcmTagKey(tag.group, tag.element); }

// Works depth first through nested items. The null check also covers the recursive call, which
// passes on whatever getItem returns.
void DeleteGroup(DcmItem* item, uint16_t group) {
  if (item == nullptr) return;
  // Runs from the last element to the first, so a removal does not shift the elements still to be
  // visited. With three elements i takes 2, 1 and 0; with none the body is not entered, although i
  // is unsigned.
  for (unsigned long i = item->card(); i-- > 0;) {
    DcmElement* element = item->getElement(i);
    if (element == nullptr) continue;
    if (element->getGTag() == group) {
      // remove only detaches the element and hands it back, so it must be deleted here.
      delete item->remove(i);
      continue;
    }
    if (auto* sequence = dynamic_cast<DcmSequenceOfItems*>(element)) {
      for (unsigned long k = 0; k < sequence->card(); ++k) DeleteGroup(sequence->getItem(k), group);
    }
  }
}

// Holds one DcmFileFormat and forwards each call to its data set or its meta information, turning
// the toolkit's conditions into plain booleans and null pointers.
class DataSetImpl final : public toolkit::DataSet {
 public:
  DataSetImpl() = default;
  // Copies the whole file object; Clone depends on this.
  DataSetImpl(const DataSetImpl& other) : file_(other.file_) {}
  bool Load(const std::string& path) override {
    // EXS_Unknown leaves the transfer syntax to be detected, and ERM_autoDetect accepts files with
    // or without a meta header.
    return file_.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect).good();
  }
  bool ChooseLittleEndianExplicit() override {
    // A data set that cannot take the syntax is found by canWriteXfer.
    (void)file_.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
    return file_.canWriteXfer(EXS_LittleEndianExplicit, EXS_Unknown);
  }
  // Asks for the syntax but does not convert compressed pixel data itself, so
  // ChooseLittleEndianExplicit belongs before it.
  bool Save(const std::string& path) override {
    return file_
        .saveFile(path.c_str(), EXS_LittleEndianExplicit, EET_ExplicitLength, EGL_recalcGL,
                  EPD_withoutPadding, 0, 0, EWM_fileformat)
        .good();
  }

  bool Has(DicomTag tag) const override { return Data()->tagExists(Key(tag)); }
  bool GetText(DicomTag tag, std::string* value, bool allValues, Part part) const override {
    OFString text;
    DcmItem* item = Item(part);
    const OFCondition status = allValues ? item->findAndGetOFStringArray(Key(tag), text)
                                         : item->findAndGetOFString(Key(tag), text);
    // Assigned before the status is looked at, so a failed lookup overwrites *value too.
    value->assign(text.c_str(), text.length());
    return status.good();
  }
  bool GetUint16(DicomTag tag, uint16_t* value) const override {
    Uint16 v = 0;
    // Unlike GetText, a failure leaves *value untouched.
    if (Data()->findAndGetUint16(Key(tag), v).bad()) return false;
    *value = v;
    return true;
  }
  bool ConvertToUtf8() override { return Data()->convertToUTF8().good(); }

  bool Delete(DicomTag tag, Part part) override {
    return Item(part)->findAndDeleteElement(Key(tag)).good();
  }
  // The leading :: reaches the free function, which this member's name would otherwise hide. The
  // meta information is not searched.
  void DeleteGroup(uint16_t group) override { ::DeleteGroup(Data(), group); }

  bool PutText(DicomTag tag, const std::string& value, Part part) override {
    // Passed as a C string, so the value ends at its first null character.
    return Item(part)->putAndInsertString(Key(tag), value.c_str()).good();
  }
  bool PutUint16(DicomTag tag, uint16_t value) override {
    return Data()->putAndInsertUint16(Key(tag), value).good();
  }
  bool PutUnsigned(DicomTag tag, uint16_t value) override {
    // The element is built by hand to fix its VR as US, since the toolkit's convenience call would
    // choose the VR from the tag.
    auto* element = new (std::nothrow) DcmUnsignedShort(DcmTag(Key(tag), EVR_US));
    if (element == nullptr) return false;
    OFCondition status = element->putUint16(value);
    if (status.good()) status = Data()->insert(element, OFTrue);
    // The data set owns the element only after a successful insert; until then it must be freed
    // here.
    if (status.bad()) delete element;
    return status.good();
  }
  bool PutUint16s(DicomTag tag, const uint16_t* values, size_t count) override {
    return Data()
        ->putAndInsertUint16Array(Key(tag), values, static_cast<unsigned long>(count))
        .good();
  }
  bool PutBytes(DicomTag tag, const uint8_t* values, size_t count) override {
    return Data()
        ->putAndInsertUint8Array(Key(tag), values, static_cast<unsigned long>(count))
        .good();
  }
  bool PutTagValue(DicomTag tag, DicomTag value) override {
    return Data()->putAndInsertTagKey(Key(tag), Key(value)).good();
  }
  bool Copy(const DataSet& source, DicomTag tag) override {
    DcmElement* element = nullptr;
    // The cast requires that the source was made by this module too, which holds as long as
    // DataSetImpl is the one class derived from DataSet.
    DcmDataset* from = static_cast<const DataSetImpl&>(source).Data();
    if (from->findAndGetElement(Key(tag), element).bad() || element == nullptr) return false;
    // An element belongs to a single data set, so a clone is inserted and the source keeps its
    // own.
    auto* copy = static_cast<DcmElement*>(element->clone());
    if (copy == nullptr) return false;
    if (Data()->insert(copy, true).good()) return true;
    delete copy;
    return false;
  }
  bool LoadAllValues() override { return file_.loadAllDataIntoMemory().good(); }
  std::unique_ptr<DataSet> Clone() const override {
    // A nothrow new would not be enough, because copying file_ allocates as well and can throw.
    try {
      return std::unique_ptr<DataSet>(new DataSetImpl(*this));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  uint8_t* PutPixelData(size_t count, int sampleBytes) override {
    // Dividing the limit avoids an overflow in count times sampleBytes. Two-byte samples allow up
    // to 1,073,741,823 of them, so the byte length stays below 2^31 and the casts to Uint32 lose
    // nothing.
    if ((sampleBytes != 1 && sampleBytes != 2) || count > 0x7FFFFFFFu / unsigned(sampleBytes))
      return nullptr;
    auto* element = new (std::nothrow) DcmPixelData(DCM_PixelData);
    if (element == nullptr) return nullptr;
    uint8_t* bytes = nullptr;
    OFCondition status;
    if (sampleBytes == 2) {
      Uint16* words = nullptr;
      // The element allocates the array and keeps ownership; words merely points into it.
      status = element->createUint16Array(Uint32(count), words);
      bytes = reinterpret_cast<uint8_t*>(words);
    } else {
      Uint8* octets = nullptr;
      status = element->createUint8Array(Uint32(count), octets);
      bytes = octets;
    }
    if (status.good() && bytes != nullptr) status = Data()->insert(element, OFTrue);
    // Reached with the element not inserted, either because a step failed or because there was no
    // buffer, so deleting it cannot free something the data set holds.
    if (status.bad() || bytes == nullptr) {
      delete element;
      return nullptr;
    }
    return bytes;
  }
  double* PutDoubleFloatPixelData(size_t count) override {
    // Eight bytes a value: at most 268,435,455 values keep the length below 2^31.
    if (count > 0x7FFFFFFFu / 8) return nullptr;
    auto* element = new (std::nothrow) DcmOtherDouble(DcmTag(DCM_DoubleFloatPixelData, EVR_OD));
    if (element == nullptr) return nullptr;
    Float64* values = nullptr;
    OFCondition status = element->createFloat64Array(Uint32(count), values);
    // Inserting moves ownership, not the buffer, so values stays valid for the caller to fill.
    if (status.good() && values != nullptr) status = Data()->insert(element, OFTrue);
    if (status.bad() || values == nullptr) {
      delete element;
      return nullptr;
    }
    return values;
  }
  bool PutValueUnit(const std::string& code) override {
    DcmItem* item = nullptr;
    DcmItem* units = nullptr;
    DcmDataset* data = Data();
    (void)data->findAndDeleteElement(DCM_RealWorldValueMappingSequence);  // absent from most
    // Item number -2 appends a new item, which is the first one because the old sequence was just
    // removed. The chain stops at the first failure and undoes nothing, so a false result can
    // leave the sequence partly filled. The unit code serves as both code value and meaning.
    return data->findOrCreateSequenceItem(DCM_RealWorldValueMappingSequence, item, -2).good() &&
           item->putAndInsertString(DCM_LUTLabel, "VALUES").good() &&
           item->putAndInsertFloat64(DCM_RealWorldValueSlope, 1.0).good() &&
           item->putAndInsertFloat64(DCM_RealWorldValueIntercept, 0.0).good() &&
           item->findOrCreateSequenceItem(DCM_MeasurementUnitsCodeSequence, units, -2).good() &&
           units->putAndInsertString(DCM_CodeValue, code.c_str()).good() &&
           units->putAndInsertString(DCM_CodingSchemeDesignator, "UCUM").good() &&
           units->putAndInsertString(DCM_CodeMeaning, code.c_str()).good();
  }

 private:
  // The toolkit's getters are not const, though they change nothing.
  DcmDataset* Data() const { return const_cast<DcmFileFormat&>(file_).getDataset(); }
  // The pointer leads into file_ and must not be deleted by the caller.
  DcmItem* Item(Part part) const {
    DcmFileFormat& file = const_cast<DcmFileFormat&>(file_);
    if (part == kMeta) return file.getMetaInfo();
    return file.getDataset();
  }

  DcmFileFormat file_;
};

// Owns one toolkit decoder and reuses it between frames.
class JpegDecoderImpl final : public toolkit::JpegDecoder {
 public:
  explicit JpegDecoderImpl(std::unique_ptr<DJDecoder> decoder) : decoder_(std::move(decoder)) {}
  bool Init() override { return decoder_->init().good(); }
  // The final OFFalse has the samples decoded as unsigned. samplesSize is the room in bytes, not a
  // count of samples.
  bool Decode(const uint8_t* stream, size_t size, uint8_t* samples, size_t samplesSize) override {
    // The decoder only reads its input, though its interface takes it mutable; the caller keeps
    // sizes within 32 bits.
    return decoder_
        ->decode(const_cast<uint8_t*>(stream), Uint32(size), samples, Uint32(samplesSize), OFFalse)
        .good();
  }

 private:
  std::unique_ptr<DJDecoder> decoder_;
};

}  // namespace

// C linkage keeps the name unmangled and default visibility exports it, because NewDataSet finds
// it by its string. A rename here must be made there as well.
extern "C" [[gnu::visibility("default")]] toolkit::DataSet* ostrel_new_data_set() {
  return new (std::nothrow) DataSetImpl;
}

extern "C" [[gnu::visibility("default")]] toolkit::JpegDecoder* ostrel_new_jpeg_decoder(
    int bits, bool ycbcr) {
  // The decoders keep a pointer to their parameters, which therefore live as long as the module,
  // which stays open.
  static const DJCodecParameter params(ECC_lossyYCbCr, EDC_photometricInterpretation, EUC_never,
                                       EPC_colorByPixel);
  // Running out of memory becomes null, which NewJpegDecoder reports as kNoMemory.
  try {
    std::unique_ptr<DJDecoder> decoder;
    // Depths between the builds go to the next larger one: 10 bits use the 12-bit decoder and 13
    // bits the 16-bit one.
    if (bits <= 8)
      decoder = std::make_unique<DJDecompressIJG8Bit>(params, ycbcr);
    else if (bits <= 12)
      decoder = std::make_unique<DJDecompressIJG12Bit>(params, ycbcr);
    else
      decoder = std::make_unique<DJDecompressIJG16Bit>(params, ycbcr);
    return new JpegDecoderImpl(std::move(decoder));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
