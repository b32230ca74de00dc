#pragma once
// The DICOM movie importer ('eat '/'DICM'): a multi-frame DICOM file as a movie. The frames
// become the samples of one video track that refer to the frame data inside the file (nothing
// is decoded or copied), described for the DICOM decompressor, with durations from the frame
// timing attributes, a poster at the representative frame and the file's looping preference.

#include <cstdint>
#include <vector>

#include "components/ComponentFrame.h"
#include "components/DicomParser.h"
#include "imaging/zut_DicomComponentCalls.h"
#include "media/Components.h"
#include "media/Movies.h"

namespace dicom {

extern const ComponentRegistration kMovieImporterRegistration;

// The importer's requests and their calls: imaging/zut_DicomComponentCalls.h.

// In flags: the target track must be used (refused). Out flags: a track was made.
constexpr int32_t movieImportMustUseTrack = 4;
constexpr int32_t movieImportCreateTrack = 1;

// The media time scale of the track, and a sample's duration when the file gives no timing.
constexpr media::TimeScale kDicomMovieTimeScale = 6000;
constexpr media::TimeValue kDefaultFrameDuration = 400;

[[nodiscard]] media::ComponentResult DicomMovieImporterDispatch(
    const media::ComponentParameters& params, void* storage);

// The time a frame shows, in seconds (at most 1), from Frame Time (with the increment pointer
// naming it), Recommended Display Frame Rate, Cine Rate or Actual Frame Duration, in this order;
// 0 when none applies. *useVector is set when the increment pointer names Frame Time Vector.
[[nodiscard]] media::OSErr ReadMovieFrameTiming(media::ComponentInstance parser, double* seconds,
                                                bool* useVector);
// Frame Time Vector as `frameCount` values in milliseconds: missing values repeat the last one,
// extra values are ignored; empty when the element is absent.
[[nodiscard]] media::OSErr ReadFrameTimeVector(media::ComponentInstance parser, int32_t frameCount,
                                               std::vector<float>* milliseconds);
// Replaces the movie's 'LOOP' item: kind 1 loops (0), kind 2 loops back and forth (1), other
// kinds leave none.
[[nodiscard]] media::OSErr SetMovieLooping(media::Movie movie, int32_t kind);

}  // namespace dicom
