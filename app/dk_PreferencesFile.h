#pragma once
// The preferences file as a whole block of bytes, in the user's configuration folder.

#include <string>

#include "media/MediaTypes.h"

// The folder the preferences file lives in: the one set for tests when set, else the user's
// configuration folder (XDG) plus "OstrelOE".
std::string PreferencesFolder();
// Tests point the preferences at a folder of their own; an empty path restores the default.
void SetPreferencesFolder(const std::string& folder);

// A file larger than this is not a preferences file and is not read.
constexpr uint64_t kMaxPreferencesFileSize = 64ull * 1024 * 1024;

class dk_PreferencesFile {
 public:
  std::string PathOf(const std::string& fileName) const;
  bool Exists(const std::string& fileName) const;
  // Creates an empty file, its owner's only, when none exists (the folder too); an existing
  // file is kept.
  [[nodiscard]] media::OSErr Create(const std::string& fileName) const;
  // The whole file; -43 when it is missing, -36 when it cannot be read, is not a file or is
  // too large.
  [[nodiscard]] media::OSErr ReadAll(const std::string& fileName, std::string* block) const;
  // Replaces the file through a temporary file in the same folder, so that the old content
  // stays whole unless the new one was written completely; the error of any step, else 0. The
  // file is made readable and writable by its owner only.
  [[nodiscard]] media::OSErr WriteAll(const std::string& fileName, const std::string& block) const;
  // Writes block to a new file beside fileName named "<fileName> <stamp>" (then " 2", " 3", ...
  // when taken), never over an existing file or through a link; the new file's path, empty when
  // it could not be written whole.
  std::string KeepCopy(const std::string& fileName, const std::string& stamp,
                       const std::string& block) const;
};
