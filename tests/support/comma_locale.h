#pragma once
// A locale whose decimal separator is a comma (fr_FR.UTF-8) in force for a test, as the toolkit
// puts the desktop's locale in force when the program starts. Where the system has no such
// locale, it is compiled once with localedef into a folder of its own under the temporary
// folder and loaded from there.

#include <string>

namespace testdata {

class CommaLocale {
 public:
  // Puts the comma locale in force for the whole process (LC_ALL); ok() says whether it is.
  CommaLocale();
  // Puts back the locale that was in force before.
  ~CommaLocale();
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  bool ok() const { return ok_; }
  // Why the locale could not be had; empty when ok().
  const std::string& problem() const { return problem_; }

  static constexpr const char* kName = "fr_FR.UTF-8";

 private:
  std::string previous_;
  std::string problem_;
  bool ok_ = false;
};

}  // namespace testdata
