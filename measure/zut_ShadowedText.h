#pragma once
// The labels drawn over images are the imaging layer's, which the grids' captions use too.

#include "imaging/zut_ShadowedText.h"
