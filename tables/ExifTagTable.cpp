/*
 * Turns an image's metadata into named, readable lines. ExifBlob::LoadMetadata has an importer
 * fill an atom container, which the blob then owns; ExifTagTable walks a fixed table of rows and
 * looks each key up in that container. Callers address a line by its number among the rows that
 * are present, counted from 1 in table order, so count, name and value agree only when they use
 * the same container and the same family filter. FormatExifValue is the entry that takes both from
 * the blob and limits the text's length.
 */
#include "tables/ExifTagTable.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/zut_FormatHelpers.h"
#include "dicom_model/dk_ValueTexts.h"
#include "imaging/CImporter.h"
#include "media/GraphicsImporter.h"
#include "media/ImageMetadata.h"
#include "media/Memory.h"

namespace {

// The family lands in the upper 16 bits of the key, where PassesFilter reads it back.
constexpr uint32_t Key(uint16_t family, uint16_t tag) { return media::MetadataKey(family, tag); }
constexpr uint16_t kEx = media::kMetadataFamilyExif;
constexpr uint16_t kTi = media::kMetadataFamilyTiff;
constexpr uint16_t kGp = media::kMetadataFamilyGps;
constexpr uint16_t kNi = media::kMetadataFamilyNikon;
// Movie user-data types: the copyright sign and three letters.
constexpr uint32_t Movie(const char (&s)[4]) {
  // "mak" gives 0xA96D616B. The casts to uint8_t keep a negative char from spreading its sign over
  // the upper bytes, and the array reference makes the compiler refuse a text that is not three
  // letters long.
  return 0xA9000000u | (uint32_t(uint8_t(s[0])) << 16) | (uint32_t(uint8_t(s[1])) << 8) |
         uint32_t(uint8_t(s[2]));
}

using Routine = media::OSErr (*)(const void*, bool, media::Handle, char*);
// A row's datum is a pointer to const void, which cannot portably hold a function pointer. The
// function is therefore wrapped in an object, and the row keeps the object's address.
struct RoutineDatum {
  Routine routine;
};
constexpr RoutineDatum kCommentRoutine{CopyExifUserComment};
constexpr RoutineDatum kDateRoutine{CopyExifValueBytes};

// The lookup receives no length, so the null text in the last row marks the end of the table. Its
// code cannot do that, because 0 is a real code here. The other code tables end the same way.
constexpr CodeTextRow kExposureProgram[] = {
    {0, "not defined"},
    {1, "Manual"},
    {2, "Normal program"},
    {3, "Aperture priority"},
    {4, "Shutter priority"},
    {5, "Creative program  (biased toward depth of field)"},
    {6, "Action program (biased toward fast shutter speed)"},
    {7, "Portrait mode (for closeup photos with the background out of focus)"},
    {8, "Landscape mode (for landscape photos with the background in focus)"},
    {0, nullptr}};
constexpr CodeTextRow kSensingMethod[] = {{1, "not defined"},
                                          {2, "One-chip color area sensor"},
                                          {3, "Two-chip color area sensor"},
                                          {4, "Three-chip color area sensor"},
                                          {5, "Color sequential area sensor"},
                                          {7, "Trilinear sensor"},
                                          {8, "Color sequential linear sensor"},
                                          {0, nullptr}};
constexpr CodeTextRow kLightSource[] = {{0, "Unknown"},
                                        {1, "Daylight"},
                                        {2, "Fluorescent"},
                                        {3, "Tungsten"},
                                        {17, "Standard light A"},
                                        {18, "Standard light B"},
                                        {19, "Standard light C"},
                                        {20, "D55"},
                                        {21, "D65"},
                                        {22, "D75"},
                                        {255, "Other"},
                                        {0, nullptr}};
constexpr CodeTextRow kFlash[] = {{0, "No flash"},
                                  {1, "Flash fired"},
                                  {5, "Strobe return light not detected"},
                                  {7, "Strobe return light detected"},
                                  {0, nullptr}};
constexpr CodeTextRow kMeteringMode[] = {
    {0, "Unknown"}, {1, "Average"},    {2, "Center-Weighted Average"},
    {3, "Spot"},    {4, "Multi Spot"}, {5, "Pattern"},
    {6, "Partial"}, {255, "Other"},    {0, nullptr}};
// The cast stores 0xFFFF as the 16-bit value -1. FormatPresentValues looks codes up as uint16_t,
// where the same bits read 65535, so the two match only when compared at 16 bits.
constexpr CodeTextRow kColorSpace[] = {
    {1, "sRGB"}, {static_cast<int16_t>(0xFFFF), "Uncalibrated"}, {0, nullptr}};

constexpr int16_t kB = media::kTiffByte, kA = media::kTiffAscii, kS = media::kTiffShort,
                  kL = media::kTiffLong, kR = media::kTiffRational, kU = media::kTiffUndefined,
                  kSR = media::kTiffSRational;

// The columns are key, type, count, name, format kind and datum. The order sets the numbering of
// the present rows. A count of 0 means as many values as the data holds, but only FormatValues
// reads it; text, table and routine rows ignore it. The datum must fit the format kind: a text for
// prefix and suffix, a CodeTextRow table, or a RoutineDatum. The compiler cannot check this, since
// the datum is untyped. A new row needs a higher kRowCount: too many rows do not compile, too few
// leave zeroed rows at the end.
const ExifTagRow kRows[ExifTagTable::kRowCount] = {
    {Key(kEx, 0x9000), kExifVersion, 1, "EXIF Version", kExifPlain, nullptr},
    {Key(kEx, 0xA000), kExifVersion, 1, "FlashPix Version", kExifPlain, nullptr},
    {Key(kTi, 0x0100), kL, 1, "Image Width", kExifSuffix, " px"},
    {Key(kTi, 0x0101), kL, 1, "Image Height", kExifSuffix, " px"},
    {Key(kTi, 0x0102), kS, 3, "Bits per Sample", kExifPlain, nullptr},
    {Key(kTi, 0x011A), kR, 1, "X Resolution", kExifPlain, nullptr},
    {Key(kTi, 0x011B), kR, 1, "Y Resolution", kExifPlain, nullptr},
    {Key(kTi, 0x0128), kS, 1, "Resolution Unit", kExifPlain, nullptr},
    {Key(kTi, 0x0132), kA, 20, "Date and Time", kExifPlain, nullptr},
    {Key(kTi, 0x010E), kA, 0, "Image Description", kExifPlain, nullptr},
    {Key(kTi, 0x010F), kA, 0, "Make", kExifPlain, nullptr},
    {Key(kTi, 0x0110), kA, 0, "Model", kExifPlain, nullptr},
    {Key(kTi, 0x0131), kA, 0, "Software", kExifPlain, nullptr},
    {Key(kTi, 0x013B), kA, 0, "Artist", kExifPlain, nullptr},
    {Key(kTi, 0x8298), kA, 0, "Copyright", kExifPlain, nullptr},
    {Movie("mak"), kA, 0, "Maker", kExifPlain, nullptr},
    {Movie("mod"), kA, 0, "Model", kExifPlain, nullptr},
    {Movie("swr"), kA, 0, "Software", kExifPlain, nullptr},
    {Movie("ART"), kA, 0, "Artist", kExifPlain, nullptr},
    {Movie("aut"), kA, 0, "Author", kExifPlain, nullptr},
    {Movie("cmt"), kA, 0, "Comment", kExifPlain, nullptr},
    {Movie("cpy"), kA, 0, "Copyright", kExifPlain, nullptr},
    {Movie("des"), kA, 0, "Description", kExifPlain, nullptr},
    {Movie("dis"), kA, 0, "Disclaimer", kExifPlain, nullptr},
    {Movie("enc"), kA, 0, "Encoded by", kExifPlain, nullptr},
    {Movie("nam"), kA, 0, "Full name", kExifPlain, nullptr},
    {Movie("inf"), kA, 0, "Information", kExifPlain, nullptr},
    {Movie("key"), kA, 0, "Keywords", kExifPlain, nullptr},
    {Movie("ope"), kA, 0, "Original Artist", kExifPlain, nullptr},
    {Movie("fmt"), kA, 0, "Original Format", kExifPlain, nullptr},
    {Movie("src"), kA, 0, "Original Source", kExifPlain, nullptr},
    {Movie("prd"), kA, 0, "Producer", kExifPlain, nullptr},
    {Movie("PRD"), kA, 0, "Product", kExifPlain, nullptr},
    {Movie("wrn"), kA, 0, "Warning", kExifPlain, nullptr},
    {Movie("wrt"), kA, 0, "Writer", kExifPlain, nullptr},
    {Movie("url"), kA, 0, "URL Link", kExifPlain, nullptr},
    {Key(kEx, 0x9003), kExifDateText, 20, "Date and Time of Original", kExifRoutine, &kDateRoutine},
    {Key(kEx, 0x9004), kExifDateText, 20, "Date and Time Digitized", kExifRoutine, &kDateRoutine},
    {Key(kEx, 0x829A), kExifExposureTime, 1, "Shutter Speed", kExifSuffix, " sec"},
    {Key(kEx, 0x9202), kExifUnsignedRational1, 1, "Aperture", kExifPrefix, "f "},
    {Key(kEx, 0x829D), kExifUnsignedRational1, 1, "F-Number", kExifPrefix, "F "},
    {Key(kEx, 0x9205), kExifUnsignedRational1, 1, "Max Aperture", kExifPrefix, "f "},
    {Key(kEx, 0x9204), kExifSignedRational2, 1, "Exposure Bias", kExifSuffix, " (APEX)"},
    {Key(kEx, 0x8822), kS, 1, "Exposure", kExifTable, kExposureProgram},
    {Key(kEx, 0xA215), kR, 1, "Exposure Index", kExifPlain, nullptr},
    {Key(kEx, 0x920A), kExifUnsignedRational2, 1, "Focal Length", kExifSuffix, " mm"},
    {Key(kEx, 0x9206), kExifUnsignedRational2, 1, "Subject Distance", kExifSuffix, " m"},
    {Key(kEx, 0xA217), kS, 1, "Sensing Method", kExifTable, kSensingMethod},
    {Key(kEx, 0x9208), kS, 1, "Light Source", kExifTable, kLightSource},
    {Key(kEx, 0x9209), kS, 1, "Flash", kExifTable, kFlash},
    {Key(kEx, 0x9207), kS, 1, "Metering Mode", kExifTable, kMeteringMode},
    {Key(kEx, 0x9203), kExifUnsignedRational1, 1, "Brightness", kExifSuffix, " (APEX)"},
    {Key(kEx, 0x8827), kS, 0, "ISO Speed", kExifPlain, nullptr},
    {Key(kEx, 0xA001), kS, 1, "Color Space", kExifTable, kColorSpace},
    {Key(kEx, 0x9102), kR, 1, "Compressed Bits per Pixel", kExifPlain, nullptr},
    {Key(kEx, 0x9286), kU, 0, "Comment", kExifRoutine, &kCommentRoutine},
    {Key(kEx, 0x9201), kSR, 1, "Shutter Speed Value", kExifSuffix, " (APEX)"},
    {Key(kEx, 0xA20B), kR, 1, "Flash Energy", kExifSuffix, " BCPS"},
    {Key(kEx, 0xA214), kS, 2, "Subject Location", kExifSuffix, " px"},
    {Key(kGp, 0x0001), kA, 2, "GPS Latitude Reference", kExifPlain, nullptr},
    {Key(kGp, 0x0002), kR, 3, "GPS Latitude", kExifPlain, nullptr},
    {Key(kGp, 0x0003), kA, 2, "GPS Longitude Reference", kExifPlain, nullptr},
    {Key(kGp, 0x0004), kR, 3, "GPS Longitude", kExifPlain, nullptr},
    {Key(kGp, 0x0005), kB, 1, "GPS Altitude Reference", kExifPlain, nullptr},
    {Key(kGp, 0x0006), kR, 1, "GPS Altitude", kExifPlain, nullptr},
    {Key(kGp, 0x0007), kR, 3, "GPS Time Stamp", kExifPlain, nullptr},
    {Key(kGp, 0x0008), kA, 0, "GPS Satellites", kExifPlain, nullptr},
    {Key(kGp, 0x0009), kA, 2, "GPS Status", kExifPlain, nullptr},
    {Key(kGp, 0x000A), kA, 2, "GPS Measure Mode", kExifPlain, nullptr},
    {Key(kGp, 0x000C), kA, 2, "GPS Speed Reference", kExifPlain, nullptr},
    {Key(kGp, 0x000E), kA, 2, "GPS Track Reference", kExifPlain, nullptr},
    {Key(kGp, 0x0010), kA, 2, "GPS Image Direction Reference", kExifPlain, nullptr},
    {Key(kGp, 0x0013), kA, 2, "GPS Dest Latitude Reference", kExifPlain, nullptr},
    {Key(kGp, 0x0015), kA, 2, "GPS Dest Longitude Reference", kExifPlain, nullptr},
    {Key(kGp, 0x0017), kA, 2, "GPS Dest Bearing Reference", kExifPlain, nullptr},
    {Key(kGp, 0x0019), kA, 2, "GPS Dest Distance Reference", kExifPlain, nullptr},
    {Key(kGp, 0x000B), kR, 1, "GPS DOP", kExifPlain, nullptr},
    {Key(kGp, 0x000D), kR, 1, "GPS Speed", kExifPlain, nullptr},
    {Key(kGp, 0x000F), kR, 1, "GPS Track", kExifPlain, nullptr},
    {Key(kGp, 0x0011), kR, 1, "GPS Image Direction", kExifPlain, nullptr},
    {Key(kGp, 0x0018), kR, 1, "GPS Dest Bearing", kExifPlain, nullptr},
    {Key(kGp, 0x001A), kR, 1, "GPS Dest Distance", kExifPlain, nullptr},
    {Key(kGp, 0x0012), kA, 0, "GPS Map Datum", kExifPlain, nullptr},
    {Key(kGp, 0x0014), kR, 3, "GPS Dest Latitude", kExifPlain, nullptr},
    {Key(kGp, 0x0016), kR, 3, "GPS Dest Longitude", kExifPlain, nullptr},
    {Key(kNi, 0x0002), kS, 2, "Nikon ISO Setting", kExifPrefix, "ISO "},
    {Key(kNi, 0x0003), kA, 0, "Nikon Color Mode", kExifPlain, nullptr},
    {Key(kNi, 0x0004), kA, 0, "Nikon Quality", kExifPlain, nullptr},
    {Key(kNi, 0x0005), kA, 0, "Nikon White Balance", kExifPlain, nullptr},
    {Key(kNi, 0x0006), kA, 0, "Nikon Image Sharpening", kExifPlain, nullptr},
    {Key(kNi, 0x0007), kA, 0, "Nikon Focus Mode", kExifPlain, nullptr},
    {Key(kNi, 0x0008), kA, 0, "Nikon Flash Setting", kExifPlain, nullptr},
    {Key(kNi, 0x000F), kA, 0, "Nikon ISO Selection", kExifPlain, nullptr},
    {Key(kNi, 0x0080), kA, 0, "Nikon Image Adjustment", kExifPlain, nullptr},
    {Key(kNi, 0x0082), kA, 0, "Nikon Auxiliary Lens", kExifPlain, nullptr},
    {Key(kNi, 0x0085), kR, 1, "Nikon Manual Focus", kExifSuffix, " m"},
    {Key(kNi, 0x0086), kR, 1, "Nikon Digital Zoom", kExifSuffix, "x"},
    {Key(kNi, 0x0088), kU, 4, "Nikon AF Focus Position", kExifPlain, nullptr},
};

// With the filter on, only rows built with kEx or kTi remain. Skipped rows take no number, so the
// same n can mean another row once the filter changes.
bool PassesFilter(const ExifTagRow& row, bool familyFilter) {
  if (!familyFilter) return true;
  const uint16_t family = static_cast<uint16_t>(row.key >> 16);
  return family == kEx || family == kTi;
}

media::QTAtom FindEntry(media::QTAtomContainer c, uint32_t key, media::QTAtomID* type) {
  // The key serves as the atom's type, and the atom's ID carries the TIFF type in which the value
  // was stored. Index 1 takes the first entry, so a repeated key shows once. CountPresent passes
  // null for the ID because it needs only the presence.
  return media::QTFindChildByIndex(c, media::kParentAtomIsContainer, key, 1, type);
}

// The n-th present row (from 1), or null.
const ExifTagRow* FindPresentRow(media::QTAtomContainer c, int32_t n, bool familyFilter,
                                 media::QTAtom* atom, media::QTAtomID* type) {
  // Numbers start at 1; a missing container or a smaller number finds nothing, and atom and type
  // are then left as they were.
  if (c == nullptr || n < 1) return nullptr;
  int32_t seen = 0;
  for (const ExifTagRow& row : kRows) {
    if (!PassesFilter(row, familyFilter)) continue;
    media::QTAtomID id = 0;
    const media::QTAtom a = FindEntry(c, row.key, &id);
    if (a == 0) continue;
    // If the table's rows 2 and 4 are the first ones present, n = 2 passes over rows 1 and 3 and
    // returns row 4.
    if (++seen == n) {
      *atom = a;
      *type = id;
      return &row;
    }
  }
  // Reached when n is greater than the number of present rows.
  return nullptr;
}

// Reads the most significant byte first, so 01 2C gives 300. The caller must make sure that n
// bytes are there; n may be at most 8 to fit the result, and 0 gives 0.
uint64_t ReadBig(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Bytes of one stored value of a TIFF integer type, 0 for any other type.
size_t IntegerSize(int32_t stored) {
  switch (stored) {
    case media::kTiffByte:
    case media::kTiffSByte:
    case media::kTiffUndefined:
      return 1;
    case media::kTiffShort:
    case media::kTiffSShort:
      return 2;
    case media::kTiffLong:
    case media::kTiffSLong:
      return 4;
    // Text and rational types end here. Callers must test for 0 before they use the size as a step
    // or a minimum length.
    default:
      return 0;
  }
}

bool IsSignedInteger(int32_t stored) {
  return stored == media::kTiffSByte || stored == media::kTiffSShort || stored == media::kTiffSLong;
}

// Widens a stored integer to 64 bits. An unknown type has size 0 and yields 0 through the unsigned
// path, so the shift below never sees n = 0, which would make it a shift by 64.
int64_t ReadInteger(const uint8_t* p, int32_t stored) {
  const size_t n = IntegerSize(stored);
  const uint64_t v = ReadBig(p, n);
  if (!IsSignedInteger(stored)) return static_cast<int64_t>(v);
  const int shift = static_cast<int>(64 - 8 * n);
  // Moves the value's sign bit to the top and shifts back arithmetically, which copies the sign
  // down. A signed short FFFE is shifted by 48 both ways and becomes -2.
  return static_cast<int64_t>(v << shift) >> shift;
}

// Stops at the first zero byte or after n bytes, so a stored text without a terminator is not read
// past its end.
std::string TextOf(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

std::string Printf(const char* format, double v) {
  // Big enough for the longest quotient of two 32-bit numbers, -2147483648.00 with 14 characters.
  // The decimal sign follows the C locale in force.
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// The values of a row read one after the other: integers of the stored width (a file may keep
// a width as SHORT where the table says LONG), rationals only from rational data.
bool FormatValues(const ExifTagRow& row, int32_t stored, const uint8_t* p, size_t size,
                  std::string* out) {
  // The row's type decides how a value looks, while the stored type decides how its bytes are
  // read. The two are kept apart throughout this function.
  const bool rationalRow = row.type == media::kTiffRational || row.type == media::kTiffSRational ||
                           row.type == kExifUnsignedRational1 ||
                           row.type == kExifUnsignedRational2 || row.type == kExifSignedRational2 ||
                           row.type == kExifExposureTime;
  size_t unit = 0;
  if (rationalRow) {
    // Integer data has no numerator and denominator pairs, so a rational row refuses it instead of
    // pairing unrelated bytes.
    if (stored != media::kTiffRational && stored != media::kTiffSRational) return false;
    // Two 4-byte numbers, the numerator first.
    unit = 8;
  } else if (row.type == kExifVersion) {
    // A version is four bytes of digits, whatever type the file declares for it.
    unit = 4;
  } else if (row.type == media::kTiffByte || row.type == media::kTiffShort ||
             row.type == media::kTiffLong || row.type == media::kTiffSLong ||
             row.type == media::kTiffUndefined) {
    // The step comes from the data, not from the row. An Image Width stored as SHORT moves by 2
    // bytes although its row says LONG; stepping by 4 would join two values or find none.
    unit = IntegerSize(stored);
    if (unit == 0) return false;
  } else {
    // Text and date types have no fixed-size unit; FormatPresentValues handles them before it
    // comes here.
    return false;
  }
  // True for a count of 0 as well, since such a row may hold several values.
  const bool list = row.count != 1;
  std::string text;
  int32_t written = 0;
  // An incomplete value at the end is left out: 20 bytes of rationals give two values and 4 unused
  // bytes. The loop ends only because each branch above leaves unit greater than 0.
  for (size_t at = 0; at + unit <= size; at += unit) {
    // Values beyond the row's count are dropped; a count of 0 sets no limit.
    if (row.count != 0 && written >= row.count) break;
    if (written > 0) text += ", ";
    const uint8_t* v = p + at;
    if (row.type == kExifVersion) {
      text += FormatVersionDigits(std::string_view(reinterpret_cast<const char*>(v), 4));
    } else if (!rationalRow) {
      text += std::to_string(ReadInteger(v, stored));
    } else {
      const uint32_t un = static_cast<uint32_t>(ReadBig(v, 4));
      const uint32_t ud = static_cast<uint32_t>(ReadBig(v + 4, 4));
      // The sign follows the stored type, so an Exposure Bias kept as an unsigned rational is read
      // as unsigned although its row asks for a signed one.
      const bool isSigned = stored == media::kTiffSRational;
      const double num = isSigned ? static_cast<int32_t>(un) : static_cast<double>(un);
      const double den = isSigned ? static_cast<int32_t>(ud) : static_cast<double>(ud);
      if (row.type == kExifExposureTime && un != 0) {
        text += "1/" + std::to_string(ud / un);
      } else if ((row.type == kExifUnsignedRational1 || row.type == kExifUnsignedRational2 ||
                  row.type == kExifSignedRational2) &&
                 ud != 0) {
        // 28/10 in an Aperture row gives 2.8, and 5000/100 in a Focal Length row gives 50.00. The
        // width of 3 never adds blanks, since even 0.0 fills it.
        text += Printf(row.type == kExifUnsignedRational1 ? "%3.1f" : "%3.2f", num / den);
      } else if (isSigned) {
        // A zero denominator (or an exposure time of zero) has no quotient: the pair as stored.
        text += std::to_string(static_cast<int32_t>(un)) + ":" +
                std::to_string(static_cast<int32_t>(ud));
      } else {
        // Plain rational rows also come here and keep the pair: a resolution of 72/1 reads 72:1,
        // and a latitude of three values reads (48:1, 51:1, 30:1).
        text += std::to_string(un) + ":" + std::to_string(ud);
      }
    }
    ++written;
  }
  // Empty data, or data shorter than one unit, counts as a failure and leaves the output
  // untouched.
  if (written == 0) return false;
  // A single value stands alone, even in a row that may hold several.
  *out = list && written > 1 ? "(" + text + ")" : text;
  return true;
}

// The rows that hold a date and time: read as every date of the program.
bool IsDateRow(const ExifTagRow& row) {
  // The TIFF date is an ordinary text row, so its type does not give it away and it is recognised
  // by its key.
  return row.type == kExifDateText || row.key == Key(kTi, 0x0132);
}

}  // namespace

const ExifTagRow* ExifTagTable::Rows() { return kRows; }

// Applies the same two tests as FindPresentRow, so each number from 1 to the result finds a row. A
// change to one of them must be made in both.
int32_t ExifTagTable::CountPresent(bool familyFilter, media::QTAtomContainer container) {
  if (container == nullptr) return 0;
  int32_t n = 0;
  for (const ExifTagRow& row : kRows) {
    if (PassesFilter(row, familyFilter) && FindEntry(container, row.key, nullptr) != 0) ++n;
  }
  return n;
}

std::string ExifTagTable::GetPresentName(media::QTAtomContainer container, int32_t n,
                                         bool familyFilter) {
  media::QTAtom atom = 0;
  media::QTAtomID type = 0;
  const ExifTagRow* row = FindPresentRow(container, n, familyFilter, &atom, &type);
  // A hidden row would give no name or value but still take a number, because CountPresent does
  // not look at the format kind.
  if (row == nullptr || row->formatKind == kExifHidden) return {};
  return row->name;
}

// Finds the row, reads its bytes, and picks one of four ways to text: a routine, plain text, a
// code table, or FormatValues. The prefix or suffix and the date format are applied afterwards. A
// missing row or a failed step gives an empty string, without any prefix or suffix.
std::string ExifTagTable::FormatPresentValues(media::QTAtomContainer container, int32_t n,
                                              bool familyFilter) {
  media::QTAtom atom = 0;
  media::QTAtomID stored = 0;
  const ExifTagRow* row = FindPresentRow(container, n, familyFilter, &atom, &stored);
  if (row == nullptr || row->formatKind == kExifHidden) return {};
  int64_t size = 0;
  media::Ptr data = nullptr;
  if (media::QTGetAtomDataPtr(container, atom, &size, &data) != media::noErr || size < 0) return {};
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  const size_t n8 = static_cast<size_t>(size);

  std::string values;
  if (row->formatKind == kExifRoutine) {
    // The routine copies the whole value: the buffer is sized by the value, not by the row.
    media::Handle h = media::NewHandle(static_cast<media::Size>(n8));
    // The routine takes a Handle, so it gets a copy of the value's bytes. An empty value skips the
    // copy, as its data pointer need not be valid.
    if (h == nullptr) return {};
    if (n8 > 0) std::memcpy(*h, p, n8);
    // The extra zero byte keeps the text terminated even when the routine fills all n8 bytes.
    std::vector<char> buffer(n8 + 1, '\0');
    const auto* routine = static_cast<const RoutineDatum*>(row->datum);
    const media::OSErr err = routine->routine(nullptr, true, h, buffer.data());
    // Disposed before the error is looked at, so that both outcomes free the copy.
    media::DisposeHandle(h);
    if (err != media::noErr) return {};
    values = TextOf(reinterpret_cast<const uint8_t*>(buffer.data()), n8);
  } else if (row->type == media::kTiffAscii) {
    // The stored type is not checked here: the bytes are taken as text up to the first zero.
    values = TextOf(p, n8);
  } else if (row->formatKind == kExifTable) {
    const size_t unit = IntegerSize(stored);
    // Data that is not an integer, or is shorter than one, has no code to look up. Only the first
    // value is used, even if more are stored.
    if (unit == 0 || n8 < unit) return {};
    const auto code = static_cast<uint16_t>(ReadInteger(p, stored));
    values = LookupCodeText(code, static_cast<const CodeTextRow*>(row->datum));
  } else if (!FormatValues(*row, stored, p, n8, &values)) {
    return {};
  }
  // The prefix or suffix goes around the whole text, not around each value: a Nikon ISO Setting of
  // 0 and 400 reads "ISO (0, 400)", and a Subject Location reads "(100, 200) px".
  if (row->formatKind == kExifPrefix) values = static_cast<const char*>(row->datum) + values;
  if (row->formatKind == kExifSuffix) values += static_cast<const char*>(row->datum);
  // Done last, so that it covers both the dates from a routine and the TIFF date read as plain
  // text.
  if (IsDateRow(*row)) values = FormatExifDateTime(values);
  return values;
}

// ---------------------------------------------------------------------------------------------
// ExifBlob

ExifBlob::~ExifBlob() {
  if (container_ != nullptr)
    (void)media::QTDisposeAtomContainer(container_);  // freed even on error
}

// Takes ownership of the container and frees the one held before. The container already held must
// not be passed again, since it would be freed and then kept. The count goes back to unknown
// because it belonged to the old container.
void ExifBlob::Adopt(media::QTAtomContainer container) {
  if (container_ != nullptr)
    (void)media::QTDisposeAtomContainer(container_);  // freed even on error
  container_ = container;
  presentCount_ = -1;
}

media::OSErr ExifBlob::LoadMetadata(CImporter* importer, ExifBlob* blob) {
  // This return and the next one come before Adopt, so the blob keeps its earlier metadata when
  // they are taken.
  if (importer == nullptr || blob == nullptr || importer->instance() == nullptr)
    return media::paramErr;
  media::QTAtomContainer c = nullptr;
  media::OSErr err = media::QTNewAtomContainer(&c);
  if (err != media::noErr) return err;
  // Handed over before the import, so that the blob frees the container whichever way the import
  // ends.
  blob->Adopt(c);
  err = media::GraphicsImportGetImageMetadata(importer->instance(), c);
  if (err != media::noErr) {
    // Whatever was added before the failure goes: a damaged block shows nothing.
    (void)media::QTRemoveChildren(c, media::kParentAtomIsContainer);  // best effort: see above
    blob->presentCount_ = -1;
  }
  return err;
}

// The numbering changes with the filter, so numbers obtained earlier must not be used after this
// call.
void ExifBlob::SetFamilyFilter(bool on) {
  familyFilter_ = on;
  presentCount_ = -1;
}

int32_t ExifBlob::PresentCount() {
  // A negative count means not yet counted; the table is walked once and the result kept. Entries
  // added to the container from outside are not noticed until the count is reset.
  if (presentCount_ < 0) presentCount_ = ExifTagTable::CountPresent(familyFilter_, container_);
  return presentCount_;
}

namespace {
// At most `limit` bytes, never ending inside a UTF-8 character.
std::string CutAtCharacter(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  // The byte at end is the first one dropped. While it is a continuation byte (binary 10xxxxxx),
  // the cut would split a character, so it moves back. With a limit of 63 and a two-byte character
  // at 62 and 63, the result has 62 bytes. Reading text[limit] is in range because the text is
  // longer than the limit.
  size_t end = limit;
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}
}  // namespace

// Gives the n-th present value of the blob in at most 63 bytes. The cut comes after the prefix or
// suffix is added, so a long value can lose its suffix.
std::string FormatExifValue(ExifBlob* blob, int32_t n) {
  if (blob == nullptr) return {};
  const int32_t present = blob->PresentCount();
  // An n above the present count but within kRowCount passes this test; FindPresentRow then finds
  // no row and the result is empty as well.
  if (present < 1 || n < 1 || n > ExifTagTable::kRowCount) return {};
  return CutAtCharacter(
      ExifTagTable::FormatPresentValues(blob->GetContainer(), n, blob->GetFamilyFilter()), 63);
}
