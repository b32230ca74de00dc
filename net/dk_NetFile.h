#pragma once
// One file of a send list: its path, whether the send tool must leave its transfer syntax
// alone ("-dn"), and the exit code of its run.

#include <cstdint>
#include <string>

class dk_NetFile {
 public:
  dk_NetFile() = default;
  virtual ~dk_NetFile() = default;

  void SetPath(const std::string& path) { path_ = path; }
  const std::string& GetPath() const { return path_; }

  bool noDecompression = false;
  int32_t result = 0;

 private:
  std::string path_;
};
