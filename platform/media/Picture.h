#pragma once
// Pictures: QuickDraw pictures (PICT version 2, every value big-endian) held in handles.
//
// OpenPicture starts recording on the current port; until ClosePicture, drawing calls on that
// port are written into the picture as PICT opcodes and do not touch its pixels. Recorded:
// colours (RGBFgCol, RGBBkCol, OpColor), pen size and mode, text font, face, mode and size,
// lines, Frame/Paint/Erase/Invert of rectangles, round rectangles, ovals, arcs, polygons and
// regions, text (LongText, UTF-8), and CopyBits into the port (indexed sources as BitsRect
// with their colour table, others as 32-bit DirectBitsRect). Clip changes are not recorded:
// a picture draws inside the clip of the port it is drawn into.
//
// DrawPicture plays any picture of that kind back, including pictures written elsewhere with
// PackBitsRect, BitsRect and DirectBitsRect (pack types 0 to 4 but 3); compressed image data
// (opcode 0x8200) goes to the handler installed with SetCompressedPictureHandler and is
// skipped without one. Malformed data stops the playback with noMemForPictPlaybackErr
// (truncated) or paramErr; nothing is read outside the handle. A picture drawn into a
// rectangle of its frame's size is moved there; into one of another size it is drawn into a
// 32-bit world of its frame (first erased with the back colour) that is then copied onto the
// rectangle with the averaging quality.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "media/GWorld.h"
#include "media/Memory.h"

namespace media {

using PicHandle = Handle;

struct OpenCPicParams {
  Rect srcRect;
  Fixed hRes = 72 << 16;
  Fixed vRes = 72 << 16;
  int16_t version = -2;
  int16_t reserved1 = 0;
  int32_t reserved2 = 0;
};

// Null when the frame is missing or empty, or the port already records (*err, when given,
// paramErr), or memory is short.
PicHandle OpenPicture(const Rect* picFrame, OSErr* err = nullptr);
PicHandle OpenCPicture(const OpenCPicParams* params, OSErr* err = nullptr);
// Answers the memory error of a picture that could not take its bytes (noErr with nothing
// open).
[[nodiscard]] OSErr ClosePicture();
// Answers paramErr for a missing picture, rectangle or frame, else the playback's answer.
[[nodiscard]] OSErr DrawPicture(PicHandle picture, const Rect* dstRect);
void KillPicture(PicHandle picture);
// The picture's frame (bytes 2 to 9); an all-zero rectangle for a missing or short picture.
Rect* QDGetPictureBounds(PicHandle picture, Rect* bounds);

// Draws the data of a compressed-image opcode (its bytes after the length), moved by (dh, dv)
// into the current port.
using CompressedPictureHandler =
    std::function<OSErr(const uint8_t* data, int64_t size, int16_t dh, int16_t dv)>;
void SetCompressedPictureHandler(CompressedPictureHandler handler);

namespace detail {
// Called by the drawing calls while the current port records.
bool IsRecording(GrafPtr port);
void RecordShort(GrafPtr port, uint16_t opcode, int16_t value);
void RecordPoint(GrafPtr port, uint16_t opcode, Point pt);
void RecordColor(GrafPtr port, uint16_t opcode, const RGBColor& color);
void RecordFace(GrafPtr port, Style face);
void RecordRect(GrafPtr port, uint16_t opcode, const Rect& r);
void RecordRoundRect(GrafPtr port, uint16_t opcode, const Rect& r, int16_t ovalWidth,
                     int16_t ovalHeight);
void RecordArc(GrafPtr port, uint16_t opcode, const Rect& r, int16_t startAngle, int16_t arcAngle);
void RecordPoly(GrafPtr port, uint16_t opcode, const std::vector<Point>& points);
void RecordRgn(GrafPtr port, uint16_t opcode, const Region& rgn);
void RecordLine(GrafPtr port, Point from, Point to);
void RecordText(GrafPtr port, Point at, std::string_view utf8);
void RecordCopyBits(GrafPtr port, const PixMap* src, const Rect* srcRect, const Rect* dstRect,
                    int16_t mode, RgnHandle maskRgn);
// Region data as pictures store it: size, bounds, then inversion points row by row.
std::vector<uint8_t> EncodeRegion(const Region& rgn);
}  // namespace detail

}  // namespace media
