#pragma once
// The character set of a DICOM data set's texts, as its Specific Character Set (0008,0005)
// names it, and the decoding of its text values to UTF-8: the single-byte sets (ISO_IR 100,
// 101, 109, 110, 144, 127, 126, 138, 148, 13, 166, 203 and their ISO 2022 forms), the ISO 2022
// code extensions switched by escape sequences (ISO 2022 IR 87, 159, 13, 149, 58), GB18030,
// GBK and ISO_IR 192 (UTF-8). Bytes that do not decode become U+FFFD, never dropped.
//
// Only the texts of SH, LO, ST, LT, UT, PN and UC are in the data set's set; every other VR
// holds the default repertoire.

#include <cstdint>
#include <string>
#include <string_view>

class dk_CharacterSet {
 public:
  // The default repertoire, for a data set without (0008,0005). Bytes above 0x7F, which it
  // does not have, read as ISO_IR 100: what most modalities that leave the element out write.
  dk_CharacterSet() = default;

  // The set that the value of (0008,0005) names, its bytes as stored (values separated by
  // backslashes, blanks around them ignored). A term no one defines leaves the default.
  static dk_CharacterSet FromElementValue(std::string_view value);

  // Whether the value named ISO_IR 192.
  bool IsUtf8() const { return mode_ == Mode::kUtf8; }

  // One value's bytes as UTF-8. In a person name the "^" and "=" delimiters, like line breaks,
  // tabs and form feeds in every text, end a code extension: what follows is read in the
  // value's first set again; its trailing empty component groups go ("Wang^XiaoDong=王^小東="
  // ends after 東), and the blanks that pad the value with them.
  std::string Decode(std::string_view bytes, bool personName) const;

  // The code elements a value starts in (and returns to at each delimiter).
  enum G0 : uint8_t { kG0Ascii, kG0Romaji, kG0JisX0208, kG0JisX0212 };
  enum G1 : uint8_t {
    kG1None,  // the default repertoire's upper half: read as ISO_IR 100
    kG1Latin1,
    kG1Latin2,
    kG1Latin3,
    kG1Latin4,
    kG1Cyrillic,
    kG1Arabic,
    kG1Greek,
    kG1Hebrew,
    kG1Latin5,
    kG1Thai,
    kG1Latin9,
    kG1Katakana,
    kG1KsX1001,
    kG1Gb2312,
  };

 private:
  enum class Mode : uint8_t { kIso2022, kUtf8, kGb18030, kGbk };

  std::string DecodeBytes(std::string_view bytes, bool personName) const;
  void DecodeIso2022(std::string_view bytes, bool personName, std::string& out) const;

  Mode mode_ = Mode::kIso2022;
  G0 g0_ = kG0Ascii;
  G1 g1_ = kG1None;
};

// ASCII without escapes: bytes that read the same in every character set.
bool PlainAscii(std::string_view bytes);
