/*
 * Gives tests a way to change the stored preferences file without going through the preferences
 * object. LoadStored parses the file's bytes into an atom container, RemoveTag and SetTagData edit
 * its top level, and StoreAndDispose flattens it back to the same path and disposes of it. Open
 * then builds a new zut_Prefs on that file name.
 */
#pragma once
// Helpers of the preferences tests: the stored file as an atom container that a test can
// change, and a fresh preferences object.

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <memory>
#include <string>

#include "app/dk_Preferences.h"
#include "app/zut_SystemSettings.h"
#include "media/AtomContainer.h"

namespace prefs_test {

inline std::string FilePath() { return PreferencesFolder() + "/" + PreferencesFileName(); }

inline std::unique_ptr<zut_Prefs> Open() {
  return std::make_unique<zut_Prefs>(ApplicationName(), PreferencesFileName());
}

// A file that cannot be opened gives the same empty string as an empty file.
inline std::string ReadFile(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return {};
  QByteArray b = f.readAll();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// A failed ASSERT leaves only this helper; the calling test goes on.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  QFile f(QString::fromStdString(path));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes.data(), static_cast<qint64>(bytes.size())),
            static_cast<qint64>(bytes.size()));
}

// The stored file as a container; the caller disposes of it.
inline media::QTAtomContainer LoadStored() {
  std::string bytes = ReadFile(FilePath());
  media::QTAtomContainer c = nullptr;
  EXPECT_EQ(
      media::QTNewAtomContainerFromBytes(bytes.data(), static_cast<int64_t>(bytes.size()), &c),
      media::noErr);
  return c;
}

inline void StoreAndDispose(media::QTAtomContainer c) {
  std::string bytes;
  ASSERT_EQ(media::QTFlattenAtomContainer(c, &bytes), media::noErr);
  (void)media::QTDisposeAtomContainer(c);
  WriteFile(FilePath(), bytes);
}

inline void RemoveTag(media::QTAtomContainer c, media::FourCC tag) {
  // Removal moves the next match to index 1, so the index stays 1 until none is left.
  while (media::QTAtom a = media::QTFindChildByIndex(c, 0, tag, 1, nullptr)) {
    ASSERT_EQ(media::QTRemoveAtom(c, a), media::noErr);
  }
}

inline void SetTagData(media::QTAtomContainer c, media::FourCC tag, const std::string& data) {
  RemoveTag(c, tag);
  ASSERT_EQ(media::QTInsertChild(c, 0, tag, 0, 0, static_cast<int64_t>(data.size()), data.data(),
                                 nullptr),
            media::noErr);
}

inline std::string BigEndian(int32_t v) {
  std::string s(4, '\0');
  // The unsigned cast keeps negative values well defined: -2 gives FF FF FF FE.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(static_cast<uint32_t>(v) >> (24 - 8 * i));
  return s;
}

}  // namespace prefs_test
