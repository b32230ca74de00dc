#pragma once
// The transfer syntaxes the program knows (dk_TransferSyntaxes.def) and what each means to the
// parser, the decoders, the send and the DICOM data view.

#include <cstdint>
#include <span>
#include <string_view>

namespace dicom {

// The class of decoder that takes a transfer syntax's pixel data; 0 when none does.
enum CodecClass : int32_t {
  kCodecUnknown = 0,
  kCodecNative = 1,
  kCodecJpeg = 2,
  kCodecJpegLosslessSV1 = 3,
  kCodecJpegLossless = 4,
  kCodecRle = 5,
  kCodecRefused = 6,
  kCodecJpeg2000Lossless = 7,
  kCodecJpeg2000 = 8,
  kCodecJpegLs = 9,
};

enum class TransferSyntaxId : uint8_t {
#define TRANSFER_SYNTAX(id, uid, parserIndex, order, vr, form, stream, codec, send, nameEntry) \
  k##id,
#include "dicom_model/dk_TransferSyntaxes.def"
};

enum class PixelDataForm : uint8_t {
  kNative,
  kDeflated,  // native pixel data in a data set deflated as a whole
  kEncapsulated,
};

// What an encapsulated frame's fragments hold.
enum class FrameStream : uint8_t {
  kNone,      // native pixel data
  kJpeg,      // JPEG or JPEG-LS: the stream begins with a start-of-image marker
  kJpeg2000,  // a JPEG 2000 codestream, a High-Throughput one too
  kRle,
  kOther,
};

struct TransferSyntax {
  TransferSyntaxId id;
  std::string_view uid;
  int32_t parserIndex;  // kNoParserIndex for a syntax the parser has no number for
  bool bigEndian;
  bool explicitVR;
  PixelDataForm form;
  FrameStream stream;
  CodecClass codec;
  bool dcmsendConverts;  // false: dcmsend may only send it as it is
  int16_t nameEntry;     // in res::DataViewTexts
};

constexpr int32_t kNoParserIndex = 'UNKN';

std::span<const TransferSyntax> TransferSyntaxes();
const TransferSyntax& GetTransferSyntax(TransferSyntaxId id);
// The row of a UID compared whole, or null.
const TransferSyntax* FindTransferSyntax(std::string_view uid);
// Whether the UID names a data set deflated as a whole.
bool IsDeflatedTransferSyntax(std::string_view uid);

}  // namespace dicom
