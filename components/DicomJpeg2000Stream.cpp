#include "components/DicomJpeg2000Stream.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "media/ByteOrder.h"

namespace dicom {

namespace {

// One box of a JP2 file: its type and contents [begin, end) inside [p, limit).
struct Box {
  uint32_t type = 0;
  const uint8_t* begin = nullptr;
  const uint8_t* end = nullptr;
};

// The box at p; false when its header or length does not fit before limit.
bool ReadBox(const uint8_t* p, const uint8_t* limit, Box* box) {
  const size_t left = size_t(limit - p);
  if (left < 8) return false;
  const uint64_t length = media::GetBE32(p);
  box->type = media::GetBE32(p + 4);
  size_t header = 8;
  uint64_t total = length;
  if (length == 1) {
    if (left < 16) return false;
    total = uint64_t(media::GetBE32(p + 8)) << 32 | media::GetBE32(p + 12);
    header = 16;
  } else if (length == 0) {
    total = left;
  }
  if (total < header || total > left) return false;
  box->begin = p + header;
  box->end = p + total;
  return true;
}

// The first box of the type among the boxes of [p, limit).
bool FindBox(const uint8_t* p, const uint8_t* limit, uint32_t type, Box* found) {
  // Every box takes at least eight bytes, so the walk ends.
  while (p < limit) {
    Box box;
    if (!ReadBox(p, limit, &box)) return false;
    if (box.type == type) {
      *found = box;
      return true;
    }
    p = box.end;
  }
  return false;
}

// Walks the marker segments of the main header from `pos` (past SIZ) and of every tile-part,
// reading how the code blocks are coded into `coding`. False where the segments do not follow
// each other, or where the code blocks of a High-Throughput codestream break the codestream's
// rule that no byte above 0x8F follows an 0xFF inside a tile-part's packets, but the SOP and EPH
// markers where a COD segment switches them on. Both HT decoders at hand abort their process on
// such a block instead of refusing it; a stream that breaks the rule is damaged. The packets of
// classic streams are left to OpenJPEG, which checks them.
bool ReadSegmentsAndPackets(const uint8_t* p, size_t size, size_t pos, uint32_t components,
                            J2kCoding* coding) {
  bool cap = false, anyStyle = false, anyHt = false, allHt = true, allReversible = true;
  bool sop = false, eph = false;  // some COD segment lets packets carry them
  // COD: Lcod, Scod, SGcod (4 bytes), then SPcod: levels, xcb, ycb, style, transformation.
  // COC: Lcoc, Ccoc (1 or 2 bytes), Scoc, then SPcoc alike. `at` is the marker's position.
  auto codingOf = [&](size_t at, uint32_t marker, size_t length) {
    const size_t style = marker == 0xFF52 ? 12 : 4 + (components < 257 ? 1 : 2) + 1 + 3;
    if (marker == 0xFF52 && length >= 3) {
      sop = sop || (p[at + 4] & 0x02) != 0;
      eph = eph || (p[at + 4] & 0x04) != 0;
    }
    if (style + 1 >= 2 + length) {
      // Too short to say: never taken for HT-only or reversible.
      allHt = allReversible = false;
      return;
    }
    anyStyle = true;
    anyHt = anyHt || (p[at + style] & 0x40) != 0;
    allHt = allHt && (p[at + style] & 0xC0) == 0x40;
    allReversible = allReversible && p[at + style + 1] == 1;
  };
  // Walks a header from `pos` to the marker `until`.
  auto walk = [&](uint32_t until) {
    while (pos + 4 <= size) {
      const uint32_t marker = media::GetBE16(p + pos);
      if (marker == until) return true;
      if ((marker >> 8) != 0xFF) return false;
      const size_t length = media::GetBE16(p + pos + 2);
      if (length < 2 || length > size - pos - 2) return false;
      if (marker == 0xFF50) cap = true;  // CAP: the stream uses the HT extension
      if (marker == 0xFF52 || marker == 0xFF53) codingOf(pos, marker, length);
      pos += 2 + length;
    }
    return false;
  };
  // Bytes above 0x8F after an 0xFF in packets: SOP, EPH, and any other. An SOP code is an SOP
  // marker segment only whole (Lsop 4, then Nsop) and numbered after the tile's SOP before it;
  // the same code inside a code block's bytes is damage, whatever the coding style allows.
  bool strayFF91 = false, strayFF92 = false, stray = false, badSop = false;
  std::map<uint32_t, uint32_t> lastSop;  // tile, its last packet number seen
  auto scan = [&](uint32_t tile, size_t begin, size_t end) {
    for (const uint8_t* q = p + begin; q + 1 < p + end; ++q) {
      q = static_cast<const uint8_t*>(std::memchr(q, 0xFF, size_t(p + end - 1 - q)));
      if (q == nullptr) return;
      if (q[1] == 0x91) {
        strayFF91 = true;
        if (size_t(p + end - q) < 6 || media::GetBE16(q + 2) != 4) {
          badSop = true;
          continue;
        }
        const uint32_t number = media::GetBE16(q + 4);
        const auto last = lastSop.find(tile);
        // Packets without a marker may lie between; the count wraps at 65536.
        if (last != lastSop.end() && (((number - last->second) & 0xFFFF) == 0 ||
                                      ((number - last->second) & 0xFFFF) >= 0x8000))
          badSop = true;
        lastSop[tile] = number;
        q += 5;  // the segment's own bytes are no packet data
      } else if (q[1] == 0x92) {
        strayFF92 = true;
      } else if (q[1] > 0x8F) {
        stray = true;
      }
    }
  };
  // Marker segments that do not follow each other are no codestream, whatever a decoder would
  // make of them: whether the stream is HT cannot even be told.
  if (!walk(0xFF90)) return false;
  while (pos + 12 <= size && media::GetBE16(p + pos) == 0xFF90) {
    const size_t sot = pos;
    const uint32_t tile = media::GetBE16(p + pos + 4);
    const uint32_t psot = media::GetBE32(p + pos + 6);
    pos += 2 + media::GetBE16(p + pos + 2);
    if (!walk(0xFF93)) return false;
    const size_t begin = pos + 2;
    size_t end = psot != 0 ? sot + size_t(psot) : size;
    if (psot == 0 && size >= 2 && media::GetBE16(p + size - 2) == 0xFFD9) end = size - 2;
    end = std::min(end, size);
    if (end < begin) return false;
    scan(tile, begin, end);
    pos = end;
  }
  coding->htBlocks = cap || anyHt;
  coding->htOnly = anyStyle && allHt;
  coding->reversible = anyStyle && allReversible;
  const bool broken = stray || (strayFF91 && (!sop || badSop)) || (strayFF92 && !eph);
  return !(coding->htBlocks && broken);
}

media::OSErr CheckCodestream(const uint8_t* p, size_t size, uint32_t width, uint32_t height,
                             uint32_t components, J2kCoding* coding) {
  // SOC, then SIZ: Lsiz Rsiz Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz XTOsiz YTOsiz Csiz, 3 bytes a
  // component.
  if (size < 42 || media::GetBE16(p) != 0xFF4F || media::GetBE16(p + 2) != 0xFF51)
    return media::codecBadDataErr;
  const uint8_t* siz = p + 4;
  const uint32_t lsiz = media::GetBE16(siz);
  const uint32_t csiz = media::GetBE16(siz + 36);
  if (csiz != components || lsiz != 38 + 3 * csiz || size < 4 + size_t(lsiz))
    return media::codecBadDataErr;
  const uint64_t xsiz = media::GetBE32(siz + 4), ysiz = media::GetBE32(siz + 8);
  const uint64_t xo = media::GetBE32(siz + 12), yo = media::GetBE32(siz + 16);
  const uint64_t xt = media::GetBE32(siz + 20), yt = media::GetBE32(siz + 24);
  const uint64_t xto = media::GetBE32(siz + 28), yto = media::GetBE32(siz + 32);
  if (xsiz <= xo || ysiz <= yo || xsiz - xo != width || ysiz - yo != height)
    return media::codecBadDataErr;
  if (xt == 0 || yt == 0 || xto > xo || yto > yo || xto + xt <= xo || yto + yt <= yo)
    return media::codecBadDataErr;
  coding->precision = 0;
  for (uint32_t c = 0; c < csiz; ++c) {
    const uint8_t* comp = siz + 38 + 3 * c;
    const uint32_t precision = (comp[0] & 0x7Fu) + 1;
    if (precision > 32 || comp[1] != 1 || comp[2] != 1) return media::codecBadDataErr;
    coding->precision = std::max(coding->precision, precision);
  }
  // Every tile has at least one tile-part: an SOT segment (12 bytes) and an SOD marker.
  const uint64_t tiles = ((xsiz - xto + xt - 1) / xt) * ((ysiz - yto + yt - 1) / yt);
  if (tiles > 65535 || tiles * 14 > size) return media::codecBadDataErr;
  if (!ReadSegmentsAndPackets(p, size, 4 + size_t(lsiz), components, coding))
    return media::codecBadDataErr;
  return 0;
}

}  // namespace

bool IsJp2(const uint8_t* data, size_t size) {
  static const uint8_t kSig[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  return size >= 12 && std::memcmp(data, kSig, 12) == 0;
}

media::OSErr CheckJ2kHeader(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                            uint32_t components, J2kCoding* coding) {
  if (data == nullptr) return media::paramErr;
  if (width == 0 || height == 0 || components == 0) return media::codecBadDataErr;
  J2kCoding ignored;
  if (coding == nullptr) coding = &ignored;
  *coding = J2kCoding{};
  if (!IsJp2(data, size)) {
    coding->codestreamBytes = size;
    return CheckCodestream(data, size, width, height, components, coding);
  }
  const uint8_t* end = data + size;
  Box header, ihdr, codestream;
  if (!FindBox(data, end, media::MakeFourCC("jp2h"), &header) ||
      !FindBox(header.begin, header.end, media::MakeFourCC("ihdr"), &ihdr) ||
      !FindBox(data, end, media::MakeFourCC("jp2c"), &codestream))
    return media::codecBadDataErr;
  // HEIGHT, WIDTH, NC, BPC, C, UnkC, IPR.
  if (ihdr.end - ihdr.begin < 14 || media::GetBE32(ihdr.begin) != height ||
      media::GetBE32(ihdr.begin + 4) != width || media::GetBE16(ihdr.begin + 8) != components)
    return media::codecBadDataErr;
  coding->codestreamOffset = size_t(codestream.begin - data);
  coding->codestreamBytes = size_t(codestream.end - codestream.begin);
  return CheckCodestream(codestream.begin, coding->codestreamBytes, width, height, components,
                         coding);
}

}  // namespace dicom
