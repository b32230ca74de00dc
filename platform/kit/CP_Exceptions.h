#pragma once
// The kit's exception family. Exceptions are used only at the framework boundary: they are
// caught around each command, around the run loop and in the program's entry.

#include <cstdint>
#include <stdexcept>
#include <string>

class CP_BaseException : public std::runtime_error {
 public:
  explicit CP_BaseException(const std::string& message) : std::runtime_error(message) {}
  std::string GetMessage() const { return what(); }
};

class CP_MemoryException : public CP_BaseException {
 public:
  CP_MemoryException() : CP_BaseException("Out of memory") {}
};

class CP_RuntimeException : public CP_BaseException {
 public:
  explicit CP_RuntimeException(const std::string& message) : CP_BaseException(message) {}
};

// A failure reported by the platform, with the place that raised it.
class CP_PlatformException : public CP_BaseException {
 public:
  CP_PlatformException(int32_t code, const char* file, int line)
      : CP_BaseException("Platform error " + std::to_string(code) + " at " + (file ? file : "?") +
                         ":" + std::to_string(line)),
        code_(code),
        file_(file ? file : ""),
        line_(line) {}
  int32_t GetCode() const { return code_; }
  const std::string& GetFile() const { return file_; }
  int GetLine() const { return line_; }

 private:
  int32_t code_;
  std::string file_;
  int line_;
};

#define CP_THROW_PLATFORM(code) throw CP_PlatformException((code), __FILE__, __LINE__)
