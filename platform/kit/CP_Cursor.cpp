/*
 * Turns numeric cursor ids into Qt cursors and shows them over one widget or, through Qt's stack
 * of override cursors, over the whole program. Set goes to SetFor while a CP_CursorScope names a
 * pane; otherwise it keeps at most one override entry of its own, noted in gInstalled. A pane's id
 * is stored as a property on its widget, from which ScreenChanged builds the cursor again.
 * CP_BusyCursor pushes a separate entry, so scope and busy objects must end in reverse order of
 * creation.
 */
#include "kit/CP_Cursor.h"

#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>
#include <cmath>
#include <map>
#include <utility>

#include "kit/CP_Pane.h"
#include "media/ImagePlugins.h"
#include "media/Resources.h"

namespace {
int16_t gCurrent = CP_Cursor::kArrow;
bool gInstalled = false;
uint32_t gChanges = 0;
CP_Pane* gScope = nullptr;
constexpr const char* kPaneCursorProperty = "ostrelCursor";

struct Picture {
  QImage image;
  int hotX = 0;
  int hotY = 0;
};

// The scales the program's cursors are drawn at.
constexpr double kPictureScales[] = {1.0, 1.5, 2.0};

// The program's picture of a cursor at a scale; a null image when there is none.
const Picture& LoadPicture(int16_t id, double scale) {
  // Failed loads are cached too, as a null image, so a missing file is looked for once per id and
  // scale. References into a std::map survive later inserts, so callers may hold the result.
  static std::map<std::pair<int16_t, double>, Picture> loaded;
  auto found = loaded.find({id, scale});
  if (found != loaded.end()) return found->second;
  Picture picture;
  QString path = QString::fromStdString(media::ResourceBundlePath(media::MakeFourCC("CURS"), id));
  if (scale != 1.0) path.replace(".png", QString("@%1x.png").arg(scale));
  QFile file(path);
  if (!path.isEmpty() && file.open(QIODevice::ReadOnly))
    picture.image = media::ReadImage(file.readAll());
  if (!picture.image.isNull()) {
    // The hot spot is kept in the picture's own units of 32 x 32.
    const QStringList hot = picture.image.text("HotSpot").split(',');
    if (hot.size() == 2) {
      picture.hotX = static_cast<int>(hot[0].toDouble() * scale + 0.5);
      picture.hotY = static_cast<int>(hot[1].toDouble() * scale + 0.5);
    }
  }
  return loaded.emplace(std::make_pair(id, scale), std::move(picture)).first->second;
}

// `ratio`: the device pixel ratio of the screen the cursor shows on.
QCursor MakeCursor(int16_t id, double ratio) {
  switch (id) {
    case CP_Cursor::kArrow:
    case CP_Cursor::kSystemArrow:
      return QCursor(Qt::ArrowCursor);
    case CP_Cursor::kIBeam:
      return QCursor(Qt::IBeamCursor);
    case CP_Cursor::kCross:
      return QCursor(Qt::CrossCursor);
    case CP_Cursor::kHand:
      return QCursor(Qt::OpenHandCursor);
    case CP_Cursor::kSizeHorizontal:
      return QCursor(Qt::SizeHorCursor);
    case CP_Cursor::kSizeVertical:
      return QCursor(Qt::SizeVerCursor);
    case CP_Cursor::kWatch:
      return QCursor(Qt::WaitCursor);
    default:
      break;
  }
  // The picture drawn for the screen's density, shown one for one; the hot spot is given in
  // the cursor's own pixels, which Qt scales with the picture.
  const double scale = CP_Cursor::PictureScale(ratio);
  const Picture* picture = &LoadPicture(id, scale);
  double used = scale;
  // Without a picture for the denser scale the plain one serves; `used` drops to 1 so that Qt
  // enlarges it to the same size on screen.
  if (picture->image.isNull() && scale > 1) {
    picture = &LoadPicture(id, 1);
    used = 1;
  }
  if (picture->image.isNull()) return QCursor(Qt::ArrowCursor);
  QPixmap pixmap = QPixmap::fromImage(picture->image);
  pixmap.setDevicePixelRatio(used);
  // Back to units independent of density: a hot spot of 7 was stored as 11 at scale 1.5 (10.5
  // rounded), and 11 / 1.5 + 0.5 = 7.83 is cut to 7.
  return QCursor(pixmap, static_cast<int>(picture->hotX / used + 0.5),
                 static_cast<int>(picture->hotY / used + 0.5));
}

// The ratio of the screen under the mouse, where a cursor over the whole program shows.
double RatioUnderMouse() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr) return 1.0;
  // No screen may lie under the point; the application's ratio, the highest of its screens, then
  // stands in.
  if (const QScreen* screen = QGuiApplication::screenAt(QCursor::pos()))
    return screen->devicePixelRatio();
  return app->devicePixelRatio();
}

bool HasGui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace

void CP_Cursor::Set(int16_t cursorId) {
  if (gScope != nullptr) {
    SetFor(*gScope, cursorId);
    return;
  }
  // SetFor writes gCurrent as well, so an equal id alone does not prove that an override is up:
  // with none installed, a shape other than kArrow goes on to push one.
  if (cursorId == gCurrent && (gInstalled || cursorId == kArrow)) return;
  gCurrent = cursorId;
  ++gChanges;
  if (!HasGui()) return;
  if (cursorId == kArrow || cursorId == kSystemArrow) {
    // The panes' and the platform's own cursors show again.
    if (gInstalled) QGuiApplication::restoreOverrideCursor();
    gInstalled = false;
  } else if (gInstalled) {
    // Replaces the top entry instead of pushing another, so one restore is still enough later.
    QGuiApplication::changeOverrideCursor(MakeCursor(cursorId, RatioUnderMouse()));
  } else {
    QGuiApplication::setOverrideCursor(MakeCursor(cursorId, RatioUnderMouse()));
    gInstalled = true;
  }
}

void CP_Cursor::SetFor(CP_Pane& pane, int16_t cursorId) {
  QWidget* w = pane.GetWidget();
  gCurrent = cursorId;
  if (w == nullptr) return;
  const QVariant shown = w->property(kPaneCursorProperty);
  // A widget without the property counts as showing the arrow, so asking for the arrow first
  // changes nothing.
  if (shown.isValid() ? shown.toInt() == cursorId : cursorId == kArrow) return;
  w->setProperty(kPaneCursorProperty, static_cast<int>(cursorId));
  ++gChanges;
  if (HasGui()) w->setCursor(MakeCursor(cursorId, w->devicePixelRatioF()));
}

void CP_Cursor::ScreenChanged(CP_Pane& pane) {
  QWidget* w = pane.GetWidget();
  if (w == nullptr || !HasGui()) return;
  const QVariant shown = w->property(kPaneCursorProperty);
  if (shown.isValid())
    w->setCursor(MakeCursor(static_cast<int16_t>(shown.toInt()), w->devicePixelRatioF()));
}

double CP_Cursor::PictureScale(double devicePixelRatio) {
  double best = kPictureScales[0];
  for (double s : kPictureScales) {
    // The strict comparison leaves a tie with the smaller scale: 1.25 gives 1.0, 1.75 gives 1.5,
    // and 3 ends at 2.0.
    if (std::fabs(s - devicePixelRatio) < std::fabs(best - devicePixelRatio)) best = s;
  }
  return best;
}

int16_t CP_Cursor::Current() { return gCurrent; }

int16_t CP_Cursor::CurrentFor(const CP_Pane& pane) {
  const QWidget* w = pane.GetWidget();
  const QVariant shown = w != nullptr ? w->property(kPaneCursorProperty) : QVariant();
  return shown.isValid() ? static_cast<int16_t>(shown.toInt()) : kArrow;
}

uint32_t CP_Cursor::ChangeCount() { return gChanges; }

bool CP_Cursor::GetPicture(int16_t cursorId, double scale, int* width, int* height, int* hotX,
                           int* hotY) {
  const Picture& picture = LoadPicture(cursorId, scale);
  if (picture.image.isNull()) return false;
  *width = picture.image.width();
  *height = picture.image.height();
  *hotX = picture.hotX;
  *hotY = picture.hotY;
  return true;
}

// Keeping the outer scope lets scopes nest; a null pane makes Set act on the whole program until
// this one ends.
CP_CursorScope::CP_CursorScope(CP_Pane* pane) : previous_(gScope) { gScope = pane; }
CP_CursorScope::~CP_CursorScope() { gScope = previous_; }

CP_BusyCursor::CP_BusyCursor() : previous_(CP_Cursor::Current()) {
  gCurrent = CP_Cursor::kWatch;
  // Without a GUI application only gCurrent changes; shown_ stays false, so the destructor pops
  // nothing it did not push.
  if (!HasGui()) return;
  QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  shown_ = true;
}

CP_BusyCursor::~CP_BusyCursor() {
  if (shown_) QGuiApplication::restoreOverrideCursor();
  gCurrent = previous_;
}
