#include "resources/resources_init.h"

// Made by the resource compiler for the bundle; registers its files with the resource system.
int qInitResources_ostrel_bundle();

namespace ostrel {
void InitResources() {
  static bool done = false;
  if (!done) {
    (void)qInitResources_ostrel_bundle();
    done = true;
  }
}
}  // namespace ostrel
