// The image formats the export dialog offers and its Format popup.

#include "export/zut_ExportFormats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "media/MediaLayer.h"
#include "tests/export/export_test_support.h"

namespace {

// Lists the still-image exporters, puts them in name order and fills a Format popup from the same
// entries. ExportFormatsByName yields indices, so each name is looked up through entries[i] while
// the list keeps its own order.
TEST(ExportFormats, GraphicsFormatsAreTheExportersButBaseAndDicomInNameOrder) {
  ASSERT_TRUE(doctest::SetUpComponents());
  const std::vector<ExporterEntry> entries = ListExportGraphicsFormats();
  std::vector<std::string> names;
  for (size_t i : ExportFormatsByName(entries)) {
    EXPECT_NE(entries[i].subtype, media::MakeFourCC("DICM"));
    EXPECT_NE(entries[i].subtype, media::MakeFourCC("base"));
    EXPECT_EQ(entries[i].type, media::MakeFourCC("grex"));
    names.push_back(ExporterEntryName(entries[i]));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"BMP", "JP2", "JPEG", "PICT", "PNG", "TIFF"}));

  CP_PopupMenu popup(CP_Frame{0, 0, 100, 20}, std::make_shared<CP_Menu>(), 'FRMT');
  EXPECT_EQ(FillGraphicsFormatPopup(&popup, entries), kGraphicsFormatTag);
  std::vector<std::string> shown;
  for (const CP_MenuItem& item : popup.GetMenu()->Items()) shown.push_back(item.text);
  // The popup keeps the order of the entry names, not of its own texts: JP2 sorts before JPEG, so
  // "JPEG 2000" stands ahead of "JPEG".
  EXPECT_EQ(shown, (std::vector<std::string>{"BMP", "JPEG 2000", "JPEG", "PICT", "PNG", "TIFF"}));
  EXPECT_EQ(popup.GetValue(), 1);
  // An empty list returns 0 and leaves the six items in place.
  EXPECT_EQ(FillMovieFormatPopup(&popup, {}), 0);
  EXPECT_EQ(popup.GetMenu()->CountItems(), 6);
}

}  // namespace
