#pragma once
// The result codes of export and printing, each under one name.

#include "media/MediaTypes.h"

// The constants of the module's catalogue.
#include "export/zut_ExportErrors.def"
