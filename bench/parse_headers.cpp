// parse_headers FILES...: parses each file through the DICOM parser component and prints
//   path<TAB>result<TAB>elements<TAB>transfer syntax UID<TAB>frames
// one line per file, then the total time and files per second.

#include <chrono>
#include <cstdio>
#include <string>

#include "app/dk_FileSpec.h"
#include "components/ComponentFrame.h"
#include "components/DicomParser.h"
#include "media/Components.h"
#include "media/Memory.h"

namespace {

// Reads the UID from the parser already open on `ci`. An element that is absent or has no readable
// text gives an empty string, so the caller can still print the file's line.
std::string TransferSyntaxOf(media::ComponentInstance ci) {
  dicom::DicomTag tag{0x0002, 0x0010};
  dicom::DicomElementRef ts = nullptr;
  if (dicom::DicomParserFindElement(ci, nullptr, &tag, &ts) != 0) return "";
  media::Handle text = nullptr;
  if (dicom::DicomParserGetElementText(ci, ts, 1, &text) != 0) return "";
  // The handle's size gives the length, and the copy must be made before the handle is disposed.
  // DICOM pads a UID to even length: the 17 characters of 1.2.840.10008.1.2 take 18 bytes, and the
  // loop below drops such a trailing byte.
  std::string uid(*text, static_cast<size_t>(media::GetHandleSize(text)));
  media::DisposeHandle(text);
  while (!uid.empty() && (uid.back() == ' ' || uid.back() == '\0')) uid.pop_back();
  return uid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILES...\n", argv[0]);
    return 2;
  }
  // Must come before the loop opens parsers by type; done ahead of the clock, it stays out of the
  // total.
  if (dicom::RegisterDicomComponents() != 0) {
    std::fprintf(stderr, "the parser component could not be registered\n");
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    // Keeps the first failing step's code: later steps run only while it is 0, so a failed file
    // prints zero counts and an empty UID.
    int32_t result = 0;
    uint32_t elements = 0, frames = 0;
    std::string ts;
    media::ComponentInstance ci = media::OpenDefaultComponent('PRSR', 'DICM');
    if (ci == nullptr) {
      result = dicom::kNoParserComponent;
    } else {
      dk_FileSpec spec;
      result = spec.SetFromPath(path);
      if (result == 0) result = dicom::DicomParserOpen(ci, &spec, dicom::kFileSpecDataRef);
      media::Handle list = nullptr;
      if (result == 0) result = dicom::DicomParserGetElementList(ci, nullptr, &list);
      if (result == 0) {
        elements = dicom::ElementListCount(list);
        media::DisposeHandle(list);
        ts = TransferSyntaxOf(ci);
        (void)dicom::DicomParserGetFrameCount(ci, 1, &frames);
      }
      (void)media::CloseComponent(ci);
    }
    std::printf("%s\t%d\t%u\t%s\t%u\n", path.c_str(), result, elements, ts.c_str(), frames);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Failed files count in the rate too, and the time includes printing the lines.
  std::printf("total\t%.6f s\t%d files\t%.1f files/s\n", seconds, argc - 1,
              seconds > 0 ? (argc - 1) / seconds : 0.0);
  (void)dicom::UnregisterDicomComponents();
  return 0;
}
