// One CT series stored native, as JPEG-LS and as High-Throughput JPEG 2000 (both lossless),
// each opened in a browser window and taken by the window's commands through everything that
// reads its pixels past the screen: File > Export as PNG frames and as a movie, File > Print
// into a PDF file, and MIP, MPR and mask subtraction from the Image menu. What each compressed
// series gives is what its native twin gives, and the projection is the stored values' own.

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_QTViewerDoc.h"
#include "export/zut_Export.h"
#include "export/zut_MovieExport.h"
#include "export/zut_Print.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Printing.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_TextField.h"
#include "measure/AnnotationSet.h"
#include "media/GraphicsExporter.h"
#include "media/PixMap.h"
#include "media/Resources.h"
#include "net/zut_FileCommandServices.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/pdf_pages.h"
#include "tests/windows/whole_first_read.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_DerivedDialogs.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 32, kColumns = 24, kSlices = 8;
constexpr const char* kStudy = "1.2.826.0.1.3680043.9.7433.93";

// Stored value of slice s, row y, column x: each slice its own brightest and darkest pixels.
int32_t Value(int s, int y, int x) { return (s * 977 + y * 131 + x * 17) % 4000; }

std::string WriteSlice(const std::string& path, int s) {
  testdata::ImageSpec spec;
  spec.rows = kRows;
  spec.columns = kColumns;
  spec.modality = "CT";
  spec.windowCenter = 2000;
  spec.windowWidth = 4000;
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kColumns; ++x) spec.samples.push_back(Value(s, y, x));
  spec.extra = {{{0x0010, 0x0010}, "Twin^Codecs"},
                {{0x0010, 0x0020}, "TWIN-93"},
                {{0x0020, 0x000D}, kStudy},
                {{0x0020, 0x000E}, std::string(kStudy) + ".1"},
                {{0x0020, 0x0011}, "1"},
                {{0x0020, 0x0013}, std::to_string(s + 1)},
                {{0x0020, 0x0032}, "0\\0\\" + std::to_string(s * 2)},
                {{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0"},
                {{0x0028, 0x0030}, "0.5\\0.5"},
                {{0x0018, 0x0088}, "2"}};
  return testdata::WriteDicom(path, spec);
}

media::Component FindComponent(media::OSType type, const char (&subType)[5]) {
  media::ComponentDescription cd{};
  cd.componentType = type;
  cd.componentSubType = media::MakeFourCC(subType);
  return media::FindNextComponent(nullptr, cd);
}

std::string FilePath(dk_ImageFile* file) {
  dk_FileSpec spec;
  if (file == nullptr || file->GetImageSource() == nullptr ||
      file->GetImageSource()->GetFileSpec(spec) != media::noErr)
    return "";
  return spec.Path();
}

// Every stored value of a sequence's files, frame by frame (a file shared by frames once).
std::vector<int32_t> StoredValues(dk_SequenceBase* s) {
  std::vector<int32_t> all;
  std::set<std::string> read;
  for (int32_t f = 1; s != nullptr && f <= s->GetFrameCount(); ++f) {
    const std::string path = FilePath(s->GetFrameElement(f));
    if (path.empty() || !read.insert(path).second) continue;
    std::vector<int32_t> samples;
    EXPECT_EQ(testdata::ReadStoredSamples(path, samples), "") << path;
    all.insert(all.end(), samples.begin(), samples.end());
  }
  return all;
}

// Operates each settings dialog of the Image menu once its modal run has begun.
void WhenShown(std::function<void(zut_DerivedDialogParts&)> act) {
  SetDerivedDialogHook([act = std::move(act)](zut_DerivedDialogParts& parts) {
    QTimer::singleShot(0, [&parts, act] { act(parts); });
  });
}

// What the series gave through each road.
struct Outputs {
  std::vector<QImage> pngs;                // File > Export, frames as PNG, in frame order
  std::vector<std::string> movie;          // File > Export as a QuickTime movie, each frame's greys
  QImage page;                             // File > Print, the first page below its footer
  std::vector<int32_t> mip;                // Image > MIP of every slice, its stored values
  std::vector<int32_t> coronal, sagittal;  // Image > MPR, both reslices' stored values
  std::vector<std::vector<int32_t>> subtracted;  // every frame shown against frame 1 as mask
};

class CompressedSeriesOutputs : public testing::Test {
 protected:
  windowtest::WholeFirstRead wholeFirstRead_;
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    SetRunTempParentFolder(temp_.path());
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-test", "unused-prefs");
    gPrefs->SetDefaults();
    zut_AppServices::Reset();
    zut_AppServices::Get().browserWindows = windows_;
    services_.runExport = RunExportCommand;
    services_.exportAvailable = HasExportDialogRunner;
    SetExportServices(&services_);
    SetMovieExportRunner(ExportSequenceMovie);
    InstallPrintServices();
    SetAlertPresenter([this](const AlertContent& content) {
      alerts_.push_back(content.number);
      return int16_t{0};
    });
  }
  void TearDown() override {
    CP_SetPrintDialogStandIn(nullptr);
    SetDerivedDialogHook({});
    SetExportDialogRunner(nullptr);
    SetMovieExportRunner(nullptr);
    SetExportServices(nullptr);
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
    DisposeRunTemporaryFolder();
    SetRunTempParentFolder("");
  }

  // The slices written in `syntax` (native when none) into a folder of their own.
  std::string WriteSeries(const std::string& name, std::optional<testdata::Syntax> syntax) {
    const std::string folder = dir_.file(name);
    fs::create_directories(folder);
    for (int s = 0; s < kSlices; ++s) {
      const std::string path = folder + "/ct" + std::to_string(100 + s);
      if (!syntax) {
        EXPECT_EQ("", WriteSlice(path, s));
        continue;
      }
      const std::string plain = dir_.file("plain.dcm");
      EXPECT_EQ("", WriteSlice(plain, s));
      EXPECT_EQ("", testdata::ConvertTransferSyntax(plain, path, *syntax));
      EXPECT_EQ(testdata::FileTransferSyntaxUid(path), testdata::TransferSyntaxUid(*syntax));
    }
    return folder;
  }

  // The folder opened in a browser window, taken through every road; the window is closed
  // after.
  Outputs Run(const std::string& folder, const std::string& name) {
    Outputs out;
    const dk_FileSpec spec(folder, true);
    OpenDocument(&spec, kOpenFolder);
    EXPECT_EQ(windows_->Count(), 1u);
    if (windows_->Count() != 1u) return out;
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    dk_SequenceBase* source = win->GetController().GetCurrentSequence();
    EXPECT_NE(source, nullptr);
    if (source == nullptr || source->GetFrameCount() != kSlices) return out;
    // The texts in the corners name the files, which differ from one twin to the other.
    if (AnnotationManager* texts = source->GetViewState()->annotations.get())
      texts->showText = texts->showRuler = 0;

    // File > Export: every frame as a PNG file into a folder.
    const std::string pngs = dir_.file(name + "-png");
    fs::create_directories(pngs);
    SetExportDialogRunner([&](zut_ExportSettings* s, zut_ImageWin*) {
      s->scope = kExportScopeSequence;
      s->exportFrames = true;
      s->graphicsEntry.component = FindComponent(media::GraphicsExporterComponentType, "PNGf");
      s->includeDemographics = s->includeScale = kIncludeNever;
      std::strcpy(s->extension, ".png");
      s->output = media::FSSpec{pngs};
      return media::noErr;
    });
    EXPECT_EQ(win->ObeyCommand(cmd::Export), 0);
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(pngs))
      if (e.is_regular_file()) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());  // named after the slices' files
    for (const std::string& f : files) out.pngs.emplace_back(QString::fromStdString(f));

    // File > Export: the sequence as a QuickTime movie.
    const std::string movie = dir_.file(name + ".mov");
    SetExportDialogRunner([&](zut_ExportSettings* s, zut_ImageWin*) {
      s->scope = kExportScopeSequence;
      s->exportFrames = false;
      s->movieEntry.component = FindComponent(media::MovieExportType, "MooV");
      s->movieEntry.subtype = media::MakeFourCC("MooV");
      EXPECT_EQ(media::OpenAComponent(s->movieEntry.component, &s->movieInstance), media::noErr);
      s->includeDemographics = s->includeScale = kIncludeNever;
      std::strcpy(s->extension, ".mov");
      s->output = media::FSSpec{movie};
      return media::noErr;
    });
    EXPECT_EQ(win->ObeyCommand(cmd::Export), 0);
    SetExportDialogRunner(nullptr);
    std::string greys;
    EXPECT_EQ("", testdata::RunProgram({"ffmpeg", "-v", "error", "-i", movie, "-f", "rawvideo",
                                        "-pix_fmt", "gray", "-"},
                                       greys));
    std::string size;
    EXPECT_EQ(
        "", testdata::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                  "-show_entries", "stream=width,height", "-of", "csv=p=0", movie},
                                 size));
    int width = 0, height = 0;
    EXPECT_EQ(std::sscanf(size.c_str(), "%d,%d", &width, &height), 2) << size;
    const size_t frameBytes = size_t(std::max(width, 0)) * size_t(std::max(height, 0));
    for (size_t at = 0; frameBytes > 0 && at + frameBytes <= greys.size(); at += frameBytes)
      out.movie.push_back(greys.substr(at, frameBytes));

    // File > Print into a PDF file on a small paper.
    const std::string pdf = dir_.file(name + ".pdf");
    CP_SetPrintDialogStandIn([&](CP_PrinterSettings& s, int32_t, int32_t, CP_PrintChoice* choice) {
      s.SetOutputFile(pdf);
      s.SetResolution(144);
      s.SetPaperSize(288, 216);
      s.SetLandscape(false);
      s.SetMargins(CP_PageMargins{}, kCP_MarginUnitHundredthsOfMillimetre);
      *choice = CP_PrintChoice{CP_PrintRange::kAllPages, 0, 0};
      return CP_PrintDialogResult::kAccepted;
    });
    EXPECT_EQ(win->ObeyCommand(cmd::FilePrint), 0);
    CP_SetPrintDialogStandIn(nullptr);
    EXPECT_GE(pdftest::PageCount(pdf), 1);
    const QImage page = pdftest::RasterisePage(pdf, 1, 144);
    out.page = page.copy(0, 60, page.width(), page.height() - 60);

    // Image > Calculate MIP over every slice.
    WhenShown([](zut_DerivedDialogParts& parts) {
      parts.fields[0]->SetText("1");
      parts.fields[1]->SetText(std::to_string(kSlices));
      parts.accept->Click();
    });
    EXPECT_EQ(win->ObeyCommand(cmd::CalculateMIP), 0);
    dk_SequenceBase* mip = win->GetController().GetCurrentSequence();
    EXPECT_NE(mip, source);
    if (mip != source) out.mip = StoredValues(mip);

    // Image > Calculate MPR: both reslices.
    win->GetController().SelectSequence(source);
    WhenShown([](zut_DerivedDialogParts& parts) {
      parts.fields[0]->SetText("1");
      parts.fields[1]->SetText(std::to_string(kSlices));
      parts.accept->Click();
    });
    EXPECT_EQ(win->ObeyCommand(cmd::CalculateMPR), 0);
    dk_DicomBaseElem* study = source->Parent()->Parent();
    for (int32_t i = 1; i <= study->ChildCount(); ++i) {
      auto* s = dynamic_cast<dk_SequenceBase*>(study->GetChild(i)->FirstChild());
      if (s != nullptr && s->GetSequenceType() == kSequenceMPRY) out.coronal = StoredValues(s);
      if (s != nullptr && s->GetSequenceType() == kSequenceMPRX) out.sagittal = StoredValues(s);
    }

    // Image > Mask Subtraction: frame 1 the mask of frames 2 to the last, shifted half a pixel.
    win->GetController().SelectSequence(source);
    EXPECT_EQ(win->GetController().GetCurrentSequence(), source);
    WhenShown([](zut_DerivedDialogParts& parts) {
      parts.fields[0]->SetText("1");
      parts.fields[1]->SetText("2");
      parts.fields[2]->SetText(std::to_string(kSlices));
      parts.fields[3]->SetText("0.5");
      parts.fields[4]->SetText("0");
      parts.accept->Click();
    });
    EXPECT_EQ(win->ObeyCommand(cmd::MaskSubtraction), 0);
    zut_FrameGrid* grid = win->GetFrameGrid();
    for (int32_t f = 1; f <= kSlices; ++f) {
      std::vector<int32_t> values;
      zut_QTViewerDoc& viewer = grid->GetViewer();
      if (grid->GetFrameDoc()->PrepareItemDocument(&viewer, f) == media::noErr &&
          viewer.rawOffscreen() != nullptr) {
        media::PixMapHandle pm = viewer.rawOffscreen()->GetPixMap();
        for (int y = 0; y < kRows; ++y)
          for (int x = 0; x < kColumns; ++x) {
            uint64_t value = 0;
            if (media::GetPixelValue(pm, x, y, &value)) values.push_back(int32_t(value));
          }
      }
      out.subtracted.push_back(values);
    }
    SetDerivedDialogHook({});
    zut_BrowserWindowList::DeleteAll();
    return out;
  }

  testdata::TempDir dir_, temp_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
  zut_FileCommandServices services_;
  std::vector<int32_t> alerts_;
};

TEST_F(CompressedSeriesOutputs, JpegLsAndHtj2kSeriesGiveWhatTheirNativeTwinGives) {
  const Outputs native = Run(WriteSeries("native", std::nullopt), "native");
  // The native series' own outputs are whole, and each frame shows its own slice.
  ASSERT_EQ(native.pngs.size(), size_t(kSlices));
  for (const QImage& png : native.pngs) EXPECT_EQ(png.size(), QSize(kColumns, kRows));
  EXPECT_FALSE(native.pngs[0] == native.pngs[1]);
  ASSERT_EQ(native.movie.size(), size_t(kSlices));
  EXPECT_NE(native.movie[0], native.movie[1]);
  ASSERT_FALSE(native.page.isNull());
  QImage blank(native.page.size(), QImage::Format_RGB32);
  blank.fill(Qt::white);
  EXPECT_GT(pdftest::Differences(native.page, blank, native.page.rect()), 1000);
  std::vector<int32_t> projected;
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kColumns; ++x) {
      int32_t top = 0;
      for (int s = 0; s < kSlices; ++s) top = std::max(top, Value(s, y, x));
      projected.push_back(top);
    }
  EXPECT_EQ(native.mip, projected);
  EXPECT_FALSE(native.coronal.empty());
  EXPECT_FALSE(native.sagittal.empty());
  ASSERT_EQ(native.subtracted.size(), size_t(kSlices));
  for (const auto& frame : native.subtracted) EXPECT_EQ(frame.size(), size_t(kRows) * kColumns);
  EXPECT_NE(native.subtracted[1], native.subtracted[2]);
  EXPECT_TRUE(alerts_.empty());

  const struct {
    const char* name;
    testdata::Syntax syntax;
  } twins[] = {{"jpegls", testdata::Syntax::JpegLs}, {"htj2k", testdata::Syntax::Htj2kLossless}};
  for (const auto& twin : twins) {
    SCOPED_TRACE(twin.name);
    const Outputs out = Run(WriteSeries(twin.name, twin.syntax), twin.name);
    ASSERT_EQ(out.pngs.size(), native.pngs.size());
    for (size_t i = 0; i < out.pngs.size(); ++i) EXPECT_TRUE(out.pngs[i] == native.pngs[i]) << i;
    EXPECT_TRUE(out.movie == native.movie);
    EXPECT_EQ(pdftest::Differences(out.page, native.page, out.page.rect(), 0), 0);
    EXPECT_EQ(out.mip, native.mip);
    EXPECT_EQ(out.coronal, native.coronal);
    EXPECT_EQ(out.sagittal, native.sagittal);
    EXPECT_EQ(out.subtracted, native.subtracted);
    EXPECT_TRUE(alerts_.empty());
  }
}

}  // namespace
