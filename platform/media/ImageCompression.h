#pragma once
// The image-compression services: decompressing an image in one call or as a sequence of
// frames into a pixel map, through the decompressor component of the description's codec type.

#include <cstdint>

#include "media/CopyBits.h"
#include "media/GWorld.h"
#include "media/ImageCodec.h"
#include "media/ImageDescription.h"
#include "media/Matrix.h"
#include "media/Region.h"

namespace media {

// Decompresses one image. `dataSize` bytes lie at `data` (0: the description's data size).
// srcRect is in image coordinates (null: the whole image) and is mapped through matrix (null:
// identity) into dst's bounds coordinates. mask (destination coordinates) clips; mode is a
// transfer mode of CopyBits.h; accuracy codecHighQuality or above, or a mode with ditherCopy,
// averages when scaling. `codec` is an open decompressor to use, or null to open the first
// 'imdc' component of the description's codec type (noCodecErr when none is registered).
[[nodiscard]] OSErr FDecompressImage(const void* data, int64_t dataSize,
                                     ImageDescriptionHandle desc, PixMap* dst, const Rect* srcRect,
                                     const MatrixRecord* matrix, int16_t mode, RgnHandle mask,
                                     CodecQ accuracy, ComponentInstance codec,
                                     ICMDataProcRecord* dataProc = nullptr,
                                     ICMProgressProcRecord* progressProc = nullptr);
// The whole image (or srcRect of it) scaled onto dstRect (null: the image's own size at the
// bounds' top-left).
[[nodiscard]] OSErr DecompressImage(const void* data, ImageDescriptionHandle desc, PixMap* dst,
                                    const Rect* srcRect, const Rect* dstRect, int16_t mode,
                                    RgnHandle mask);

// Sequences: the codec stays open and preflighted while the frames share the description.
// port null: the current port. The description, matrix and mask are copied.
[[nodiscard]] OSErr DecompressSequenceBegin(ImageSequence* seqID, ImageDescriptionHandle desc,
                                            CGrafPtr port, GDHandle gdh, const Rect* srcRect,
                                            const MatrixRecord* matrix, int16_t mode,
                                            RgnHandle mask, int32_t flags, CodecQ accuracy,
                                            ComponentInstance codec);
[[nodiscard]] OSErr DecompressSequenceFrameS(ImageSequence seqID, const void* data,
                                             int64_t dataSize, int32_t inFlags, int32_t* outFlags,
                                             ICMCompletionProcRecord* asyncCompletionProc);
[[nodiscard]] OSErr DecompressSequenceFrame(ImageSequence seqID, const void* data, int32_t inFlags,
                                            int32_t* outFlags,
                                            ICMCompletionProcRecord* asyncCompletionProc);
// A new description for the following frames (the codec is preflighted again).
[[nodiscard]] OSErr SetDSequenceImageDescription(ImageSequence seqID, ImageDescriptionHandle desc);
[[nodiscard]] OSErr SetDSequenceMatrix(ImageSequence seqID, const MatrixRecord* matrix);
[[nodiscard]] OSErr SetDSequenceTransferMode(ImageSequence seqID, int16_t mode,
                                             const RGBColor* opColor);
[[nodiscard]] OSErr SetDSequenceAccuracy(ImageSequence seqID, CodecQ accuracy);
[[nodiscard]] OSErr SetDSequenceSrcRect(ImageSequence seqID, const Rect* srcRect);
[[nodiscard]] OSErr SetDSequenceMask(ImageSequence seqID, RgnHandle mask);
// The decompressor instance of a sequence (owned by the sequence).
[[nodiscard]] OSErr GetDSequenceCodec(ImageSequence seqID, ComponentInstance* codec);
[[nodiscard]] OSErr CDSequenceEnd(ImageSequence seqID);

// Data sources of a sequence (the sources of an effect). The description is copied; the data
// set with CDSequenceSetSourceData stays the caller's and must live while frames are drawn.
using ImageSequenceDataSource = CDSequenceDataSource*;
[[nodiscard]] OSErr CDSequenceNewDataSource(ImageSequence seqID, ImageSequenceDataSource* sourceID,
                                            OSType sourceType, int32_t sourceInputNumber,
                                            ImageDescriptionHandle dataDescription);
[[nodiscard]] OSErr CDSequenceSetSourceData(ImageSequenceDataSource sourceID, const void* data,
                                            int64_t size);
[[nodiscard]] OSErr CDSequenceDisposeDataSource(ImageSequenceDataSource sourceID);
// A frame at a time (the time is handed to the codec).
[[nodiscard]] OSErr DecompressSequenceFrameWhen(ImageSequence seqID, const void* data,
                                                int64_t dataSize, int32_t inFlags,
                                                int32_t* outFlags,
                                                ICMCompletionProcRecord* asyncCompletionProc,
                                                const ICMFrameTimeRecord* frameTime);

// A description of a pixel map's pixels as uncompressed data: codec type 'raw ' ('b16g' for
// 16-bit grey), depth the pixel size (33..40 for grey, 16 for 'b16g'), data size the height
// times the raw row length (PixelRowBytes), 72 dpi, the colour table of an indexed map. The
// size is that of the pixel block (every pixel of a map with a backing scale).
[[nodiscard]] OSErr MakeImageDescriptionForPixMap(PixMapHandle pixmap, ImageDescriptionHandle* idh);
[[nodiscard]] OSErr GetImageDescriptionFromPixMap(PixMapHandle pixmap, ImageDescriptionHandle* idh);
// The pixel format that raw data of a description holds; 0 when there is none.
OSType RawPixelFormatForDescription(const ImageDescription* desc);

}  // namespace media
