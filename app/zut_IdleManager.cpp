#include "app/zut_IdleManager.h"

zut_IdleManager* gIdleManager = nullptr;

void DisposeIdleManager() {
  delete gIdleManager;
  gIdleManager = nullptr;
}
