#pragma once
// The About box: while it shows, the deferred start waits.

class zut_AboutBox;
extern zut_AboutBox* gAboutBox;

void ShowAboutBox();
