// peers_floor [--lowest] PATH: the least a DICOM viewer does to show a first picture, the floor
// that bench/peers times this viewer against. A Qt window over DCMTK: it lists the folder,
// reads one file and paints that file's first frame in its stored window, scaled to fit the
// window. By default the file is the folder's first by name; with --lowest every file's header
// is read first and the file of the lowest series number, then the lowest instance number, is
// the one shown (what a viewer must do to be sure of the first series when names do not sort).
// A PATH that is a file is shown itself.

#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dirent.h>
#include <sys/stat.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace {

std::vector<std::string> FolderFiles(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (std::string& n : names) n = folder + "/" + n;
  return names;
}

// The file of the lowest series, then instance number, of those whose headers read.
std::string LowestSeriesAndInstance(const std::vector<std::string>& files) {
  std::string best;
  std::tuple<long, long> lowest{std::numeric_limits<long>::max(), std::numeric_limits<long>::max()};
  for (const std::string& f : files) {
    DcmFileFormat file;
    if (file.loadFileUntilTag(f.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                              ERM_autoDetect, DCM_PixelData)
            .bad())
      continue;
    Sint32 series = 0, instance = 0;
    DcmDataset* ds = file.getDataset();
    (void)ds->findAndGetSint32(DCM_SeriesNumber, series);
    (void)ds->findAndGetSint32(DCM_InstanceNumber, instance);
    const std::tuple<long, long> key{series, instance};
    if (key < lowest) {
      lowest = key;
      best = f;
    }
  }
  return best;
}

// The file's first frame as 8-bit grey in its first stored window (its full range without one).
QImage FirstFrame(const std::string& path) {
  DicomImage image(path.c_str(), CIF_UsePartialAccessToPixelData, 0, 1);
  if (image.getStatus() != EIS_Normal || !image.isMonochrome()) return {};
  if (image.getWindowCount() > 0) {
    image.setWindow(0);
  } else {
    image.setMinMaxWindow();
  }
  const auto w = static_cast<int>(image.getWidth()), h = static_cast<int>(image.getHeight());
  QImage out(w, h, QImage::Format_Grayscale8);
  const auto* pixels = static_cast<const uint8_t*>(image.getOutputData(8, 0));
  if (pixels == nullptr) return {};
  for (int y = 0; y < h; ++y)
    std::memcpy(out.scanLine(y), pixels + static_cast<size_t>(y) * w, static_cast<size_t>(w));
  return out;
}

class Picture : public QWidget {
 public:
  explicit Picture(QImage image) : image_(std::move(image)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (image_.isNull()) return;
    const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect r((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                  fitted.height());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(r, image_);
  }

 private:
  QImage image_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  bool lowest = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lowest") == 0) {
      lowest = true;
    } else {
      path = argv[i];
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: peers_floor [--lowest] FOLDER|FILE\n");
    return 2;
  }
  struct stat st {};
  std::string file = path;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    const std::vector<std::string> files = FolderFiles(path);
    file = lowest ? LowestSeriesAndInstance(files) : (files.empty() ? std::string() : files[0]);
  }
  QImage image = file.empty() ? QImage() : FirstFrame(file);
  if (image.isNull()) {
    std::fprintf(stderr, "peers_floor: no picture in %s\n", path.c_str());
    return 1;
  }
  Picture window(std::move(image));
  window.setWindowTitle("peers_floor");
  window.resize(900, 900);
  window.show();
  return QApplication::exec();
}
