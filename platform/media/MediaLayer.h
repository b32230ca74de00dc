#pragma once
// Start, end and version of the media layer.

#include <cstdint>

#include "media/MediaTypes.h"

namespace media {

// The answer to Gestalt('qtim'): version 7.6.0 in the upper 16 bits (one 4-bit digit each),
// a final release in the lower 16.
constexpr int32_t kMediaLayerVersion = 0x07608000;

// Starts the layer and registers its built-in components. Calling it again while the layer
// runs changes nothing.
[[nodiscard]] OSErr InitializeMediaLayer();
// Unregisters the built-in components (one with open instances stays registered) and ends
// the layer; InitializeMediaLayer may start it again.
void TerminateMediaLayer();
bool IsMediaLayerInitialized();

// The movie services. Entering starts the layer when it is not running.
[[nodiscard]] OSErr EnterMovies();
void ExitMovies();

// Registers each built-in component that is not registered at the moment (for instance after
// one was unregistered); the ones still registered are left as they are.
[[nodiscard]] OSErr RegisterBuiltInComponents();

// 'qtim': kMediaLayerVersion. Other selectors: gestaltUndefSelectorErr, response unchanged.
[[nodiscard]] OSErr Gestalt(FourCC selector, int32_t* response);

}  // namespace media
