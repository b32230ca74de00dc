// Deflated data sets in the spool: where their bytes go, how the parsers of one file share them,
// and what the spool's disk budget makes of them when several files are open.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/dk_FileUtils.h"
#include "app/zut_ErrorCodes.h"
#include "components/DicomInflatedSource.h"
#include "dicom_model/dk_Budgets.h"
#include "tests/components/parser_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/padded_deflate.h"

namespace {

using namespace dicom;
using parsertest::Parser;

// Noise, which no hole in a spool file can spare: every byte of it takes disk.
constexpr size_t kNoise = size_t{512} << 10;
constexpr uint64_t kInMemory = uint64_t{64} << 10;

// The files this process holds open under `folder`, and the disk they take: its spool
struct Held {
  int files = 0;
  int64_t bytes = 0;
};

// files (`unnamed`: only those without a name, as spool files are; the run folder's lock file
// has one).
Held HeldUnder(const std::string& folder, bool unnamed = true) {
  Held held;
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    const std::string target = fs::read_symlink(entry.path(), linkError).string();
    if (linkError || target.compare(0, folder.size() + 1, folder + "/") != 0) continue;
    const std::string deleted = " (deleted)";
    if (unnamed && (target.size() < deleted.size() ||
                    target.compare(target.size() - deleted.size(), deleted.size(), deleted) != 0))
      continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ++held.files;
    held.bytes += static_cast<int64_t>(st.st_blocks) * 512;
  }
  return held;
}

// Bytes [from, from + n) of a padded file's noise, as the generator makes them.
std::vector<uint8_t> Noise(size_t from, size_t n) {
  std::vector<uint8_t> bytes(from + n);
  std::mt19937 random(96);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() >> 24);
  return {bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end()};
}

// The spool kept small, its run folder in a cache folder of the test's own beside a temporary
// folder of its own, and everything restored after.
class InflatedSpool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tmp = std::getenv("TMPDIR")) {
      hadTemporary_ = true;
      savedTemporary_ = tmp;
    }
    setenv("TMPDIR", temporary_.path().c_str(), 1);
    // A run folder an earlier test made elsewhere is not this test's.
    DisposeRunTemporaryFolder();
    SetRunTempParentFolder(cache_.path());
    SetInflatedInMemoryForTesting(kInMemory);
  }
  void TearDown() override {
    ForgetKeptInflatedCopyForTesting();
    SetInflatedInMemoryForTesting(0);
    SetSpoolDiskBudgetForTesting(0);
    DisposeRunTemporaryFolder();
    SetRunTempParentFolder("");
    if (hadTemporary_) {
      setenv("TMPDIR", savedTemporary_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  // A deflated file whose data set is `kNoise` bytes of noise and a small image; the patient ID
  // tells the instance.
  std::string Write(const std::string& name, int instance) const {
    testdata::PaddedDeflate shape;
    shape.inflated = kNoise;
    shape.noise = kNoise;
    shape.instance = instance;
    shape.patientID = "NOISE-0" + std::to_string(instance);
    const std::vector<uint8_t> bytes = testdata::PaddedDeflatedFile(shape);
    const std::string path = files_.file(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }

  // Whether the parser reads the file's patient ID and its noise as written, the noise at a
  // place no earlier read of the parser's was near (its reads are kept a page at a time).
  void ExpectReads(Parser& p, int instance) {
    EXPECT_EQ(p.Text(dicom::tag::PatientID), "NOISE-0" + std::to_string(instance));
    DicomElementPosition at;
    ASSERT_EQ(DicomParserGetElementPosition(p.ci(), p.Find(0x0009, 0x1001), &at), media::noErr);
    noiseAt_ = (noiseAt_ + 40000) % (kNoise - 64);
    std::vector<uint8_t> noise(64);
    ASSERT_EQ(DicomParserReadSource(p.ci(), noise.data(), at.value + noiseAt_, noise.size()),
              media::noErr);
    EXPECT_EQ(noise, Noise(noiseAt_, noise.size()));
  }

  testdata::TempDir temporary_, cache_, files_;
  size_t noiseAt_ = 0;
  bool hadTemporary_ = false;
  std::string savedTemporary_;
};

// The spooled copy lives in the run's folder of the user's cache folder, the spool's one home,
// not in the system's temporary folder (often memory); it goes with its parser once it is no
// longer the copy kept for the next parser of its file.
TEST_F(InflatedSpool, ADeflatedDataSetSpoolsInTheCacheFolderNotTheTemporaryFolder) {
  const std::string path = Write("noise.dcm", 1);
  {
    Parser p;
    ASSERT_EQ(p.OpenFile(path), media::noErr);
    ExpectReads(p, 1);
    const Held cache = HeldUnder(cache_.path());
    EXPECT_EQ(cache.files, 1);
    EXPECT_GE(cache.bytes, static_cast<int64_t>(kNoise));
    EXPECT_GE(SpoolDiskInUse(), static_cast<int64_t>(kNoise));
    EXPECT_EQ(HeldUnder(temporary_.path(), false).files, 0);
  }
  ForgetKeptInflatedCopyForTesting();
  EXPECT_EQ(HeldUnder(cache_.path()).files, 0);
  EXPECT_EQ(SpoolDiskInUse(), 0);
}

// A file is opened several times in a row (its header, its list record, its frames): the copy
// of the file opened last serves its next parser without inflating it again, even after its
// last parser is gone; another file's copy takes its place, and the first file's next parser
// inflates it again. Never more than one copy stays without a parser.
TEST_F(InflatedSpool, TheCopyOfTheFileOpenedLastServesItsNextParser) {
  const std::string paths[2] = {Write("a.dcm", 1), Write("b.dcm", 2)};
  const auto openAndRead = [&](int i) {
    const uint64_t before = InflationCountForTesting();
    Parser p;
    EXPECT_EQ(p.OpenFile(paths[i]), media::noErr);
    ExpectReads(p, i + 1);
    return InflationCountForTesting() - before;
  };
  EXPECT_EQ(openAndRead(0), 1u);
  EXPECT_EQ(HeldUnder(cache_.path()).files, 1);
  EXPECT_EQ(openAndRead(0), 0u);
  EXPECT_EQ(openAndRead(0), 0u);
  EXPECT_EQ(openAndRead(1), 1u);
  EXPECT_EQ(HeldUnder(cache_.path()).files, 1);
  EXPECT_EQ(openAndRead(1), 0u);
  EXPECT_EQ(openAndRead(0), 1u);
  EXPECT_EQ(HeldUnder(cache_.path()).files, 1);
  EXPECT_LE(SpoolDiskInUse(), static_cast<int64_t>(kNoise) * 2);
}

// The parsers of one file share one copy: a second parser inflates nothing and spools nothing
// more. Another file of the same bytes, or the file changed, is another copy.
TEST_F(InflatedSpool, TheParsersOfOneUnchangedFileShareOneCopy) {
  const std::string path = Write("noise.dcm", 1);
  const std::string twin = files_.file("twin.dcm");
  std::filesystem::copy_file(path, twin);
  Parser first;
  ASSERT_EQ(first.OpenFile(path), media::noErr);
  ExpectReads(first, 1);
  const int64_t oneCopy = SpoolDiskInUse();
  ASSERT_GE(oneCopy, static_cast<int64_t>(kNoise));

  struct Case {
    const char* what;
    std::string path;
    int instance;
    bool shared;
  } cases[] = {
      {"the same file", path, 1, true},
      {"the same file once more", path, 1, true},
      {"a copy of the file", twin, 1, false},
  };
  std::vector<std::unique_ptr<Parser>> open;
  int64_t expected = oneCopy;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t inflations = InflationCountForTesting();
    open.push_back(std::make_unique<Parser>());
    ASSERT_EQ(open.back()->OpenFile(c.path), media::noErr);
    ExpectReads(*open.back(), c.instance);
    EXPECT_EQ(InflationCountForTesting() - inflations, c.shared ? 0u : 1u);
    if (!c.shared) expected += oneCopy;
    EXPECT_EQ(SpoolDiskInUse(), expected);
    EXPECT_EQ(HeldUnder(cache_.path()).files, c.shared ? 1 : 2);
  }
  // The file written again while its parsers live: a new parser reads what it holds now.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Write("noise.dcm", 2);
  const uint64_t inflations = InflationCountForTesting();
  Parser changed;
  ASSERT_EQ(changed.OpenFile(path), media::noErr);
  ExpectReads(changed, 2);
  EXPECT_EQ(InflationCountForTesting() - inflations, 1u);
  open.clear();
}

// A spool cache of another kind, whose data is older than any copy's.
class OlderSpooledData final : public CacheBudgetClient {
 public:
  explicit OlderSpooledData(int64_t bytes) : lastUse_(NextCacheUseStamp()) {
    spool_.TakeAnyway(bytes);
  }
  bool Oldest(Budget budget, uint32_t limit, uint32_t* priority, uint32_t* lastUse) const override {
    if (budget != Budget::kDisk || spool_.bytes() == 0 || limit == 0) return false;
    *priority = 0;
    *lastUse = lastUse_;
    return true;
  }
  bool ReleaseOldest(Budget budget, uint32_t limit) override {
    if (budget != Budget::kDisk || spool_.bytes() == 0 || limit == 0) return false;
    spool_.GiveBackAll();
    return true;
  }
  int64_t ReleasableBytes(Budget budget, uint32_t limit) const override {
    return budget == Budget::kDisk && limit > 0 ? spool_.bytes() : 0;
  }
  void ReleaseMemoryUnusedSince(int64_t) override {}
  int64_t bytes() const { return spool_.bytes(); }

 private:
  uint32_t lastUse_;
  BudgetAccount spool_{Budget::kDisk};
};

// With a budget that holds one copy, room is made before each copy is written: older spooled
// data goes first, then the copy used longest ago, which its parser's next read inflates again.
// Neither the account nor the disk ever holds more than the budget. What no cache can give
// back is not evicted: a copy with no room left is refused, with the size refusal's code.
TEST_F(InflatedSpool, RoomIsMadeBeforeACopyIsWrittenAndAnEvictedCopyIsInflatedAgain) {
  const int64_t budget = static_cast<int64_t>(kNoise) * 3 / 2;
  SetSpoolDiskBudgetForTesting(budget);
  const std::string paths[2] = {Write("a.dcm", 1), Write("b.dcm", 2)};
  const auto withinBudget = [&] {
    EXPECT_LE(SpoolDiskInUse(), budget);
    EXPECT_LE(HeldUnder(cache_.path()).bytes, budget);
  };

  OlderSpooledData older(budget / 2);
  Parser a;
  ASSERT_EQ(a.OpenFile(paths[0]), media::noErr);
  ExpectReads(a, 1);
  EXPECT_EQ(older.bytes(), 0);  // evicted for the copy
  withinBudget();

  // Each parser in turn: the other's copy goes, its own comes back.
  Parser b;
  ASSERT_EQ(b.OpenFile(paths[1]), media::noErr);
  ExpectReads(b, 2);
  withinBudget();
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(std::to_string(round) + "/" + std::to_string(i));
      const uint64_t inflations = InflationCountForTesting();
      ExpectReads(i == 0 ? a : b, i + 1);
      EXPECT_EQ(InflationCountForTesting() - inflations, 1u);
      withinBudget();
      EXPECT_EQ(HeldUnder(cache_.path()).files, 1);
    }
  }

  // Spool bytes nobody can give back (a window's working copy) leave no room.
  {
    BudgetAccount workingCopy(Budget::kDisk);
    workingCopy.TakeAnyway(budget);
    Parser c;
    ASSERT_EQ(c.OpenFile(Write("c.dcm", 3)), media::noErr);
    media::OSErr err = media::noErr;
    (void)c.Find(dicom::tag::PatientID, nullptr, &err);
    EXPECT_EQ(err, kInflatedTooLargeErr);
  }
  EXPECT_LE(SpoolDiskInUse(), budget);
}

}  // namespace
