#pragma once
// User data of movies, tracks and media: items under four-character types, numbered from 1
// within their type. An item holds either bytes or texts, one text per language code.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "media/MediaTypes.h"
#include "media/Memory.h"

namespace media {

// The type of the information text item.
constexpr FourCC kUserDataTextInformation = 0xA9696E66;  // '©inf'

struct UserDataRecord {
  struct Item {
    FourCC type = 0;
    std::vector<uint8_t> bytes;
    std::map<int16_t, std::vector<uint8_t>> texts;  // by language code
  };
  std::vector<Item> items;
};
using UserData = UserDataRecord*;

// A free-standing user data list; movies, tracks and media own theirs.
[[nodiscard]] OSErr NewUserData(UserData* userData);
void DisposeUserData(UserData userData);
struct UserDataDisposer {
  void operator()(UserData userData) const { DisposeUserData(userData); }
};
using UserDataOwner = std::unique_ptr<UserDataRecord, UserDataDisposer>;

int16_t CountUserDataType(UserData userData, FourCC type);
// Adds an item holding a copy of the handle's bytes after the items of its type.
[[nodiscard]] OSErr AddUserData(UserData userData, Handle data, FourCC type);
// Resizes `data` to item `index` (from 1) of `type` and copies its bytes in.
[[nodiscard]] OSErr GetUserData(UserData userData, Handle data, FourCC type, int32_t index);
[[nodiscard]] OSErr RemoveUserData(UserData userData, FourCC type, int32_t index);
// Sets the text of one language in item `index`; index count + 1 adds a new item.
[[nodiscard]] OSErr AddUserDataText(UserData userData, Handle text, FourCC type, int32_t index,
                                    int16_t language);
[[nodiscard]] OSErr GetUserDataText(UserData userData, Handle text, FourCC type, int32_t index,
                                    int16_t language);
[[nodiscard]] OSErr RemoveUserDataText(UserData userData, FourCC type, int32_t index,
                                       int16_t language);

}  // namespace media
