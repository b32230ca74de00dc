// Text paths into atom containers.

#include "app/zut_AtomPaths.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Gives each test a small tree: a 'vide' atom with a 'sptl' child, two 'RSNT' atoms with ids 7 and
// 1, and two 'text' atoms. Index 0 appends, so 'text' 1 is the short one and 'text' 2 the long
// one.
class AtomPaths : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(media::QTNewAtomContainer(&c_), media::noErr);
    media::QTAtom vide = 0;
    ASSERT_EQ(media::QTInsertChild(c_, 0, 'vide', 0, 0, 0, nullptr, &vide), media::noErr);
    ASSERT_EQ(media::QTInsertChild(c_, vide, 'sptl', 0, 0, 2, "\0\5", nullptr), media::noErr);
    ASSERT_EQ(media::QTInsertChild(c_, 0, 'RSNT', 7, 0, 4, "\x12\x34\x56\x78", nullptr),
              media::noErr);
    // The first byte is a length, 3, followed by that many characters; the string reader has to
    // leave the length out.
    ASSERT_EQ(media::QTInsertChild(c_, 0, 'RSNT', 1, 0, 4, "\3ABC", nullptr), media::noErr);
    ASSERT_EQ(media::QTInsertChild(c_, 0, 'text', 0, 0, 5, "ABC\0\0", nullptr), media::noErr);
    // One byte more than the 255 characters the string reader returns.
    std::string big(256, 'x');
    ASSERT_EQ(media::QTInsertChild(c_, 0, 'text', 0, 0, 256, big.data(), nullptr), media::noErr);
  }
  void TearDown() override { (void)media::QTDisposeAtomContainer(c_); }
  media::QTAtomContainer c_ = nullptr;
};

}  // namespace

TEST(AtomPathParse, LevelShapes) {
  // The flags add up: 2 for an index after a colon, 4 for an id after a question mark, and 8 more
  // if the id comes before the index, so "?5:2" gives 14. An empty level ends the path without an
  // error, which is why "//efgh:2" adds nothing.
  struct Case {
    const char* path;
    int16_t result;
    int32_t count;
    int32_t index, id, flags;  // of the last level
  } cases[] = {
      {"/vide:1/sptl:1", 0, 2, 1, 0, 2},
      {"/RSNT?1", 0, 1, 0, 1, 4},
      {"/abcd:2?5", 0, 1, 2, 5, 6},
      {"/abcd?5:2", 0, 1, 2, 5, 14},
      {"/abcd-3", 0, 1, 0, 0, 0},
      {"/abcd:0x10", 0, 1, 16, 0, 2},
      {"/abcd:-2", 0, 1, -2, 0, 2},
      {"/", 0, 0, 0, 0, 0},
      {"", 0, 0, 0, 0, 0},
      {"/abcd:1/", 0, 1, 1, 0, 2},
      {"/abcd:1//efgh:2", 0, 1, 1, 0, 2},
      {"vide:1", -50, 0, 0, 0, 0},
      {"/vi:1", -50, 0, 0, 0, 0},
      {"/abcd", -50, 0, 0, 0, 0},
      {"/abcd:x", -50, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int32_t count = -1;
    AtomPathLevel levels[kMaxAtomPathLevels];
    EXPECT_EQ(ParseAtomPath(c.path, std::strlen(c.path), &count, levels), c.result);
    // After an error the count and levels are not examined.
    if (c.result != 0) continue;
    ASSERT_EQ(count, c.count);
    // Without levels, count - 1 would index before the array.
    if (count == 0) continue;
    EXPECT_EQ(levels[count - 1].index, c.index);
    EXPECT_EQ(levels[count - 1].id, c.id);
    EXPECT_EQ(levels[count - 1].flags, c.flags);
  }
  int32_t count = 0;
  AtomPathLevel levels[kMaxAtomPathLevels];
  ASSERT_EQ(ParseAtomPath("/vide:1", 7, &count, levels), 0);
  EXPECT_EQ(levels[0].type, media::MakeFourCC("vide"));
}

TEST(AtomPathParse, OnlyTheFirst64LevelsAreRead) {
  std::string path;
  // Each index equals its level's position, so 64 in the last slot shows that the 65th level was
  // dropped without an error.
  for (int i = 0; i < 65; ++i) path += "/abcd:" + std::to_string(i + 1);
  int32_t count = 0;
  AtomPathLevel levels[kMaxAtomPathLevels];
  EXPECT_EQ(ParseAtomPath(path.c_str(), path.size(), &count, levels), 0);
  EXPECT_EQ(count, 64);
  EXPECT_EQ(levels[63].index, 64);
}

TEST_F(AtomPaths, FindsAtomsAndReadsNumbersAndTexts) {
  int32_t v = 0;
  // The atom holds only two bytes, 00 05; they fill the high end of the number and the rest is
  // zero.
  EXPECT_EQ(ReadAtomLongAtPath(c_, "/vide:1/sptl:1", &v), 0);
  EXPECT_EQ(v, 0x00050000);
  EXPECT_EQ(ReadAtomLongAtPath(c_, "/RSNT?7", &v), 0);
  EXPECT_EQ(v, 0x12345678);
  // A missing atom also resets the output, here from the number read before to 0.
  EXPECT_EQ(ReadAtomLongAtPath(c_, "/RSNT?9", &v), -50);
  EXPECT_EQ(v, 0);
  std::string s;
  EXPECT_EQ(ReadAtomStringAtPath(c_, "/RSNT?1", 7, &s), 0);
  EXPECT_EQ(s, "ABC");
  EXPECT_EQ(ReadAtomStringAtPath(c_, "/text:1", 7, &s), 0);
  EXPECT_EQ(s, "ABC");
  EXPECT_EQ(ReadAtomStringAtPath(c_, "/text:2", 7, &s), 0);
  EXPECT_EQ(s, std::string(255, 'x'));
  EXPECT_EQ(ReadAtomStringAtPath(c_, "/text:3", 7, &s), -50);
  EXPECT_TRUE(s.empty());
  int32_t count = 0;
  EXPECT_EQ(CountAtomsAtPath(c_, 'RSNT', &count), 0);
  EXPECT_EQ(count, 2);
  int64_t size = 0;
  EXPECT_EQ(GetAtomDataPtrAtPath(c_, "/text:2", 7, &size), 0);
  EXPECT_EQ(size, 256);
  char buffer[3] = {};
  // The size is the buffer's capacity on entry and the copied count on return, so only 3 of the
  // atom's 5 bytes are copied.
  size = 3;
  EXPECT_EQ(CopyAtomDataAtPath(c_, "/text:1", 7, &size, buffer), 0);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(std::string(buffer, 3), "ABC");
  media::QTAtom root = -1;
  // An empty path names the container's root, atom 0.
  EXPECT_EQ(FindAtomByPath(c_, nullptr, 0, &root), 0);
  EXPECT_EQ(root, 0);
}

TEST(AtomContainerData, RecognisesTheHeader) {
  unsigned char b[20] = {};
  b[12] = 0xAB;  // not examined
  // The mark sits at offset 16, so 20 bytes are the least that can be recognised, and 19 are
  // refused.
  std::memcpy(b + 16, "sean", 4);
  EXPECT_TRUE(IsAtomContainerData(b, sizeof b));
  EXPECT_FALSE(IsAtomContainerData(b, 19));
  EXPECT_FALSE(IsAtomContainerData(nullptr, 20));
  b[3] = 1;
  EXPECT_FALSE(IsAtomContainerData(b, sizeof b));
}
