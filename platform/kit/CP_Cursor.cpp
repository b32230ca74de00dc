#include "kit/CP_Cursor.h"

#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QPixmap>

namespace {
int16_t gCurrent = CP_Cursor::kArrow;
bool gInstalled = false;
uint32_t gChanges = 0;

QCursor MakeCursor(int16_t id) {
  switch (id) {
    case CP_Cursor::kArrow:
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
  const QString path = QString(":/cursors/%1.png").arg(id);
  QPixmap pix;
  if (QFile::exists(path) && pix.load(path)) return QCursor(pix);
  return QCursor(Qt::ArrowCursor);
}
}  // namespace

void CP_Cursor::Set(int16_t cursorId) {
  if (cursorId == gCurrent && gInstalled) return;
  gCurrent = cursorId;
  ++gChanges;
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  if (gInstalled) {
    QGuiApplication::changeOverrideCursor(MakeCursor(cursorId));
  } else {
    QGuiApplication::setOverrideCursor(MakeCursor(cursorId));
    gInstalled = true;
  }
}

int16_t CP_Cursor::Current() { return gCurrent; }
uint32_t CP_Cursor::ChangeCount() { return gChanges; }

CP_BusyCursor::CP_BusyCursor() : previous_(CP_Cursor::Current()) {
  CP_Cursor::Set(CP_Cursor::kWatch);
}
CP_BusyCursor::~CP_BusyCursor() { CP_Cursor::Set(previous_); }
