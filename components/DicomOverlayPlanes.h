#pragma once
// Which overlay planes a data set holds, which frames each applies to, their size, origin and
// where their data lies. A plane is an even group 6000..601E holding an Overlay Type
// (gggg,0040); planes are numbered from 1 in group order, and listed by 0-based index.

#include <cstdint>
#include <vector>

#include "components/DicomParser.h"
#include "media/MediaTypes.h"

namespace dicom {

// The next plane group after *group (0: the first); 0 when there is none.
[[nodiscard]] media::OSErr NextOverlayGroup(media::ComponentInstance parser, uint16_t* group);
[[nodiscard]] media::OSErr CountOverlayPlanes(media::ComponentInstance parser, int32_t* count);
// The group of plane `planeNumber` (from 1); 0 beyond the last.
[[nodiscard]] media::OSErr FindOverlayPlaneGroup(int32_t planeNumber,
                                                 media::ComponentInstance parser, uint16_t* group);
// Overlay Columns and Rows; a value that is not readable as a number is taken from the
// element's first two bytes in the data set's byte order.
[[nodiscard]] media::OSErr ReadOverlaySize(uint16_t group, media::ComponentInstance parser,
                                           int32_t* columns, int32_t* rows);
// Overlay Origin made 0-based; -40008 when absent.
[[nodiscard]] media::OSErr ReadOverlayOrigin(uint16_t group, media::ComponentInstance parser,
                                             int32_t* row, int32_t* column);

struct OverlayDataLocation {
  uint64_t position = 0;
  uint64_t length = 0;
};
// Per plane: its Overlay Data, or, for a plane embedded in the pixel data, the frame at its
// Image Frame Origin.
[[nodiscard]] media::OSErr ReadOverlayDataLocations(media::ComponentInstance parser,
                                                    std::vector<OverlayDataLocation>* locations);
// The 0-based indices of the planes that apply to frame `frameNumber` (from 1). A plane without
// Image Frame Origin applies to frame 1 only, and asking for another frame then answers -40008.
[[nodiscard]] media::OSErr ListOverlayPlanesForFrame(media::ComponentInstance parser,
                                                     int32_t frameNumber,
                                                     std::vector<int32_t>* planes);

}  // namespace dicom
