// The preferences record: defaults on a first start, the round trip through the file, and
// what each missing or mis-sized tag loads as.

#include "app/dk_Preferences.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <cstring>
#include <functional>

#include "prefs_test_support.h"
#include "support/test_config.h"

using namespace prefs_test;

namespace {

// Uses EXPECT throughout, so one run reports each field that differs instead of stopping at the
// first. The update interval, tmtsFlag and oretFlag are left out here; the first-start test checks
// them itself, because their new values differ from what a file without their tags loads as.
void ExpectNewRecord(const PrefsRecord& r) {
  EXPECT_EQ(r.version, 0x04098003u);
  EXPECT_EQ(r.recordSize, 1096);
  EXPECT_EQ(r.openDialogAtStart, 1);
  EXPECT_EQ(r.backgroundColor, (PrefsColor{0x9D9D, 0x9D9D, 0x9D9D}));
  EXPECT_EQ(r.splhFlag, 1);
  EXPECT_EQ(r.showTips, 1);
  EXPECT_EQ(r.sfedFlag, 1);
  EXPECT_EQ(r.ndcdFlag, 0);
  EXPECT_EQ(r.redsFlag, 0);
  EXPECT_EQ(r.igndFlag, 0);
  EXPECT_EQ(r.formatDates, 1);
  EXPECT_EQ(r.dtfmValue, 0);
  EXPECT_EQ(r.autoPlayCine, 1);
  EXPECT_EQ(r.cineLoopLevel, 0);
  EXPECT_EQ(r.cineLoopMode, 2);
  EXPECT_EQ(r.useFixedFrameRate, 0);
  EXPECT_FLOAT_EQ(r.fixedFrameRate, 15.0f);
  EXPECT_EQ(r.sortFilesByName, 0);
  EXPECT_EQ(r.cineReadinessMode, 1);
  EXPECT_EQ(r.fixedThree, 3);
  EXPECT_EQ(r.mergeSingleFrameXA, 0);
  EXPECT_EQ(r.mergeSingleFrameUS, 0);
  EXPECT_EQ(r.iwinValue, 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r.mainWindowRect[i], 0);
    EXPECT_EQ(r.fileInfoWindowRect[i], 0);
  }
  EXPECT_EQ(r.lcdsFlag, 1);
  EXPECT_EQ(r.showFirstLastLocalizerLines, 1);
  EXPECT_EQ(r.showAllLocalizerLines, 1);
  EXPECT_EQ(r.localizerColor1, (PrefsColor{0xFFFF, 0x8888, 0}));
  EXPECT_EQ(r.localizerColor2, (PrefsColor{0xFFFF, 0x8888, 0}));
  EXPECT_EQ(r.lastExportWasImages, 0);
  EXPECT_EQ(r.lastExportSource, 3);
  EXPECT_EQ(r.lastExportFlag, 1);
  EXPECT_EQ(r.lastUpdateCheck, 0u);
  EXPECT_EQ(r.nextUpdateRetry, 0u);
  EXPECT_EQ(r.demographicsColor, (PrefsColor{0xFFFF, 0xFFFF, 0}));
  EXPECT_EQ(r.measurementColor, (PrefsColor{0xFFFF, 0xFFFF, 0}));
  EXPECT_EQ(r.currentMeasurementColor, (PrefsColor{0, 0xFFFF, 0}));
  EXPECT_EQ(r.showUSRegions, 1);
  EXPECT_EQ(r.usloFlag, 1);
  EXPECT_EQ(r.indexStripFrame, 2);
  EXPECT_EQ(r.paletteCount, 6);
  EXPECT_EQ(r.paletteMax, 32);
  EXPECT_EQ(r.nextLanguage, -1);
  EXPECT_TRUE(r.pageFormat.empty());
  EXPECT_EQ(r.winpFlag, 0);
  EXPECT_EQ(r.showToolsPanel, 1);
  EXPECT_EQ(r.prszValue, 0x1000000);
  EXPECT_EQ(r.openDicomCDAutomatically, 1);
  EXPECT_EQ(r.cdupFlag, 1);
  EXPECT_EQ(r.explorerPaneWidth, -1);
  EXPECT_EQ(r.listPaneHeight, -1);
  EXPECT_EQ(r.showThumbnails, 1);
  EXPECT_EQ(r.thumbnailStripSide, 2);
  EXPECT_EQ(r.thumbnailSize, 150);
  EXPECT_EQ(r.displayScope, 2);
  // The two counts must agree with the lists themselves, which ExpectDefaultLists checks: 11
  // presets and 12 summary fields.
  EXPECT_EQ(r.levelPresetCount, 11);
  EXPECT_EQ(r.levelPresetMax, 32);
  EXPECT_EQ(r.summaryFieldCount, 12);
  EXPECT_EQ(r.summaryFieldMax, 120);
  EXPECT_STREQ(r.stationAETitle, "");
  EXPECT_EQ(r.storedNodeCount, 0);
  EXPECT_EQ(r.storedNodeMax, 99);
  EXPECT_EQ(r.defaultSendNode, 0);
  EXPECT_EQ(r.stationAETitleSource, -1);
  EXPECT_EQ(r.registryNodeCount, 0);
  EXPECT_EQ(r.plogFlag, 0);
  EXPECT_EQ(r.extendedDebugInfo, 0);
  EXPECT_EQ(r.queryNode, 0);
  EXPECT_EQ(r.queryFolder, PrefsFolderSpec{});
  EXPECT_EQ(r.networkToolsFolder, PrefsFolderSpec{});
  EXPECT_EQ(r.incomingPort, 11113);
  EXPECT_EQ(r.recentFolderMax, 16);
  EXPECT_EQ(r.recentFileMax, 16);
  EXPECT_EQ(r.recentAddressMax, 16);
  EXPECT_EQ(r.imageExporterType, 0u);
  EXPECT_EQ(r.movieExporterType, 0u);
  EXPECT_EQ(r.openDialogFolder, PrefsFolderSpec{});
  EXPECT_EQ(r.saveDialogFolder, PrefsFolderSpec{});
}

void ExpectDefaultLists(zut_Prefs& p) {
  // The size is asserted before the rows are indexed, since reading past the end of a shorter list
  // would be undefined. A failed ASSERT returns from this helper only, and the calling test goes
  // on.
  ASSERT_EQ(p.LevelPresets().size(), 11u);
  EXPECT_STREQ(p.LevelPresets()[0].name, "CT: Abdomen");
  EXPECT_EQ(p.LevelPresets()[4].width, 1500);
  EXPECT_EQ(p.LevelPresets()[4].centre, -500);
  EXPECT_STREQ(p.LevelPresets()[10].name, "US: High contrast");
  ASSERT_EQ(p.SummaryFields().size(), 12u);
  EXPECT_STREQ(p.SummaryFields()[0].name, "Patient Name");
  EXPECT_STREQ(p.SummaryFields()[11].name, "Image comments");
  EXPECT_EQ(p.SummaryFields()[11].group, 0x0020);
  EXPECT_EQ(p.SummaryFields()[11].element, 0x4000);
}

}  // namespace

// The raw block copies only as many bytes as the caller's room holds, and all of a shorter block.
TEST(PrefsRecord, RawBlockCopiesNoMoreThanTheCallerAsked) {
  dk_Preferences p("app", "unused-file");
  const std::string block = "0123456789abcdef";
  p.StoreRawBlock(block.size(), block.data());
  // The eight dashes show which bytes the copy touched and "guard" shows a write past the room: a
  // request for 4 bytes changes the first four dashes only.
  std::string room(8, '-');
  room += "guard";
  EXPECT_EQ(p.CopyRawBlock(4, room.data()), 4u);
  EXPECT_EQ(room, "0123----guard");
  // Here the room is larger than the block: 16 bytes are copied, 16 is returned rather than 24,
  // and the last eight dashes stay, so the rest of the room is not padded.
  std::string large(24, '-');
  EXPECT_EQ(p.CopyRawBlock(large.size(), large.data()), block.size());
  EXPECT_EQ(large, block + "--------");
  // No room and no destination both give a count of 0, and the null pointer is not written
  // through.
  EXPECT_EQ(p.CopyRawBlock(0, large.data()), 0u);
  EXPECT_EQ(p.CopyRawBlock(4, nullptr), 0u);
}

TEST(PrefsRecord, FirstStartWritesAFileThatReadsBackAsTheDefaults) {
  // The test means something only when no file exists yet; otherwise Open would load stored values
  // instead of making a new record.
  ASSERT_FALSE(QFileInfo::exists(QString::fromStdString(FilePath())));
  {
    auto p = Open();
    ExpectNewRecord(p->Record());
    // A new record holds 2, 1 and 1 here, while a file without these tags loads as 0, 0 and 0.
    // Checking them again after the second Open therefore proves that they were written, not
    // filled in on loading.
    EXPECT_EQ(p->Record().updateCheckInterval, 2);
    EXPECT_EQ(p->Record().tmtsFlag, 1);
    EXPECT_EQ(p->Record().oretFlag, 1);
    ExpectDefaultLists(*p);
  }
  const std::string bytes = ReadFile(FilePath());
  ASSERT_GE(bytes.size(), 1096u);
  // Checks the structure of the stored atoms apart from their values, so a malformed file is
  // noticed even if the reader would quietly fall back to the defaults.
  EXPECT_EQ(media::QTValidateAtomContainerBytes(bytes.data(), static_cast<int64_t>(bytes.size())),
            media::noErr);
  auto again = Open();
  ExpectNewRecord(again->Record());
  // Written as the new values, so a second start sees them too.
  EXPECT_EQ(again->Record().updateCheckInterval, 2);
  EXPECT_EQ(again->Record().tmtsFlag, 1);
  EXPECT_EQ(again->Record().oretFlag, 1);
  ExpectDefaultLists(*again);
}

// The settings changed here get values unlike those of a new record, so a field that the writer or
// the reader skips comes back as its default and fails. A field added to the stored record needs a
// line in both halves of this test.
TEST(PrefsRecord, RoundTripKeepsEveryStoredField) {
  {
    auto p = Open();
    PrefsRecord& r = p->Record();
    r.backgroundColor = {1, 2, 3};
    r.splhFlag = 0;
    r.showTips = 0;
    r.sfedFlag = 0;
    r.ndcdFlag = 1;
    r.redsFlag = 1;
    r.igndFlag = 1;
    r.formatDates = 0;
    r.dtfmValue = 7;
    r.autoPlayCine = 0;
    r.cineLoopLevel = 5;
    r.cineLoopMode = 3;
    r.useFixedFrameRate = 1;
    r.fixedFrameRate = 29.97f;
    // 40.9 tells cutting from rounding: the file keeps 40, where rounding would have given 41.
    r.frameTimeMs = 40.9f;
    r.sortFilesByName = 1;
    r.cineReadinessMode = 0;
    r.mergeSingleFrameXA = 1;
    r.mergeSingleFrameUS = 1;
    r.iwinValue = -9;
    // Arrays cannot be assigned, so each rectangle is copied as four 16-bit values, 8 bytes in
    // all. The -5 in the second one shows that the sign survives the file.
    const int16_t mw[4] = {10, 20, 300, 400};
    const int16_t fi[4] = {-5, 6, 70, 80};
    std::memcpy(r.mainWindowRect, mw, sizeof mw);
    std::memcpy(r.fileInfoWindowRect, fi, sizeof fi);
    r.lcdsFlag = 0;
    r.showFirstLastLocalizerLines = 0;
    r.showAllLocalizerLines = 0;
    r.localizerColor1 = {4, 5, 6};
    r.localizerColor2 = {7, 8, 9};
    r.lastExportWasImages = 1;
    r.lastExportSource = 1;
    r.lastExportFlag = 0;
    r.updateCheckInterval = 1;
    // Both times need more than 32 bits. The second has a high half of all ones and a low half of
    // 1, so a lost, swapped or sign-extended half would change it.
    r.lastUpdateCheck = 0x123456789ABCull;
    r.nextUpdateRetry = 0xFFFFFFFF00000001ull;
    r.demographicsColor = {10, 11, 12};
    r.measurementColor = {13, 14, 15};
    r.currentMeasurementColor = {16, 17, 65535};
    r.showUSRegions = 0;
    r.usloFlag = 0;
    r.language = 3;
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end. The 6 counts that byte, the four letters and the final 0xFF; all must come back, so
    // this field is treated as bytes and not as text.
    r.pageFormat = std::string("\0page\xff", 6);
    r.winpFlag = 1;
    r.showToolsPanel = 0;
    r.tmtsFlag = 0;
    r.prszValue = 42;
    r.openDicomCDAutomatically = 0;
    r.cdupFlag = 0;
    r.explorerPaneWidth = 300;
    r.listPaneHeight = 222;
    r.showThumbnails = 0;
    r.thumbnailStripSide = 4;
    r.thumbnailSize = 96;
    r.displayScope = 1;
    r.levelPresetMax = 20;
    r.summaryFieldMax = 50;
    std::strcpy(r.stationAETitle, "MYSTATION");
    r.storedNodeMax = 12;
    r.defaultSendNode = 2;
    r.plogFlag = 1;
    r.extendedDebugInfo = 1;
    r.queryNode = 1;
    r.oretFlag = 0;
    ASSERT_EQ(SetPrefsFolderPath(r.queryFolder, "/srv/query"), media::noErr);
    // The volume and parent numbers are set apart from the path, and each must come back beside
    // it; the negative volume also checks the sign.
    r.queryFolder.volume = -3;
    r.queryFolder.parentId = 77;
    ASSERT_EQ(SetPrefsFolderPath(r.networkToolsFolder, "/opt/dcmtk/bin"), media::noErr);
    r.incomingPort = 40404;
    ASSERT_EQ(SetPrefsFolderPath(r.openDialogFolder, "/home/u/Études"), media::noErr);
    // 255 bytes is the longest path the stored field takes. One more is refused, as the folder
    // path test below shows.
    ASSERT_EQ(SetPrefsFolderPath(r.saveDialogFolder, std::string(255, 'x')), media::noErr);
    r.recentFolderMax = 3;
    r.recentFileMax = 4;
    r.recentAddressMax = 5;
    r.imageExporterType = media::MakeFourCC("PNGf");
    r.movieExporterType = media::MakeFourCC("MooV");
    // hasQR is not set, and 0 is expected after reloading, so a new entry must start with it
    // cleared.
    PacsEntry node;
    std::strcpy(node.mnemonic, "Archive");
    std::strcpy(node.aeTitle, "ARCH");
    std::strcpy(node.address, "10.0.0.1");
    node.port = 11112;
    node.hasSend = 1;
    // Only the list is changed; storedNodeCount is left alone. It still reads back as 1, so the
    // stored count follows the list and not the number a caller last saw in the record.
    p->StoredNodes().push_back(node);
    // Added after the eleven defaults, this becomes preset number 12, and the summary field below
    // becomes the thirteenth. There is no call of Save in this block: the values must have reached
    // the file by the time it ends, or the next Open would not find them.
    ASSERT_EQ(p->AddLevelPreset("Mine", 99, -7), media::noErr);
    ASSERT_EQ(p->AddSummaryField("Study Date", 0x0008, 0x0020), media::noErr);
  }
  auto q = Open();
  const PrefsRecord& r = q->Record();
  EXPECT_EQ(r.backgroundColor, (PrefsColor{1, 2, 3}));
  EXPECT_EQ(r.splhFlag, 0);
  EXPECT_EQ(r.showTips, 0);
  EXPECT_EQ(r.sfedFlag, 0);
  EXPECT_EQ(r.ndcdFlag, 1);
  EXPECT_EQ(r.redsFlag, 1);
  EXPECT_EQ(r.igndFlag, 1);
  EXPECT_EQ(r.formatDates, 0);
  EXPECT_EQ(r.dtfmValue, 7);
  EXPECT_EQ(r.autoPlayCine, 0);
  EXPECT_EQ(r.cineLoopLevel, 5);
  EXPECT_EQ(r.cineLoopMode, 3);
  EXPECT_EQ(r.useFixedFrameRate, 1);
  EXPECT_FLOAT_EQ(r.fixedFrameRate, 29.97f);
  EXPECT_FLOAT_EQ(r.frameTimeMs, 40.0f);  // stored as a whole number
  EXPECT_EQ(r.sortFilesByName, 1);
  EXPECT_EQ(r.cineReadinessMode, 0);
  EXPECT_EQ(r.mergeSingleFrameXA, 1);
  EXPECT_EQ(r.mergeSingleFrameUS, 1);
  EXPECT_EQ(r.iwinValue, -9);
  EXPECT_EQ(r.mainWindowRect[0], 10);
  EXPECT_EQ(r.mainWindowRect[1], 20);
  EXPECT_EQ(r.mainWindowRect[2], 300);
  EXPECT_EQ(r.mainWindowRect[3], 400);
  EXPECT_EQ(r.fileInfoWindowRect[0], -5);
  EXPECT_EQ(r.fileInfoWindowRect[3], 80);
  EXPECT_EQ(r.lcdsFlag, 0);
  EXPECT_EQ(r.showFirstLastLocalizerLines, 0);
  EXPECT_EQ(r.showAllLocalizerLines, 0);
  EXPECT_EQ(r.localizerColor1, (PrefsColor{4, 5, 6}));
  EXPECT_EQ(r.localizerColor2, (PrefsColor{7, 8, 9}));
  EXPECT_EQ(r.lastExportWasImages, 1);
  EXPECT_EQ(r.lastExportSource, 1);
  EXPECT_EQ(r.lastExportFlag, 0);
  EXPECT_EQ(r.updateCheckInterval, 1);
  EXPECT_EQ(r.lastUpdateCheck, 0x123456789ABCull);
  EXPECT_EQ(r.nextUpdateRetry, 0xFFFFFFFF00000001ull);
  EXPECT_EQ(r.demographicsColor, (PrefsColor{10, 11, 12}));
  EXPECT_EQ(r.measurementColor, (PrefsColor{13, 14, 15}));
  EXPECT_EQ(r.currentMeasurementColor, (PrefsColor{16, 17, 65535}));
  EXPECT_EQ(r.showUSRegions, 0);
  EXPECT_EQ(r.usloFlag, 0);
  EXPECT_EQ(r.language, 3);
  EXPECT_EQ(r.nextLanguage, -1);
  // The comparison covers the full length, so a value cut at the leading zero byte would not
  // match.
  EXPECT_EQ(r.pageFormat, std::string("\0page\xff", 6));
  EXPECT_EQ(r.winpFlag, 1);
  EXPECT_EQ(r.showToolsPanel, 0);
  EXPECT_EQ(r.tmtsFlag, 0);
  EXPECT_EQ(r.prszValue, 42);
  EXPECT_EQ(r.openDicomCDAutomatically, 0);
  EXPECT_EQ(r.cdupFlag, 0);
  EXPECT_EQ(r.explorerPaneWidth, 300);
  EXPECT_EQ(r.listPaneHeight, 222);
  EXPECT_EQ(r.showThumbnails, 0);
  EXPECT_EQ(r.thumbnailStripSide, 4);
  EXPECT_EQ(r.thumbnailSize, 96);
  EXPECT_EQ(r.displayScope, 1);
  EXPECT_EQ(r.levelPresetCount, 12);
  EXPECT_EQ(r.levelPresetMax, 20);
  EXPECT_EQ(r.summaryFieldCount, 13);
  EXPECT_EQ(r.summaryFieldMax, 50);
  EXPECT_STREQ(r.stationAETitle, "MYSTATION");
  EXPECT_EQ(r.storedNodeCount, 1);
  EXPECT_EQ(r.storedNodeMax, 12);
  EXPECT_EQ(r.defaultSendNode, 2);
  EXPECT_EQ(r.plogFlag, 1);
  EXPECT_EQ(r.extendedDebugInfo, 1);
  EXPECT_EQ(r.queryNode, 1);
  EXPECT_EQ(r.oretFlag, 0);
  EXPECT_EQ(r.queryFolder.path, "/srv/query");
  EXPECT_EQ(r.queryFolder.volume, -3);
  EXPECT_EQ(r.queryFolder.parentId, 77);
  EXPECT_EQ(r.networkToolsFolder.path, "/opt/dcmtk/bin");
  EXPECT_EQ(r.incomingPort, 40404);
  EXPECT_EQ(r.openDialogFolder.path, "/home/u/Études");
  EXPECT_EQ(r.saveDialogFolder.path, std::string(255, 'x'));
  EXPECT_EQ(r.recentFolderMax, 3);
  EXPECT_EQ(r.recentFileMax, 4);
  EXPECT_EQ(r.recentAddressMax, 5);
  EXPECT_EQ(r.imageExporterType, media::MakeFourCC("PNGf"));
  EXPECT_EQ(r.movieExporterType, media::MakeFourCC("MooV"));
  ASSERT_EQ(q->StoredNodes().size(), 1u);
  EXPECT_STREQ(q->StoredNodes()[0].address, "10.0.0.1");
  EXPECT_EQ(q->StoredNodes()[0].port, 11112);
  EXPECT_EQ(q->StoredNodes()[0].hasSend, 1);
  EXPECT_EQ(q->StoredNodes()[0].hasQR, 0);
  float w = 0, c = 0;
  // Presets are numbered from 1 in this call: number 12 is index 11 in the list, the row added
  // above.
  q->GetLevelPreset(12, &w, &c);
  EXPECT_FLOAT_EQ(w, 99.0f);
  EXPECT_FLOAT_EQ(c, -7.0f);
  EXPECT_TRUE(q->IsSummaryField(0x0008, 0x0020));
}

TEST(PrefsRecord, FolderPathLongerThanTheStoredFieldIsRefusedNotCut) {
  PrefsFolderSpec spec;
  ASSERT_EQ(SetPrefsFolderPath(spec, "/kept"), media::noErr);
  // The slash and 255 letters make 256 bytes, one more than fits. The refusal must leave the spec
  // alone, so the earlier path is still there afterwards, and a caller that ignores the error does
  // not end up with a shortened path to some other folder.
  EXPECT_EQ(SetPrefsFolderPath(spec, "/" + std::string(255, 'a')), -37);
  EXPECT_EQ(spec.path, "/kept");
}

// A tag that cannot be added (its type already holds the largest atom ID, so no new ID is left)
// fails the whole record, though every other tag goes in.
TEST(PrefsRecord, WriterReportsATagItCouldNotAdd) {
  auto p = Open();
  // The four tags stand for values of different kinds: a colour, a flag, a list entry and a
  // folder. An error has to come back from each kind of write, not just from one of them.
  for (const media::FourCC refused : {media::FourCC('bkgC'), media::FourCC('TULT'),
                                      media::FourCC('LVMI'), media::FourCC('ODSL')}) {
    SCOPED_TRACE(refused);
    media::QTAtomContainer c = nullptr;
    ASSERT_EQ(media::QTNewAtomContainer(&c), media::noErr);
    // An empty atom of the refused type is planted with the largest ID before the record is
    // written, so the writer's own atom of that type finds no ID above it.
    ASSERT_EQ(media::QTInsertChild(c, 0, refused, INT32_MAX, 0, 0, nullptr, nullptr), media::noErr);
    EXPECT_EQ(p->WriteTags(c), media::duplicateAtomTypeAndIDErr);
    // Shows that the writer remembers the error and carries on rather than stopping at the tag
    // that failed.
    EXPECT_NE(media::QTFindChildByIndex(c, 0, 'SDSL', 1, nullptr), 0);  // the rest went in
    (void)media::QTDisposeAtomContainer(c);
  }
  // The same record goes into an empty container without an error, so the failures above come from
  // the planted atom and not from the record.
  media::QTAtomContainer clean = nullptr;
  ASSERT_EQ(media::QTNewAtomContainer(&clean), media::noErr);
  EXPECT_EQ(p->WriteTags(clean), media::noErr);
  (void)media::QTDisposeAtomContainer(clean);
}

// Packs four characters into a tag with the first in the highest byte: "LANG" becomes 0x4C414E47.
// The casts to uint8_t keep a character above 0x7F from being sign-extended into the other bytes.
// The string must have at least four characters, as the length is not checked.
media::FourCC Tag(const char* t) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
         (uint32_t(uint8_t(t[2])) << 8) | uint32_t(uint8_t(t[3]));
}

// Each case removes or resizes one tag in a stored file and checks what the field loads as.
struct MissingCase {
  const char* tag;
  std::string data;  // empty: the tag is removed
  // Receives the record as loaded after the edit and returns true if the field took its fallback
  // value.
  std::function<bool(const PrefsRecord&)> check;
};

// The value for a missing tag is not always that of a new record. A missing update interval loads
// as 0 where a new record has 2, and a missing preset count as 0 instead of 11, while
// thumbnailSize is 150 either way. Changing a default therefore does not settle what an older file
// without the tag loads as.
TEST(PrefsRecord, MissingOrMisSizedTagsTakeTheirMissingValues) {
  // Where data is given, its size is wrong for the field, and the whole value is dropped as if the
  // tag were missing. The frame time falls back to about 66.67, which is 1000 divided by the
  // fallback rate of 15.
  const MissingCase cases[] = {
      {"UUCI", "", [](const PrefsRecord& r) { return r.updateCheckInterval == 0; }},
      {"TMTS", "", [](const PrefsRecord& r) { return r.tmtsFlag == 0; }},
      {"ORET", "", [](const PrefsRecord& r) { return r.oretFlag == 0; }},
      {"INPT", "", [](const PrefsRecord& r) { return r.incomingPort == 11113; }},
      {"TOOL", "", [](const PrefsRecord& r) { return r.networkToolsFolder.path.empty(); }},
      {"tMEG", "", [](const PrefsRecord& r) { return r.recordSize == 0; }},
      {"TULT", "", [](const PrefsRecord& r) { return r.showTips == 1; }},
      {"LPMD", "", [](const PrefsRecord& r) { return r.cineLoopMode == 2; }},
      {"LANG", "", [](const PrefsRecord& r) { return r.language == -1; }},
      {"IGSZ", "", [](const PrefsRecord& r) { return r.thumbnailSize == 150; }},
      {"PRSZ", "", [](const PrefsRecord& r) { return r.prszValue == 0x1000000; }},
      {"XPTY", "", [](const PrefsRecord& r) { return r.lastExportSource == 3; }},
      {"UFTM", "",
       [](const PrefsRecord& r) { return r.frameTimeMs > 66.66f && r.frameTimeMs < 66.67f; }},
      {"bkgC", std::string(4, '\1'),
       [](const PrefsRecord& r) {
         // The four bytes given are not used in part: taken as they are, they would make the first
         // channels 0x0101.
         return r.backgroundColor == PrefsColor{0x9D9D, 0x9D9D, 0x9D9D};
       }},
      {"bkgC", "",
       [](const PrefsRecord& r) {
         // Removing the tag gives the same colour as the wrong size above, so the two cases share
         // one fallback.
         return r.backgroundColor == PrefsColor{0x9D9D, 0x9D9D, 0x9D9D};
       }},
      {"smsC", std::string(7, '\1'),
       [](const PrefsRecord& r) {
         // Three 16-bit channels take 6 bytes, so this value is one byte too long. The extra byte
         // is not just ignored; the stored colour is refused.
         return r.currentMeasurementColor == PrefsColor{0, 0xFFFF, 0};
       }},
      {"CNMX", std::string(8, '\0'),
       [](const PrefsRecord& r) { return r.fixedFrameRate == 15.0f; }},
      {"CNMX", std::string(2, '\0'),
       [](const PrefsRecord& r) { return r.fixedFrameRate == 15.0f; }},
      {"ODSL", std::string(261, '\0'),
       [](const PrefsRecord& r) { return r.openDialogFolder == PrefsFolderSpec{}; }},
      {"STAE", "", [](const PrefsRecord& r) { return r.stationAETitle[0] == 0; }},
      {"CDUP", "",
       [](const PrefsRecord& r) { return r.cdupFlag == 1 && r.openDicomCDAutomatically == 1; }},
      {"CDAO", "",
       [](const PrefsRecord& r) { return r.cdupFlag == 1 && r.openDicomCDAutomatically == 1; }},
      {"LVPO", "", [](const PrefsRecord& r) { return r.levelPresetCount == 0; }},
      {"SFPO", "", [](const PrefsRecord& r) { return r.summaryFieldCount == 0; }},
  };
  for (const MissingCase& c : cases) {
    // The tag alone would not identify a case, since bkgC and CNMX each appear twice; the data
    // size tells them apart, with 0 meaning removed.
    SCOPED_TRACE(std::string(c.tag) + " size " + std::to_string(c.data.size()));
    {
      // The inner block destroys p before the stored file is edited, so nothing that p writes can
      // land on top of the edit.
      auto p = Open();
      // Values unlike the Missing ones, so that a fallback shows.
      PrefsRecord& r = p->Record();
      r.backgroundColor = {1, 1, 1};
      r.currentMeasurementColor = {2, 2, 2};
      r.fixedFrameRate = 30.0f;
      r.openDicomCDAutomatically = 0;
      r.cdupFlag = 0;
      r.showTips = 0;
      r.cineLoopMode = 3;
      r.language = 1;
      r.thumbnailSize = 64;
      r.prszValue = 5;
      r.lastExportSource = 1;
      r.frameTimeMs = 10;
      std::strcpy(r.stationAETitle, "T");
      ASSERT_EQ(SetPrefsFolderPath(r.openDialogFolder, "/x"), media::noErr);
      ASSERT_EQ(p->Save(), media::noErr);
    }
    media::QTAtomContainer c0 = LoadStored();
    ASSERT_NE(c0, nullptr);
    // Empty data selects removal, so this table cannot describe a tag that is present with a
    // length of zero.
    if (c.data.empty()) {
      RemoveTag(c0, Tag(c.tag));
    } else {
      SetTagData(c0, Tag(c.tag), c.data);
    }
    StoreAndDispose(c0);
    auto q = Open();
    // A failed check does not end the loop, so the remaining tags are still tried in the same run.
    EXPECT_TRUE(c.check(q->Record()));
    // Fields that never come from the file.
    EXPECT_EQ(q->Record().openDialogAtStart, 1);
    EXPECT_EQ(q->Record().fixedThree, 3);
    EXPECT_EQ(q->Record().indexStripFrame, 2);
    EXPECT_EQ(q->Record().nextLanguage, -1);
    EXPECT_EQ(q->Record().registryNodeState, -1);
    EXPECT_EQ(q->Record().version, 0x04098003u);
  }
}

// The file still says 0 for openDicomCDAutomatically when it is loaded, yet the value comes back
// as 1: without CDUP the stored choice is overridden, not just completed. The two settings must be
// read as a pair.
TEST(PrefsRecord, CdaoPresentAndCdupMissingTurnsBothOn) {
  {
    auto p = Open();
    p->Record().openDicomCDAutomatically = 0;
    p->Record().cdupFlag = 0;
    ASSERT_EQ(p->Save(), media::noErr);
  }
  media::QTAtomContainer c = LoadStored();
  RemoveTag(c, media::MakeFourCC("CDUP"));
  StoreAndDispose(c);
  auto q = Open();
  EXPECT_EQ(q->Record().openDicomCDAutomatically, 1);
  EXPECT_EQ(q->Record().cdupFlag, 1);
}

TEST(PrefsRecord, MissingRecordSizeMeansSavesWriteNothingUntilDefaults) {
  { auto p = Open(); }
  media::QTAtomContainer c = LoadStored();
  RemoveTag(c, media::MakeFourCC("tMEG"));
  StoreAndDispose(c);
  // Taken after the tag is removed, so the comparisons below are with the edited file and not with
  // the one first written.
  const std::string before = ReadFile(FilePath());
  auto q = Open();
  q->Record().showTips = 0;
  // A missing tMEG loads as a record size of 0, and such a record is not written. Save still
  // returns noErr, so a caller cannot tell from the result that nothing was stored; only the
  // unchanged bytes show it.
  EXPECT_EQ(q->Save(), media::noErr);
  EXPECT_EQ(ReadFile(FilePath()), before);
  // Setting the defaults makes the record one that can be saved again, and the next Save replaces
  // the file.
  q->SetDefaults();
  EXPECT_EQ(q->Save(), media::noErr);
  EXPECT_NE(ReadFile(FilePath()), before);
}

TEST(PrefsRecord, LanguageChosenForTheNextStartIsStoredAndComesBackAsTheLanguage) {
  {
    auto p = Open();
    // The session keeps running in language 1 while 8 waits for the next start. The save must
    // store the waiting 8 in place of the 1, since the choice itself is not loaded as a choice:
    // nextLanguage comes back as -1.
    p->Record().language = 1;
    p->Record().nextLanguage = 8;
    ASSERT_EQ(p->Save(), media::noErr);
  }
  {
    auto q = Open();
    EXPECT_EQ(q->Record().language, 8);
    EXPECT_EQ(q->Record().nextLanguage, -1);
    ASSERT_EQ(q->Save(), media::noErr);  // no choice: the language itself is kept
  }
  // The third start guards the save made with no choice waiting. Had it stored nextLanguage as it
  // stood, the language would now be -1 instead of 8.
  auto r = Open();
  EXPECT_EQ(r->Record().language, 8);
}

TEST(PrefsRecord, LevelPresetsAndSummaryFields) {
  auto p = Open();
  // Both start at -1 so that the zeros expected below prove the call wrote them, rather than
  // leaving the variables alone.
  float w = -1, c = -1;
  // With eleven presets the valid numbers are 1 to 11. The number on either side of that range and
  // a negative one all give a width and centre of 0, with no error to check for.
  for (int32_t n : {0, 12, -1}) {
    p->GetLevelPreset(n, &w, &c);
    EXPECT_EQ(w, 0.0f) << n;
    EXPECT_EQ(c, 0.0f) << n;
  }
  p->GetLevelPreset(2, &w, &c);
  EXPECT_EQ(w, 2500.0f);
  EXPECT_EQ(c, 500.0f);
  // Group and element must both match: 0x0101 is in the default list, while its neighbour 0x0100
  // in the same group is not.
  EXPECT_TRUE(p->IsSummaryField(0x0028, 0x0101));
  EXPECT_FALSE(p->IsSummaryField(0x0028, 0x0100));
  // A null name is refused before anything is copied from it.
  EXPECT_EQ(p->AddLevelPreset(nullptr, 1, 1), media::paramErr);
  ASSERT_EQ(p->AddLevelPreset(std::string(70, 'n').c_str(), 1, 2), media::noErr);
  // The name field has 64 bytes including the terminator, so 70 letters are cut to 63. The call
  // still succeeds: unlike a folder path, a long name is shortened and not refused.
  EXPECT_EQ(std::string(p->LevelPresets().back().name), std::string(63, 'n'));
  // A UTF-8 character is never split by the cut.
  ASSERT_EQ(p->AddLevelPreset((std::string(62, 'a') + "é").c_str(), 1, 2), media::noErr);
  // The accented letter takes two bytes in UTF-8, making 64 in all. A cut at 63 would keep only
  // its first byte, so the whole letter is dropped and 62 remain.
  EXPECT_EQ(std::string(p->LevelPresets().back().name), std::string(62, 'a'));
}

TEST(PrefsRecord, ColourPaletteAndItsFallback) {
  auto p = Open();
  // Filled explicitly, so the colours checked below do not depend on what Open left in the
  // palette.
  p->ResetColorPalette();
  EXPECT_EQ(p->GetColorEntry(1), (PrefsColor{0, 0xFFFF, 0xFFFF}));
  EXPECT_EQ(p->GetColorEntry(6), (PrefsColor{0, 0, 0xFFFF}));
  // The palette has six entries numbered from 1. Both 0 and 7 fall outside it and give the same
  // fallback colour, so a caller may pass a number out of range and still get something to draw
  // with.
  EXPECT_EQ(p->GetColorEntry(0), (PrefsColor{0xFCFC, 0x7676, 0x1010}));
  EXPECT_EQ(p->GetColorEntry(7), (PrefsColor{0xFCFC, 0x7676, 0x1010}));
}

// A file as an earlier build stored it (tests/data/preferences_lists.prefs): the rows of the
// lists, the station title and the folders read as they were written, and saving it again
// writes the same bytes.
TEST(PrefsRecord, AFileStoredByAnEarlierBuildReadsAndSavesAsBefore) {
  const std::string stored =
      ReadFile(std::string(OSTREL_TEST_DATA_DIR) + "/preferences_lists.prefs");
  // Stops here if the sample could not be read, since an empty file would load as the defaults and
  // the later failures would mislead.
  ASSERT_FALSE(stored.empty());
  // Nothing has opened the preferences yet in this test, so the folder is made before the file is
  // written into it.
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(PreferencesFolder())));
  WriteFile(FilePath(), stored);
  {
    auto p = Open();
    const PrefsRecord& r = p->Record();
    // The eleven defaults and two rows of the user's own. The sizes are asserted because the
    // checks that follow index up to the last row.
    ASSERT_EQ(p->LevelPresets().size(), 13u);
    EXPECT_STREQ(p->LevelPresets()[0].name, "CT: Abdomen");
    EXPECT_STREQ(p->LevelPresets()[11].name, "Mine");
    EXPECT_EQ(p->LevelPresets()[11].width, 99);
    EXPECT_EQ(p->LevelPresets()[11].centre, -7);
    EXPECT_EQ(std::string(p->LevelPresets()[12].name), std::string(62, 'a'));
    // Width and centre hold the two ends of the 32-bit signed range, which would show any
    // narrowing or lost sign. The lowest value is written as a subtraction because 2147483648 does
    // not fit in an int before the minus is applied.
    EXPECT_EQ(p->LevelPresets()[12].width, 2147483647);
    EXPECT_EQ(p->LevelPresets()[12].centre, -2147483647 - 1);
    ASSERT_EQ(p->SummaryFields().size(), 13u);
    EXPECT_STREQ(p->SummaryFields()[12].name, "Études");
    EXPECT_EQ(p->SummaryFields()[12].group, 0x0008);
    EXPECT_EQ(p->SummaryFields()[12].element, 0x1030);
    ASSERT_EQ(p->StoredNodes().size(), 2u);
    EXPECT_STREQ(p->StoredNodes()[0].mnemonic, "Archive");
    EXPECT_STREQ(p->StoredNodes()[0].aeTitle, "ARCH");
    EXPECT_STREQ(p->StoredNodes()[0].address, "10.0.0.1");
    EXPECT_EQ(p->StoredNodes()[0].port, 11112);
    EXPECT_EQ(p->StoredNodes()[0].hasSend, 1);
    EXPECT_EQ(p->StoredNodes()[0].hasQR, 0);
    EXPECT_STREQ(p->StoredNodes()[1].mnemonic, "Query");
    EXPECT_EQ(p->StoredNodes()[1].port, 104);
    EXPECT_EQ(p->StoredNodes()[1].hasQR, 1);
    EXPECT_STREQ(r.stationAETitle, "MYSTATION");
    EXPECT_FLOAT_EQ(r.fixedFrameRate, 29.97f);
    EXPECT_EQ(r.queryFolder.path, "/srv/query");
    EXPECT_EQ(r.queryFolder.volume, -3);
    EXPECT_EQ(r.queryFolder.parentId, 77);
    EXPECT_EQ(r.openDialogFolder.path, "/home/u/Études");
    EXPECT_EQ(r.backgroundColor, (PrefsColor{1, 2, 3}));
    // No field has been changed, so this save must reproduce what was read. Reordering tags,
    // adding one or changing how a value is encoded would alter the bytes.
    ASSERT_EQ(p->Save(), media::noErr);
  }
  // Compared after the block has destroyed p, so a write made at that point would be caught as
  // well. A deliberate change to the stored layout makes this line fail even when all the values
  // above still load correctly.
  EXPECT_EQ(ReadFile(FilePath()), stored);
}
