#include "app/zut_AboutBox.h"

zut_AboutBox* gAboutBox = nullptr;

// The About box itself comes with the about-box work; until then the command does nothing.
void ShowAboutBox() {}
