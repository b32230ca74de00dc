#pragma once
// Shared by the object-model tests: the parser component registered once, and a parser
// instance opened on a file through the model's own opener.

#include <gtest/gtest.h>

#include <string>

#include "app/dk_FileSpec.h"
#include "components/ComponentFrame.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "media/Components.h"

namespace modeltest {

inline bool EnsureParserRegistered() {
  static const bool registered = [] { return dicom::RegisterDicomComponents() == media::noErr; }();
  return registered;
}

// An open parser instance on a file, closed at the end of the scope.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path, int32_t validate = 1) {
    if (!EnsureParserRegistered()) {
      err_ = -1;
      return;
    }
    dk_FileSpec spec(path, false);
    err_ = OpenDicomDataReference(spec, &ci_, validate);
  }
  ~OpenFile() {
    if (ci_ != nullptr) (void)media::CloseComponent(ci_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  media::ComponentInstance ci() const { return ci_; }
  media::OSErr err() const { return err_; }

 private:
  media::ComponentInstance ci_ = nullptr;
  media::OSErr err_ = 0;
};

}  // namespace modeltest
