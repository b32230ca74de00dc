#pragma once
// Walks the entries of one folder in the order of their names, a run of digits in a name
// compared as the number it writes ("im2" before "im10"), without "." and "..", optionally
// keeping only entries whose type code is in a filter. The file system's own order is that of
// its hash tables, which puts any file of a series first: read in name order, the files a
// person numbered come in as they numbered them.

#include <string>
#include <vector>

#include "app/dk_FileSpec.h"

class dk_FolderIterator {
 public:
  dk_FolderIterator() = default;
  explicit dk_FolderIterator(const dk_FileSpec& folder) : folder_(folder) {}
  ~dk_FolderIterator() = default;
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

  // Whether `a` comes before `b` in the walk's order.
  static bool NameBefore(const std::string& a, const std::string& b);

 private:
  struct Entry {
    std::string name;
    unsigned char type;  // the listing's d_type
  };
  // Lists the folder whole and sorts its entries; false when it cannot be opened.
  bool List();

  dk_FileSpec folder_;
  dk_FileSpec current_;
  Kind currentKind_ = Kind::Other;
  std::vector<media::FourCC> filter_;
  std::vector<Entry> entries_;
  size_t next_ = 0;
  bool listed_ = false;
  bool finished_ = false;
};
