/*
 * Keeps user data as one list in the order of adding, with the types mixed together. An item's
 * number is not stored but counted among the items of its type at each lookup, so removing one
 * renumbers the later ones of that type. Bytes and texts are copied from the caller's handles on
 * the way in and back into them on the way out, so the list never keeps a handle.
 */
#include "media/UserData.h"

#include <cstring>
#include <new>

namespace media {

namespace {

// For types A, B, A, index 2 of A is the item at position 2, which `at` receives for erasing. The
// pointer returned is good only until the list next grows or shrinks.
UserDataRecord::Item* FindItem(UserData ud, FourCC type, int32_t index, size_t* at = nullptr) {
  if (ud == nullptr || index < 1) return nullptr;
  int32_t seen = 0;
  for (size_t i = 0; i < ud->items.size(); ++i) {
    if (ud->items[i].type != type) continue;
    if (++seen == index) {
      if (at != nullptr) *at = i;
      return &ud->items[i];
    }
  }
  return nullptr;
}

std::vector<uint8_t> HandleBytes(Handle h) {
  const Size size = GetHandleSize(h);
  if (h == nullptr || *h == nullptr || size <= 0) return {};
  return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(*h),
                              reinterpret_cast<const uint8_t*>(*h) + size);
}

OSErr CopyOut(const std::vector<uint8_t>& bytes, Handle out) {
  if (out == nullptr) return paramErr;
  SetHandleSize(out, static_cast<Size>(bytes.size()));
  // The size is read back to learn whether the resize worked; the copy then goes through `*out`,
  // as resizing may have moved the block.
  if (GetHandleSize(out) != static_cast<Size>(bytes.size())) return memFullErr;
  if (!bytes.empty()) std::memcpy(*out, bytes.data(), bytes.size());
  return noErr;
}

}  // namespace

OSErr NewUserData(UserData* userData) {
  if (userData == nullptr) return paramErr;
  *userData = new (std::nothrow) UserDataRecord;
  return *userData == nullptr ? memFullErr : noErr;
}

void DisposeUserData(UserData userData) { delete userData; }

int16_t CountUserDataType(UserData userData, FourCC type) {
  if (userData == nullptr) return 0;
  int16_t n = 0;
  for (const auto& item : userData->items) n += item.type == type ? 1 : 0;
  return n;
}

// An empty handle still adds an item, with no bytes, and it counts in the numbering.
OSErr AddUserData(UserData userData, Handle data, FourCC type) {
  if (userData == nullptr || data == nullptr) return paramErr;
  UserDataRecord::Item item;
  item.type = type;
  item.bytes = HandleBytes(data);
  userData->items.push_back(std::move(item));
  return noErr;
}

OSErr GetUserData(UserData userData, Handle data, FourCC type, int32_t index) {
  if (userData == nullptr || data == nullptr) return paramErr;
  const UserDataRecord::Item* item = FindItem(userData, type, index);
  // An item that holds only texts is found too and leaves `data` with size 0.
  return item == nullptr ? userDataItemNotFound : CopyOut(item->bytes, data);
}

OSErr RemoveUserData(UserData userData, FourCC type, int32_t index) {
  if (userData == nullptr) return paramErr;
  size_t at = 0;
  if (FindItem(userData, type, index, &at) == nullptr) return userDataItemNotFound;
  userData->items.erase(userData->items.begin() + static_cast<std::ptrdiff_t>(at));
  return noErr;
}

OSErr AddUserDataText(UserData userData, Handle text, FourCC type, int32_t index,
                      int16_t language) {
  if (userData == nullptr || text == nullptr || index < 1) return paramErr;
  UserDataRecord::Item* item = FindItem(userData, type, index);
  if (item == nullptr) {
    // With two items of the type, index 3 adds a third and index 4 is refused, so numbering has no
    // gaps.
    if (index != CountUserDataType(userData, type) + 1) return paramErr;
    userData->items.push_back({type, {}, {}});
    item = &userData->items.back();
  }
  // Replaces a text already there in this language; an empty one is stored and later found as
  // empty.
  item->texts[language] = HandleBytes(text);
  return noErr;
}

OSErr GetUserDataText(UserData userData, Handle text, FourCC type, int32_t index,
                      int16_t language) {
  if (userData == nullptr || text == nullptr) return paramErr;
  const UserDataRecord::Item* item = FindItem(userData, type, index);
  if (item == nullptr) return userDataItemNotFound;
  const auto found = item->texts.find(language);
  return found == item->texts.end() ? userDataItemNotFound : CopyOut(found->second, text);
}

OSErr RemoveUserDataText(UserData userData, FourCC type, int32_t index, int16_t language) {
  if (userData == nullptr) return paramErr;
  size_t at = 0;
  UserDataRecord::Item* item = FindItem(userData, type, index, &at);
  if (item == nullptr || item->texts.erase(language) == 0) return userDataItemNotFound;
  // An item goes with its last text unless it also holds bytes; otherwise an empty item would
  // still be counted.
  if (item->texts.empty() && item->bytes.empty())
    userData->items.erase(userData->items.begin() + static_cast<std::ptrdiff_t>(at));
  return noErr;
}

}  // namespace media
