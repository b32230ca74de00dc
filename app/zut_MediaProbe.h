#pragma once
// What the program asks about the media layer as a whole: its version and whether
// particular image decompressors are installed.

#include <cstdint>

#include "media/MediaTypes.h"

int32_t GetQuickTimeVersion();
bool IsQuickTime4OrLater();
bool IsDecompressorPresent(media::FourCC subtype);
// Builds the process-wide component lists once; the system report prints them.
[[nodiscard]] media::OSErr ProbeQuickTimeEnvironment();
void DisposeEnvironmentProbeLists();
