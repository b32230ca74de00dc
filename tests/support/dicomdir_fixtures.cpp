/*
 * Builds a DICOMDIR in memory by appending elements to one byte vector, then writes that vector to
 * disk. Lengths and record offsets that are not known yet go in as zero, and their positions are
 * kept. A first pass over the records writes them in the order given; a second links them by
 * patching those positions, so a record may name a parent that comes later in the list. Parent
 * indices are used unchecked and must be -1 or a valid index.
 */
#include "tests/support/dicomdir_fixtures.h"

#include <dcmtk/dcmdata/dctag.h>

#include <algorithm>
#include <fstream>
#include <map>

namespace testdata {
namespace {

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
// Overwrites in place without growing the buffer, so all four bytes must already have been
// written.
void Patch32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// One explicit-VR element; answers where its value starts.
size_t Element(std::vector<uint8_t>& out, uint16_t group, uint16_t element, const char* vr,
               std::string value) {
  const std::string v = vr;
  // DICOM values have even length: the 19 characters of "1.2.840.10008.1.2.1" become 20 with a
  // trailing NUL, while text is padded with a space.
  if (value.size() % 2 != 0) value.push_back(v == "UI" || v == "OB" ? '\0' : ' ');
  Put16(out, group);
  Put16(out, element);
  out.push_back(uint8_t(vr[0]));
  out.push_back(uint8_t(vr[1]));
  // These VRs carry two reserved bytes and a 32-bit length. The others have a 16-bit length, which
  // limits their values to 65534 bytes after padding.
  if (v == "OB" || v == "OW" || v == "SQ" || v == "UN" || v == "UT" || v == "UC" || v == "UR") {
    Put16(out, 0);
    Put32(out, uint32_t(value.size()));
  } else {
    Put16(out, uint16_t(value.size()));
  }
  const size_t at = out.size();
  out.insert(out.end(), value.begin(), value.end());
  return at;
}

std::string Bytes16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
std::string Bytes32(uint32_t v) {
  return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

std::string VrOf(Tag tag) {
  DcmTag t(tag.group, tag.element);
  std::string vr = t.getVRName();
  // DCMTK's dictionary has internal names such as "ox" for ambiguous VRs, which must not reach a
  // file; those elements are written as LO.
  if (vr.size() != 2 || vr == "ox" || vr == "xs" || vr == "lt" || vr == "na") vr = "LO";
  return vr;
}

}  // namespace

std::vector<uint8_t> DicomdirBytes(const std::vector<DirectoryRecord>& records) {
  std::vector<uint8_t> meta;
  // The explicit length keeps the leading NUL, which would otherwise end the string at once.
  Element(meta, 0x0002, 0x0001, "OB", std::string("\0\1", 2));
  Element(meta, 0x0002, 0x0002, "UI", "1.2.840.10008.1.3.10");
  Element(meta, 0x0002, 0x0003, "UI", "1.2.826.0.1.3680043.9.7433.99.1");
  Element(meta, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
  std::vector<uint8_t> out(128, 0);
  out.insert(out.end(), {'D', 'I', 'C', 'M'});
  // The group length counts only the bytes after this element, hence the separate buffer for the
  // rest of the group.
  Element(out, 0x0002, 0x0000, "UL", Bytes32(uint32_t(meta.size())));
  out.insert(out.end(), meta.begin(), meta.end());

  Element(out, 0x0004, 0x1130, "CS", "");
  const size_t firstRoot = Element(out, 0x0004, 0x1200, "UL", Bytes32(0));
  const size_t lastRoot = Element(out, 0x0004, 0x1202, "UL", Bytes32(0));
  Element(out, 0x0004, 0x1212, "US", Bytes16(0));
  Put16(out, 0x0004);
  Put16(out, 0x1220);
  out.insert(out.end(), {'S', 'Q', 0, 0});
  const size_t sequenceLength = out.size();
  Put32(out, 0);
  const size_t sequenceStart = out.size();

  std::vector<size_t> itemAt(records.size()), nextAt(records.size()), lowerAt(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const DirectoryRecord& r = records[i];
    // Offsets count from the start of the file, preamble included, and point at the item's tag.
    itemAt[i] = out.size();
    Put16(out, 0xFFFE);
    Put16(out, 0xE000);
    const size_t itemLength = out.size();
    Put32(out, 0);
    nextAt[i] = Element(out, 0x0004, 0x1400, "UL", Bytes32(0));
    Element(out, 0x0004, 0x1410, "US", Bytes16(0xFFFF));
    lowerAt[i] = Element(out, 0x0004, 0x1420, "UL", Bytes32(0));
    Element(out, 0x0004, 0x1430, "CS", r.type);
    if (!r.fileId.empty()) {
      std::string id;
      for (const std::string& c : r.fileId) id += (id.empty() ? "" : "\\") + c;
      Element(out, 0x0004, 0x1500, "CS", id);
    }
    std::vector<std::pair<Tag, std::string>> values = r.values;
    // Data set elements must ascend by tag. The sort covers only these values, so their tags
    // should lie above (0004,1500).
    std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) {
      return std::make_pair(a.first.group, a.first.element) <
             std::make_pair(b.first.group, b.first.element);
    });
    for (const auto& [tag, value] : values)
      Element(out, tag.group, tag.element, VrOf(tag).c_str(), value);
    // The length excludes its own four-byte field.
    Patch32(out, itemLength, uint32_t(out.size() - itemLength - 4));
  }
  Patch32(out, sequenceLength, uint32_t(out.size() - sequenceStart));

  // Each record names the next one below the same parent, and the first one below itself.
  std::map<int, size_t> lastOf;
  // With parents -1, 0, 0, -1, record 0 gets record 1 as its lower level and record 3 as its next,
  // record 1 gets record 2 as its next, and the root offsets name records 0 and 3. The last of
  // each chain keeps zero.
  for (size_t i = 0; i < records.size(); ++i) {
    const int parent = records[i].parent;
    auto it = lastOf.find(parent);
    if (it != lastOf.end()) {
      Patch32(out, nextAt[it->second], uint32_t(itemAt[i]));
    } else if (parent < 0) {
      Patch32(out, firstRoot, uint32_t(itemAt[i]));
    } else {
      Patch32(out, lowerAt[size_t(parent)], uint32_t(itemAt[i]));
    }
    lastOf[parent] = i;
    if (parent < 0) Patch32(out, lastRoot, uint32_t(itemAt[i]));
  }
  return out;
}

std::string WriteDicomdir(const std::string& path, const std::vector<DirectoryRecord>& records) {
  const std::vector<uint8_t> bytes = DicomdirBytes(records);
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // A failed open also leaves the stream not good, so this one check covers it.
  return file.good() ? "" : "cannot write " + path;
}

}  // namespace testdata
