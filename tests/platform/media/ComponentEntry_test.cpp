// The shared entry part: Open makes and keeps the state, a failing Open still releases it,
// Close releases it, CanDo and Version answer from the description.

#include "media/ComponentEntry.h"

#include <gtest/gtest.h>

#include "media/Owners.h"

namespace {

int gLiveStates = 0;
int gClosings = 0;

struct State {
  State() { ++gLiveStates; }
  ~State() { --gLiveStates; }
  media::ComponentInstance self = nullptr;
  bool failOpen = false;
};

media::OSErr gOpenAnswer = media::noErr;

media::ComponentResult Entry(const media::ComponentParameters& params, void* storage) {
  static const media::ComponentEntryTraits<State> traits = {
      .version = 0x00020003,
      .opened = [](State*) { return gOpenAnswer; },
      .closing = [](State*) { ++gClosings; },
      .canDo = [](const State*, int16_t what) { return what == 7; }};
  bool handled = false;
  const media::ComponentResult standard =
      media::StandardComponentRequest(traits, params, storage, &handled);
  if (handled) return standard;
  // A request of the component's own sees the state Open made.
  if (params.what == 7) return static_cast<State*>(storage) != nullptr ? 1 : 0;
  return media::badComponentSelector;
}

TEST(ComponentEntry, OpenKeepsTheStateAndCloseReleasesIt) {
  media::ComponentDescription d{'test', 'entr', 'ostr', 0, 0};
  media::Component c = media::RegisterComponent(d, Entry, 0, "entry", "entry part");
  ASSERT_NE(c, nullptr);
  gLiveStates = gClosings = 0;
  {
    gOpenAnswer = media::noErr;
    media::ComponentInstanceOwner ci(media::OpenComponent(c));
    ASSERT_NE(ci, nullptr);
    EXPECT_EQ(gLiveStates, 1);
    EXPECT_EQ(media::CallComponentFunction(ci.get(), 7), 1);
    EXPECT_EQ(media::GetComponentVersion(ci.get()), 0x00020003);
    for (int16_t what : {media::kComponentOpenSelect, media::kComponentCloseSelect,
                         media::kComponentCanDoSelect, media::kComponentVersionSelect, int16_t{7}})
      EXPECT_TRUE(media::ComponentFunctionImplemented(ci.get(), what)) << what;
    EXPECT_FALSE(media::ComponentFunctionImplemented(ci.get(), 8));
  }
  EXPECT_EQ(gLiveStates, 0);
  EXPECT_EQ(gClosings, 1);
  // An Open that fails after making its state answers its error and leaves nothing behind.
  gOpenAnswer = media::paramErr;
  media::ComponentInstance failed = nullptr;
  EXPECT_EQ(media::OpenAComponent(c, &failed), media::paramErr);
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(gLiveStates, 0);
  gOpenAnswer = media::noErr;
  EXPECT_EQ(media::UnregisterComponent(c), media::noErr);
}

}  // namespace
