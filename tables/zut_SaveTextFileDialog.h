#pragma once
// The Save dialog for text files (logs, header texts): "Text Files (*.txt)", the default name
// cut to 260 characters.

#include <string>

#include "app/dk_FileSpec.h"
#include "kit/CP_FileSaveAs_Dialog.h"

class zut_SaveTextFileDialog : public CP_FileSaveAs_Dialog {
 public:
  static constexpr size_t kMaxNameCharacters = 260;

  // False when the person cancels; the stored file then stays as it was.
  bool Run(const std::string& defaultName, const std::string& title);
  const dk_FileSpec& GetFileSpec() const { return spec_; }

 private:
  dk_FileSpec spec_;
};

// At most `characters` UTF-8 characters of the text, never cut inside one.
std::string CutToCharacters(const std::string& text, size_t characters);
