/*
 * Turns the file reference in a directory record into a path on disk, in two steps that share no
 * state. The first reads the element's text through the parser and splits it into components; the
 * second joins them with backslashes and has ResolveReferencedFile look below the folder. Callers
 * pass the first step's list to the second, which refuses an empty one.
 */
#include "components/DicomDirectory.h"

#include "app/dk_DicomDirPaths.h"
#include "dicom_model/dk_DicomTags.h"

namespace dicom {

media::OSErr GetReferencedFileID(media::ComponentInstance parser, DicomElementRef record,
                                 std::vector<std::string>* components) {
  if (components == nullptr) return media::paramErr;
  // Cleared before the look-up, so a record without the element leaves an empty list; a failure at
  // a later value leaves those already read.
  components->clear();
  const DicomTag tag = dicom::tag::ReferencedFileID;
  DicomElementRef id = nullptr;
  media::OSErr err = DicomParserFindElement(parser, record, &tag, &id);
  if (err != media::noErr) return err;
  DicomElementInfo info{};
  if ((err = DicomParserGetElementInfo(parser, id, &info)) != media::noErr) return err;
  for (uint32_t n = 1; n <= info.valueCount; ++n) {
    media::Handle text = nullptr;
    err = DicomParserGetElementText(parser, id, static_cast<int32_t>(n), &text);
    // An empty value still takes its place in the list, as an empty component.
    if (err == kEmptyValue) {
      components->emplace_back();
      continue;
    }
    if (err != media::noErr) return err;
    std::string s(*text, static_cast<size_t>(media::GetHandleSize(text)));
    media::DisposeHandle(text);
    // The dictionary's VM of 1-8 makes the whole text one value: split it here.
    size_t start = 0;
    // "DICOM\IM1 " gives "DICOM" and "IM1"; text without a backslash gives one component, and a
    // trailing backslash adds an empty last one.
    while (true) {
      const size_t bs = s.find('\\', start);
      std::string part = s.substr(start, bs == std::string::npos ? std::string::npos : bs - start);
      while (!part.empty() && (part.back() == ' ' || part.back() == '\0')) part.pop_back();
      components->push_back(std::move(part));
      if (bs == std::string::npos) break;
      start = bs + 1;
    }
  }
  return media::noErr;
}

media::OSErr ResolveReferencedFileID(const std::string& folder,
                                     const std::vector<std::string>& components,
                                     std::string* path) {
  if (path == nullptr) return media::paramErr;
  path->clear();
  if (components.empty()) return media::codecBadDataErr;
  // Each value is one component: a separator inside one would let it reach elsewhere.
  std::string id;
  for (const std::string& c : components) {
    if (c.find_first_of("/\\:") != std::string::npos) return media::codecBadDataErr;
    if (!id.empty()) id += '\\';
    id += c;
  }
  std::string full;
  const media::OSErr err = ResolveReferencedFile(folder, id, full);
  // Mapped so that paramErr from this function means only a null `path`.
  if (err == media::paramErr) return media::codecBadDataErr;
  if (err != media::noErr) return err;
  *path = full;
  return media::noErr;
}

}  // namespace dicom
