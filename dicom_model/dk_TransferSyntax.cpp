/*
 * Expands the definitions file into a constant table, one row per transfer syntax, and answers
 * lookups from it by id or by UID. The rows are fixed at compile time, so the references and
 * pointers handed out stay valid for the whole run.
 */
#include "dicom_model/dk_TransferSyntax.h"

#include <algorithm>
#include <iterator>

namespace dicom {

namespace {

// Short names for the column values, so that the rows of the definitions file can be written as
// plain words.
constexpr int32_t NoIndex = kNoParserIndex;
constexpr bool Little = false, Big = true;
constexpr bool Implicit = false, Explicit = true;
constexpr PixelDataForm Native = PixelDataForm::kNative, Deflated = PixelDataForm::kDeflated,
                        Encapsulated = PixelDataForm::kEncapsulated;
constexpr bool Convertible = true, AsIs = false;

// The stream and codec columns share names with each other and with the form column: each
// spells its own.
namespace stream {
constexpr FrameStream None = FrameStream::kNone, Jpeg = FrameStream::kJpeg,
                      Jpeg2000 = FrameStream::kJpeg2000, Rle = FrameStream::kRle,
                      Other = FrameStream::kOther;
}  // namespace stream
namespace codec {
constexpr CodecClass Unknown = kCodecUnknown, Native = kCodecNative, Jpeg = kCodecJpeg,
                     JpegLosslessSV1 = kCodecJpegLosslessSV1, JpegLossless = kCodecJpegLossless,
                     Rle = kCodecRle, Refused = kCodecRefused,
                     Jpeg2000Lossless = kCodecJpeg2000Lossless, Jpeg2000 = kCodecJpeg2000,
                     JpegLs = kCodecJpegLs;
}  // namespace codec

// clang-format off
#define TRANSFER_SYNTAX(id, uid, parserIndex, order, vr, form, frames, decoder, send, nameEntry) \
  TransferSyntax{TransferSyntaxId::k##id, uid, parserIndex, order, vr, form, stream::frames,     \
                 codec::decoder, send, nameEntry},
// clang-format on
constexpr TransferSyntax kRows[] = {
#include "dicom_model/dk_TransferSyntaxes.def"
};

// The parser's numbers run from 0 without a gap, in row order.
constexpr bool ParserIndicesRunInOrder() {
  // Rows without a parser number are skipped. Numbers 0, 1, none, 2 pass, while 0, 2 or 1, 0 stop
  // the build at the assertion below.
  int32_t next = 0;
  for (const TransferSyntax& row : kRows) {
    if (row.parserIndex == kNoParserIndex) continue;
    if (row.parserIndex != next++) return false;
  }
  return true;
}
static_assert(ParserIndicesRunInOrder());

}  // namespace

std::span<const TransferSyntax> TransferSyntaxes() { return kRows; }

const TransferSyntax& GetTransferSyntax(TransferSyntaxId id) {
  // The id serves directly as the row index. This holds because the enum and the table expand the
  // same definitions file in the same order. There is no range check, so the id must be one of the
  // enumerators.
  return kRows[static_cast<size_t>(id)];
}

const TransferSyntax* FindTransferSyntax(std::string_view uid) {
  // The comparison is exact: a UID that still carries its padding byte finds no row.
  const auto* row = std::find_if(std::begin(kRows), std::end(kRows),
                                 [uid](const TransferSyntax& r) { return r.uid == uid; });
  return row == std::end(kRows) ? nullptr : row;
}

// An unknown UID counts as not deflated.
bool IsDeflatedTransferSyntax(std::string_view uid) {
  const TransferSyntax* syntax = FindTransferSyntax(uid);
  return syntax != nullptr && syntax->form == PixelDataForm::kDeflated;
}

}  // namespace dicom
