#pragma once
// The known camera metadata entries (EXIF, TIFF, movie user data, GPS, Nikon maker notes), in
// the order the summary table lists them, with how each one's values are written, and the
// holder of one image's metadata container.
//
// A container holds the entries as the media layer reads them (media/ImageMetadata.h): an atom
// per entry whose type is the entry's key, whose id is the TIFF type of its values, and whose
// data are the values, big-endian.

#include <cstdint>
#include <string>

#include "media/AtomContainer.h"
#include "media/MediaTypes.h"

class CImporter;

// How a row's values become text.
enum ExifFormatKind : int16_t {
  kExifPlain = 0,
  kExifPrefix = 1,   // datum: text before the values
  kExifSuffix = 2,   // datum: text after the values
  kExifTable = 3,    // datum: a CodeTextRow table for the first value
  kExifRoutine = 4,  // datum: a routine that writes the text
  kExifHidden = 5,
};

// Value types beyond the TIFF ones that the table uses.
enum ExifValueType : int16_t {
  kExifUnsignedRational1 = 105,  // "%3.1f"
  kExifUnsignedRational2 = 106,  // "%3.2f"
  kExifSignedRational2 = 107,    // "%3.2f"
  kExifExposureTime = 108,       // "1:%u"
  kExifDateText = 109,
  kExifVersion = 110,
};

struct ExifTagRow {
  uint32_t key;   // two-character family and 16-bit tag, or a movie user-data type
  int16_t type;   // TIFF value type or one of ExifValueType
  int16_t count;  // values to show; 0: as many as present
  const char* name;
  int16_t formatKind;
  const void* datum;
};

class ExifTagTable {
 public:
  static constexpr int32_t kRowCount = 98;
  static const ExifTagRow* Rows();

  // Rows whose key has an entry in the container; with `familyFilter` only EXIF and TIFF rows.
  static int32_t CountPresent(bool familyFilter, media::QTAtomContainer container);
  // The name of the n-th present row (from 1, counted as above); empty for a hidden row or
  // when there is none.
  static std::string GetPresentName(media::QTAtomContainer container, int32_t n, bool familyFilter);
  // The value text of the n-th present row: prefix, values, suffix. Empty when there is no such
  // row, when it is hidden, or when its data do not hold a value of the row's type.
  static std::string FormatPresentValues(media::QTAtomContainer container, int32_t n,
                                         bool familyFilter);
};

// One image's metadata container and the count of its present entries.
class ExifBlob {
 public:
  ExifBlob() = default;
  virtual ~ExifBlob();
  ExifBlob(const ExifBlob&) = delete;
  ExifBlob& operator=(const ExifBlob&) = delete;

  // Drops the old container and asks the importer for the image's metadata into a new one.
  // noErr with entries, else the importer's answer (the container then stays, empty).
  [[nodiscard]] static media::OSErr LoadMetadata(CImporter* importer, ExifBlob* blob);
  // Takes a container of entries made elsewhere (tests, other readers).
  void Adopt(media::QTAtomContainer container);

  media::QTAtomContainer GetContainer() const { return container_; }
  bool GetFamilyFilter() const { return familyFilter_; }
  void SetFamilyFilter(bool on);
  // The number of present entries under the current filter, counted once.
  int32_t PresentCount();

 private:
  media::QTAtomContainer container_ = nullptr;
  bool familyFilter_ = false;
  int32_t presentCount_ = -1;
};

// The value text of the blob's n-th present entry (counted with the blob's filter), at most 63
// bytes, cut at a character boundary.
std::string FormatExifValue(ExifBlob* blob, int32_t n);
