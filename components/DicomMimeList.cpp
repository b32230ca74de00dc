/*
 * Builds an atom container of six atoms: under index 1 and again under index 2 a MIME type, its
 * extensions and a description, so that the shared index ties the three together. On success the
 * caller owns the container; on failure the partly filled one is disposed and the caller's pointer
 * stays null.
 */
#include "components/DicomMimeList.h"

#include <cstdint>

namespace dicom {

media::ComponentResult NewDicomMimeTypeList(std::string_view secondMimeType,
                                            std::string_view description,
                                            media::QTAtomContainer* out) {
  if (out == nullptr) return media::paramErr;
  *out = nullptr;
  media::QTAtomContainer list = nullptr;
  media::OSErr err = media::QTNewAtomContainer(&list);
  if (err != media::noErr) return err;
  struct Entry {
    media::FourCC type;
    media::QTAtomID id;
    std::string_view text;
  };
  const Entry entries[] = {
      {'mime', 1, "application/dicom"}, {'ext ', 1, "dcm,dcom"}, {'desc', 1, description},
      {'mime', 2, secondMimeType},      {'ext ', 2, "dcm,dcom"}, {'desc', 2, description},
  };
  for (const Entry& e : entries) {
    // The length is passed separately because a string_view need not end in a null.
    err = media::QTInsertChild(list, media::kParentAtomIsContainer, e.type, e.id, 0,
                               static_cast<int64_t>(e.text.size()), e.text.data(), nullptr);
    if (err != media::noErr) {
      (void)media::QTDisposeAtomContainer(list);  // freed even on error
      return err;
    }
  }
  *out = list;
  return media::noErr;
}

}  // namespace dicom
