// The site's annotation layout file: which entries apply to which modality, how numbers,
// corners, titles and sizes are read, and a damaged or hostile file that leaves the built-in
// texts with one alert.

#include "measure/AnnotationLayoutFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "app/zut_Alerts.h"
#include "dicom_model/dk_Annotations.h"
#include "kit/CP_DeferredTask.h"
#include "measure/AnnotationSet.h"
#include "measure/TextFieldAnnotation.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using measure::LayoutProblem;
using measure::TextFieldAnnotation;

constexpr media::FourCC kCT = '  CT';
constexpr media::FourCC kUS = '  US';
constexpr media::FourCC kMR = '  MR';

std::string Layout(const std::string& entries) {
  return "<?xml version=\"1.0\"?>\n<annotations>\n" + entries + "\n</annotations>\n";
}

std::string Entry(const std::string& inside) {
  return "<DICOMElement><group>0x0020</group><element>0x0010</element>"
         "<position>TopLeft</position>" +
         inside + "</DICOMElement>";
}

// The texts a layout gives a modality.
struct Loaded {
  int32_t added = 0;
  LayoutProblem problem = measure::kLayoutNone;
  AnnotationManager set;
  TextFieldAnnotation* At(int32_t i) { return dynamic_cast<TextFieldAnnotation*>(set.At(i)); }
};

void Load(const std::string& text, media::FourCC modality, Loaded* out) {
  out->added = measure::LoadLayoutText(text, modality, out->set, &out->problem);
}

// Elements inside each other up to `bytes` bytes.
std::string Nesting(size_t bytes) {
  std::string text;
  text.reserve(bytes + 13);
  while (text.size() < bytes) text += "<annotations>";
  return text;
}

int32_t Added(const std::string& text, media::FourCC modality) {
  Loaded l;
  Load(text, modality, &l);
  EXPECT_EQ(measure::kLayoutNone, l.problem);
  return l.added;
}

TEST(AnnotationLayout, Numbers) {
  const struct {
    const char* text;
    uint16_t value;
  } cases[] = {
      {"0x10", 0x10}, {"0X0010", 0x10}, {"16", 16}, {"0x12345", 0x2345},       {"0x7fe0", 0x7FE0},
      {"abc", 0},     {"", 0},          {"0x", 0},  {"70000", 70000 & 0xFFFF}, {"12abc", 12}};
  for (const auto& c : cases) EXPECT_EQ(c.value, measure::ParseLayoutNumber(c.text)) << c.text;
  (void)measure::ParseLayoutNumber(std::string(400, '9'));  // wraps as stored, never overflows
}

TEST(AnnotationLayout, ModalityRules) {
  const std::string allButUs =
      Layout(Entry("<modalities><apply>all</apply><deny>US</deny></modalities>"));
  EXPECT_EQ(1, Added(allButUs, kCT));
  EXPECT_EQ(0, Added(allButUs, kUS));
  const std::string onlyCt =
      Layout(Entry("<modalities><apply>CT</apply><deny>All</deny></modalities>"));
  EXPECT_EQ(1, Added(onlyCt, kCT));
  EXPECT_EQ(0, Added(onlyCt, kMR));
  EXPECT_EQ(0, Added(Layout(Entry("<modalities></modalities>")), kCT));  // no apply matches
  // The defaults' rule stands for entries without one of their own.
  const std::string defaults =
      Layout("<defaults><modalities><apply>MR</apply></modalities></defaults>" + Entry("") +
             Entry("<modalities><apply>CT</apply></modalities>"));
  EXPECT_EQ(1, Added(defaults, kMR));
  EXPECT_EQ(1, Added(defaults, kCT));
  EXPECT_EQ(0, Added(defaults, kUS));
}

TEST(AnnotationLayout, EntriesAndTheirValues) {
  Loaded l;
  Load(Layout("<defaults><showwhennofit>no</showwhennofit><fontsize>10</fontsize></defaults>"
              "<DICOMElement><group>0x10</group><element>0x10</element>"
              "<position>TopLeftCorner</position><title>NoTitle</title></DICOMElement>"
              "<DICOMElement><group>16</group><element>16</element><position>topleft</position>"
              "<title>Name</title><showwhennofit>yes</showwhennofit><fontsize>12</fontsize>"
              "</DICOMElement>"
              "<ZUTElement><type>CurrentFrame</type><position>TopRight</position></ZUTElement>"
              "<ZUTElement><type>Counter</type><position>TopRight</position></ZUTElement>"
              "<ZUTElement><type>VOISettings</type><position>BottomRight</position>"
              "<fontname>Arial</fontname></ZUTElement>"
              "<MultiDICOMElement><position>BottomLeft</position><fontsize>5000</fontsize>"
              "<DICOMSubElement><group>0x0018</group><element>0x1510</element>"
              "<title>Pos. Angle</title><separator>, and then more than 15</separator>"
              "</DICOMSubElement><DICOMSubElement><group>0x0018</group>"
              "<element>0x1511</element></DICOMSubElement></MultiDICOMElement>"
              "<Unknown><group>1</group></Unknown>"),
       kCT, &l);
  ASSERT_EQ(measure::kLayoutNone, l.problem);
  ASSERT_EQ(5, l.added);
  // Bottom entries come first in the list.
  auto* pair = dynamic_cast<measure::DoubleFieldAnnotation*>(l.At(0));
  auto* window = dynamic_cast<measure::SequenceFieldAnnotation*>(l.At(1));
  TextFieldAnnotation* hex = l.At(2);
  TextFieldAnnotation* decimal = l.At(3);
  auto* counter = dynamic_cast<measure::SequenceFieldAnnotation*>(l.At(4));
  ASSERT_TRUE(pair && window && hex && decimal && counter);
  // Both spellings select Patient's Name.
  EXPECT_EQ(0x0010, hex->group);
  EXPECT_EQ(0x0010, hex->element);
  EXPECT_EQ(0x0010, decimal->group);
  EXPECT_EQ(0x0010, decimal->element);
  EXPECT_EQ(kCornerTopLeft, hex->GetPosition());   // further letters after the word
  EXPECT_EQ(kCornerNone, decimal->GetPosition());  // lower case is no corner
  EXPECT_EQ("", hex->title);
  EXPECT_EQ("Name", decimal->title);
  EXPECT_EQ(0, hex->showWhenNoFit);  // the defaults' no
  EXPECT_EQ(1, decimal->showWhenNoFit);
  EXPECT_EQ(10, hex->normalTextSize);  // the defaults' size
  EXPECT_EQ(12, decimal->normalTextSize);
  EXPECT_EQ(10, window->normalTextSize);  // a font name is no size
  EXPECT_EQ(96, pair->normalTextSize);    // sizes are kept within reason
  EXPECT_EQ(measure::kFieldFrameCounter, counter->valueType);
  EXPECT_EQ(measure::kFieldWindow, window->valueType);
  EXPECT_EQ(1, counter->showWhenNoFit);
  EXPECT_EQ(0x1510, pair->element);
  EXPECT_EQ(0x1511, pair->secondElement);
  EXPECT_EQ("Pos. Angle", pair->title);
  EXPECT_EQ(", and then more", pair->separator);
  EXPECT_EQ(kCornerBottomLeft, pair->GetPosition());
}

TEST(AnnotationLayout, DamagedAndHostileTextsAddNothing) {
  std::string laughs =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE annotations [\n<!ENTITY a \"aaaaaaaaaa\">\n";
  for (char c = 'b'; c <= 'k'; ++c) {
    laughs += std::string("<!ENTITY ") + c + " \"";
    for (int i = 0; i < 10; ++i) laughs += std::string("&") + static_cast<char>(c - 1) + ";";
    laughs += "\">\n";
  }
  laughs += "]>\n<annotations>" + Entry("<title>&k;</title>") + "</annotations>";
  const std::string deep = Nesting(1u << 20);
  const struct {
    const char* what;
    std::string text;
    LayoutProblem problem;
  } cases[] = {
      {"entity bomb", laughs, measure::kLayoutDeclarations},
      {"external entity", "<!DOCTYPE annotations SYSTEM \"file:///etc/passwd\"><annotations/>",
       measure::kLayoutDeclarations},
      {"deep nesting", deep, measure::kLayoutTooDeep},
      {"not well-formed", Layout(Entry("<title>open")), measure::kLayoutMalformed},
      {"empty", "", measure::kLayoutMalformed},
      {"zero byte", Layout(Entry("")) + std::string(1, '\0') + "<x/>", measure::kLayoutMalformed},
      {"only defaults", Layout("<defaults><fontsize>9</fontsize></defaults>"),
       measure::kLayoutNone},
      {"another root", "<layout>" + Entry("") + "</layout>", measure::kLayoutNone},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    Loaded l;
    Load(c.text, kCT, &l);
    EXPECT_EQ(c.problem, l.problem) << c.what;
    EXPECT_EQ(0, l.added) << c.what;
    EXPECT_EQ(0, l.set.Count()) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.what;
  }
}

class LayoutFileTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("zut_annotations.xml");
    measure::SetAnnotationLayoutPaths({dir_.file("missing.xml"), path_});
    measure::SetLayoutProblemReporter([this](const std::string& path, LayoutProblem problem) {
      reports_.push_back({path, problem});
    });
  }
  void TearDown() override {
    measure::SetAnnotationLayoutPaths({});
    measure::SetLayoutProblemReporter({});
    CP_M_DeferredTask::DiscardAll();
  }
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  // The texts a new set of the modality holds, other than the orientation letters and ruler.
  int32_t TextCount(media::FourCC modality) {
    AnnotationManager set;
    measure::FillAnnotationSet(modality, set, nullptr);
    EXPECT_NE(set.GetRuler(), nullptr);
    return set.Count() - 2;
  }
  testdata::TempDir dir_;
  std::string path_;
  std::vector<std::pair<std::string, LayoutProblem>> reports_;
};

TEST_F(LayoutFileTest, TheFileReplacesTheBuiltInTextsForTheModalitiesItNames) {
  EXPECT_EQ(14, TextCount(kCT));  // no file: the built-in texts
  Write(Layout(Entry("<modalities><apply>all</apply><deny>US</deny></modalities>")));
  EXPECT_EQ(1, TextCount(kCT));
  EXPECT_EQ(14, TextCount(kUS));
  Write(Layout("<defaults><showwhennofit>no</showwhennofit></defaults>"));
  EXPECT_EQ(14, TextCount(kCT));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(LayoutFileTest, ADamagedFileGivesTheBuiltInTextsAndOneReport) {
  const struct {
    const char* what;
    std::string text;
    LayoutProblem problem;
  } cases[] = {
      {"malformed", "<annotations><DICOMElement>", measure::kLayoutMalformed},
      {"10 MB of nesting", Nesting(10u << 20), measure::kLayoutTooLarge},
  };
  for (const auto& c : cases) {
    reports_.clear();
    Write(c.text);
    EXPECT_EQ(14, TextCount(kCT)) << c.what;
    ASSERT_EQ(1u, reports_.size()) << c.what;
    EXPECT_EQ(path_, reports_[0].first);
    EXPECT_EQ(c.problem, reports_[0].second) << c.what;
  }
  // A pipe under the file's name is refused without waiting for a writer.
  std::remove(path_.c_str());
  ASSERT_EQ(0, mkfifo(path_.c_str(), 0600));
  reports_.clear();
  EXPECT_EQ(14, TextCount(kCT));
  ASSERT_EQ(1u, reports_.size());
  EXPECT_EQ(measure::kLayoutUnreadable, reports_[0].second);
}

// A file of the largest size read (a megabyte) is read whole however its elements lie: a
// quarter of a million children under the root, a rule of sixty thousand modalities, or ten
// thousand entries. (It was read again for every sequence opened, over a minute each time.)
TEST_F(LayoutFileTest, AFileOfTheLargestSizeReadIsReadWhole) {
  // Whole pieces up to `bytes`.
  const auto repeat = [](const std::string& piece, size_t bytes) {
    std::string text;
    while (text.size() + piece.size() <= bytes) text += piece;
    return text;
  };
  const size_t room = measure::kMaxLayoutFileBytes - 300;
  const std::string entries = repeat(Entry(""), room);
  const auto entryCount = static_cast<int32_t>(entries.size() / Entry("").size());
  const struct {
    const char* what;
    std::string text;
    int32_t ct, us;  // texts a CT and a US set hold
  } cases[] = {
      {"many children", Layout(repeat("<x/>", room - 150) + Entry("")), 1, 1},
      {"a long rule",
       Layout(Entry("<modalities><apply>all</apply>" + repeat("<deny>MR</deny>", room - 150) +
                    "<deny>CT</deny></modalities>")),
       14, 1},
      {"many entries", Layout(entries), entryCount, entryCount},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LE(c.text.size(), measure::kMaxLayoutFileBytes);
    ASSERT_GT(c.text.size(), measure::kMaxLayoutFileBytes - 1000);
    Write(c.text);
    EXPECT_EQ(c.ct, TextCount(kCT));
    EXPECT_EQ(c.us, TextCount(kUS));
  }
  EXPECT_TRUE(reports_.empty());
}

// The user learns once per file and problem why the built-in texts are shown, after the event
// that built the set.
TEST_F(LayoutFileTest, TheAlertNamesTheFileAndTheReasonOnce) {
  measure::SetLayoutProblemReporter({});
  std::vector<AlertContent> shown;
  SetAlertPresenter([&](const AlertContent& content) {
    shown.push_back(content);
    return int16_t{0};
  });
  Write("<!DOCTYPE annotations [<!ENTITY a \"x\">]><annotations/>");
  EXPECT_EQ(14, TextCount(kCT));
  EXPECT_EQ(14, TextCount(kMR));
  EXPECT_TRUE(shown.empty());  // not inside the drawing that built the set
  CP_M_DeferredTask::RunPending();
  SetAlertPresenter({});
  ASSERT_EQ(1u, shown.size());
  EXPECT_EQ(20260, shown[0].number);
  EXPECT_NE(std::string::npos, shown[0].message.find(path_)) << shown[0].message;
  EXPECT_NE(std::string::npos, shown[0].message.find("document type")) << shown[0].message;
  EXPECT_NE(std::string::npos, shown[0].explanation.find("built-in")) << shown[0].explanation;
}

}  // namespace
