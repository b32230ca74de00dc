#pragma once
// pydicom's character set files (Debian's python3-pydicom, beside its test files) and the
// Patient's Name each holds, as pydicom decodes it: Latin-1, Cyrillic, Greek, Arabic, Hebrew,
// Japanese (ISO 2022 IR 13 and IR 87), Korean (IR 149), Chinese (GB18030, UTF-8). The names
// were read once with pydicom 2.3 (str of the element's value; empty trailing groups dropped).

#include <string>
#include <vector>

#include "support/test_config.h"

namespace testdata {

struct CharsetFile {
  const char* name;
  const char* patientName;  // UTF-8, carets and "=" as stored
  bool nameAtTopLevel;      // false: the name is in an item of a sequence
  bool image;               // holds pixel data: the patient list shows it
  // Another file with the same SOP Instance UID: the list shows only one of the two.
  const char* sameInstanceAs = nullptr;
};

inline const std::vector<CharsetFile>& CharsetFiles() {
  static const std::vector<CharsetFile> files = {
      {"chrArab.dcm", "قباني^لنزار", true, true},
      {"chrFren.dcm", "Buc^Jérôme", true, true, "chrFrenMulti.dcm"},
      {"chrFrenMulti.dcm", "Buc^Jérôme", true, true, "chrFren.dcm"},
      {"chrGerm.dcm", "Äneas^Rüdiger", true, true},
      {"chrGreek.dcm", "Διονυσιος", true, true},
      {"chrH31.dcm", "Yamada^Tarou=山田^太郎=やまだ^たろう", true, true},
      {"chrH32.dcm", "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう", true, true},
      {"chrHbrw.dcm", "שרון^דבורה", true, true},
      {"chrI2.dcm", "Hong^Gildong=洪^吉洞=홍^길동", true, true},
      {"chrJapMulti.dcm", "やまだ^たろう", true, false},
      {"chrJapMultiExplicitIR6.dcm", "やまだ^たろう", true, false},
      {"chrKoreanMulti.dcm", "김희중", true, false},
      {"chrRuss.dcm", "Люкceмбypг", true, true},
      {"chrSQEncoding.dcm", "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう", false, false},
      {"chrSQEncoding1.dcm", "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう", false, false},
      {"chrX1.dcm", "Wang^XiaoDong=王^小東", true, true},
      {"chrX2.dcm", "Wang^XiaoDong=王^小东", true, true},
  };
  return files;
}

// The name under which the patient list shows the file's instance: its own, or that of the
// file with the same instance that `listed` holds.
template <typename Map>
std::string ListedFile(const CharsetFile& f, const Map& listed) {
  if (f.sameInstanceAs != nullptr && listed.count(f.name) == 0) return f.sameInstanceAs;
  return f.name;
}

// The folder of the files; empty when pydicom is not installed.
inline std::string CharsetFolder() {
  const std::string pydicom = OSTREL_PYDICOM_DIR;
  return pydicom.empty() ? std::string() : pydicom + "/../charset_files";
}

// A name as the patient list shows it: each run of carets one blank, trailing blanks gone.
inline std::string ListedName(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '^' && i > 0 && name[i - 1] == '^') continue;
    out += name[i] == '^' ? ' ' : name[i];
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace testdata
