#pragma once
// Walks the entries of one folder in the file system's order, without "." and "..",
// optionally keeping only entries whose type code is in a filter.

#include <dirent.h>

#include <vector>

#include "app/dk_FileSpec.h"

class dk_FolderIterator {
 public:
  dk_FolderIterator() = default;
  explicit dk_FolderIterator(const dk_FileSpec& folder) : folder_(folder) {}
  ~dk_FolderIterator();
  dk_FolderIterator(const dk_FolderIterator&) = delete;
  dk_FolderIterator& operator=(const dk_FolderIterator&) = delete;

  // Keeps only entries whose dk_FileSpec::GetTypeCode is one of these; empty keeps all.
  void SetTypeFilter(std::vector<media::FourCC> codes) { filter_ = std::move(codes); }

  // Advances to the next accepted entry; false (and an empty current entry) at the end. The
  // working directory is never changed: entries are read by their full paths.
  bool Next();
  void GetCurrent(dk_FileSpec& out) const { dk_FileSpec::Assign(current_, out); }
  const dk_FileSpec& Current() const { return current_; }

  // What the current entry itself is, a link not followed (the folder flag of Current()
  // counts a link as what it points to).
  enum class Kind { File, Folder, Link, Other };
  Kind CurrentKind() const { return currentKind_; }

 private:
  void Close();

  dk_FileSpec folder_;
  dk_FileSpec current_;
  Kind currentKind_ = Kind::Other;
  std::vector<media::FourCC> filter_;
  bool searching_ = false;
  bool finished_ = false;
  DIR* search_ = nullptr;
};
