// Names in the files' own character sets in the patient list: pydicom's character set files
// loaded as the Open command loads a folder (and as bench/load_folder prints it), one patient
// whose files use two sets, DICOMDIR records that declare their own set, and name fields that
// hold their characters whatever the script.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_PatientListBuilder.h"
#include "test_image_source.h"
#include "tests/support/charset_files.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/dicomdir_fixtures.h"

namespace {

using testdata::Tag;
using testdata::TempDir;

std::string FileNameOf(dk_DicomBaseElem* e) {
  auto* f = static_cast<dk_ImageFile*>(e);
  dk_FileSpec spec;
  if (f->GetImageSource() == nullptr || f->GetImageSource()->GetFileSpec(spec) != media::noErr)
    return "?";
  return spec.GetFileName();
}

// The patient list's name of every file, by file name.
std::map<std::string, std::string> NamesByFile(dk_DicomBaseElem* root) {
  std::map<std::string, std::string> names;
  for (dk_DicomBaseElem* p = root->FirstChild(); p != nullptr; p = p->Next())
    for (dk_DicomBaseElem* s = p->FirstChild(); s != nullptr; s = s->Next())
      for (dk_DicomBaseElem* r = s->FirstChild(); r != nullptr; r = r->Next())
        for (dk_DicomBaseElem* q = r->FirstChild(); q != nullptr; q = q->Next())
          for (dk_DicomBaseElem* f = q->FirstChild(); f != nullptr; f = f->Next())
            names[FileNameOf(f)] = static_cast<dk_Patient*>(p)->patientName;
  return names;
}

TEST(PatientListCharsets, EveryNameOfPydicomsCharacterSetFilesReadsAsPydicomReadsIt) {
  const std::string folder = testdata::CharsetFolder();
  if (folder.empty()) GTEST_SKIP() << "pydicom's files are not installed (run scripts/setup)";
  modeltest::TestSourceFactory factory;
  dk_PatientListRoot root;
  ASSERT_EQ(media::noErr, root.LoadFileSet(nullptr, dk_FileSpec(folder, true), true));
  const std::map<std::string, std::string> names = NamesByFile(&root);
  for (const testdata::CharsetFile& f : testdata::CharsetFiles()) {
    if (!f.image) continue;
    SCOPED_TRACE(f.name);
    const std::string listed = testdata::ListedFile(f, names);
    ASSERT_EQ(names.count(listed), 1u);
    EXPECT_EQ(names.at(listed), testdata::ListedName(f.patientName));
  }
  // The rows' titles hold no mark of a byte that did not decode and no escape.
  for (dk_DicomBaseElem* p = root.FirstChild(); p != nullptr; p = p->Next()) {
    char title[1024] = {};
    p->GetTitle(title);
    EXPECT_EQ(std::string(title).find("\xEF\xBF\xBD"), std::string::npos) << title;
    EXPECT_EQ(std::string(title).find('\x1B'), std::string::npos) << title;
  }
}

// bench/load_folder's output on the folder and the patient's title it prints for each file, by
// file name: path, patient, study, series, sequence, frames.
std::map<std::string, std::string> LoadFolderPatients(const std::string& folder,
                                                      std::string& output) {
  std::map<std::string, std::string> patients;
  const std::string program = std::string(OSTREL_BINARY_DIR) + "/bench/load_folder";
  EXPECT_TRUE(std::filesystem::exists(program)) << program;
  EXPECT_EQ(testdata::RunProgram({program, "--recursive", folder}, output), "") << output;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.rfind("total", 0) == 0) continue;
    const std::string path = line.substr(0, tab);
    const size_t end = line.find('\t', tab + 1);
    patients[std::filesystem::path(path).filename()] = line.substr(tab + 1, end - tab - 1);
  }
  return patients;
}

// The name in a patient's title: the name, then its sex and ID after commas.
std::string NameInTitle(const std::string& title) { return title.substr(0, title.find(", ")); }

// bench/load_folder prints the list as the Open command builds it.
TEST(PatientListCharsets, TheLoadFolderProgramPrintsEveryNameDecoded) {
  const std::string folder = testdata::CharsetFolder();
  if (folder.empty()) GTEST_SKIP() << "pydicom's files are not installed (run scripts/setup)";
  std::string output;
  const std::map<std::string, std::string> patients = LoadFolderPatients(folder, output);
  for (const testdata::CharsetFile& f : testdata::CharsetFiles()) {
    if (!f.image) continue;
    SCOPED_TRACE(f.name);
    const std::string listed = testdata::ListedFile(f, patients);
    ASSERT_EQ(patients.count(listed), 1u) << output;
    EXPECT_EQ(NameInTitle(patients.at(listed)), testdata::ListedName(f.patientName));
  }
  EXPECT_EQ(output.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(output.find('\x1B'), std::string::npos);
}

// The same list beside pydicom's own reading of the files, made now by the pydicom installed:
// every image file's name as pydicom decodes it, each "=" group in place, is the name the
// program prints for it, and the one the table of names above holds.
TEST(PatientListCharsets, TheLoadFolderProgramPrintsTheNamesPydicomReads) {
  const std::string folder = testdata::CharsetFolder();
  if (folder.empty()) GTEST_SKIP() << "pydicom's files are not installed (run scripts/setup)";
  const char* const script =
      "import os, sys, pydicom\n"
      "folder = sys.argv[1]\n"
      "for f in sorted(os.listdir(folder)):\n"
      "    if not f.endswith('.dcm'): continue\n"
      "    ds = pydicom.dcmread(os.path.join(folder, f))\n"
      "    if 'PixelData' not in ds or 'PatientName' not in ds: continue\n"
      "    line = 'pydicom\\t%s\\t%s\\n' % (f, str(ds.PatientName))\n"
      "    sys.stdout.buffer.write(line.encode('utf-8'))\n";
  std::string read;
  ASSERT_EQ(testdata::RunProgram({"/usr/bin/python3", "-c", script, folder}, read), "") << read;
  std::map<std::string, std::string> pydicom;
  std::istringstream lines(read);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("pydicom\t", 0) != 0) continue;
    const size_t tab = line.find('\t', 8);
    pydicom[line.substr(8, tab - 8)] = line.substr(tab + 1);
  }
  size_t images = 0;
  for (const testdata::CharsetFile& f : testdata::CharsetFiles()) {
    if (!f.image) continue;
    ++images;
    ASSERT_EQ(pydicom.count(f.name), 1u) << f.name << "\n" << read;
    EXPECT_EQ(pydicom.at(f.name), f.patientName) << f.name;
  }
  EXPECT_EQ(pydicom.size(), images) << read;

  std::string output;
  const std::map<std::string, std::string> patients = LoadFolderPatients(folder, output);
  for (const auto& [file, name] : pydicom) {
    SCOPED_TRACE(file);
    const testdata::CharsetFile* f = nullptr;
    for (const testdata::CharsetFile& c : testdata::CharsetFiles())
      if (file == c.name) f = &c;
    ASSERT_NE(f, nullptr);
    const std::string listed = testdata::ListedFile(*f, patients);
    ASSERT_EQ(patients.count(listed), 1u) << output;
    EXPECT_EQ(NameInTitle(patients.at(listed)), testdata::ListedName(name)) << output;
  }
}

std::string WriteImage(const std::string& path,
                       const std::vector<std::pair<Tag, std::string>>& extra, int instance) {
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 4;
  spec.modality = "CT";
  spec.extra = extra;
  spec.extra.push_back({Tag{0x0008, 0x0020}, "20240101"});
  spec.extra.push_back({Tag{0x0020, 0x000D}, "1.2.1"});
  spec.extra.push_back({Tag{0x0020, 0x000E}, "1.2.1.1"});
  spec.extra.push_back({Tag{0x0020, 0x0011}, "1"});
  spec.extra.push_back({Tag{0x0020, 0x0013}, std::to_string(instance)});
  spec.extra.push_back({Tag{0x0008, 0x0018}, "1.2.1.1." + std::to_string(instance)});
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  return testdata::WriteDicom(path, spec);
}

std::unique_ptr<dk_ImageSource> OpenDicomdir(const std::string& path) {
  std::unique_ptr<dk_ImageSource> source = NewImageSource();
  source->Init();
  if (source->OpenFile(kOpenDicom, dk_FileSpec(path, false)) != media::noErr) return nullptr;
  return source;
}

// A patient is grouped by the name read, not by its bytes: files of one patient written by
// two systems in two sets are one patient.
TEST(PatientListCharsets, OnePatientWhateverSetItsFilesUse) {
  modeltest::TestSourceFactory factory;
  TempDir dir;
  ASSERT_EQ("", WriteImage(dir.file("latin1"),
                           {{Tag{0x0008, 0x0005}, "ISO_IR 100"},
                            {Tag{0x0010, 0x0010}, "Buc^J\xe9r\xf4me"},
                            {Tag{0x0010, 0x0020}, "SCSFREN"}},
                           1));
  ASSERT_EQ("", WriteImage(dir.file("utf8"),
                           {{Tag{0x0008, 0x0005}, "ISO_IR 192"},
                            {Tag{0x0010, 0x0010}, "Buc^Jérôme"},
                            {Tag{0x0010, 0x0020}, "SCSFREN"}},
                           2));
  dk_PatientListRoot root;
  ASSERT_EQ(media::noErr, root.LoadFileSet(nullptr, dk_FileSpec(dir.path(), true), false));
  ASSERT_EQ(root.ChildCount(), 1);
  EXPECT_STREQ(static_cast<dk_Patient*>(root.FirstChild())->patientName, "Buc Jérôme");
  EXPECT_EQ(root.FirstChild()->FirstChild()->FirstChild()->FirstChild()->ChildCount(), 2);
}

// A name field holds its 255 characters in any script: three full groups of a Japanese name
// (64 characters each) are whole, a longer name is cut after its 255th character.
TEST(PatientListCharsets, NameFieldsCountCharacters) {
  modeltest::TestSourceFactory factory;
  TempDir dir;
  std::string kanji, kana;
  for (int i = 0; i < 64; ++i) {
    kanji += "山";
    kana += "や";
  }
  const std::string full = std::string(64, 'Y') + "=" + kanji + "=" + kana;
  ASSERT_GT(full.size(), 255u);
  std::string longer;
  for (int i = 0; i < 300; ++i) longer += "é";
  ASSERT_EQ("", WriteImage(dir.file("a/full"),
                           {{Tag{0x0008, 0x0005}, "ISO_IR 192"},
                            {Tag{0x0010, 0x0010}, full},
                            {Tag{0x0010, 0x0020}, "P1"}},
                           1));
  ASSERT_EQ("", WriteImage(dir.file("b/longer"),
                           {{Tag{0x0008, 0x0005}, "ISO_IR 100"},
                            {Tag{0x0010, 0x0010}, std::string(300, '\xe9')},
                            {Tag{0x0010, 0x0020}, "P2"}},
                           1));
  dk_PatientListRoot root;
  ASSERT_EQ(media::noErr, root.LoadFileSet(nullptr, dk_FileSpec(dir.path(), true), true));
  std::vector<std::string> names;
  for (dk_DicomBaseElem* p = root.FirstChild(); p != nullptr; p = p->Next())
    names.emplace_back(static_cast<dk_Patient*>(p)->patientName);
  std::string cut;
  for (int i = 0; i < 255; ++i) cut += "é";
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(std::count(names.begin(), names.end(), full), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), cut), 1);
}

// Every record of a DICOMDIR may declare its own set; a record without one reads in the
// DICOMDIR's.
TEST(PatientListCharsets, DicomdirRecordsDeclareTheirOwnSet) {
  modeltest::TestSourceFactory factory;
  TempDir dir;
  ASSERT_EQ("", WriteImage(dir.file("DIR1/IMG1"), {{Tag{0x0010, 0x0020}, "P1"}}, 1));
  ASSERT_EQ("", WriteImage(dir.file("DIR2/IMG1"), {{Tag{0x0010, 0x0020}, "P2"}}, 1));
  const auto patient = [](const std::string& set, const std::string& name, const std::string& id) {
    testdata::DirectoryRecord r{"PATIENT", -1, {}, {}};
    if (!set.empty()) r.values.push_back({Tag{0x0008, 0x0005}, set});
    r.values.push_back({Tag{0x0010, 0x0010}, name});
    r.values.push_back({Tag{0x0010, 0x0020}, id});
    return r;
  };
  const auto below = [](int patient, const std::string& folder) {
    return std::vector<testdata::DirectoryRecord>{
        {"STUDY",
         patient,
         {},
         {{Tag{0x0008, 0x0020}, "20240101"}, {Tag{0x0020, 0x000D}, "1.2." + folder}}},
        {"SERIES",
         patient + 1,
         {},
         {{Tag{0x0008, 0x0060}, "CT"},
          {Tag{0x0020, 0x000E}, "1.2.1." + folder},
          {Tag{0x0020, 0x0011}, "1"}}},
        {"IMAGE", patient + 2, {folder, "IMG1"}, {{Tag{0x0020, 0x0013}, "1"}}}};
  };
  std::vector<testdata::DirectoryRecord> records = {
      patient("ISO_IR 100", "Buc^J\xe9r\xf4me", "P1")};
  for (auto& r : below(0, "DIR1")) records.push_back(r);
  records.push_back(
      patient("\\ISO 2022 IR 87", "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B", "P2"));
  for (auto& r : below(4, "DIR2")) records.push_back(r);
  ASSERT_EQ("", testdata::WriteDicomdir(dir.file("DICOMDIR"), records));
  auto source = OpenDicomdir(dir.file("DICOMDIR"));
  ASSERT_NE(nullptr, source);
  dk_PatientListRoot root;
  ASSERT_EQ(media::noErr, root.LoadDicomdir(nullptr, source.get()));
  std::vector<std::string> names;
  for (dk_DicomBaseElem* p = root.FirstChild(); p != nullptr; p = p->Next())
    names.emplace_back(static_cast<dk_Patient*>(p)->patientName);
  EXPECT_EQ(names, (std::vector<std::string>{"Buc Jérôme", "Yamada Tarou=山田 太郎"}));
  dk_ImageSource::Discard(std::move(source));
}

}  // namespace
