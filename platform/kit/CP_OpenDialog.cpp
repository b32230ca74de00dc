#include "kit/CP_OpenDialog.h"

#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <vector>

#include "kit/CP_FileDialogWords.h"
#include "kit/CP_FileDialogs.h"

namespace {

constexpr int kPreviewSide = 96;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The open dialogs running now, innermost last.
std::vector<QFileDialog*>& RunningDialogs() {
  static std::vector<QFileDialog*> dialogs;
  return dialogs;
}

}  // namespace

bool CP_RunOpenDialog(const CP_OpenDialogSetup& setup, CP_OpenDialogResult* result) {
  if (result == nullptr || !QApplication::instance()) return false;
  *result = {};
  CP_KeepQtSettingsOff();
  QFileDialog dialog(nullptr, Q(setup.title), Q(setup.initialFolder));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  CP_TranslateFileTypes(dialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  QStringList filters;
  for (const std::string& f : setup.filters) filters << Q(f);
  if (filters.isEmpty()) filters << QStringLiteral("All Files (*)");
  dialog.setNameFilters(filters);

  auto* extra = new QWidget(&dialog);
  auto* row = new QHBoxLayout;
  auto* chooseFolder = new QPushButton(Q(setup.chooseFolderLabel), extra);
  auto* ignore = new QCheckBox(Q(setup.ignoreLabel), extra);
  auto* recursive = new QCheckBox(Q(setup.recursiveLabel), extra);
  auto* showPreview = new QCheckBox(Q(setup.previewLabel), extra);
  auto* info = new QLabel(extra);
  auto* preview = new QLabel(extra);
  ignore->setChecked(setup.ignoreDicomdir);
  recursive->setChecked(setup.scanRecursively);
  showPreview->setChecked(setup.showPreview);
  info->setWordWrap(true);
  preview->setFixedSize(kPreviewSide, kPreviewSide);
  preview->setAlignment(Qt::AlignCenter);
  preview->setVisible(setup.showPreview);
  chooseFolder->setEnabled(false);
  ignore->setEnabled(false);
  recursive->setEnabled(false);
  row->addWidget(showPreview);
  row->addWidget(ignore);
  row->addWidget(recursive);
  row->addStretch(1);
  row->addWidget(chooseFolder);
  auto* column = new QGridLayout(extra);
  column->setContentsMargins(0, 0, 0, 0);
  column->addLayout(row, 0, 0);
  column->addWidget(info, 1, 0);
  column->addWidget(preview, 0, 1, 2, 1);
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    grid->addWidget(extra, grid->rowCount(), 0, 1, grid->columnCount());
  }

  QString selected;
  auto refresh = [&] {
    const std::string path = selected.toStdString();
    if (setup.describe) {
      const CP_OpenDialogControls c = setup.describe(path, ignore->isChecked());
      info->setText(Q(c.info));
      chooseFolder->setEnabled(c.chooseFolderEnabled);
      if (!c.chooseFolderText.empty()) chooseFolder->setText(Q(c.chooseFolderText));
      ignore->setEnabled(c.ignoreEnabled);
      recursive->setEnabled(c.recursiveEnabled);
    }
    preview->clear();
    CP_PreviewImage image;
    if (showPreview->isChecked() && setup.preview && !path.empty() &&
        setup.preview(path, kPreviewSide, kPreviewSide, &image) && image.width > 0 &&
        image.height > 0 &&
        image.pixels.size() ==
            static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
      QImage picture(reinterpret_cast<const uchar*>(image.pixels.data()), image.width, image.height,
                     image.width * 4, QImage::Format_ARGB32);
      preview->setPixmap(QPixmap::fromImage(picture.copy()));
    }
  };
  QObject::connect(&dialog, &QFileDialog::currentChanged, [&](const QString& path) {
    selected = path;
    refresh();
  });
  QObject::connect(ignore, &QCheckBox::toggled, [&](bool) { refresh(); });
  QObject::connect(showPreview, &QCheckBox::toggled, [&](bool on) {
    preview->setVisible(on);
    refresh();
  });
  QObject::connect(chooseFolder, &QPushButton::clicked, [&] {
    result->path = selected.toStdString();
    result->folderChosen = !result->path.empty();
    dialog.reject();
  });

  RunningDialogs().push_back(&dialog);
  const bool accepted = dialog.exec() == QDialog::Accepted;
  std::erase(RunningDialogs(), &dialog);
  result->ignoreDicomdir = ignore->isChecked();
  result->scanRecursively = recursive->isChecked();
  result->showPreview = showPreview->isChecked();
  if (accepted) {
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return false;
    result->path = files.first().toStdString();
    result->folderChosen = false;
    return true;
  }
  return result->folderChosen;
}

bool CP_CancelOpenDialogs() {
  const std::vector<QFileDialog*> running = RunningDialogs();
  for (QFileDialog* dialog : running) dialog->reject();
  return !running.empty();
}

namespace {

// The folder chooser takes a path typed whole as the path. Qt's own reading of its name box
// splits quoted names and completes against the list (an absolute path could come back as
// its first component, the root), and refuses a folder not there before the program could
// say why.
//
// Keys typed into the name box, or into its completer's list, while the chooser is not the
// active window make it the active one first. Qt's chooser selects in its list each folder the
// typed text names on the way, and only a box without the keyboard takes the selection back as
// its text: the typed path would become the folders passed ("/" "tmp" "data"), and the
// completer, left without a match, no longer there to take the first Escape, which would then
// cancel the whole command.
class FolderDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  QString typed;

  void WatchTheNameBox() {
    QLineEdit* box = NameBox();
    if (box == nullptr) return;
    box->installEventFilter(this);
    if (QCompleter* completer = box->completer()) completer->popup()->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      QLineEdit* box = NameBox();
      if (box != nullptr && !box->hasFocus()) {
        QWidget* window = box->window();
        window->activateWindow();
        // Known to the application at once: the window system may answer late, or not at all.
        QApplication::setActiveWindow(window);
        box->setFocus(Qt::ActiveWindowFocusReason);
      }
    }
    return QFileDialog::eventFilter(watched, event);
  }

  void accept() override {
    const QLineEdit* box = NameBox();
    const QString text = box != nullptr ? box->text().trimmed() : QString();
    if (!text.isEmpty() && QDir::isAbsolutePath(text) && !text.contains(QLatin1Char('"'))) {
      typed = QDir::cleanPath(text);
      done(QDialog::Accepted);
      return;
    }
    QFileDialog::accept();
  }

 private:
  QLineEdit* NameBox() const { return findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }
};

}  // namespace

bool CP_RunFolderDialog(const std::string& title, const std::string& initialFolder,
                        std::string* chosen, const std::string& prompt) {
  if (chosen == nullptr || !QApplication::instance()) return false;
  CP_KeepQtSettingsOff();
  // The kit's own folder browser inside a dialog that shows the caller's prompt above it.
  QDialog outer(QApplication::activeWindow());
  outer.setWindowTitle(Q(title));
  auto* column = new QVBoxLayout(&outer);
  auto* label = new QLabel(Q(prompt), &outer);
  label->setObjectName(QStringLiteral("folderPrompt"));
  label->setWordWrap(true);
  label->setVisible(!prompt.empty());
  column->addWidget(label);
  auto* browser = new FolderDialog(&outer, Q(title), Q(initialFolder));
  browser->setWindowFlags(Qt::Widget);
  browser->setOption(QFileDialog::DontUseNativeDialog, true);
  CP_TranslateFileTypes(*browser);
  browser->setOption(QFileDialog::ShowDirsOnly, true);
  browser->setFileMode(QFileDialog::Directory);
  browser->setAcceptMode(QFileDialog::AcceptOpen);
  browser->WatchTheNameBox();
  column->addWidget(browser);
  QObject::connect(browser, &QFileDialog::finished, &outer, &QDialog::done);
  if (outer.exec() != QDialog::Accepted) return false;
  QString path = browser->typed;
  if (path.isEmpty()) {
    const QStringList files = browser->selectedFiles();
    if (!files.isEmpty()) path = files.first();
  }
  if (path.isEmpty()) return false;
  *chosen = path.toStdString();
  return true;
}
