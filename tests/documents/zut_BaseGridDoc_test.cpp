// The grid document base: layout, hit tests, deferred drawing with placeholders, the item
// picture cache and its stale pictures, failing items, and item image geometry.

#include "documents/zut_BaseGridDoc.h"

#include <gtest/gtest.h>

#include "grid_test_support.h"
#include "imaging/zut_ImageBuffer.h"

namespace {

using grid_test::ColorGridDoc;
using grid_test::ItemColor;
using grid_test::PixelAt;
using grid_test::World;

constexpr media::RGBColor kPlaceholderGrey{0x6060, 0x6060, 0x6060};  // 1981.png, inner square
constexpr media::RGBColor kFailedRed{0xC0C0, 0x1818, 0x1818};        // 1994.png, the disc

// Lays out and draws small documents into memory worlds and reads single pixels back. Rectangles
// are given as top, left, bottom, right and points as vertical, horizontal, but PixelAt takes the
// horizontal position first.
class GridDocTest : public grid_test::MediaFixture {
 protected:
  // 68 x 68 cells with margins of 2: the content is 64 x 64, the status pictures' own size.
  void Make(ColorGridDoc& doc, int32_t count, int32_t lines, uint8_t orientation = 0) {
    doc.count = count;
    doc.SetLineCount(lines);
    doc.SetOrientation(orientation);
    ASSERT_EQ(doc.SetCellSize(68, 68), media::noErr);
    ASSERT_EQ(doc.SetMargins(2, 2), media::noErr);
    // The rebuild comes last, when count, lines, orientation and sizes are all in place. A failed
    // ASSERT ends only this helper, not the test that called it.
    ASSERT_TRUE(doc.Rebuild(kGridChangeItemCount));
  }
  media::OSErr DrawAll(ColorGridDoc& doc, World& out) {
    // Source and destination have the same size, so nothing is scaled and a pixel can be looked up
    // by its grid position. The media rectangle holds 16-bit values, hence the casts.
    GridRect all{0, 0, doc.GetHeight(), doc.GetWidth()};
    media::Rect dst{0, 0, static_cast<int16_t>(doc.GetHeight()),
                    static_cast<int16_t>(doc.GetWidth())};
    return doc.DrawGrid(media::GetGWorldPixMap(out.w), all, dst, kGridCopyMode, nullptr);
  }
  // The colour at a point of item N's content (cell-relative).
  media::RGBColor ItemPixel(ColorGridDoc& doc, World& out, int32_t item, int32_t v, int32_t h) {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return a colour.
    GridRect cell;
    EXPECT_TRUE(doc.GetCellRect(item, &cell));
    return PixelAt(out.w, cell.left + h, cell.top + v);
  }
};

TEST_F(GridDocTest, LayoutFollowsLineCountAndOrientation) {
  struct Case {
    int32_t count, lines;
    uint8_t orientation;
    int32_t rows, columns, lastRow, lastColumn;
  };
  // Cells fill row by row in both orientations; the line count fixes one dimension and the other
  // is rounded up. Seven items in 2 rows need 7 / 2, so 4 columns, and item 7 has index 6: row 1,
  // column 2. With 2 columns the same index falls in row 3, column 0. A single item with 4 lines
  // still gets 4 columns.
  const Case cases[] = {
      {7, 3, 0, 3, 3, 2, 0},  // item 7 starts the third row
      {7, 2, 0, 2, 4, 1, 2},  // line count fixes the rows
      {7, 2, 1, 4, 2, 3, 0},  // line count fixes the columns
      {1, 4, 1, 1, 4, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " items, " << c.lines << " lines");
    ColorGridDoc doc;
    Make(doc, c.count, c.lines, c.orientation);
    EXPECT_EQ(doc.GetRows(), c.rows);
    EXPECT_EQ(doc.GetColumns(), c.columns);
    EXPECT_EQ(doc.GetWidth(), c.columns * 68);
    EXPECT_EQ(doc.GetHeight(), c.rows * 68);
    GridRect cell;
    ASSERT_TRUE(doc.GetCellRect(c.count, &cell));
    EXPECT_EQ(cell, (GridRect{c.lastRow * 68, c.lastColumn * 68, c.lastRow * 68 + 68,
                              c.lastColumn * 68 + 68}));
    // Items are numbered from 1, so both count + 1 and 0 have no cell.
    EXPECT_FALSE(doc.GetCellRect(c.count + 1, &cell));
    EXPECT_FALSE(doc.GetCellRect(0, &cell));
  }
}

TEST_F(GridDocTest, HitTestsTreatCellEdgesAsTheNextCell) {
  ColorGridDoc doc;
  Make(doc, 7, 3);
  // The 7 items lie in 3 x 3 cells of 68. Cells include their top and left edges but not the
  // bottom and right ones: 67 still belongs to item 1 and 68 to its neighbour.
  EXPECT_EQ(doc.ItemAtPoint({0, 0}), 1);
  EXPECT_EQ(doc.ItemAtPoint({67, 67}), 1);
  EXPECT_EQ(doc.ItemAtPoint({0, 68}), 2);  // right edge of item 1
  EXPECT_EQ(doc.ItemAtPoint({68, 0}), 4);  // bottom edge of item 1
  EXPECT_EQ(doc.ItemAtPoint({136, 0}), 7);
  // Row 2, column 1 would be item 8, which does not exist. The answer 0 means no item, as it does
  // for a point outside the grid.
  EXPECT_EQ(doc.ItemAtPoint({136, 68}), 0);  // the empty cells after the last item
  EXPECT_EQ(doc.ItemAtPoint({-1, 5}), 0);
  GridPoint p;
  // Item 5 sits at row 1, column 1, so its cell starts at {68, 68} and the point comes out at 68 +
  // 68 = 136. This direction accepts an offset equal to the cell size, but not 69.
  EXPECT_TRUE(doc.ItemPointToViewPoint(5, &p, media::Point{68, 68}));  // the cell size itself
  EXPECT_EQ(p, (GridPoint{136, 136}));
  EXPECT_FALSE(doc.ItemPointToViewPoint(5, &p, media::Point{69, 0}));
  media::Point inCell;
  // Taking the cell's origin {68, 68} from {70, 75} leaves {2, 7}. This way round the far edge is
  // excluded, so 136 is already outside item 5.
  EXPECT_TRUE(doc.ViewPointToItemPoint({70, 75}, 5, &inCell));
  EXPECT_EQ(inCell, (media::Point{2, 7}));
  EXPECT_FALSE(doc.ViewPointToItemPoint({136, 75}, 5, &inCell));
}

TEST_F(GridDocTest, DeferredDrawingShowsPlaceholdersUntilAChangedItemsPassRendersThem) {
  ColorGridDoc doc;
  ASSERT_EQ(doc.EnsureItemPictureCache(), media::noErr);
  Make(doc, 7, 3);
  World out(static_cast<int16_t>(doc.GetWidth()), static_cast<int16_t>(doc.GetHeight()));

  ASSERT_EQ(DrawAll(doc, out), media::noErr);
  // Deferred drawing is left on here, so the first pass renders no item and only records that each
  // one shows a placeholder.
  EXPECT_TRUE(doc.rendered.empty());
  for (int32_t item = 1; item <= 7; ++item) {
    // The probe is 20 pixels into the content, past the margin of 2, where it meets the inner
    // square of the placeholder.
    EXPECT_EQ(ItemPixel(doc, out, item, 2 + 20, 2 + 20), kPlaceholderGrey) << item;
    EXPECT_EQ(doc.GetItemRecord(item)->redrawState, kGridItemPlaceholder);
  }

  for (int32_t item = 1; item <= 7; ++item) doc.MarkItemChanged(item);
  // The mode is turned on for this one pass and off again afterwards, so that the last pass of the
  // test covers the unchanged items as well.
  doc.SetChangedItemsOnly(true);
  ASSERT_EQ(DrawAll(doc, out), media::noErr);
  doc.SetChangedItemsOnly(false);
  EXPECT_EQ(doc.rendered.size(), 7u);
  for (int32_t item = 1; item <= 7; ++item) {
    // The item's own colour shows that the placeholder was replaced, and the record and the cache
    // must agree with what is on screen.
    EXPECT_EQ(ItemPixel(doc, out, item, 30, 30), ItemColor(item)) << item;
    EXPECT_EQ(doc.GetItemRecord(item)->redrawState, kGridItemUpToDate);
    EXPECT_TRUE(doc.IsItemPictureValid(item));
  }
  // The margins stay in the cell background colour.
  EXPECT_EQ(ItemPixel(doc, out, 1, 0, 0), (media::RGBColor{0, 0, 0}));

  // A full pass now copies the cached pictures instead of rendering.
  doc.rendered.clear();
  // A new world, so that the colour found below cannot be left over from the pass before.
  World again(static_cast<int16_t>(doc.GetWidth()), static_cast<int16_t>(doc.GetHeight()));
  ASSERT_EQ(DrawAll(doc, again), media::noErr);
  EXPECT_TRUE(doc.rendered.empty());
  EXPECT_EQ(ItemPixel(doc, again, 7, 30, 30), ItemColor(7));
}

TEST_F(GridDocTest, AMarginChangeMakesCachedPicturesStale) {
  ColorGridDoc doc;
  ASSERT_EQ(doc.EnsureItemPictureCache(), media::noErr);
  // With deferral off, the first pass renders at once and fills the cache without a changed-items
  // pass.
  doc.SetDeferredDrawingFlag(false);
  Make(doc, 4, 2);
  World out(static_cast<int16_t>(doc.GetWidth()), static_cast<int16_t>(doc.GetHeight()));
  ASSERT_EQ(DrawAll(doc, out), media::noErr);
  ASSERT_TRUE(doc.IsItemPictureValid(3));

  // Margins of 4 shrink the content from 64 to 68 - 8 = 60, so the cached pictures have the wrong
  // size. They stay in the cache but are flagged, which is why an item can be cached and yet not
  // valid.
  ASSERT_EQ(doc.SetMargins(4, 4), media::noErr);
  EXPECT_TRUE(doc.IsItemPictureCached(3));
  EXPECT_FALSE(doc.IsItemPictureValid(3));
  EXPECT_EQ(doc.GetItemCache()->GetFrameFlags(3, 77) & kFrameFlagMarked, kFrameFlagMarked);

  doc.rendered.clear();
  ASSERT_EQ(DrawAll(doc, out), media::noErr);
  EXPECT_EQ(doc.rendered.size(), 4u);  // rendered again at the new content size
  EXPECT_TRUE(doc.IsItemPictureValid(3));
  // Pixel {3, 3} was content under the old margin of 2 and is background now; {4, 4} is the first
  // content pixel. The pair shows that the picture was redrawn at the new size rather than copied.
  EXPECT_EQ(ItemPixel(doc, out, 3, 3, 3), (media::RGBColor{0, 0, 0}));
  EXPECT_EQ(ItemPixel(doc, out, 3, 4, 4), ItemColor(3));

  // Forgetting a picture flags it too.
  doc.ForgetItemPicture(2);
  EXPECT_FALSE(doc.IsItemPictureValid(2));
}

TEST_F(GridDocTest, AFailingItemShowsItsStatusPictureWhileTheOthersDraw) {
  ColorGridDoc doc;
  doc.SetDeferredDrawingFlag(false);
  doc.failing = {2};
  Make(doc, 3, 1);
  World out(static_cast<int16_t>(doc.GetWidth()), static_cast<int16_t>(doc.GetHeight()));
  // The pass as a whole succeeds although item 2 fails; the failure is kept in that item's record.
  ASSERT_EQ(DrawAll(doc, out), media::noErr);
  EXPECT_EQ(ItemPixel(doc, out, 1, 30, 30), ItemColor(1));
  EXPECT_EQ(ItemPixel(doc, out, 3, 30, 30), ItemColor(3));
  // Two probes into the 64 x 64 status picture, each past the margin of 2: one on the red disc,
  // one on the white sign within it.
  EXPECT_EQ(ItemPixel(doc, out, 2, 2 + 32, 2 + 15), kFailedRed);
  EXPECT_EQ(ItemPixel(doc, out, 2, 2 + 30, 2 + 32), (media::RGBColor{0xFFFF, 0xFFFF, 0xFFFF}));
  EXPECT_EQ(doc.GetItemRecord(2)->status, kGridItemFailed);
  // Each pass tries again; the status stays until the picture is forgotten.
  doc.failing.clear();
  ASSERT_EQ(DrawAll(doc, out), media::noErr);
  EXPECT_EQ(ItemPixel(doc, out, 2, 30, 30), ItemColor(2));
  EXPECT_EQ(doc.GetItemRecord(2)->status, kGridItemFailed);
  doc.ForgetItemPicture(2);
  EXPECT_EQ(doc.GetItemRecord(2)->status, kGridItemGood);
}

TEST_F(GridDocTest, DrawRefusesSourcesOutsideTheGridAndFramesTheActiveItem) {
  ColorGridDoc doc;
  doc.SetDeferredDrawingFlag(false);
  Make(doc, 4, 2);
  // The world and the destination are one pixel wider than the grid, so the source rectangle alone
  // goes beyond what the grid covers.
  World out(static_cast<int16_t>(doc.GetWidth() + 1), static_cast<int16_t>(doc.GetHeight()));
  media::Rect dst{0, 0, static_cast<int16_t>(doc.GetHeight()),
                  static_cast<int16_t>(doc.GetWidth() + 1)};
  GridRect tooWide{0, 0, doc.GetHeight(), doc.GetWidth() + 1};
  EXPECT_EQ(doc.DrawGrid(media::GetGWorldPixMap(out.w), tooWide, dst, kGridCopyMode, nullptr),
            media::paramErr);
  // The refusal comes before any item is rendered.
  EXPECT_TRUE(doc.rendered.empty());

  ASSERT_TRUE(doc.SetActiveItem(4));
  // A refused item number leaves the active item as it was; the frame is still found on item 4
  // below.
  EXPECT_FALSE(doc.SetActiveItem(5));
  ASSERT_EQ(DrawAll(doc, out), media::noErr);
  // The frame lies in the margin: {1, 1} has its colour, while the content starting at {2, 2} is
  // untouched.
  EXPECT_EQ(ItemPixel(doc, out, 4, 1, 1), doc.activeFrameColor);
  EXPECT_EQ(ItemPixel(doc, out, 4, 2, 2), ItemColor(4));
  EXPECT_EQ(ItemPixel(doc, out, 3, 1, 1), (media::RGBColor{0, 0, 0}));
  // The frame is not left behind in the cell for the next item.
  GridRect cell3;
  ASSERT_TRUE(doc.GetCellRect(3, &cell3));
  media::Rect dst3{0, 0, 68, 68};
  World single(68, 68);
  // Draws cell 3 by itself, with its source away from the grid's origin and its destination at 0,
  // 0.
  ASSERT_EQ(doc.DrawGrid(media::GetGWorldPixMap(single.w), cell3, dst3, kGridCopyMode, nullptr),
            media::noErr);
  EXPECT_EQ(PixelAt(single.w, 1, 1), (media::RGBColor{0, 0, 0}));
}

TEST_F(GridDocTest, ItemGeometryClampsScrollAndCentresTheImage) {
  ColorGridDoc doc;
  Make(doc, 2, 1);  // content 64 x 64
  doc.SetItemImageSize(1, 40, 100);
  // Scales are 16.16 fixed point, so 0x10000 is 1.0 and the image of 40 x 100 (height first) keeps
  // its size.
  doc.SetItemScale(1, 0x10000, 0x10000);
  media::Rect content, placed;
  doc.GetCellContentRect(&content);
  ASSERT_TRUE(doc.MapItemRect(1, &placed, content));
  // The height of 40 leaves (64 - 40) / 2 = 12 above the image. The width of 100 exceeds the
  // content and is cut to 64.
  EXPECT_EQ(placed, (media::Rect{2 + 12, 2, 2 + 12 + 40, 2 + 64}));  // full width, centred
  int32_t limitV = 0, limitH = 0;
  ASSERT_TRUE(doc.GetItemScrollLimits(1, &limitV, &limitH));
  // Only the part that does not fit can be scrolled: 100 - 64 = 36 across, and nothing downwards
  // because 40 is less than 64.
  EXPECT_EQ(limitV, 0);
  EXPECT_EQ(limitH, 36);
  doc.SetItemScroll(1, -5, -5);
  EXPECT_EQ(doc.GetFrameItemRecord(1)->scrollH, 0);
  EXPECT_EQ(doc.GetFrameItemRecord(1)->scrollV, 0);
  // Values past a limit end at the limit, so 500 becomes 36 across and 0 down.
  doc.SetItemScroll(1, 500, 500);
  EXPECT_EQ(doc.GetFrameItemRecord(1)->scrollH, 36);
  EXPECT_EQ(doc.GetFrameItemRecord(1)->scrollV, 0);
  GridRect visible;
  ASSERT_TRUE(doc.GetItemVisibleImageRect(1, content, &visible));
  // Scrolled fully to the right, the content shows columns 36 to 100, which are its 64 pixels.
  EXPECT_EQ(visible, (GridRect{0, 36, 40, 100}));

  // A zoom with a pixel aspect of 2 (pixels twice as tall as wide) doubles the height only.
  doc.SetItemZoom(1, 0x8000, 0x20000);
  int32_t h = 0, w = 0;
  // The zoom is 0.5 and the aspect 2.0: the height is 40 x 0.5 x 2 = 40 and the width 100 x 0.5 =
  // 50.
  ASSERT_TRUE(doc.GetItemScaledSize(1, &h, &w));
  EXPECT_EQ(h, 40);
  EXPECT_EQ(w, 50);
  // An unknown aspect leaves the scales as they are.
  doc.SetItemZoom(1, 0x40000, 0);
  // Had the zoom of 4.0 been applied, the width would be 400.
  ASSERT_TRUE(doc.GetItemScaledSize(1, &h, &w));
  EXPECT_EQ(w, 50);

  // Image points and cell points round-trip through the placement.
  doc.SetItemScale(1, 0x10000, 0x10000);
  // The horizontal position comes first in this call. The scale is put back to 1.0 beforehand,
  // because the zoom above changed it.
  doc.SetItemScroll(1, 10, 0);
  GridPoint cellPoint;
  ASSERT_TRUE(doc.MapItemVisiblePointToCell(&cellPoint, 1, GridPoint{20, 30}, content));
  // Down: margin 2, centring 12 and image row 20. Across: margin 2 and image column 30 less the
  // scroll of 10, which gives 20.
  EXPECT_EQ(cellPoint, (GridPoint{2 + 12 + 20, 2 + 20}));
  GridPoint back;
  ASSERT_TRUE(
      doc.ItemPointToImagePoint(1, &back, media::MakePoint(cellPoint.v, cellPoint.h), content));
  EXPECT_EQ(back, (GridPoint{20, 30}));
}

TEST_F(GridDocTest, CaptionsAreDrawnOnlyWhenTheStripIsLowerThanTheCell) {
  class CaptionDoc : public ColorGridDoc {
   public:
    std::string GetItemCaption(int32_t) override { return "CT"; }
  };
  // One strip is lower than the cell of 68 and one is exactly as high, which is the first height
  // that leaves the caption out.
  for (int16_t strip : {int16_t{12}, int16_t{68}}) {
    CaptionDoc doc;
    doc.SetDeferredDrawingFlag(false);
    doc.SetCaptionHeight(strip);
    doc.captionStripColor = media::RGBColor{0, 0xFFFF, 0};
    Make(doc, 1, 1);
    World out(68, 68);
    ASSERT_EQ(DrawAll(doc, out), media::noErr);
    // Row 64 lies within a strip of 12 at the foot of the cell and also within the content, which
    // ends at 66. One probe therefore tells the strip from the item in both cases.
    media::RGBColor bottomLeft = ItemPixel(doc, out, 1, 64, 3);
    if (strip < 64) {
      EXPECT_EQ(bottomLeft, (media::RGBColor{0, 0xFFFF, 0}));
      EXPECT_EQ(ItemPixel(doc, out, 1, 10, 10), ItemColor(1));
    } else {
      EXPECT_EQ(bottomLeft, ItemColor(1));
    }
  }
}

TEST_F(GridDocTest, StatusPicturesLiveWhileAnyDocumentDoes) {
  // Counts are compared with the value at the start, so documents alive elsewhere do not matter.
  int32_t before = zut_BaseGridDoc::LiveDocumentCount();
  {
    ColorGridDoc a;
    ColorGridDoc b;
    EXPECT_EQ(zut_BaseGridDoc::LiveDocumentCount(), before + 2);
    EXPECT_NE(a.GetItemStatusPicture(1), nullptr);
  }
  EXPECT_EQ(zut_BaseGridDoc::LiveDocumentCount(), before);
}

TEST_F(GridDocTest, PrintingRendersItemsAtTheOutputsResolution) {
  class SizeDoc : public ColorGridDoc {
   public:
    std::vector<int32_t> widths;
    // Notes the width each item is asked to draw at, then lets the base class render as usual.
    media::OSErr DrawItemImage(int32_t item, media::GWorldPtr world,
                               const media::Rect& rect) override {
      widths.push_back(media::RectWidth(rect));
      return ColorGridDoc::DrawItemImage(item, world, rect);
    }
  };
  SizeDoc doc;
  ASSERT_EQ(doc.EnsureItemPictureCache(), media::noErr);
  Make(doc, 4, 2);
  // The grid is 2 x 2 cells of 68, so 136 on a side, and the page is twice that.
  World page(272, 272);
  GridRect all{0, 0, doc.GetHeight(), doc.GetWidth()};
  // Deferred drawing must be off to print.
  EXPECT_EQ(doc.DrawItemsForPrint(page.w, all, media::Rect{0, 0, 272, 272}), media::paramErr);
  doc.SetDeferredDrawingFlag(false);
  ASSERT_EQ(doc.DrawItemsForPrint(page.w, all, media::Rect{0, 0, 272, 272}), media::noErr);
  // 136 is the whole cell doubled; the content alone would give 64 x 2 = 128. The items are thus
  // rendered larger, not enlarged from screen pictures.
  EXPECT_EQ(doc.widths, (std::vector<int32_t>{136, 136, 136, 136}));  // twice the cell
  EXPECT_EQ(PixelAt(page.w, 136 + 60, 136 + 60), ItemColor(4));
  // The cache exists, since it was requested above, yet it has no entries.
  EXPECT_EQ(doc.GetItemCache()->entryCount(), 0u);  // printing bypasses the caches
}

}  // namespace
