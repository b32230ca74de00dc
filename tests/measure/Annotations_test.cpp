// The annotation texts as they are read from a frame's data set and formatted, the ruler's
// scale, the orientation letters turned with the frame, and the set's layout in the corners.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_Annotations.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_Sequence.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGridDoc.h"
#include "measure/AnnotationSet.h"
#include "measure/OrientationAnnotation.h"
#include "measure/TextFieldAnnotation.h"
#include "media/InkRecorder.h"
#include "media/QuickDraw.h"
#include "media/Resources.h"
#include "tests/components/importer_test_support.h"
#include "tests/components/parser_test_support.h"
#include "tests/documents/grid_test_support.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/measure/measure_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using measure::DoubleFieldAnnotation;
using measure::SequenceFieldAnnotation;
using measure::TextFieldAnnotation;

// A black 8-bit frame carrying the values the built-in texts show.
struct FrameValues {
  const char* modality = "CT";
  const char* sliceThickness = "2.5";
  const char* angles = "-30.0\\0.5";
  uint16_t frames = 1;
  uint16_t size = 64;
  const char* pixelSpacing = "0.5\\0.5";
  const char* sliceLocation = "-12.3";
  const char* patientName = "Doe^Jane";
  const char* patientID = "P-77";
};

std::vector<uint8_t> AnnotatedImage(const FrameValues& v) {
  parsertest::DicomBytes d;
  d.Preamble().Meta("1.2.840.10008.1.2.1");
  d.Str(0x0008, 0x0005, "CS", "ISO_IR 100");
  d.Str(0x0008, 0x0012, "DA", "20240115").Str(0x0008, 0x0013, "TM", "101530");
  d.Str(0x0008, 0x0060, "CS", v.modality).Str(0x0008, 0x0080, "LO", "H\xF4pital Nord");
  d.Str(0x0010, 0x0010, "PN", v.patientName).Str(0x0010, 0x0020, "LO", v.patientID);
  d.Str(0x0010, 0x0040, "CS", "F");
  d.Str(0x0018, 0x0010, "LO", "Ioh\xE9xol");
  d.Str(0x0018, 0x0050, "DS", v.sliceThickness);
  d.Str(0x0018, 0x1510, "DS", std::string(v.angles).substr(0, std::string(v.angles).find('\\')));
  d.Str(0x0018, 0x1511, "DS", std::string(v.angles).substr(std::string(v.angles).find('\\') + 1));
  d.Str(0x0020, 0x0010, "SH", "12").Str(0x0020, 0x0011, "IS", "3").Str(0x0020, 0x0013, "IS", "41");
  d.Str(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
  d.Str(0x0020, 0x1041, "DS", v.sliceLocation);
  d.US(0x0028, 0x0002, 1).Str(0x0028, 0x0004, "CS", "MONOCHROME2");
  if (v.frames > 1) d.Str(0x0028, 0x0008, "IS", std::to_string(v.frames));
  d.US(0x0028, 0x0010, v.size).US(0x0028, 0x0011, v.size);
  d.Str(0x0028, 0x0030, "DS", v.pixelSpacing);
  d.US(0x0028, 0x0100, 8).US(0x0028, 0x0101, 8).US(0x0028, 0x0102, 7).US(0x0028, 0x0103, 0);
  d.Str(0x0028, 0x1050, "DS", "40").Str(0x0028, 0x1051, "DS", "400");
  const uint32_t bytes = uint32_t{v.size} * v.size * v.frames;
  d.Header(0x7FE0, 0x0010, "OW", bytes);
  d.Raw(std::vector<uint8_t>(bytes, 0));
  return d.bytes;
}

class AnnotationTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
  }
  std::unique_ptr<dk_Sequence> Sequence(const FrameValues& v) {
    const std::string path = dir_.file("frame" + std::to_string(++files_) + ".dcm");
    importertest::WriteFile(path, AnnotatedImage(v));
    return doctest::MakeSequence({path});
  }
  // The annotation set to read `sequence`'s first frame.
  template <typename T>
  void Attach(T& a, dk_SequenceBase* sequence, int32_t frame = 1) {
    a.sequence = sequence;
    a.frame = frame;
    a.dataSet = sequence->GetCurrentImageSource()->GetParser();
  }
  testdata::TempDir dir_;
  int files_ = 0;
};

TEST(AnnotationFormats, TitlesAndDecimals) {
  const struct {
    const char *title, *value, *expected;
  } titles[] = {{"St ", "12", "St 12"}, {"St", "12", "St: 12"}, {"", "12", "12"}, {"St ", "", ""}};
  for (const auto& c : titles)
    EXPECT_EQ(c.expected, measure::ApplyTitle(c.title, c.value)) << c.title << "|" << c.value;
  const struct {
    const char *number, *one, *two;
  } numbers[] = {{"5.000000", "5", "5"}, {"2.5", "2.5", "2.50"},     {"-30.0", "-30", "-30"},
                 {"0.5", "0.5", "0.50"}, {"abc", "0", "0"},          {"-12.3", "-12.3", "-12.30"},
                 {"nan", "nan", "nan"},  {"1e300", nullptr, nullptr}};
  for (const auto& c : numbers) {
    if (c.one == nullptr) {
      // Huge values are formatted, never overrun.
      EXPECT_FALSE(measure::FormatOneDecimal(c.number).empty());
      continue;
    }
    EXPECT_EQ(c.one, measure::FormatOneDecimal(c.number)) << c.number;
    EXPECT_EQ(c.two, measure::FormatTwoDecimals(c.number)) << c.number;
  }
  // Long texts are cut to 255 bytes between whole characters.
  std::string value;
  for (int i = 0; i < 200; ++i) value += "é";
  const std::string shown = measure::ApplyTitle("Name ", value);
  EXPECT_LE(shown.size(), 255u);
  EXPECT_EQ(0, (shown.size() - 5) % 2);
}

TEST_F(AnnotationTest, DataSetValuesAreShownWithTheirTitles) {
  auto sequence = Sequence({});
  ASSERT_NE(sequence, nullptr);
  const struct {
    const char* title;
    uint16_t group, element;
    const char* expected;
  } cases[] = {
      {"St ", 0x0020, 0x0010, "St 12"},
      // Lengths in millimetres, said with their unit.
      {"Slice Thickness", 0x0018, 0x0050, "Slice Thickness: 2.50 mm"},
      {"Slice Loc", 0x0020, 0x1041, "Slice Loc: -12.30 mm"},
      {nullptr, 0x0010, 0x0010, "Doe Jane"},
      {nullptr, 0x0008, 0x0080, "Hôpital Nord"},
      {nullptr, 0x0018, 0x0010, "Ioh\xC3\xA9xol"},  // stored in ISO_IR 100
      {"Im ", 0x0020, 0x0013, "Im 41"},             // the stored number, not the frame's place
      {"Im", 0x0020, 0x0013, "Im: 41"},
      {"Absent ", 0x0018, 0x1030, ""},
  };
  for (const auto& c : cases) {
    TextFieldAnnotation a(c.title, kCornerTopLeft, c.group, c.element);
    Attach(a, sequence.get());
    EXPECT_EQ(c.expected, a.FormatValue()) << std::hex << c.group << "," << c.element;
  }
  TextFieldAnnotation detached("St ", kCornerTopLeft, 0x0020, 0x0010);
  EXPECT_EQ("", detached.FormatValue());

  DoubleFieldAnnotation angles(kCornerBottomRight, 0x0018, 0x1510, "Pos. Angle", 0x0018, 0x1511,
                               nullptr, ", ");
  Attach(angles, sequence.get());
  EXPECT_EQ("Pos. Angle: -30°, 0.5°", angles.FormatValue());
  DoubleFieldAnnotation sexAndId(kCornerTopLeft, 0x0010, 0x0040, nullptr, 0x0010, 0x0020, nullptr,
                                 ", ");
  Attach(sexAndId, sequence.get());
  EXPECT_EQ("F, P-77", sexAndId.FormatValue());
  DoubleFieldAnnotation onlySecond(kCornerTopLeft, 0x0018, 0x1030, "Protocol", 0x0010, 0x0020, "ID",
                                   ", ");
  Attach(onlySecond, sequence.get());
  EXPECT_EQ("ID: P-77", onlySecond.FormatValue());
}

TEST_F(AnnotationTest, ComputedValues) {
  auto ct = Sequence({});
  ASSERT_NE(ct, nullptr);
  dk_FrameInfo* frame = ct->GetFrameInfo(1);
  ASSERT_NE(frame, nullptr);
  frame->display.windowWidth = 400;
  frame->display.windowCentre = 40;
  SequenceFieldAnnotation window(kCornerBottomRight, measure::kFieldWindow);
  Attach(window, ct.get());
  EXPECT_EQ("C: 40, W: 400", window.FormatValue());
  frame->display.windowWidth = 400.5f;
  frame->display.windowCentre = -40.5f;
  EXPECT_EQ("C: -41, W: 401", window.FormatValue());  // half away from zero

  SequenceFieldAnnotation scale(kCornerBottomRight, measure::kFieldScale);
  Attach(scale, ct.get());
  frame->display.zoom = 0x10000;
  EXPECT_EQ("Scale: 100%", scale.FormatValue());
  frame->display.zoom = 0x10000 / 3;
  EXPECT_EQ("Scale: 33.34%", scale.FormatValue());

  SequenceFieldAnnotation counter(kCornerTopLeft, measure::kFieldFrameCounter);
  Attach(counter, ct.get());
  EXPECT_EQ("", counter.FormatValue());  // CT is no cine modality
  FrameValues us;
  us.modality = "US";
  us.frames = 4;
  auto clip = Sequence(us);
  ASSERT_NE(clip, nullptr);
  ASSERT_EQ(4, clip->GetFrameCount());
  Attach(counter, clip.get(), 3);
  EXPECT_EQ("Frm 3/4", counter.FormatValue());

  SequenceFieldAnnotation totals(kCornerTopLeft, measure::kFieldTotalFrames);
  Attach(totals, clip.get());
  EXPECT_EQ("Total frames 4", totals.FormatValue());
}

TEST(RulerScale, LengthsStepsAndSubdivisions) {
  const measure::RulerScale s = measure::ComputeRulerScale(512, 0.5, 1.0);
  ASSERT_TRUE(s.drawn);
  EXPECT_EQ("10 cm", s.label);
  EXPECT_EQ(1, s.steps);
  EXPECT_EQ(199, s.stepPixels);
  EXPECT_EQ(10, s.subdivisions);
  const struct {
    int32_t pixels;
    double spacing, zoom;
    const char* label;
    int32_t steps;
  } cases[] = {
      {512, 0.5, 2.0, "5 cm", 5}, {512, 5.0, 1.0, "1 m", 1},   {300, 1.0, 1.0, "10 cm", 1},
      {200, 0.1, 1.0, "5 mm", 5}, {200, 0.02, 1.0, "1 mm", 1}, {512, 2.0, 1.0, "20 cm", 2},
  };
  for (const auto& c : cases) {
    const measure::RulerScale r = measure::ComputeRulerScale(c.pixels, c.spacing, c.zoom);
    EXPECT_TRUE(r.drawn) << c.label;
    EXPECT_EQ(c.label, r.label) << c.pixels << " " << c.spacing;
    EXPECT_EQ(c.steps, r.steps) << c.label;
    // The labelled length fits the 40 % of the side the scale may take.
    EXPECT_LE(r.steps * r.stepPixels, c.pixels * 2 / 5 + 1) << c.label;
  }
  EXPECT_FALSE(measure::ComputeRulerScale(200, 0.001, 1.0).drawn);  // below 1 mm
  EXPECT_FALSE(measure::ComputeRulerScale(200, 0.5, 0.0).drawn);
}

TEST(OrientationLetters, TurnAndFlipWithTheFrame) {
  using Sides = measure::OrientationAnnotation::Sides;
  const Sides s{"H", "R", "F", "L"};
  const struct {
    int16_t rotation;
    bool flipV, flipH;
    Sides expected;
  } cases[] = {
      {0, false, false, {"H", "R", "F", "L"}},   {90, false, false, {"R", "F", "L", "H"}},
      {180, false, false, {"F", "L", "H", "R"}}, {270, false, false, {"L", "H", "R", "F"}},
      {0, true, false, {"F", "R", "H", "L"}},    {0, false, true, {"H", "L", "F", "R"}},
  };
  for (const auto& c : cases) {
    const Sides t = measure::OrientationAnnotation::TurnSides(s, c.rotation, c.flipV, c.flipH);
    EXPECT_EQ(c.expected.top, t.top) << c.rotation;
    EXPECT_EQ(c.expected.left, t.left) << c.rotation;
    EXPECT_EQ(c.expected.bottom, t.bottom) << c.rotation;
    EXPECT_EQ(c.expected.right, t.right) << c.rotation;
  }
}

// An annotation of a fixed size that records where it was drawn.
struct Probe : ImageAnnotation {
  Probe(const char* n, media::FourCC c, int16_t w, int16_t h, bool fit)
      : name(n), corner(c), size{h, w} {
    showWhenNoFit = fit ? 1 : 0;
  }
  media::FourCC GetPosition() const override { return corner; }
  AnnotationTextSize GetTextSize() override { return size; }
  void Draw(const media::Rect& r) override {
    drawn = true;
    where = r;
  }
  std::string name;
  media::FourCC corner;
  AnnotationTextSize size;
  bool drawn = false;
  media::Rect where{};
};

TEST_F(AnnotationTest, TheSetStacksTextsInTheCornersThatFit) {
  auto sequence = Sequence({});
  ASSERT_NE(sequence, nullptr);
  measure_test::Canvas canvas(400, 400);
  AnnotationManager set;
  set.SetSequence(sequence.get());
  auto* name = new Probe("name", kCornerTopLeft, 100, 10, false);
  auto* study = new Probe("study", kCornerTopLeft, 137, 10, true);
  auto* wide = new Probe("wide", kCornerTopLeft, 138, 10, true);  // not under 138
  auto* tall = new Probe("tall", kCornerTopRight, 20, 88, true);  // not under 88
  auto* window = new Probe("window", kCornerBottomRight, 50, 12, true);
  auto* angles = new Probe("angles", kCornerBottomRight, 60, 12, false);
  auto* ruler = new Probe("ruler", kCornerNone, 0, 0, true);
  ruler->keepInQuarter = 0;
  for (Probe* p : {name, study, wide, tall, window, angles, ruler}) set.AddAnnotation(p);
  set.SetRuler(ruler);
  // Bottom-corner entries before the others, the last one added first.
  const std::vector<ImageAnnotation*> order = {angles, window, name, study, wide, tall, ruler};
  ASSERT_EQ(set.Count(), int32_t(order.size()));
  for (int32_t i = 0; i < set.Count(); ++i) EXPECT_EQ(set.At(i), order[size_t(i)]) << i;
  const auto reset = [&] {
    for (Probe* p : {name, study, wide, tall, window, angles, ruler}) p->drawn = false;
  };

  // 300 x 200 is small, not tiny: the corner share is 138 x 88.
  (void)sequence->SetCurrentFrame(1);
  set.Draw(media::MakeRect(10, 20, 210, 320), 1);
  EXPECT_TRUE(name->drawn);
  EXPECT_TRUE(study->drawn);
  EXPECT_FALSE(wide->drawn);
  EXPECT_FALSE(tall->drawn);
  EXPECT_TRUE(ruler->drawn);
  // Top left from {top - 1, left + 3}, stacking down.
  EXPECT_EQ(9, name->where.top);
  EXPECT_EQ(23, name->where.left);
  EXPECT_EQ(19, study->where.top);
  // Bottom right: the window line above the angles, right-aligned at right - 2.
  EXPECT_EQ(206, angles->where.bottom);
  EXPECT_EQ(318, angles->where.right);
  EXPECT_EQ(angles->where.top, window->where.bottom);
  EXPECT_EQ(318 - 50, window->where.left);
  EXPECT_EQ(1, sequence->GetCurrentFrame());

  // 120 pixels high is tiny: what need not show on a small image goes.
  reset();
  set.Draw(media::MakeRect(0, 0, 120, 300), 1);
  EXPECT_FALSE(name->drawn);
  EXPECT_FALSE(angles->drawn);
  EXPECT_TRUE(study->drawn);
  EXPECT_TRUE(window->drawn);
  EXPECT_EQ(0 + 1 - 3, study->where.top);

  // Texts off, ruler on: only the ruler.
  reset();
  set.showText = 0;
  set.Draw(media::MakeRect(0, 0, 400, 400), 1);
  EXPECT_TRUE(ruler->drawn);
  EXPECT_FALSE(name->drawn || study->drawn || window->drawn);
  set.showText = 1;
  set.showRuler = 0;
  reset();
  set.Draw(media::MakeRect(0, 0, 400, 400), 1);
  EXPECT_FALSE(ruler->drawn);
  EXPECT_TRUE(name->drawn);

  // 32 pixels or less: nothing.
  reset();
  set.Draw(media::MakeRect(0, 0, 32, 400), 1);
  EXPECT_FALSE(study->drawn);
}

// Shows `text`, counting the times it is asked for it.
class CountingField : public TextFieldAnnotation {
 public:
  CountingField() : TextFieldAnnotation(nullptr, kCornerTopLeft, 0, 0) {}
  std::string FormatValue() override {
    ++reads;
    return text;
  }
  int reads = 0;
  std::string text = "short";
};

TEST_F(AnnotationTest, ATextIsReadOncePerPassAndAfreshInTheNext) {
  auto sequence = Sequence({});
  ASSERT_NE(sequence, nullptr);
  measure_test::Canvas canvas(400, 400);
  AnnotationManager set;
  auto* field = new CountingField;
  set.AddAnnotation(field);
  set.SetSequence(sequence.get());
  const media::Rect image = media::MakeRect(0, 0, 400, 400);
  media::Region first, second;
  set.Draw(image, 1, &first);
  EXPECT_EQ(field->reads, 1);  // measured to be placed, then drawn
  ASSERT_FALSE(first.IsEmpty());
  field->text = "a good deal longer";
  set.Draw(image, 1, &second);
  EXPECT_EQ(field->reads, 2);
  EXPECT_GT(second.Bounds().right, first.Bounds().right + 40);
  // Outside a pass nothing is kept.
  field->text = "x";
  const AnnotationTextSize narrow = field->GetTextSize();
  field->text = "a good deal longer";
  EXPECT_GT(field->GetTextSize().width, narrow.width + 40);
  EXPECT_EQ(field->reads, 4);
}

TEST_F(AnnotationTest, DrawingAFrameLeavesTheCurrentFrame) {
  FrameValues v;
  v.frames = 3;
  auto sequence = Sequence(v);
  ASSERT_NE(sequence, nullptr);
  measure_test::Canvas canvas(300, 300);
  AnnotationManager set;
  auto* counter = new SequenceFieldAnnotation(kCornerTopLeft, measure::kFieldTotalFrames);
  set.AddAnnotation(counter);
  set.SetSequence(sequence.get());
  (void)sequence->SetCurrentFrame(2);
  set.Draw(media::MakeRect(0, 0, 300, 300), 3);
  EXPECT_EQ(2, sequence->GetCurrentFrame());
  EXPECT_EQ(3, counter->frame);
  EXPECT_GT(canvas.CountNotWhite(), 0);
}

TEST_F(AnnotationTest, TheBuiltInSetReadsTopToBottomInTableOrder) {
  AnnotationManager set;
  measure::FillAnnotationSet('  CT', set, nullptr);
  ASSERT_EQ(16, set.Count());
  ASSERT_NE(set.GetRuler(), nullptr);
  std::vector<std::string> bottomRight;
  for (int32_t i = 0; i < set.Count(); ++i) {
    auto* t = dynamic_cast<TextFieldAnnotation*>(set.At(i));
    if (t != nullptr && t->GetPosition() == kCornerBottomRight)
      bottomRight.push_back(dynamic_cast<SequenceFieldAnnotation*>(t) ? "window" : t->title);
  }
  // The list runs from the bottom edge up.
  EXPECT_EQ((std::vector<std::string>{"Pos. Angle", "window"}), bottomRight);
  auto* first = dynamic_cast<TextFieldAnnotation*>(set.At(set.Count() - 16 + 5));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(kCornerTopLeft, first->GetPosition());
  EXPECT_EQ(0x0010, first->group);
  EXPECT_EQ(0, first->showWhenNoFit);
}

// In French the built-in annotations speak French: their titles and the computed fields.
TEST_F(AnnotationTest, TheBuiltInSetSpeaksTheInterfaceLanguage) {
  const int16_t saved = gInterfaceLanguage;
  gInterfaceLanguage = 1;
  AnnotationManager set;
  measure::FillAnnotationSet('  CT', set, nullptr);
  std::vector<std::string> titles;
  for (int32_t i = 0; i < set.Count(); ++i)
    if (auto* t = dynamic_cast<TextFieldAnnotation*>(set.At(i)); t != nullptr && !t->title.empty())
      titles.push_back(t->title);
  FrameValues v;
  v.frames = 3;
  auto sequence = Sequence(v);
  ASSERT_NE(sequence, nullptr);
  SequenceFieldAnnotation counter(kCornerTopLeft, measure::kFieldTotalFrames);
  Attach(counter, sequence.get());
  const std::string total = counter.FormatValue();
  gInterfaceLanguage = saved;
  for (const char* french : {"Ét ", "Sé ", "Im ", "Pos. coupe", "Épaisseur coupe"})
    EXPECT_NE(std::find(titles.begin(), titles.end(), french), titles.end()) << french;
  for (const char* english : {"St ", "Slice Loc", "Slice Thickness"})
    EXPECT_EQ(std::find(titles.begin(), titles.end(), english), titles.end()) << english;
  EXPECT_EQ(total, "Total images 3");
}

// Every entry of a new set takes the annotation colour of the preferences it is made with, the
// default yellow without them; the set's own colour stays unset.
TEST_F(AnnotationTest, ANewSetTakesTheAnnotationColourOfThePreferences) {
  zut_Prefs prefs("ostrel-test", "unused-prefs");
  prefs.SetDefaults();
  prefs.Record().demographicsColor = {0x1111, 0x2222, 0x3333};
  const struct {
    const char* name;
    const zut_Prefs* prefs;
    dk_RGBColor expected;
  } cases[] = {
      {"preferences", &prefs, {0x1111, 0x2222, 0x3333}},
      {"none", nullptr, {0xFFFF, 0xFFFF, 0x0000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnnotationManager set;
    measure::FillAnnotationSet('  CT', set, c.prefs);
    ASSERT_GT(set.Count(), 0);
    for (int32_t i = 0; i < set.Count(); ++i) EXPECT_EQ(c.expected, set.At(i)->color) << i;
    EXPECT_FALSE(set.HasColor());
  }
  // The installed builder makes each view state's set with the preferences it was given.
  measure::InstallAnnotationSetBuilder(&prefs);
  AnnotationManager built;
  BuildAnnotationSet('  MR', built);
  SetAnnotationSetBuilder({});
  ASSERT_GT(built.Count(), 0);
  EXPECT_EQ((dk_RGBColor{0x1111, 0x2222, 0x3333}), built.At(0)->color);
}

// The grid draws every item's annotations last, while the sequence shows them.
TEST_F(AnnotationTest, GridItemsCarryTheirAnnotations) {
  measure::InstallAnnotationSetBuilder(nullptr);
  FrameValues v;
  v.size = 256;
  auto sequence = Sequence(v);
  ASSERT_NE(sequence, nullptr);
  SequenceViewState* state = sequence->GetViewState();
  ASSERT_NE(state->annotations, nullptr);
  EXPECT_EQ(1, state->annotations->showText);  // CT shows its texts and ruler
  EXPECT_EQ(1, state->annotations->showRuler);
  zut_FrameGridDoc doc;
  doc.SetSequence(sequence.get());
  doc.SetLineCount(1);
  doc.SetOrientation(1);
  ASSERT_EQ(doc.SetCellSize(256, 256), media::noErr);
  ASSERT_TRUE(doc.Rebuild(kGridChangeItemCount));
  const auto yellow = [](media::GWorldPtr w) {
    int n = 0;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        const media::RGBColor c = grid_test::PixelAt(w, x, y);
        n += c.red >= 0x8000 && c.green >= 0x8000 && c.blue < 0x8000 ? 1 : 0;
      }
    return n;
  };
  const media::Rect rect{0, 0, 256, 256};
  int withTexts = 0;
  {
    grid_test::World w(256, 256);
    ASSERT_EQ(doc.DrawItem(1, w.w, rect, false), media::noErr);
    withTexts = yellow(w.w);
    EXPECT_GT(withTexts, 200);
    // The ruler along the bottom: 10 cm of 0.5 mm pixels is 199 pixels at most 40 % of 256.
    int rulerRow = 0;
    for (int y = 200; y < 256; ++y) {
      int run = 0;
      for (int x = 0; x < 256; ++x) {
        const media::RGBColor c = grid_test::PixelAt(w.w, x, y);
        run += c.red >= 0x8000 && c.green >= 0x8000 && c.blue < 0x8000 ? 1 : 0;
      }
      rulerRow = std::max(rulerRow, run);
    }
    EXPECT_GE(rulerRow, 80);
    EXPECT_LE(rulerRow, 110);  // 5 cm: 256 px at 0.5 mm is 12.8 cm, 40 % of it 5.1 cm
  }
  state->annotations->showRuler = 0;
  {
    grid_test::World w(256, 256);
    ASSERT_EQ(doc.DrawItem(1, w.w, rect, false), media::noErr);
    EXPECT_GT(yellow(w.w), 100);
    EXPECT_LT(yellow(w.w), withTexts);
  }
  state->annotations->showText = 0;
  {
    grid_test::World w(256, 256);
    ASSERT_EQ(doc.DrawItem(1, w.w, rect, false), media::noErr);
    EXPECT_EQ(0, yellow(w.w));
  }
  SetAnnotationSetBuilder({});
}

}  // namespace

namespace {

const char kEllipsis[] = "\xE2\x80\xA6";

bool StartsWith(const std::string& s, const std::string& start) { return s.rfind(start, 0) == 0; }
bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The texts a pass of the built-in set draws over `image`, shadows left out (a shadow is the
// same text one pixel down and to the right, drawn just before it).
std::vector<media::DrawnText> DrawnTexts(AnnotationManager& set, const media::Rect& image,
                                         media::GWorldPtr world) {
  std::vector<media::DrawnText> all, shown;
  {
    media::TextRecorder recorder(world, &all);
    set.Draw(image, 1);
  }
  for (size_t i = 0; i < all.size(); ++i) {
    if (i + 1 < all.size() && all[i + 1].text == all[i].text &&
        all[i + 1].box.left == all[i].box.left - 1)
      continue;
    shown.push_back(all[i]);
  }
  return shown;
}

const media::DrawnText* Find(const std::vector<media::DrawnText>& texts, const std::string& start) {
  for (const media::DrawnText& t : texts)
    if (StartsWith(t.text, start)) return &t;
  return nullptr;
}

}  // namespace

// A line too wide for its corner is cut with an ellipsis, never left out: the patient's name and
// ID in a narrow cell, and a slice location with decimals as well as a whole one.
TEST_F(AnnotationTest, ALineTooWideForItsCornerIsCutNeverDropped) {
  // 64 characters each, the most a PN or LO value holds.
  std::string name = "Zebrafish^Quentin^Alexander^Montgomery-Fitzgerald^Jr^Professor";
  while (name.size() < 64) name += 'Z';
  std::string id = "ID-0123456789";
  while (id.size() < 64) id += '7';
  for (const char* location : {"-44.10", "-58"}) {
    FrameValues v;
    v.sliceLocation = location;
    v.patientName = name.c_str();
    v.patientID = id.c_str();
    auto sequence = Sequence(v);
    ASSERT_NE(sequence, nullptr);
    measure_test::Canvas canvas(400, 400);
    AnnotationManager set;
    measure::FillAnnotationSet('  CT', set, nullptr);
    set.SetSequence(sequence.get());
    set.showRuler = 0;
    // A cell of a 3 x 3 grid on a small screen: 150 x 180 pixels, small but not tiny.
    const media::Rect cell = media::MakeRect(0, 0, 180, 150);
    const std::vector<media::DrawnText> texts = DrawnTexts(set, cell, canvas.world());
    const media::DrawnText* nameLine = Find(texts, "Zebrafish");
    const media::DrawnText* idLine = Find(texts, "F, ID-01");
    const media::DrawnText* slice = Find(texts, "Slice Loc");
    for (const media::DrawnText* t : {nameLine, idLine, slice}) {
      ASSERT_NE(t, nullptr) << location;
      // The corner's share: half the width less 12.
      EXPECT_LT(t->box.right - t->box.left, 150 / 2 - 12) << t->text;
      EXPECT_GE(t->box.left, 0);
    }
    EXPECT_TRUE(EndsWith(nameLine->text, kEllipsis)) << nameLine->text;
    EXPECT_TRUE(EndsWith(idLine->text, kEllipsis)) << idLine->text;
    // A line that fits stays whole.
    ASSERT_NE(Find(texts, "St 12"), nullptr);
    EXPECT_EQ("St 12", Find(texts, "St 12")->text);
  }
}

// The corner texts keep clear of the ruler's scales and their labels: a long contrast agent in
// the bottom left corner is cut short of the scale along the bottom.
TEST_F(AnnotationTest, CornerTextsKeepClearOfTheRuler) {
  FrameValues v;
  v.size = 256;
  v.pixelSpacing = "0.8\\0.8";
  auto sequence = Sequence(v);
  ASSERT_NE(sequence, nullptr);
  measure_test::Canvas canvas(300, 300);
  AnnotationManager set;
  measure::FillAnnotationSet('  CT', set, nullptr);
  set.SetSequence(sequence.get());
  sequence->GetFrameInfo(1)->display.zoom = media::fixed1;
  const media::Rect image = media::MakeRect(0, 0, 256, 256);
  // Where the ruler alone draws.
  media::Region ruler;
  set.showText = 0;
  set.Draw(image, 1, &ruler);
  ASSERT_FALSE(ruler.IsEmpty());
  set.showText = 1;
  set.showRuler = 1;
  const std::vector<media::DrawnText> texts = DrawnTexts(set, image, canvas.world());
  ASSERT_FALSE(texts.empty());
  int corners = 0;
  for (const media::DrawnText& t : texts) {
    // The ruler's own labels are the ruler's.
    if (EndsWith(t.text, " cm") || EndsWith(t.text, " mm")) continue;
    const media::Region box(t.box);
    EXPECT_TRUE(media::Region::Intersection(box, ruler).IsEmpty()) << t.text;
    ++corners;
  }
  EXPECT_GE(corners, 8);
  // The slice location, nearest the bottom edge, is there, cut or whole.
  EXPECT_NE(Find(texts, "Slice"), nullptr);
}
