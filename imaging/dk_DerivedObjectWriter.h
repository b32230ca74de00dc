#pragma once
// The DICOM object of an image the viewer computes from a sequence (a projection or one frame
// of a reslice): a copy of one source frame's data set without what no longer applies (overlays,
// icons, functional groups, padding values, the old pixels), marked as a derived secondary
// image with new identifiers and carrying the computed grey pixels. It is written to the run's
// temporary folder and opened like any other image file.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/dk_FileSpec.h"
#include "dicom_model/dk_FrameValues.h"
#include "imaging/DicomToolkit.h"
#include "media/MediaTypes.h"

class COffscreen;
class dk_SequenceBase;

// Kinds of derived object; other values are reslices.
constexpr int32_t kDerivedMIP = 1;
constexpr int32_t kDerivedMinIP = 2;

// Texts every derived object carries.
constexpr const char* kDerivedSourceAETitle = "ZUVA_400";
// The model a user reads in the file's information and on the archive: this program.
constexpr const char* kDerivedModelName = "Ostrel Medical Viewer";
constexpr const char* kDerivedImageType = "DERIVED\\SECONDARY";

// The object of frame `frame` (0: the current frame) of the source with the offscreen's pixels.
// Null when the toolkit cannot be had, the source file cannot be loaded, no offscreen is given,
// the offscreen is too large for Rows and Columns or any value cannot be put into the object.
// With `rangeFlag`, the smallest and largest values become Smallest and Largest Image Pixel
// Value.
//
// Every image of one derived series shares one Series Instance UID: `seriesUID`, when given
// and not empty, is used as it stands; when given and empty, it receives the UID made for this
// object (its SOP Instance UID followed by ".1"), for the series' next images.
//
// The offscreen holds the values as the decoder delivers them: the frame's rescaled values less
// `valueShift` (ReadFrameValueShift), which becomes the Rescale Intercept, so that the source's
// window and units still apply.
std::unique_ptr<toolkit::DataSet> MakeDerivedDataSet(dk_SequenceBase* source, int32_t frame,
                                                     int32_t kind, int32_t instanceNumber,
                                                     COffscreen* offscreen, bool rangeFlag,
                                                     int32_t smallest, int32_t largest,
                                                     std::string* seriesUID = nullptr,
                                                     int32_t valueShift = 0);

// Frames of real values (32-bit integers, floats) are written with the values themselves, as
// Double Float Pixel Data: 64-bit floats hold every value of either form exactly, where 16 bits
// with a rescale would round away what the source told apart. The samples' format in a derived
// series of such frames:
constexpr media::FourCC kDerivedRealFormat = media::MakeFourCC("dblf");

// The object of frame `frame` (0: the current frame) of the source with real values (rows x
// columns, image order), as MakeDerivedDataSet makes it for an offscreen; the values' unit, when
// a value mapping named it, is named again.
std::unique_ptr<toolkit::DataSet> MakeDerivedRealDataSet(dk_SequenceBase* source, int32_t frame,
                                                         int32_t kind, int32_t instanceNumber,
                                                         const dk_FrameValues& values,
                                                         std::string* seriesUID = nullptr);

// Writes the object in Little Endian Explicit to a new file of the run temporary folder named
// after the prefix; `out` then names it. False when the object cannot be written in that syntax
// or saving fails: no file is then left, and `out` is emptied.
bool WriteDerivedFile(toolkit::DataSet* object, dk_FileSpec* out, const std::string& prefix);

// WriteDerivedFile in two steps, for images written on other threads: the name is made and
// claimed (an empty file) on the thread that owns the run temporary folder; the object is then
// saved into it on any thread. A failed save removes the claimed file.
bool ClaimDerivedFile(dk_FileSpec* out, const std::string& prefix);
bool SaveDerivedFile(toolkit::DataSet* object, const dk_FileSpec& claimed);

// What makes one image of a derived series its own: instance number, identifiers and creation
// time. The series UID is the first image's SOP Instance UID followed by ".1".
struct dk_DerivedImageIdentity {
  int32_t instanceNumber = 0;
  std::string sopUID, seriesUID, date, time;
};
// A new identity (reads the clock and takes the next derived UID); an empty series UID is made
// from this image's.
dk_DerivedImageIdentity MakeDerivedImageIdentity(int32_t instanceNumber,
                                                 const std::string& seriesUID);

// The images of one derived series (a reslice's frames), made without reading the source file
// for each: what MakeDerivedDataSet puts into every image of the series (the source frame's data
// set stripped and marked, the pixel description, no range) is made once, and each image is a
// copy of it with its own identity and pixels, which the caller writes straight into the
// object's Pixel Data.
class dk_DerivedImageSeries {
 public:
  // The shared part of images of `kind` from frame `frame` of the source, rows x columns samples
  // of the format ('b16g' 16-bit, kDerivedRealFormat real values in `unit`, else 8-bit) whose
  // values less `valueShift` are the source's. False when MakeDerivedDataSet would make no
  // object of the source frame.
  bool Prepare(dk_SequenceBase* source, int32_t frame, int32_t kind, int32_t rows, int32_t columns,
               media::FourCC format, int32_t valueShift, int32_t unit = -1);
  // The identity of the next image, on the thread that prepared the series.
  dk_DerivedImageIdentity NextIdentity(int32_t instanceNumber);
  // A new object for images of the series, on the thread that prepared it (the toolkit's copy
  // reads the shared part, which is not to be read on two threads at once). One object may
  // take one image after another: each gets its identity, pixels and FinishImage anew.
  std::unique_ptr<toolkit::DataSet> NewImage() const;
  // On any thread, each object on one thread at a time.
  bool SetIdentity(toolkit::DataSet* image, const dk_DerivedImageIdentity& id) const;
  // Its Pixel Data: zero samples for the caller to fill before FinishImage, rows of `columns`
  // samples without padding, 16-bit samples as host-order numbers, 8-bit ones as grey levels,
  // real values as host-order doubles.
  // They stay where they are for the next image of the object. Null when refused.
  uint8_t* PutImagePixels(toolkit::DataSet* image) const;
  // After the pixels: Bits Stored and High Bit grow to 16 when the largest 16-bit value needs
  // more bits than the source stored, else they are the source's. False when that was refused.
  bool FinishImage(toolkit::DataSet* image, uint16_t largest) const;

  int32_t sampleBytes() const { return sampleBytes_; }

 private:
  friend std::unique_ptr<toolkit::DataSet> MakeDerivedRealDataSet(dk_SequenceBase*, int32_t,
                                                                  int32_t, int32_t,
                                                                  const dk_FrameValues&,
                                                                  std::string*);
  std::unique_ptr<toolkit::DataSet> shared_;
  int32_t rows_ = 0, columns_ = 0, sampleBytes_ = 2;
  uint16_t bitsStored_ = 0;
  int32_t highBit_ = -1;  // none in the source
  std::string seriesUID_;
};

// For tests: asked before each value goes into a derived object; true refuses that insert as a
// refusal by the toolkit would. An empty function restores plain inserts.
void SetDerivedInsertRefusalForTesting(std::function<bool(dicom::DicomTag)> refuse);
