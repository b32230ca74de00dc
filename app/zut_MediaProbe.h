#pragma once
// What the program asks about the media layer as a whole: its version and whether
// particular image decompressors are installed.

#include <cstdint>

#include "media/Components.h"
#include "media/MediaTypes.h"

int32_t GetQuickTimeVersion();
bool IsQuickTime4OrLater();
bool IsDecompressorPresent(media::FourCC subtype);
// How many image decompressors ('imdc') and compressors ('imco') are registered.
int32_t CountImageDecompressors();
int32_t CountImageCompressors();
// The subtype of a component, or of the component of an instance; 0 when it cannot be read.
media::FourCC GetComponentSubType(media::Component component);
media::FourCC GetComponentSubType(media::ComponentInstance instance);
// Builds the process-wide component lists once; the system report prints them.
[[nodiscard]] media::OSErr ProbeQuickTimeEnvironment();
void DisposeEnvironmentProbeLists();
