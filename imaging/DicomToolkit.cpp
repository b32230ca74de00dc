// The program's side of the module "dicom_toolkit" (DicomToolkitModule.cpp).
#include "imaging/DicomToolkit.h"

#include "media/Modules.h"

namespace toolkit {

std::unique_ptr<DataSet> NewDataSet() {
  using Make = DataSet* (*)();
  // Looked up once, at the first call; a null result is kept too, so later calls fail without
  // another lookup.
  static const auto make =
      reinterpret_cast<Make>(media::ModuleSymbol("dicom_toolkit", "ostrel_new_data_set"));
  if (make == nullptr) return nullptr;
  return std::unique_ptr<DataSet>(make());
}

MakeResult NewJpegDecoder(int bits, bool ycbcr, std::unique_ptr<JpegDecoder>* decoder) {
  using Make = JpegDecoder* (*)(int, bool);
  static const auto make =
      reinterpret_cast<Make>(media::ModuleSymbol("dicom_toolkit", "ostrel_new_jpeg_decoder"));
  // Here *decoder keeps what it held, whereas the reset below drops an earlier decoder even when
  // the new one is null.
  if (make == nullptr) return MakeResult::kNoModule;
  decoder->reset(make(bits, ycbcr));
  return *decoder ? MakeResult::kMade : MakeResult::kNoMemory;
}

}  // namespace toolkit
