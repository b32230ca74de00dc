#include "components/ComponentFrame.h"

#include <gtest/gtest.h>

#include "components/DicomParser.h"
#include "tests/components/parser_test_support.h"

namespace {

using namespace dicom;

// A stand-in for an installed copy of a DICOM component with a given version.
template <uint32_t Version>
media::ComponentResult OldComponent(const media::ComponentParameters& p, void*) {
  // The version is a template argument because an entry point is a plain function without data of
  // its own; each version gives a separate function.
  switch (p.what) {
    case media::kComponentOpenSelect:
    case media::kComponentCloseSelect:
      return 0;
    case media::kComponentVersionSelect:
      return static_cast<media::ComponentResult>(Version);
    default:
      return media::badComponentSelector;
  }
}

media::Component RegisterFake(media::FourCC type, media::ComponentRoutine entry) {
  media::ComponentDescription cd;
  cd.componentType = type;
  cd.componentSubType = 'DICM';
  cd.componentManufacturer = 'OLD ';
  return media::RegisterComponent(
      cd, entry, media::registerComponentGlobal | media::registerComponentAfterExisting, "old",
      "old");
}

bool IsRegistered(media::Component c) {
  return media::GetComponentInfo(c, nullptr, nullptr, nullptr) == media::noErr;
}

TEST(ComponentFrame, OlderInstalledCopiesAreRemovedOnlyOncePerType) {
  media::Component oldImporter = RegisterFake('grip', OldComponent<0x00020000>);
  media::Component newImporter = RegisterFake('grip', OldComponent<0x00030004>);
  media::Component oldDecompressor1 = RegisterFake('imdc', OldComponent<0x00010000>);
  media::Component oldDecompressor2 = RegisterFake('imdc', OldComponent<0x00020000>);
  media::Component oldParser = RegisterFake('PRSR', OldComponent<0x00010000>);
  ASSERT_TRUE(oldImporter && newImporter && oldDecompressor1 && oldDecompressor2 && oldParser);
  // The importer at 0x00020000 goes and the one at 0x00030004 stays. Of the two decompressors only
  // the first, 0x00010000, goes, although the second has the same version as the importer that was
  // removed.
  ASSERT_EQ(SetUpMediaComponents(), 0);
  EXPECT_FALSE(IsRegistered(oldImporter));
  EXPECT_TRUE(IsRegistered(newImporter));
  EXPECT_FALSE(IsRegistered(oldDecompressor1));
  EXPECT_TRUE(IsRegistered(oldDecompressor2));  // only the first match of a type goes
  EXPECT_TRUE(IsRegistered(oldParser));         // parsers are not searched
  ASSERT_NE(GetDicomComponentSet(), nullptr);
  media::Component parser = GetDicomComponentSet()->parser;
  ASSERT_NE(parser, nullptr);
  std::string name, info;
  media::ComponentDescription cd;
  ASSERT_EQ(media::GetComponentInfo(parser, &cd, &name, &info), 0);
  EXPECT_EQ(cd.componentType, media::FourCC{'PRSR'});
  EXPECT_EQ(cd.componentManufacturer, media::FourCC{'OST '});
  EXPECT_EQ(name, "DICOM Parser");
  EXPECT_EQ(info, "Parses DICOM files.");
  EXPECT_EQ(UnregisterDicomComponents(), 0);
  EXPECT_FALSE(IsRegistered(parser));
  for (media::Component c : {newImporter, oldDecompressor2, oldParser})
    (void)media::UnregisterComponent(c);
}

media::ComponentResult Echo(void*, int32_t v) { return v; }

TEST(ComponentFrame, DispatchTablesFindEntriesByNumber) {
  static constexpr DispatchEntry standard[] = {Unimplemented(), Accepted(), NoEntry()};  // -3..-1
  static constexpr DispatchEntry range0[] = {Handler(HandlerThunk<Echo>), NoEntry()};
  static constexpr DispatchEntry range1[] = {Accepted()};
  // Selectors from 0 up are split into blocks of 256: selector 256 is entry 0 of the second block,
  // 257 lies past that block's single entry, and 512 would need a third block.
  static constexpr DispatchRange ranges[] = {{range0, 2}, {range1, 1}};
  const DispatchTables tables{standard, 3, ranges, 2, 256};
  struct Case {
    int16_t what;
    // An entry without a handler still counts as found, as for -1 and 1, which sets it apart from
    // a selector outside the tables; both answer badComponentSelector when there is no base to
    // pass the request to.
    bool hasEntry;
    media::ComponentResult result;
    bool canDo;
  } cases[] = {
      {-1, true, media::badComponentSelector, false},  // no handler, no base
      {-2, true, 0, true},                             // accepted
      {-3, true, media::badComponentSelector, false},  // unimplemented
      {-4, false, media::badComponentSelector, false},
      {0, true, 42, true},
      {1, true, media::badComponentSelector, false},
      {2, false, media::badComponentSelector, false},
      {256, true, 0, true},
      {257, false, media::badComponentSelector, false},
      {512, false, media::badComponentSelector, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LookUpDispatchEntry(tables, c.what) != nullptr, c.hasEntry);
    // Echo returns its argument, so 42 as the result for selector 0 proves that the thunk unpacked
    // the parameter.
    const intptr_t arg = 42;
    media::ComponentParameters params;
    params.what = c.what;
    params.params = std::span<const intptr_t>(&arg, 1);
    EXPECT_EQ(DispatchComponentRequest(tables, params, nullptr, nullptr), c.result);
    EXPECT_EQ(DispatchCanDo(tables, c.what, nullptr), c.canDo);
  }
}

TEST(ComponentFrame, ParserCloseAndOpenThroughTheManager) {
  // Needed because the set-up test ends by unregistering the DICOM components, the parser among
  // them.
  parsertest::EnsureRegistered();
  media::ComponentInstance ci = media::OpenDefaultComponent('PRSR', 'DICM');
  ASSERT_NE(ci, nullptr);
  EXPECT_NE(media::GetComponentInstanceStorage(ci), nullptr);
  EXPECT_TRUE(media::ComponentFunctionImplemented(ci, -2));
  EXPECT_EQ(media::CloseComponent(ci), 0);
}

}  // namespace
