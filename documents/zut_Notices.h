#pragma once
// The image window's notices by family, from documents/zut_Notices.def: an enum class per
// family, the payload each notice carries, and the messages that carry the grid's.

#include <cstdint>
#include <optional>
#include <type_traits>

#include "kit/CP_Broadcaster.h"
#include "media/Geometry.h"

#define NOTICE(family, name, number, payload) NOTICE_##family(name, number)
#define NOTICE_WindowNotice(name, number)
#define NOTICE_ThumbNotice(name, number)
#define NOTICE_GridNotice(name, number) name = number,
enum class GridNotice : int32_t {
#include "documents/zut_Notices.def"
};
#undef NOTICE_GridNotice
#undef NOTICE_WindowNotice
#undef NOTICE_ThumbNotice

#define NOTICE(family, name, number, payload) NOTICE_##family(name, number)
#define NOTICE_GridNotice(name, number)
#define NOTICE_ThumbNotice(name, number)
#define NOTICE_WindowNotice(name, number) name = number,
enum class WindowNotice : int32_t {
#include "documents/zut_Notices.def"
};
#undef NOTICE_GridNotice
#undef NOTICE_WindowNotice
#undef NOTICE_ThumbNotice

#define NOTICE(family, name, number, payload) NOTICE_##family(name, number)
#define NOTICE_GridNotice(name, number)
#define NOTICE_WindowNotice(name, number)
#define NOTICE_ThumbNotice(name, number) name = number,
enum class ThumbNotice : int32_t {
#include "documents/zut_Notices.def"
};
#undef NOTICE_GridNotice
#undef NOTICE_WindowNotice
#undef NOTICE_ThumbNotice

// The grid's notices travel in the kit's pane-event family.
inline constexpr int32_t kGridNoticeFamily = kit_msg::PaneEvent;

namespace notice {
struct None {};
using Number = int64_t;
using Rect = media::Rect;

// The type of what notice N carries.
template <auto N>
struct PayloadOf;
#define NOTICE(family, name, number, payload) \
  template <>                                 \
  struct PayloadOf<family::name> {            \
    using type = payload;                     \
  };
#include "documents/zut_Notices.def"
}  // namespace notice

// The grid notice a message's code names; none for any other code (a text field's control id).
inline std::optional<GridNotice> GridNoticeOf(int32_t code) {
#define NOTICE(family, name, number, payload) NOTICE_##family(name)
#define NOTICE_WindowNotice(name)
#define NOTICE_ThumbNotice(name)
#define NOTICE_GridNotice(name) \
  if (code == static_cast<int32_t>(GridNotice::name)) return GridNotice::name;
#include "documents/zut_Notices.def"
#undef NOTICE_GridNotice
#undef NOTICE_WindowNotice
#undef NOTICE_ThumbNotice
  return std::nullopt;
}

// What a message carries as notice N: the number (0 when none was sent), or the rectangle
// (null when none was sent).
template <GridNotice N>
auto NoticePayload(const CP_Payload& payload) {
  using T = typename notice::PayloadOf<N>::type;
  static_assert(!std::is_same_v<T, notice::None>, "this notice carries nothing");
  if constexpr (std::is_same_v<T, notice::Rect>) {
    return payload.Rect();
  } else {
    return payload.Number();
  }
}

// The message that tells notice N, with what it carries.
template <GridNotice N>
CP_Message NoticeMessage(void* sender) {
  static_assert(std::is_same_v<typename notice::PayloadOf<N>::type, notice::None> ||
                    std::is_same_v<typename notice::PayloadOf<N>::type, notice::Number>,
                "this notice carries a rectangle");
  return CP_Message{static_cast<int32_t>(N), kGridNoticeFamily, sender, {}};
}
template <GridNotice N>
CP_Message NoticeMessage(void* sender, const typename notice::PayloadOf<N>::type& payload) {
  static_assert(!std::is_same_v<typename notice::PayloadOf<N>::type, notice::None>,
                "this notice carries nothing");
  return CP_Message{static_cast<int32_t>(N), kGridNoticeFamily, sender, payload};
}
// The same for a notice chosen at run time: it carries nothing (a number reads 0).
inline CP_Message NoticeMessage(GridNotice notice, void* sender) {
  return CP_Message{static_cast<int32_t>(notice), kGridNoticeFamily, sender, {}};
}

// The thumbnail's notices, which carry nothing.
inline CP_Message NoticeMessage(ThumbNotice notice, void* sender) {
  return CP_Message{static_cast<int32_t>(notice), kGridNoticeFamily, sender, {}};
}
inline bool IsNotice(const CP_Message& m, ThumbNotice notice) {
  return m.family == kGridNoticeFamily && m.code == static_cast<int32_t>(notice);
}
