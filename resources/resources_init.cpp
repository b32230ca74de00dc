#include "resources/resources_init.h"

#include <QtCore/QDir>

static void InitBundle() { Q_INIT_RESOURCE(ostrel_bundle); }

namespace ostrel {
void InitResources() {
  static bool done = false;
  if (!done) {
    InitBundle();
    done = true;
  }
}
}  // namespace ostrel
