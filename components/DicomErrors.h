#pragma once
// Result codes of the DICOM components. The parser's request codes are defined with its
// client calls, the codec codes (-8961 .. -8972) and data-reference codes by the media layer.

#include "dicom_model/dk_DicomParserCalls.h"
#include "media/DataRef.h"
#include "media/GraphicsImporter.h"
#include "media/ImageCodec.h"
#include "media/MediaTypes.h"

namespace dicom {

constexpr media::OSErr kNoParserComponent = -2003;  // no DICOM parser component
constexpr media::OSErr kNoDataRefType = -2012;      // data reference type missing

// Decompressor.
constexpr media::OSErr kNotDecodedErr = -41001;    // no frame decoded yet
constexpr media::OSErr kNotAvailableErr = -41002;  // no storage, or no statistics to use
constexpr media::OSErr kNoValueRangeErr = -41003;  // no value range set
constexpr media::OSErr kNoMaskErr = -41004;        // mask subtraction without a mask
constexpr media::OSErr kMaskDepthErr = -41005;     // the mask's depth is not the frame's

// Exporter (DicomExporter.h): a file that cannot be anonymized in place, given the media
// layer's code for an unimplemented request; an output that is the input file itself.
constexpr media::OSErr kCannotAnonymizeInPlace = media::codecUnimpErr;
constexpr media::OSErr kOutputIsInput = media::paramErr;

// Pixel data.
constexpr media::OSErr kNoPixelDataErr = -42001;
constexpr media::OSErr kNoFrames = -42002;

}  // namespace dicom
