#pragma once
// The application layer's result codes, and the number of every alert, each under one name.

#include "media/MediaTypes.h"

// The constants of the layer's catalogue.
#include "app/zut_ErrorCodes.def"
