#pragma once
// A file or folder by its native path ('/' separators) with a folder flag.

#include <memory>
#include <string>

#include "media/MediaTypes.h"

class dk_Volume;

class dk_FileSpec {
 public:
  static constexpr char kSeparator = '/';

  dk_FileSpec() = default;
  dk_FileSpec(const std::string& path, bool isFolder) : isFolder_(isFolder), path_(path) {}
  virtual ~dk_FileSpec();
  dk_FileSpec(const dk_FileSpec&) = default;
  dk_FileSpec& operator=(const dk_FileSpec&) = default;

  static void Assign(const dk_FileSpec& from, dk_FileSpec& to);
  // paramErr for an empty path; otherwise the path as given with the folder flag the file
  // system reports (0 when nothing is there), and noErr.
  [[nodiscard]] static media::OSErr SetFromPath(const std::string& path, dk_FileSpec& target);

  // Takes an existing path: fnfErr when nothing exists there (this spec is then unchanged),
  // paramErr for an empty path. Opening paths from a command line relies on the check.
  [[nodiscard]] media::OSErr SetFromPath(const std::string& path);

  std::string GetPath() const { return path_; }
  const std::string& Path() const { return path_; }
  // The part after the last separator; the whole path when there is none.
  std::string GetFileName() const;
  // The last component's name as the file system spells it.
  std::string GetTitleText() const;
  // The absolute path with "." and ".." and links of folders resolved; the path itself when it
  // cannot be resolved.
  std::string GetLongPathText() const;
  // The part before the last separator as a folder; empty (flag 0) without a separator.
  dk_FileSpec GetParent() const;
  // 'DIR ' for a folder; '.' and the upper-cased three-letter extension for a file such as
  // x.jpg ('.JPG'); 0 otherwise.
  media::FourCC GetTypeCode() const;
  // Asks the file system (a symbolic link to a folder counts as a folder).
  bool IsFolder() const;
  bool GetFolderFlag() const { return isFolder_; }
  void SetFolderFlag(bool isFolder) { isFolder_ = isFolder; }
  // Hidden: the name begins with '.' and the entry exists.
  bool IsHidden() const;
  // The volume (mount) that holds the path; null for a path shorter than two characters.
  std::unique_ptr<dk_Volume> NewVolume() const;
  bool IsOnCDROM() const;
  // noErr when something exists at the path, fnfErr otherwise, paramErr for an empty path.
  [[nodiscard]] media::OSErr CheckExists() const;
  bool IsEmpty() const { return path_.empty(); }

 private:
  bool isFolder_ = false;
  std::string path_;
};

// Rebuilds a path component by component, each looked up in the file system; -1 when a
// component cannot be found (destination then holds what was built).
int32_t ExpandShortPath(std::string& destination, const std::string& source);
