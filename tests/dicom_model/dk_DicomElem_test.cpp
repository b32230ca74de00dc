/*
 * Checks an element tree of patients, studies, series, sequences and files: counting, indexing,
 * stepping along a level, titles, marks, and linking or unlinking of nodes. The real root,
 * patient, study, series and folder classes run against two small fakes that take the place of
 * sequences and image files. Elements are made with new, handed to a parent that owns them, and
 * then used through raw pointers, which hold good only as long as the owner keeps the element.
 * Most tests build the same sample tree, while title tests set up small trees with chosen fields.
 * Some title tests need an open data set at the bottom, from which missing attributes are filled
 * in.
 */
#include "dicom_model/dk_DicomElem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/zut_Strings.h"
#include "model_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

// Raised by the destructors of both fakes, in whichever test they run. A test that reads it must
// therefore set it to 0 first.
int gDestroyed = 0;

// Stands in for a sequence: a modality code and whether it has frames.
class FakeSequence : public dk_ModalityBaseElem {
 public:
  FakeSequence(const char* title, media::FourCC modality, bool frames = true)
      : title_(title), modality_(modality), frames_(frames) {}
  ~FakeSequence() override { ++gDestroyed; }
  // Copies without a bound, so the caller's buffer must hold the title and its terminating zero.
  // The fakes' titles here are a few characters long.
  void GetTitle(char* buffer) override { std::strcpy(buffer, title_.c_str()); }
  media::FourCC GetModality() const override { return modality_; }
  bool HasFrames() const override { return frames_; }

 private:
  std::string title_;
  media::FourCC modality_;
  bool frames_;
};

// Stands in for an image file: an open data set, or none.
class FakeFile : public dk_DicomBaseElem {
 public:
  explicit FakeFile(media::ComponentInstance dataSet = nullptr) : dataSet_(dataSet) {}
  ~FakeFile() override { ++gDestroyed; }
  media::ComponentInstance GetDataSet() override { return dataSet_; }
  // Public so that a test can plug in a data set after the file is already in the tree. The fake
  // only stores the value; whoever opened the data set must keep it open.
  media::ComponentInstance dataSet_;
};

// Hands a freshly made element to its parent, which owns it from then on.
template <typename T>
T* Adopt(dk_DicomBaseElem* parent, T* child) {
  // The unique_ptr takes ownership here, and the raw pointer returned keeps the concrete type T,
  // so callers can reach fields the base class lacks. Don't adopt the same pointer twice, as two
  // owners would delete it.
  dk_DicomBaseElem::AppendChild(parent, std::unique_ptr<dk_DicomBaseElem>(child));
  return child;
}

std::string Title(dk_DicomBaseElem* e) {
  // The filler text makes a GetTitle that writes nothing show up as "untouched" instead of as
  // random stack bytes.
  char buffer[1024] = "untouched";
  e->GetTitle(buffer);
  return buffer;
}

dk_Patient* NewPatient(const char* name, const char* id, const char* sex) {
  auto* p = new dk_Patient;
  // Plain copies into the element's own character arrays, so arguments must fit them. The result
  // has no owner until it is passed to Adopt.
  std::strcpy(p->patientName, name);
  std::strcpy(p->patientID, id);
  std::strcpy(p->patientSex, sex);
  return p;
}

dk_Study* NewStudy(const char* id, const char* date, const char* description) {
  auto* s = new dk_Study;
  std::strcpy(s->studyID, id);
  // Dates are eight digits, year first, such as "20170321". An empty string stands for a missing
  // date.
  std::strcpy(s->studyDate, date);
  std::strcpy(s->studyDescription, description);
  return s;
}

dk_Series* NewSeries(int32_t number, const char* description, const char* modality) {
  auto* s = new dk_Series;
  s->seriesNumber = number;
  std::strcpy(s->seriesDescription, description);
  std::strcpy(s->modality, modality);
  std::strcpy(s->bodyPartExamined, "CHEST");  // keeps the titles from looking for a file
  return s;
}

// Two patients, three studies, five series; series hold 2, 1, 3, 1 and 2 sequences, and every
// sequence one file. Study "A1" holds series 1 and 2, "A2" series 3, "B1" series 4 and 5.
struct Tree {
  // Held by value, so the end of a Tree destroys the root and with it the adopted elements. The
  // other members are plain pointers into that tree and own nothing.
  dk_PatientListRoot root;
  dk_Patient* pa;
  dk_Patient* pb;
  dk_Study *a1, *a2, *b1;
  std::vector<dk_Series*> series;
  std::vector<FakeSequence*> sequences;

  Tree() {
    pa = NewPatient("DOE JOHN", "P1", "M");
    pb = NewPatient("ROE JANE", "P2", "F");
    Adopt(&root, pa);
    Adopt(&root, pb);
    a1 = NewStudy("1", "20170321", "CHEST");
    a2 = NewStudy("2", "", "HEAD");
    b1 = NewStudy("3", "19991231", "");
    Adopt(pa, a1);
    Adopt(pa, a2);
    Adopt(pb, b1);
    // These three arrays run in parallel, indexed by series: entry 2 says that series 3 has three
    // sequences, belongs to a2 and is "MR".
    const int perSeries[5] = {2, 1, 3, 1, 2};
    dk_Study* studyOf[5] = {a1, a1, a2, b1, b1};
    const char* modality[5] = {"CT", "CT", "MR", "US", "XA"};
    for (int i = 0; i < 5; ++i) {
      dk_Series* s = NewSeries(i + 1, "AX", modality[i]);
      series.push_back(s);
      Adopt(studyOf[i], s);
      for (int j = 0; j < perSeries[i]; ++j) {
        const std::string t = "seq " + std::to_string(i + 1) + "." + std::to_string(j + 1);
        // The second sequence of a series is made without frames. That hits series 1, 3 and 5, so
        // sequences[1], [4] and [8] are the three frameless ones among the nine.
        auto* q = new FakeSequence(t.c_str(), ModalityCodeFromText(modality[i]), j != 1);
        // One flat, zero-based list in tree order: series 1 fills 0 and 1, series 2 fills 2,
        // series 3 fills 3 to 5, series 4 fills 6, series 5 fills 7 and 8.
        sequences.push_back(q);
        Adopt(s, q);
        Adopt(q, new FakeFile);
      }
    }
  }
};

TEST(ElementTree, CountsOverTheWholeList) {
  Tree t;
  EXPECT_EQ(t.root.ChildCount(), 2);
  EXPECT_EQ(t.root.CountGrandchildren(), 3);
  // The argument is a depth below the root: 0 counts patients, 1 studies and 2 series.
  EXPECT_EQ(t.root.GetDescendantCount(0), 2);
  EXPECT_EQ(t.root.GetDescendantCount(1), 3);
  EXPECT_EQ(t.root.GetDescendantCount(2), 5);
  EXPECT_EQ(t.root.CountLevel4(), 9);
  EXPECT_EQ(t.root.CountLevel5(), 9);
  // A study adds up its series: a1 has 2 + 1, a2 has 3 and b1 has 1 + 2, so three each.
  EXPECT_EQ(t.a1->GetSequenceCount(), 3);
  EXPECT_EQ(t.a2->GetSequenceCount(), 3);
  EXPECT_EQ(t.b1->GetSequenceCount(), 3);
  EXPECT_EQ(t.series[2]->GetSequenceCount(), 3);
}

TEST(ElementTree, WalksParentsChildrenAndGrandchildren) {
  Tree t;
  // Children are numbered from 1. Zero, negative numbers and numbers past the end give nullptr.
  EXPECT_EQ(t.root.GetChild(1), t.pa);
  EXPECT_EQ(t.root.GetChild(2), t.pb);
  for (int n : {0, -1, 3}) EXPECT_EQ(t.root.GetChild(n), nullptr) << n;
  // Grandchildren are numbered straight through across their parents: a1 and a2 under the first
  // patient are 1 and 2, so b1 is 3.
  EXPECT_EQ(t.root.GetGrandchild(3), t.b1);
  for (int n : {0, -2, 4}) EXPECT_EQ(t.root.GetGrandchild(n), nullptr) << n;
  EXPECT_EQ(t.a1->GetGrandchild(3), t.sequences[2]);  // first sequence of series 2
  EXPECT_EQ(t.a1->GetSequence(2), t.sequences[1]);
  EXPECT_EQ(t.a1->GetGrandchildIndex(t.sequences[2]), 3);
  // Index results also start at 1, which leaves 0 free to mean "not found".
  EXPECT_EQ(t.a1->IndexOfSequence(t.sequences[5]), 0);  // belongs to another study
  EXPECT_EQ(t.series[2]->IndexOfSequence(t.sequences[5]), 3);
  EXPECT_EQ(t.sequences[5]->GetRoot(), &t.root);
  EXPECT_EQ(t.sequences[5]->GetGrandparent(), t.a2);
  EXPECT_EQ(t.root.GetGrandparent(), nullptr);
  EXPECT_EQ(t.root.GetRoot(), &t.root);
  EXPECT_EQ(t.pa->GetLastChild(), t.a2);
  EXPECT_EQ(t.a2->GetSiblingPosition(), 2);
  EXPECT_EQ(t.a1->GetSequenceModality(1), ModalityCodeFromText("CT"));
  // A sequence number past the end gives a code of four blanks. The cast turns the multi-character
  // literal, an int, into the type being compared.
  EXPECT_EQ(t.a1->GetSequenceModality(9), static_cast<media::FourCC>('    '));
}

TEST(ElementTree, StepsThroughEachLevelInTableOrder) {
  Tree t;
  // Series in patient-table order cross study and patient boundaries.
  std::vector<dk_DicomBaseElem*> forward{t.series[0]};
  while (dk_DicomBaseElem* n = forward.back()->GetNextAtLevel()) forward.push_back(n);
  // Must be an ASSERT, because the loop below indexes forward up to 4 and would run past a shorter
  // list.
  ASSERT_EQ(forward.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(forward[i], t.series[i]) << i;
  std::vector<dk_DicomBaseElem*> backward{t.series[4]};
  while (dk_DicomBaseElem* n = backward.back()->GetPreviousAtLevel()) backward.push_back(n);
  ASSERT_EQ(backward.size(), 5u);
  EXPECT_EQ(backward.back(), t.series[0]);
  // Sequences: all nine, forward.
  int count = 1;
  // The step is part of the loop condition, so count starts at 1 for sequences[0] and gains one
  // for each of the eight successful steps.
  for (dk_DicomBaseElem* n = t.sequences[0]; (n = n->GetNextAtLevel()) != nullptr;) ++count;
  EXPECT_EQ(count, 9);
}

TEST(ElementTree, StepsOverParentsWithoutChildren) {
  dk_PatientListRoot root;
  auto* p = NewPatient("A", "1", "");
  Adopt(&root, p);
  dk_Study* s[3] = {NewStudy("1", "", "x"), NewStudy("2", "", "x"), NewStudy("3", "", "x")};
  for (auto* st : s) Adopt(p, st);
  auto* first = NewSeries(1, "", "CT");
  auto* last = NewSeries(2, "", "CT");
  Adopt(s[0], first);
  Adopt(s[2], last);  // the middle study is empty
  // Stepping along a level can't stop at the first study without series; it has to go on to the
  // third, and the same holds backwards.
  EXPECT_EQ(first->GetNextAtLevel(), last);
  EXPECT_EQ(last->GetPreviousAtLevel(), first);
  EXPECT_EQ(last->GetNextAtLevel(), nullptr);
}

TEST(ElementTree, Titles) {
  Tree t;
  EXPECT_EQ(Title(t.pa), "DOE JOHN, M, P1");
  // The stored date 20170321 is shown day first. With no date, as in a2, the comma before the
  // description stays; with no description, as in b1, it goes.
  EXPECT_EQ(Title(t.a1), "St 1: 21/03/2017, CHEST");
  EXPECT_EQ(Title(t.a2), "St 2: , HEAD");
  EXPECT_EQ(Title(t.b1), "St 3: 31/12/1999");
  EXPECT_EQ(Title(t.series[0]), "Se 1: AX, CHEST  (CT)");
  char buffer[256] = "untouched";
  t.a1->GetSequenceTitle(3, buffer);
  EXPECT_STREQ(buffer, "seq 2.1");
  t.a1->GetSequenceTitle(4, buffer);
  EXPECT_STREQ(buffer, "seq 2.1");  // absent: the buffer keeps what it had
  // The root writes an empty title. Had it left the buffer alone, the filler from Title would come
  // back.
  EXPECT_EQ(Title(&t.root), "");
}

struct PatientCase {
  const char* name;
  const char* id;
  const char* sex;
  std::string expected;
};

TEST(ElementTree, PatientTitles) {
  // The localized text that replaces the name when both name and ID are missing. It is fetched
  // rather than spelled out, so the test doesn't depend on the wording.
  const std::string anonymized = GetLocalizedString(1210, 26);
  ASSERT_FALSE(anonymized.empty());
  const PatientCase cases[] = {
      {"DOE", "7", "", "DOE, 7"}, {"DOE", "", "F", "DOE, F"},        {"DOE", "", "", "DOE"},
      {"", "7", "F", "7, F"},     {"", "", "F", anonymized + ", F"},
  };
  for (const auto& c : cases) {
    dk_PatientListRoot root;
    dk_Patient* p = NewPatient(c.name, c.id, c.sex);
    Adopt(&root, p);
    EXPECT_EQ(Title(p), c.expected) << c.name << "/" << c.id << "/" << c.sex;
  }
}

// A title longer than its 255 bytes is cut before the character the limit would split.
TEST(ElementTree, LongTitlesEndOnAWholeCharacter) {
  std::string name;
  for (int i = 0; i < 125; ++i) name += "\xC3\xA9";  // é, 250 bytes
  dk_PatientListRoot root;
  // name, ", ", "AB" fill 254 bytes; the next é would take bytes 255 and 256.
  dk_Patient* p = NewPatient(name.c_str(), "AB\xC3\xA9\xC3\xA9", "");
  Adopt(&root, p);
  // The result is 254 bytes long. Filling up to 255 would have left the first byte of é alone at
  // the end, which is not valid UTF-8.
  EXPECT_EQ(Title(p), name + ", AB");
}

struct SeriesCase {
  int32_t number;
  const char* description;
  const char* bodyPart;
  const char* modality;
  std::string expected;
};

TEST(ElementTree, SeriesTitles) {
  const SeriesCase cases[] = {
      {4, "", "", "CT", "Se 4 (CT)"},
      {0, "", "", "CT", "Se #3 (CT)"},  // third series of its study
      {0, "AX T1", "", "", "Se : AX T1"},
      {5, "AX T1", "HEAD", "MR", "Se 5: AX T1, HEAD  (MR)"},
      {6, "", "KNEE", "", "Se 6: KNEE "},
  };
  for (const auto& c : cases) {
    dk_Study study;
    // Two filler series put the tested one in third place, which is where the "#3" for a missing
    // number and description comes from.
    Adopt(&study, NewSeries(1, "x", ""));
    Adopt(&study, NewSeries(2, "x", ""));
    auto* s = new dk_Series;
    s->seriesNumber = c.number;
    std::strcpy(s->seriesDescription, c.description);
    std::strcpy(s->bodyPartExamined, c.bodyPart);
    std::strcpy(s->modality, c.modality);
    s->attributesReRead = 1;  // no files below: keep the title from looking
    Adopt(&study, s);
    EXPECT_EQ(Title(s), c.expected) << c.expected;
  }
}

TEST(ElementTree, StudyTitleFallsBackToTheUid) {
  dk_Study s;
  s.attributesReRead = 1;
  // Shows the order of preference: with neither ID, date nor UID a placeholder appears, then the
  // UID is used, and once a date is set it replaces the UID.
  EXPECT_EQ(Title(&s), "St : --");
  std::strcpy(s.studyInstanceUID, "1.2.3");
  EXPECT_EQ(Title(&s), "St 1.2.3");
  // A year that starts with two zeros is shown with two digits, so 0017 becomes 17.
  std::strcpy(s.studyDate, "00170321");
  EXPECT_EQ(Title(&s), "St 21/03/17");
}

TEST(ElementTree, FileSafeTitle) {
  FakeSequence s("a / b:c", '  CT');
  char buffer[256];
  s.GetFileSafeTitle(buffer);
  // The slash becomes a hyphen and the blank after it is dropped, while the blank before it stays;
  // the colon becomes an underscore.
  EXPECT_STREQ(buffer, "a -b_c");
  FakeSequence t("x<y>z*  w?\"|\\v", '  CT');
  t.GetFileSafeTitle(buffer);
  // Angle brackets become underscores, and star and backslash become hyphens. Both blanks after
  // the star disappear.
  EXPECT_STREQ(buffer, "x_y_z-w?\"|-v");
  FakeSequence empty("", '  CT');
  empty.GetFileSafeTitle(buffer);
  EXPECT_STREQ(buffer, "");
}

TEST(ElementTree, DeletingANodeDeletesItsSubtree) {
  gDestroyed = 0;
  {
    Tree t;
    // The caller now owns the subtree, so t.a2 can still be read until removed is reset, but not
    // after that.
    std::unique_ptr<dk_DicomBaseElem> removed = dk_DicomBaseElem::RemoveChild(t.pa, t.a2);
    ASSERT_EQ(removed.get(), t.a2);
    EXPECT_EQ(t.pa->ChildCount(), 1);
    EXPECT_EQ(t.a2->Parent(), nullptr);
    removed.reset();  // one series, three sequences with a file each
    // Three sequences and three files. The study and its series are real classes that don't touch
    // the counter.
    EXPECT_EQ(gDestroyed, 6);
    EXPECT_EQ(t.root.CountLevel4(), 6);
    // Cleared so that the last check counts just what the root still held: six sequences and six
    // files. The inner block ends the Tree before that check.
    gDestroyed = 0;
  }
  EXPECT_EQ(gDestroyed, 12);  // the rest goes with the root
}

TEST(ElementTree, LinkEdgeCases) {
  dk_DicomBaseElem parent;
  auto owned = [] { return std::unique_ptr<dk_DicomBaseElem>(new FakeFile); };
  EXPECT_EQ(dk_DicomBaseElem::AppendChild(&parent, nullptr), nullptr);
  EXPECT_EQ(parent.ChildCount(), 0);
  dk_DicomBaseElem* b = dk_DicomBaseElem::AppendChild(&parent, owned());
  // A null sibling means "insert in front", so a ends up before b although b was added first.
  dk_DicomBaseElem* a = dk_DicomBaseElem::InsertChildAfter(&parent, owned(), nullptr);  // first
  dk_DicomBaseElem* c = dk_DicomBaseElem::InsertChildAfter(&parent, owned(), b);
  EXPECT_EQ(parent.GetLastChild(), c);
  dk_DicomBaseElem other;
  // An element that is not the parent's child is no place to insert, nor to remove.
  EXPECT_EQ(dk_DicomBaseElem::InsertChildAfter(&other, owned(), b), nullptr);
  EXPECT_EQ(dk_DicomBaseElem::RemoveChild(&other, b), nullptr);
  ASSERT_EQ(parent.ChildCount(), 3);
  EXPECT_EQ(parent.GetChild(1), a);
  EXPECT_EQ(parent.GetChild(2), b);
  EXPECT_EQ(parent.GetChild(3), c);
  EXPECT_EQ(c->Previous(), b);
  EXPECT_EQ(b->Previous(), a);
  // The returned unique_ptr is a temporary, so a is deleted as soon as this check ends and must
  // not be used below. The next lines make sure b no longer links back to it.
  EXPECT_EQ(dk_DicomBaseElem::RemoveChild(&parent, a).get(), a);  // first child
  EXPECT_EQ(parent.FirstChild(), b);
  EXPECT_EQ(b->Previous(), nullptr);
  EXPECT_EQ(dk_DicomBaseElem::RemoveChild(&parent, c).get(), c);  // last child
  EXPECT_EQ(parent.GetLastChild(), b);
  dk_DicomBaseElem::DeleteChild(&parent, b);  // only child
  EXPECT_EQ(parent.FirstChild(), nullptr);
  EXPECT_EQ(parent.ChildCount(), 0);
  EXPECT_EQ(parent.GetLastChild(), nullptr);
}

TEST(ElementTree, StudyWhoseFirstSeriesIsEmptyHasNoSequences) {
  dk_Study study;
  Adopt(&study, NewSeries(1, "", "CT"));
  auto* second = NewSeries(2, "", "CT");
  Adopt(&study, second);
  Adopt(second, new FakeSequence("s", '  CT'));
  EXPECT_EQ(study.GetSequenceCount(), 0);
}

TEST(ElementTree, Marks) {
  Tree t;
  t.root.MarkAllSequences(true);
  EXPECT_EQ(t.root.CountMarkedSequences(), 6);  // the three without frames stay unmarked
  EXPECT_FALSE(t.sequences[1]->IsMarked());
  // Marking a single element works even without frames, whereas the bulk call above passed it by.
  t.sequences[1]->SetMark(true);
  // Inverting clears the six marked sequences and leaves frameless ones as they are, so
  // sequences[4] and [8] stay unmarked.
  t.root.InvertSequenceMarks();
  EXPECT_EQ(t.root.CountMarkedSequences(), 1);  // only the frameless one keeps its mark
  EXPECT_TRUE(t.sequences[1]->IsMarked());
  t.root.MarkAllSequences(false);
  // Clearing does reach the frameless sequence, whose mark survived the inversion.
  EXPECT_EQ(t.root.CountMarkedSequences(), 0);
  t.a1->SetMark(true);
  t.b1->SetMark(true);
  t.series[4]->SetMark(true);
  // Each level has its own count: two marked studies add nothing to the number of marked series.
  EXPECT_EQ(t.root.CountMarkedStudies(), 2);
  EXPECT_EQ(t.root.CountMarkedSeries(), 1);
}

TEST(ElementTree, LevelsAndModalities) {
  Tree t;
  EXPECT_EQ(t.root.GetLevel(), -1);
  EXPECT_EQ(t.pa->GetLevel(), 0);
  EXPECT_EQ(t.a1->GetLevel(), 1);
  EXPECT_EQ(t.series[0]->GetLevel(), 2);
  // The fake doesn't override GetLevel, so this is the value it inherits, the same as the root's.
  EXPECT_EQ(t.sequences[0]->GetLevel(), -1);
  // Two-letter modality text is padded on the left to four characters, hence the blanks in the
  // literal.
  EXPECT_EQ(t.series[0]->GetModality(), static_cast<media::FourCC>('  CT'));
  EXPECT_EQ(t.root.GetModality(), static_cast<media::FourCC>('none'));
  dk_Series empty;
  EXPECT_EQ(empty.GetModality(), static_cast<media::FourCC>('    '));
  // CT slices form sequences; US and XA do not.
  EXPECT_FALSE(t.series[0]->HasNoSliceSequences());
  EXPECT_TRUE(t.series[3]->HasNoSliceSequences());
  EXPECT_FALSE(empty.HasNoSliceSequences());
}

TEST(ElementTree, FolderElements) {
  testdata::TempDir dir;
  dk_FileSpec spec(dir.path(), true);
  dk_FolderElem folder(spec);
  EXPECT_EQ(folder.GetModality(), static_cast<media::FourCC>('fold'));
  EXPECT_EQ(folder.GetLevel(), 3);
  EXPECT_EQ(Title(&folder), spec.GetFileName());
  Adopt(&folder, new dk_FolderElem(dk_FileSpec(dir.file("sub"), true)));
  auto* files = new FakeSequence("files", 'odcm');
  Adopt(&folder, files);
  // The subfolder was added first, so this has to skip it to reach files.
  EXPECT_EQ(folder.GetFirstNonFolderChild(), files);
  EXPECT_EQ(folder.CountNonFolderChildren(), 1);
  char buffer[256] = "x";
  folder.GetSequenceTitle(5, buffer);
  // For a number that doesn't exist a folder empties the buffer, unlike a study, which leaves its
  // content alone.
  EXPECT_STREQ(buffer, "");
  // Subfolders count in this numbering: the subfolder is 1, which is why its modality is 'fold',
  // and files is 2.
  EXPECT_EQ(folder.IndexOfSequence(files), 2);
  EXPECT_EQ(folder.GetSequenceModality(1), static_cast<media::FourCC>('fold'));
}

// Missing attributes come from the first file's data set, once.
TEST(ElementTree, TitlesReReadMissingAttributesFromTheFirstFile) {
  SKIP_WITHOUT_PYDICOM();
  // Declared before the root, so it is destroyed after the tree whose file element refers to its
  // data set.
  modeltest::OpenFile ct(testdata::PydicomFile("CT_small.dcm"));
  ASSERT_EQ(ct.err(), 0);
  dk_PatientListRoot root;
  auto* patient = new dk_Patient;
  auto* study = new dk_Study;
  auto* series = new dk_Series;
  auto* sequence = new FakeSequence("s", '  CT');
  auto* file = new FakeFile(nullptr);
  Adopt(&root, patient);
  Adopt(patient, study);
  Adopt(study, series);
  Adopt(series, sequence);
  Adopt(sequence, file);
  // No open data set yet: nothing read, the flag stays clear.
  EXPECT_EQ(Title(patient), GetLocalizedString(1210, 26));
  // The flag is set only after a read that found a data set. If it were set on this failed try,
  // the titles below could never pick up the values.
  EXPECT_EQ(patient->attributesReRead, 0);
  file->dataSet_ = ct.ci();
  // Values from pydicom: PatientName CompressedSamples^CT1, ID 1CT1, sex O, StudyID 1CT1,
  // StudyDate 20040119, SeriesNumber 1.
  EXPECT_EQ(Title(patient), "CompressedSamples CT1, O, 1CT1");
  EXPECT_EQ(patient->attributesReRead, 1);
  EXPECT_EQ(Title(study), "St 1CT1: 19/01/2004, e+1");  // its Study Description is "e+1"
  // Asking for the title also stored the UID in the study, though the title itself doesn't show
  // it.
  EXPECT_STREQ(study->studyInstanceUID, "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322");
  std::strcpy(series->modality, "CT");
  EXPECT_EQ(Title(series), "Se 1 (CT)");
  EXPECT_EQ(series->seriesNumber, 1);
  // Read once: a cleared value is not fetched again.
  patient->patientSex[0] = '\0';
  EXPECT_EQ(Title(patient), "CompressedSamples CT1, 1CT1");
}

TEST(ElementTree, StudyIdOfZerosIsCleared) {
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  // The two tags are Study ID and Study Instance UID. An ID made of zeros must count as missing,
  // so that the title falls back to the UID.
  spec.extra = {{{0x0020, 0x0010}, "0000"}, {{0x0020, 0x000D}, "1.2.826.0.1.99"}};
  ASSERT_EQ(testdata::WriteDicom(dir.file("a.dcm"), spec), "");
  modeltest::OpenFile f(dir.file("a.dcm"));
  ASSERT_EQ(f.err(), 0);
  dk_Study study;
  auto* series = new dk_Series;
  auto* sequence = new FakeSequence("s", '  OT');
  Adopt(&study, series);
  Adopt(series, sequence);
  Adopt(sequence, new FakeFile(f.ci()));
  EXPECT_EQ(Title(&study), "St 1.2.826.0.1.99");
  // Has to follow the title call, which does the reading. It shows that the field itself is
  // emptied, not just left out of the title.
  EXPECT_STREQ(study.studyID, "");
}

}  // namespace
