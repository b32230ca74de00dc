/*
 * Checks the layer's life cycle through its component registry: the version it reports, the four
 * built-in image decompressors it registers, and what stopping it removes. The registry is shared
 * by the whole process, so the tests that open or count components start the layer first, and
 * those that take components away put them back at their end. Starting the layer may be repeated
 * freely, which is what lets the tests run in any order.
 */
#include "media/MediaLayer.h"

#include <gtest/gtest.h>

// Included first on purpose: Qt's keyword macros (slots, signals, emit) must not break the
// component header in the files of the kit and the app that include both.
#include <QtCore/QObject>

#include "media/Components.h"

namespace media {
namespace {

constexpr FourCC kImdc = MakeFourCC("imdc");
const FourCC kBuiltInDecompressors[] = {MakeFourCC("raw "), MakeFourCC("base"), MakeFourCC("qdrw"),
                                        MakeFourCC("b16g")};

// Only type and subtype are set. The manufacturer stays at its default and does not narrow the
// search, since the components found this way report 'appl'.
ComponentDescription Decompressor(FourCC subType) {
  ComponentDescription d;
  d.componentType = kImdc;
  d.componentSubType = subType;
  return d;
}

// Answers what the program's start-up asks: the version and the presence of a decompressor.
bool IsDecompressorPresent(FourCC subType) {
  // A null first argument starts the search at the beginning of the list.
  return FindNextComponent(nullptr, Decompressor(subType)) != nullptr;
}

TEST(MediaLayer, GestaltReportsVersionSevenForQtim) {
  int32_t version = 0;
  ASSERT_EQ(Gestalt(MakeFourCC("qtim"), &version), noErr);
  // The upper 16 bits of 0x07608000 are 0x0760, which lies between 0x0700 and 0x0800.
  EXPECT_GE(static_cast<uint32_t>(version) >> 16, 0x0700u);
  EXPECT_LT(static_cast<uint32_t>(version) >> 16, 0x0800u);
  EXPECT_GT(version, 0x03FFFFFF);  // the program's "4.0 or later" test
  EXPECT_EQ(version, 0x07608000);

  // An unknown selector must leave the caller's variable alone, so it starts with a value that
  // would show a write.
  int32_t untouched = 1234;
  EXPECT_EQ(Gestalt(MakeFourCC("zzzz"), &untouched), gestaltUndefSelectorErr);
  EXPECT_EQ(untouched, 1234);
  EXPECT_EQ(Gestalt(MakeFourCC("qtim"), nullptr), paramErr);
}

TEST(MediaLayer, StartRegistersTheBuiltInDecompressorsOnce) {
  ASSERT_EQ(InitializeMediaLayer(), noErr);
  ASSERT_EQ(InitializeMediaLayer(), noErr);
  ASSERT_EQ(EnterMovies(), noErr);
  EXPECT_TRUE(IsMediaLayerInitialized());
  for (FourCC sub : kBuiltInDecompressors) {
    SCOPED_TRACE(FourCCToString(sub));
    // A second registration on a repeated start would make this count 2.
    EXPECT_EQ(CountComponents(Decompressor(sub)), 1);
    Component c = FindNextComponent(nullptr, Decompressor(sub));
    ComponentDescription d;
    std::string name;
    ASSERT_EQ(GetComponentInfo(c, &d, &name, nullptr), noErr);
    EXPECT_EQ(d.componentManufacturer, MakeFourCC("appl"));
    EXPECT_FALSE(name.empty());
  }
  ExitMovies();
}

TEST(MediaLayer, BuiltInDecompressorAnswersTheStandardRequestsOnly) {
  ASSERT_EQ(InitializeMediaLayer(), noErr);
  ComponentInstance ci = OpenDefaultComponent(kImdc, MakeFourCC("base"));
  ASSERT_NE(ci, nullptr);
  EXPECT_GT(GetComponentVersion(ci), 0);
  for (int16_t what : {kComponentOpenSelect, kComponentCloseSelect, kComponentCanDoSelect,
                       kComponentVersionSelect}) {
    EXPECT_TRUE(ComponentFunctionImplemented(ci, what)) << what;
  }
  // A selector reported as not implemented must also fail when called, so that asking first and
  // simply trying agree.
  for (int16_t what :
       {kComponentTargetSelect, kComponentRegisterSelect, int16_t{0}, int16_t{0x300}}) {
    EXPECT_FALSE(ComponentFunctionImplemented(ci, what)) << what;
    EXPECT_EQ(CallComponentFunction(ci, what), badComponentSelector) << what;
  }
  EXPECT_EQ(CloseComponent(ci), noErr);
}

TEST(MediaLayer, BuiltInDecompressorCanBeUnregisteredAndRegisteredAgain) {
  ASSERT_EQ(InitializeMediaLayer(), noErr);
  const FourCC raw = MakeFourCC("raw ");
  ASSERT_EQ(UnregisterComponent(FindNextComponent(nullptr, Decompressor(raw))), noErr);
  EXPECT_FALSE(IsDecompressorPresent(raw));
  EXPECT_TRUE(IsDecompressorPresent(MakeFourCC("base")));

  // Only 'raw ' is gone at this point. Registering the whole set again must add that one and leave
  // the other three single.
  ASSERT_EQ(RegisterBuiltInComponents(), noErr);
  for (FourCC sub : kBuiltInDecompressors) {
    EXPECT_EQ(CountComponents(Decompressor(sub)), 1) << FourCCToString(sub);
  }
  ComponentInstance ci = OpenDefaultComponent(kImdc, raw);
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(CloseComponent(ci), noErr);
}

TEST(MediaLayer, TerminateRemovesTheBuiltInsButKeepsOnesInUse) {
  ASSERT_EQ(InitializeMediaLayer(), noErr);
  // The open instance is what keeps 'qdrw' registered through the stop below.
  ComponentInstance busy = OpenDefaultComponent(kImdc, MakeFourCC("qdrw"));
  ASSERT_NE(busy, nullptr);
  TerminateMediaLayer();
  EXPECT_FALSE(IsMediaLayerInitialized());
  EXPECT_FALSE(IsDecompressorPresent(MakeFourCC("raw ")));
  EXPECT_FALSE(IsDecompressorPresent(MakeFourCC("b16g")));
  EXPECT_TRUE(IsDecompressorPresent(MakeFourCC("qdrw")));  // its instance is still open
  EXPECT_EQ(GetComponentVersion(busy), GetComponentVersion(busy));
  EXPECT_EQ(CloseComponent(busy), noErr);

  // This start meets a registry from which the stop removed some built-ins but not 'qdrw'; each
  // must still end up there exactly once.
  ASSERT_EQ(InitializeMediaLayer(), noErr);
  for (FourCC sub : kBuiltInDecompressors) {
    EXPECT_EQ(CountComponents(Decompressor(sub)), 1) << FourCCToString(sub);
  }
}

}  // namespace
}  // namespace media
