#include "media/ImageMetadata.h"

#include <climits>
#include <string>
#include <vector>

// Exiv2 0.27's headers still name std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace media {
namespace {

// Exiv2 reports what it could not read through its log instead of failing: a truncated IFD, an
// offset out of bounds or a loop back to a directory already read is logged as an error and
// skipped. Such an error marks the block as damaged; mere warnings (an unusual type) do not.
thread_local int tComplaints = 0;

void CountComplaint(int level, const char*) {
  if (level >= Exiv2::LogMsg::error) ++tComplaints;
}

uint16_t FamilyOfGroup(const std::string& group) {
  if (group == "Image") return kMetadataFamilyTiff;
  if (group == "Photo") return kMetadataFamilyExif;
  if (group == "GPSInfo") return kMetadataFamilyGps;
  if (group == "Nikon3") return kMetadataFamilyNikon;
  return 0;
}

int32_t TiffTypeOf(Exiv2::TypeId type) {
  switch (type) {
    case Exiv2::unsignedByte:
    case Exiv2::asciiString:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::unsignedRational:
    case Exiv2::signedByte:
    case Exiv2::undefined:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::signedRational:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
      return static_cast<int32_t>(type);
    case Exiv2::comment:  // the user comment, with its 8-byte character-code prefix
      return kTiffUndefined;
    default:
      return 0;
  }
}

// A value longer than this is not camera metadata anyone reads in a table.
constexpr long kMaxValueBytes = 1 << 16;

struct Entry {
  FourCC key;
  int32_t type;
  std::vector<uint8_t> data;
};

}  // namespace

OSErr AddImageMetadata(const void* bytes, size_t size, QTAtomContainer container) {
  if (bytes == nullptr || container == nullptr) return paramErr;
  if (size == 0 || size > static_cast<size_t>(LONG_MAX)) return noImageMetadataErr;

  std::vector<Entry> entries;
  const Exiv2::LogMsg::Handler oldHandler = Exiv2::LogMsg::handler();
  const Exiv2::LogMsg::Level oldLevel = Exiv2::LogMsg::level();
  Exiv2::LogMsg::setHandler(CountComplaint);
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::error);
  tComplaints = 0;
  bool damaged = false;
  try {
    Exiv2::Image::AutoPtr image =
        Exiv2::ImageFactory::open(static_cast<const Exiv2::byte*>(bytes), static_cast<long>(size));
    if (image.get() != nullptr) {
      image->readMetadata();
      for (const Exiv2::Exifdatum& datum : image->exifData()) {
        const uint16_t family = FamilyOfGroup(datum.groupName());
        const int32_t type = TiffTypeOf(datum.typeId());
        const long n = datum.size();
        if (family == 0 || type == 0 || n <= 0 || n > kMaxValueBytes) continue;
        Entry e{MetadataKey(family, datum.tag()), type, std::vector<uint8_t>(n)};
        if (datum.copy(e.data.data(), Exiv2::bigEndian) != n) continue;
        entries.push_back(std::move(e));
      }
    }
  } catch (const std::exception&) {
    damaged = true;
  } catch (...) {
    damaged = true;
  }
  if (tComplaints > 0) damaged = true;
  Exiv2::LogMsg::setLevel(oldLevel);
  Exiv2::LogMsg::setHandler(oldHandler);
  if (damaged || entries.empty()) return noImageMetadataErr;

  bool added = false;
  for (const Entry& e : entries) {
    if (QTFindChildByIndex(container, kParentAtomIsContainer, e.key, 1, nullptr) != 0) continue;
    const OSErr err = QTInsertChild(container, kParentAtomIsContainer, e.key, e.type, 0,
                                    static_cast<int64_t>(e.data.size()), e.data.data(), nullptr);
    if (err != noErr) return err;
    added = true;
  }
  return added ? noErr : noImageMetadataErr;
}

}  // namespace media

// The entry the program finds the reader by in the module "image_metadata" (see
// ImageMetadataLoader.cpp).
extern "C" [[gnu::visibility("default")]] media::OSErr ostrel_add_image_metadata(
    const void* bytes, size_t size, media::QTAtomContainer container) {
  return media::AddImageMetadata(bytes, size, container);
}
