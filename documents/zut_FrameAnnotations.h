#pragma once
// The sequence's annotations drawn over one of its frames into a pixel world: the one road by
// which grid items, printed pages and exported frames get their texts, orientation letters and
// ruler.

#include <cstdint>
#include <vector>

#include "media/GWorld.h"
#include "media/Geometry.h"
#include "media/MediaTypes.h"
#include "media/Region.h"

class dk_SequenceBase;

// Draws the annotations of a 1-based frame inside `image` (the image's rectangle in the world)
// when the sequence's view state shows texts or the ruler. The world's port, colours and text
// settings and the sequence's current frame are left as they were.
[[nodiscard]] media::OSErr DrawFrameAnnotations(dk_SequenceBase* sequence, media::GWorldPtr world,
                                                const media::Rect& image, int32_t frame,
                                                media::Region* drawn = nullptr);

// The parts of `image` that the sequence's ruler takes over the frame (none while it is hidden):
// the labels drawn before it keep clear of them. The world's port and text settings stay.
std::vector<media::Rect> FrameRulerAreas(dk_SequenceBase* sequence, media::GWorldPtr world,
                                         const media::Rect& image, int32_t frame);
