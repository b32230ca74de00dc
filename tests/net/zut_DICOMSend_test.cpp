// The send list and the per-file send runs: which files each part of the patient list gives,
// which get "-dn", and what one run of the (stand-in) send tool receives and logs.

#include "net/zut_DICOMSend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageFile.h"
#include "export/zut_FileScope.h"
#include "net_test_support.h"
#include "tests/documents/viewer_doc_test_support.h"

namespace {

using nettest::NetTest;
using nettest::RunDialog;
using testdata::Syntax;

// Takes the text between a '[' and the next "]\n" as one argument, so "[-aet]\n[VIEWER]\n" gives
// -aet and VIEWER. Log text outside the brackets is passed over, which lets a whole send log be
// handed in.
std::vector<std::string> PrintedArguments(const std::string& text) {
  std::vector<std::string> args;
  size_t at = 0;
  while ((at = text.find('[', at)) != std::string::npos) {
    const size_t end = text.find("]\n", at);
    // A bracket that is not closed ends the scan, and the arguments found so far are returned.
    if (end == std::string::npos) break;
    args.push_back(text.substr(at + 1, end - at - 1));
    // Steps over the two characters "]\n", so the search goes on at the next line.
    at = end + 2;
  }
  return args;
}

// The search resumes one character after a match, not behind it, so overlapping matches count.
// Patterns that begin and end with a newline need this: "\nx\nx\n" holds "\nx\n" twice, sharing
// the middle newline.
size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One image of the fixtures: its patient, series and place in the series.
struct FixtureImage {
  // File name inside the images folder. Two images of one test need different names, or the second
  // would overwrite the first.
  std::string name;
  std::string patient;
  std::string study;
  // Dotted, such as "1.2": the whole text ends the series UID, and the part after the last dot
  // becomes the series number.
  std::string series;
  int instance;
};

// The lookup has to compare whole UIDs. The last two rows check this: one is "...4.70" cut short
// by a digit, the other is the same UID with a digit added, and both must be unknown, as must the
// empty text.
TEST(TransferSyntax, TheKnownSyntaxesAreSentAsTheyAreAndEveryOtherWithoutDecompression) {
  const std::pair<const char*, bool> cases[] = {{"1.2.840.10008.1.2", true},
                                                {"1.2.840.10008.1.2.1", true},
                                                {"1.2.840.10008.1.2.2", true},
                                                {"1.2.840.10008.1.2.1.99", true},
                                                {"1.2.840.10008.1.2.4.50", true},
                                                {"1.2.840.10008.1.2.4.51", true},
                                                {"1.2.840.10008.1.2.4.53", true},
                                                {"1.2.840.10008.1.2.4.55", true},
                                                {"1.2.840.10008.1.2.4.57", true},
                                                {"1.2.840.10008.1.2.4.70", true},
                                                {"1.2.840.10008.1.2.4.80", true},
                                                {"1.2.840.10008.1.2.4.81", true},
                                                {"1.2.840.10008.1.2.5", true},
                                                {"1.2.840.10008.1.2.4.90", false},
                                                {"1.2.840.10008.1.2.4.91", false},
                                                {"1.2.840.10008.1.2.4.100", false},
                                                // No codec of dcmsend's takes these.
                                                {"1.2.840.10008.1.2.4.52", false},
                                                {"1.2.840.10008.1.2.4.92", false},
                                                {"1.2.840.10008.1.2.4.201", false},
                                                {"1.2.840.10008.1.2.4.202", false},
                                                {"1.2.840.10008.1.2.4.203", false},
                                                {"1.2.840.10008.1.20", false},
                                                {"", false},
                                                {"1.2.840.10008.1.2.4.7", false},
                                                {"1.2.840.10008.1.2.4.700", false}};
  for (const auto& [uid, known] : cases) EXPECT_EQ(IsKnownTransferSyntax(uid), known) << uid;
}

// Tests write their images first, then call Load, then pick sequences out of the loaded tree. Send
// runs live in the globals gSendRunner and gSendLog, not in the fixture, so a run left open would
// reach into the next test.
class SendListTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // A fatal failure here makes GoogleTest skip the test body, while TearDown still runs.
    ASSERT_TRUE(doctest::SetUpComponents());
    ::mkdir(dir_.file("images").c_str(), 0700);
  }
  void TearDown() override {
    // Comes first because a test that stopped at a failed ASSERT may have left its run open. Tests
    // that started no run, or have ended it already, pass here too.
    EndSendRun();
    // Without this the tree would live until the fixture's destructor, which runs after
    // NetTest::TearDown.
    root_.reset();
    NetTest::TearDown();
  }

  // Writes one small CT image and returns its path. Errors are reported with EXPECT, so the path
  // comes back even when writing failed.
  std::string Write(const FixtureImage& image, Syntax syntax = Syntax::ExplicitLittle) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 8;
    spec.modality = "CT";
    // Images fall into the same patient, study or series when these values agree. For {"a3.dcm",
    // "ANN", "1", "1.2", 1} the patient ID is ANN-ID, the study UID ends in ".1", the series UID
    // in ".1.2", and the series number is 2.
    spec.extra = {{{0x0010, 0x0010}, image.patient},
                  {{0x0010, 0x0020}, image.patient + "-ID"},
                  {{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.54." + image.study},
                  {{0x0008, 0x1030}, "STUDY " + image.study},
                  {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.54." + image.series},
                  {{0x0020, 0x0011}, image.series.substr(image.series.rfind('.') + 1)},
                  {{0x0020, 0x0013}, std::to_string(image.instance)}};
    const std::string path = dir_.file("images") + "/" + image.name;
    if (syntax == Syntax::ExplicitLittle) {
      EXPECT_EQ(testdata::WriteDicom(path, spec), "");
    } else {
      // The uncompressed copy lies beside the images folder, not in it. Inside, Load would find it
      // as a further image.
      const std::string plain = dir_.file("plain-" + image.name);
      EXPECT_EQ(testdata::WriteDicom(plain, spec), "");
      EXPECT_EQ(testdata::ConvertTransferSyntax(plain, path, syntax), "");
    }
    return path;
  }
  // Replaces the tree, so element pointers taken before a second call would dangle. A failed
  // ASSERT leaves just this helper and the test goes on, which is why tests check what Sequence
  // returns.
  void Load() {
    root_ = std::make_unique<dk_PatientListRoot>();
    ASSERT_EQ(root_->LoadFileSet(nullptr, dk_FileSpec(dir_.file("images"), true), false),
              media::noErr);
  }
  // The n-th sequence (from 1) in patient-list order.
  dk_DicomBaseElem* Sequence(int n) {
    // The count runs on across series, studies and patients: with two sequences under ANN, BOB's
    // first is number 3.
    int seen = 0;
    for (dk_DicomBaseElem* p = root_->FirstChild(); p; p = p->Next())
      for (dk_DicomBaseElem* st = p->FirstChild(); st; st = st->Next())
        for (dk_DicomBaseElem* se = st->FirstChild(); se; se = se->Next())
          for (dk_DicomBaseElem* sq = se->FirstChild(); sq; sq = sq->Next())
            if (++seen == n) return sq;
    // Fewer than n sequences were loaded.
    return nullptr;
  }
  static std::vector<std::string> Names(const SendList& list) {
    std::vector<std::string> names;
    for (const dk_NetFile& f : list)
      names.push_back(f.GetPath().substr(f.GetPath().rfind('/') + 1));
    return names;
  }
  // Passes the sequence's first child as the current file, which is what the file level gives.
  // Success is expected even when nothing is collected, so an empty list is no error.
  std::vector<std::string> Collected(dk_DicomBaseElem* sequence, int32_t level) {
    SendList list;
    EXPECT_EQ(CollectSendFiles(sequence, sequence ? sequence->FirstChild() : nullptr, level, list),
              media::noErr);
    return Names(list);
  }

  // Owns the elements that Sequence hands out as plain pointers.
  std::unique_ptr<dk_PatientListRoot> root_;
};

// Two patients: ANN with a study of two series (2 and 1 files), BOB with one series of 2 files.
TEST_F(SendListTest, EachLevelGivesItsFilesInPatientListOrderAndMarkedOnlyTheMarked) {
  Write({"a1.dcm", "ANN", "1", "1.1", 1});
  Write({"a2.dcm", "ANN", "1", "1.1", 2});
  Write({"a3.dcm", "ANN", "1", "1.2", 1});
  Write({"b1.dcm", "BOB", "2", "2.1", 1});
  Write({"b2.dcm", "BOB", "2", "2.1", 2});
  Load();
  dk_DicomBaseElem* first = Sequence(1);
  ASSERT_NE(first, nullptr);
  // BOB's sequence is the last one used below; if it exists, so does the second, and both can be
  // marked without a null check.
  ASSERT_NE(Sequence(3), nullptr);
  using V = std::vector<std::string>;
  EXPECT_EQ(Collected(first, kFileScopeFile), V{"a1.dcm"});
  // Sequence and series give the same files because this series holds a single sequence. Study and
  // patient agree further down because ANN has a single study.
  EXPECT_EQ(Collected(first, kFileScopeSequence), (V{"a1.dcm", "a2.dcm"}));
  EXPECT_EQ(Collected(first, kFileScopeSeries), (V{"a1.dcm", "a2.dcm"}));
  EXPECT_EQ(Collected(first, kFileScopeStudy), (V{"a1.dcm", "a2.dcm", "a3.dcm"}));
  EXPECT_EQ(Collected(first, kFileScopePatient), (V{"a1.dcm", "a2.dcm", "a3.dcm"}));
  EXPECT_EQ(Collected(first, kFileScopeAllPatients),
            (V{"a1.dcm", "a2.dcm", "a3.dcm", "b1.dcm", "b2.dcm"}));
  // Relies on the scope constants from file to all patients being consecutive. The count must
  // match the collected list at each of these levels.
  for (int32_t level = kFileScopeFile; level <= kFileScopeAllPatients; ++level) {
    EXPECT_EQ(static_cast<size_t>(CountFilesInScope(first, level)), Collected(first, level).size())
        << level;
  }

  // Marked: the second sequence of ANN and BOB's, nothing of ANN's first.
  EXPECT_TRUE(Collected(first, kFileScopeMarkedSequences).empty());
  Sequence(2)->SetMark(true);
  Sequence(3)->SetMark(true);
  // The marks alone decide here: the sequence passed in is unmarked and adds nothing, while files
  // of another series and another patient are taken.
  EXPECT_EQ(Collected(first, kFileScopeMarkedSequences), (V{"a3.dcm", "b1.dcm", "b2.dcm"}));
  // The count does not cover the marked scope. It answers 0 although three files were just
  // collected, so the size has to come from the list.
  EXPECT_EQ(CountFilesInScope(first, kFileScopeMarkedSequences), 0);
}

TEST_F(SendListTest, FilesWithoutAnImageSourceAreLeftOutOrRefusedAlone) {
  for (int i = 1; i <= 3; ++i) Write({"s" + std::to_string(i) + ".dcm", "ANN", "1", "1.1", i});
  Load();
  dk_DicomBaseElem* sequence = Sequence(1);
  ASSERT_EQ(sequence->ChildCount(), 3);
  auto* second = dynamic_cast<dk_ImageFile*>(sequence->FirstChild()->Next());
  ASSERT_NE(second, nullptr);
  // The file stays in the tree but has nothing to send from.
  second->SetImageSource(nullptr);
  EXPECT_EQ(Collected(sequence, kFileScopeSequence),
            (std::vector<std::string>{"s1.dcm", "s3.dcm"}));
  SendList list;
  // Asked for by itself, the same file gives an error instead of being skipped, and the list stays
  // untouched.
  EXPECT_EQ(AddSendFileOfElement(second, list), kNoImageSourceErr);
  EXPECT_TRUE(list.empty());
}

TEST_F(SendListTest, JpegTwoThousandIsSentWithoutDecompressionJpegLosslessAsItIs) {
  AddNode("ARCHIVE", "127.0.0.1", 11112);
  UseTools({{"dcmsend", nettest::kPrintArguments}});
  Write({"1.dcm", "ANN", "1", "1.1", 1}, Syntax::Jpeg2000Lossless);
  Write({"2.dcm", "ANN", "1", "1.1", 2}, Syntax::JpegLosslessSV1);
  Write({"3.dcm", "ANN", "1", "1.1", 3}, Syntax::ExplicitLittle);  // a UID padded to even length
  Load();
  SendList list;
  // No current file is needed at sequence level.
  ASSERT_EQ(CollectSendFiles(Sequence(1), nullptr, kFileScopeSequence, list), media::noErr);
  ASSERT_EQ(Names(list), (std::vector<std::string>{"1.dcm", "2.dcm", "3.dcm"}));
  EXPECT_TRUE(list[0].noDecompression);
  EXPECT_FALSE(list[1].noDecompression);
  // This UID, 1.2.840.10008.1.2.1, has 19 characters, so the file stores it with a padding byte
  // that must not keep it from matching.
  EXPECT_FALSE(list[2].noDecompression);

  // Two runs: the file that must not be decompressed alone, then the two that may be, in one.
  std::vector<int32_t> counts;
  // A run takes files from `first` on for as long as they share the decompression flag, and
  // reports how many in `count`. Here first goes 0, 1, 3. The loop ends only because a started run
  // takes at least one file.
  for (int32_t first = 0; first < 3;) {
    RunDialog dialog;
    int32_t count = 0;
    ASSERT_EQ(StartSendOfFiles(first, &dialog, nullptr, list, &count), media::noErr);
    ASSERT_TRUE(dialog.WaitForEnd());
    EXPECT_EQ(gSendRunner->GetExitCode(), 0);
    // The exit code and results have to be taken before EndSendRun, which clears gSendRunner.
    EXPECT_EQ(TakeSendResults(first, count, gSendRunner->GetExitCode(), list), 0);
    EndSendRun();
    counts.push_back(count);
    first += count;
  }
  EXPECT_EQ(counts, (std::vector<int32_t>{1, 2}));
  const std::string log = nettest::ReadFile(SendLogPath());
  const std::vector<std::string> args = PrintedArguments(log);
  // Both runs are given the same report path, so one run's results must be taken before the next
  // run starts.
  const std::string report = dir_.file("logs") + "/dcmsend-report.txt";
  // Order matters as well as content: titles, options, report, host, port, then the files. The
  // "-dn" stands in the first run alone, and the second ends with two paths.
  const std::vector<std::string> expected = {"-aet",
                                             "VIEWER",
                                             "-aec",
                                             "ARCHIVE",
                                             "-dn",
                                             "-v",
                                             "-nh",
                                             "+crf",
                                             report,
                                             "127.0.0.1",
                                             "11112",
                                             list[0].GetPath(),
                                             "-aet",
                                             "VIEWER",
                                             "-aec",
                                             "ARCHIVE",
                                             "-v",
                                             "-nh",
                                             "+crf",
                                             report,
                                             "127.0.0.1",
                                             "11112",
                                             list[1].GetPath(),
                                             list[2].GetPath()};
  EXPECT_EQ(args, expected) << log;
}

TEST_F(SendListTest, AThreeFileSendIsOneRunThatLogsOneHeaderAndEachFile) {
  AddNode("ARCHIVE", "127.0.0.1", 11112);
  UseTools({{"dcmsend", "echo sent\n"}});
  // The paths need not exist, as the script never opens them. The three entries have the same
  // default flag, so a single run takes them all.
  SendList list(3);
  for (int i = 0; i < 3; ++i) list[static_cast<size_t>(i)].SetPath("/data/f" + std::to_string(i));
  // The second round shows that a later send adds to the log instead of starting it anew.
  for (int round = 0; round < 2; ++round) {
    RunDialog dialog;
    int32_t count = 0;
    ASSERT_EQ(StartSendOfFiles(0, &dialog, &dialog, list, &count), media::noErr);
    EXPECT_EQ(count, 3);
    ASSERT_TRUE(dialog.WaitForEnd());
    EXPECT_EQ(dialog.output, "sent\n");
    EndSendRun();
    EXPECT_EQ(gSendRunner, nullptr);
    EXPECT_EQ(gSendLog, nullptr);
  }
  const std::string log = nettest::ReadFile(SendLogPath());
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(log.rfind("File created at: ", 0), 0u) << log;
  EXPECT_EQ(CountOf(log, "File created at: "), 1u);
  EXPECT_EQ(CountOf(log, "\nstorescu called for ARCHIVE @ 127.0.0.1 : 11112\n"), 2u) << log;
  // The log numbers files from 1 while the list counts from 0: file 1 is /data/f0. Two matches,
  // one from each round.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(CountOf(log, "\n--- Sending file " + std::to_string(i) + ": /data/f" +
                               std::to_string(i - 1) + "\n"),
              2u)
        << log;
  }
  // Once per round, not once per file, which would give 6.
  EXPECT_EQ(CountOf(log, "sent\n"), 2u);
  // Readable and writable by the owner alone.
  EXPECT_EQ(nettest::ModeOf(SendLogPath()), 0600u);
}

// Each file's result comes from the tool's report: stored (success or warning), failed, or not
// in the report at all (an unreadable file the tool left out); without a report the exit code
// speaks for every file.
TEST_F(SendListTest, EachFilesResultComesFromTheReport) {
  SendList list(4);
  for (int i = 0; i < 4; ++i) list[static_cast<size_t>(i)].SetPath("/data/f" + std::to_string(i));
  const std::string report = dir_.file("logs") + "/dcmsend-report.txt";
  // No run is started in this test, so the folder for the report has to be made here.
  std::filesystem::create_directories(dir_.file("logs"));
  // The stream is a temporary that closes at the end of this statement, so the report is
  // completely written before it is read below.
  std::ofstream(report) << "Detailed Report on the Transfer of Instances\n\n"
                           "Number        : 1\nFilename      : /data/f0\n"
                           "DIMSE Status  : 0x0000 (Success)\n\n"
                           "Number        : 2\nFilename      : /data/f1\n"
                           "DIMSE Status  : 0xA700 (Out of Resources)\n\n"
                           "Number        : 3\nFilename      : /data/f3\n"
                           "DIMSE Status  : 0xB000 (Warning)\n";
  // Two failures in spite of exit code 0: f1 with status 0xA700, and f2, which the report does not
  // name. The warning 0xB000 for f3 counts as stored.
  EXPECT_EQ(TakeSendResults(0, 4, 0, list), 2);
  EXPECT_EQ(list[0].result, 0);
  EXPECT_NE(list[1].result, 0);
  EXPECT_NE(list[2].result, 0);
  EXPECT_EQ(list[3].result, 0);
  // Taking the results removes the report, so it cannot be mistaken for that of a later run.
  EXPECT_FALSE(std::filesystem::exists(report));
  // With the report gone, exit code 61 becomes the result of all four files.
  EXPECT_EQ(TakeSendResults(0, 4, 61, list), 4);
  EXPECT_EQ(list[0].result, 61);
  // Results are set afresh by each call: exit code 0 clears the 61 left by the call before.
  EXPECT_EQ(TakeSendResults(0, 4, 0, list), 0);
  // Of the "F:" line just the last part after a colon remains, without the line break. Output that
  // has no such line gives an empty cause.
  EXPECT_EQ(SendFailureCause("I: Requesting Association\nF: cannot negotiate network "
                             "association: TCP Initialization Error: Connection refused\n"),
            "Connection refused");
  EXPECT_EQ(SendFailureCause("I: all well\n"), "");
}

TEST_F(SendListTest, AnAbortStopsTheToolAndSaysSoInTheLog) {
  AddNode("ARCHIVE", "127.0.0.1", 11112);
  // With exec the sleep replaces the shell, so stopping the tool stops the sleeping process
  // itself. Its 60 seconds keep it running until the abort.
  UseTools({{"dcmsend", "exec sleep 60\n"}});
  SendList list(1);
  list[0].SetPath("/data/f0");
  RunDialog dialog;
  int32_t count = 0;
  ASSERT_EQ(StartSendOfFiles(0, &dialog, &dialog, list, &count), media::noErr);
  ASSERT_TRUE(gSendRunner->IsRunning());
  AbortSendRun();
  // The abort also ends the run; no EndSendRun is needed before the log is read.
  EXPECT_EQ(gSendRunner, nullptr);
  const std::string log = nettest::ReadFile(SendLogPath());
  EXPECT_NE(log.find("\ndcmsend aborted by the user\n\n"), std::string::npos) << log;
}

TEST_F(SendListTest, WithoutASendingNodeNothingStarts) {
  UseTools({{"dcmsend", "exit 0\n"}});
  SendList list(1);
  list[0].SetPath("/data/f0");
  RunDialog dialog;
  int32_t count = 0;
  // No node was added, so the call fails before a tool is started and there is no dialog end to
  // wait for.
  EXPECT_EQ(StartSendOfFiles(0, &dialog, &dialog, list, &count), media::paramErr);
  // Index 1 is one past the end of this list of one file.
  EXPECT_EQ(StartSendOfFiles(1, &dialog, &dialog, list, &count), media::paramErr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(gSendRunner, nullptr);
}

}  // namespace
