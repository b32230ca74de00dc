// The named resource table against the bundle the program is built with.

#include "resources/zut_Resources.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "media/MediaTypes.h"
#include "media/Resources.h"

namespace {

// One resource type with its table entries; the text in what only labels failures, while type is
// the key used to ask the bundle.
struct Kind {
  const char* what;
  media::FourCC type;
  std::vector<res::Entry> entries;
};

// The three table tests loop over this list, so a type added here is checked in both directions
// and for duplicates.
std::vector<Kind> Kinds() {
  return {
      {"string list",
       media::MakeFourCC("STR#"),
       {std::begin(res::kStringLists), std::end(res::kStringLists)}},
      {"bitmap", media::MakeFourCC("BMP "), {std::begin(res::kBitmaps), std::end(res::kBitmaps)}}};
}

// English string lists lie below the first translation's distance; the bundle's other lists
// are their copies.
bool IsOwnResource(media::FourCC type, int16_t id) {
  // Only string lists are filtered by number; a bitmap passes whatever its id.
  return type != media::MakeFourCC("STR#") ||
         id < media::LanguageResourceOffset(media::kLanguageFrench);
}

TEST(ResourceTable, EveryEntryNamesAResourceOfTheBundle) {
  for (const Kind& kind : Kinds()) {
    for (const res::Entry& e : kind.entries) {
      // Declared inside the loop, so bytes left by the previous entry cannot satisfy the emptiness
      // check.
      std::string bytes;
      EXPECT_EQ(media::GetResourceBytes(kind.type, e.id, bytes), media::noErr)
          << kind.what << " " << e.name << " (" << e.id << ")";
      EXPECT_FALSE(bytes.empty()) << kind.what << " " << e.name << " (" << e.id << ")";
    }
  }
}

TEST(ResourceTable, NoNumberOrNameTwice) {
  // Names must differ across both kinds, so this set outlives the outer loop; numbers must differ
  // only within a kind, so a bitmap may share a list's number.
  std::set<std::string> names;
  for (const Kind& kind : Kinds()) {
    std::map<int16_t, std::string> seen;
    for (const res::Entry& e : kind.entries) {
      // When the number is taken, emplace keeps the first entry, so the message can show the
      // earlier name beside the new one.
      const auto [it, fresh] = seen.emplace(e.id, e.name);
      EXPECT_TRUE(fresh) << kind.what << " " << e.id << " is both " << it->second << " and "
                         << e.name;
      EXPECT_TRUE(names.insert(e.name).second) << e.name;
    }
  }
}

TEST(ResourceTable, EveryResourceOfTheBundleHasAnEntry) {
  for (const Kind& kind : Kinds()) {
    std::set<int16_t> named;
    for (const res::Entry& e : kind.entries) named.insert(e.id);
    const std::vector<int16_t> ids = media::GetResourceIds(kind.type);
    // Without this, a type with no ids would skip the loop below and pass with nothing checked.
    EXPECT_FALSE(ids.empty()) << kind.what;
    for (int16_t id : ids) {
      if (!IsOwnResource(kind.type, id)) continue;
      EXPECT_TRUE(named.count(id)) << kind.what << " " << id;
    }
  }
}

// A list's name says what it holds: spot checks against the files' texts.
TEST(ResourceTable, ListNamesMatchTheirTexts) {
  const struct {
    int16_t list;
    int16_t entry;
    const char* text;
  } cases[] = {
      {res::CommonTexts, 1, "OK"},
      {res::AlertButtons, 1, "Yes"},
      {res::UndoTexts, 1, "Undo"},
      {res::IndexFileNames, 1, "DICOMDIR"},
      {res::ColorSpaceNames, 2, "RGB Color"},
      {res::PrintTexts, 2, "%s pg. %d"},
  };
  for (const auto& c : cases) EXPECT_EQ(media::GetIndString(c.list, c.entry), c.text) << c.list;
}

}  // namespace
