/*
 * Turns what the parser knows about a DICOM frame into an image description that a decompressor
 * can work from. Depth, colour table and colour space are chosen from the pixel info, and lookup
 * tables, window pairs and palettes are attached as extensions whose header words are big-endian.
 * The lookup tables are read from the first item of their sequence into a handle with a fixed
 * header, put in little-endian order where they are 16-bit, and copied into the description. The
 * pixel info is both input and output: several steps correct it, so it is serialised into the
 * description last.
 */
#include "components/DicomImageDescription.h"

#include <cstring>
#include <string>
#include <vector>

#include "components/DicomAttributeHelpers.h"
#include "components/DicomPaletteLuts.h"
#include "components/DicomPixelForm.h"
#include "dicom_model/dk_DicomTags.h"
#include "media/ByteOrder.h"

namespace dicom {
namespace {

// Header words in order: data length in bytes, entry count, first mapped value, bits per entry,
// big-endian flag, position of the data in the file, and the constant 2. They are in host order in
// the handle, and the table data starts at byte 28.
constexpr int kLutHeaderWords = 7;
constexpr size_t kLutHeaderSize = kLutHeaderWords * 4;

// Takes over the handle the parser returns and frees it once copied. The text length comes from
// the handle size, so no terminator is needed. On an error the result is empty and *err tells why,
// which lets callers tell a missing element from an empty one.
std::string TextOf(media::ComponentInstance parser, DicomTag tag, media::OSErr* err) {
  media::Handle h = nullptr;
  *err = GetElementTextByTag(tag, parser, nullptr, &h);
  if (*err != media::noErr) return {};
  std::string s(*h, static_cast<size_t>(media::GetHandleSize(h)));
  media::DisposeHandle(h);
  return s;
}

// A lookup table record handle as an extension: header words big-endian, data as it is.
media::OSErr AddLutExtension(media::ImageDescriptionHandle desc, media::Handle table,
                             media::FourCC type) {
  // The swap is done in a copy, so the caller's table stays in host order and remains the caller's
  // to dispose of. A handle shorter than the 28-byte header is refused before any word is read.
  const auto size = static_cast<size_t>(media::GetHandleSize(table));
  if (size < kLutHeaderSize) return media::paramErr;
  std::vector<uint8_t> block(reinterpret_cast<uint8_t*>(*table),
                             reinterpret_cast<uint8_t*>(*table) + size);
  for (int i = 0; i < kLutHeaderWords; ++i) {
    uint32_t v;
    std::memcpy(&v, *table + 4 * i, 4);
    media::PutBE32(&block[4 * i], v);
  }
  return media::AddImageDescriptionExtension(desc, block.data(), static_cast<int64_t>(block.size()),
                                             type);
}

}  // namespace

// Swaps big-endian 16-bit entries in place and then clears the flag in word 4, so a second call
// changes nothing. Tables with another entry width, or already little-endian, are left as they
// are, flag included.
void NormalizeLutByteOrder(media::Handle table) {
  if (table == nullptr || media::GetHandleSize(table) < media::Size(kLutHeaderSize)) return;
  uint32_t header[kLutHeaderWords];
  std::memcpy(header, *table, kLutHeaderSize);
  if (header[3] != 16 || header[4] != 1) return;
  const size_t available = static_cast<size_t>(media::GetHandleSize(table)) - kLutHeaderSize;
  // The stated length is capped by the bytes really present, and an odd last byte is left alone: a
  // stated 513 with 512 available gives 256 entries to swap.
  const size_t n = std::min<size_t>(header[0], available) / 2;
  auto* data = reinterpret_cast<uint8_t*>(*table) + kLutHeaderSize;
  for (size_t i = 0; i < n; ++i) std::swap(data[2 * i], data[2 * i + 1]);
  header[4] = 0;
  std::memcpy(*table, header, kLutHeaderSize);
}

// Modality decides whenever it is present, even if its text is empty; the class UIDs are consulted
// only when it is not found. Read errors other than a missing element are returned, with *isXa
// still false.
media::OSErr IsXaOrXrfImage(media::ComponentInstance parser, bool* isXa) {
  *isXa = false;
  media::OSErr err;
  std::string modality = TextOf(parser, dicom::tag::Modality, &err);
  if (err == media::noErr) {
    *isXa = modality.compare(0, 2, "XA") == 0 || modality.compare(0, 2, "RF") == 0;
    return media::noErr;
  }
  if (err != kElementNotFound) return err;
  std::string sop = TextOf(parser, dicom::tag::MediaStorageSOPClassUID, &err);
  if (err == kElementNotFound) sop = TextOf(parser, dicom::tag::SOPClassUID, &err);
  // With neither a modality nor a class UID the image counts as not XA, without an error. The UID
  // tests that follow compare 28 characters as a prefix, so longer UIDs below the same root, such
  // as the enhanced XA class ending in 12.1.1, match too.
  if (err == kElementNotFound) return media::noErr;
  if (err != media::noErr) return err;
  *isXa = sop.compare(0, 28, "1.2.840.10008.5.1.4.1.1.12.1") == 0 ||
          sop.compare(0, 28, "1.2.840.10008.5.1.4.1.1.12.2") == 0;
  return media::noErr;
}

// On success the caller owns *table; on every error it stays null. A sequence without items gives
// kElementNotFound, the same answer as a missing table element, so callers can treat both as "no
// table".
media::OSErr ReadLutSequenceTable(media::ComponentInstance parser, DicomTag sequence,
                                  media::Handle* table) {
  *table = nullptr;
  DicomElementRef seq = nullptr;
  media::OSErr err = DicomParserFindElement(parser, nullptr, &sequence, &seq);
  if (err != media::noErr) return err;
  media::Handle items = nullptr;
  if ((err = DicomParserGetElementList(parser, seq, &items)) != media::noErr) return err;
  if (ElementListCount(items) == 0) {
    media::DisposeHandle(items);
    return kElementNotFound;
  }
  DicomElementRef item = ElementListAt(items, 0);
  media::DisposeHandle(items);
  DicomTag dataTag = dicom::tag::LUTData;
  DicomElementRef data = nullptr;
  if ((err = DicomParserFindElement(parser, item, &dataTag, &data)) != media::noErr) return err;
  DicomElementInfo info{};
  if ((err = DicomParserGetElementInfo(parser, data, &info)) != media::noErr) return err;
  // 0xFFFFFFFF marks an undefined length, which cannot size a buffer. The 64 MiB limit also keeps
  // the later allocation and the cast to int32_t in range.
  if (info.valueLength == 0xFFFFFFFFu || info.valueLength > 0x4000000u)
    return media::codecBadDataErr;
  int32_t signedPixels = 0;
  (void)DicomParserGetFileInfo(parser, 'S_PR', &signedPixels);  // unsaid: unsigned
  int32_t bigEndian = 0;
  (void)DicomParserGetFileInfo(parser, 'S_EN', &bigEndian);  // unsaid: little-endian
  int32_t descriptor[3] = {};
  for (int i = 0; i < 3; ++i) {
    // Descriptor values are numbered from 1. Only the second, the first mapped value, can be
    // negative, and it is read as signed when the pixels are; the count and the bit width are cut
    // to 16 unsigned bits below.
    if ((err = FetchIntegerValue(dicom::tag::LUTDescriptor, parser, item, i + 1,
                                 signedPixels != 0 && i == 1, &descriptor[i])) != media::noErr)
      return err;
    if (i != 1) descriptor[i] &= 0xFFFF;
  }
  // A 16-bit count cannot hold 65536, so DICOM writes it as 0.
  if (descriptor[0] == 0) descriptor[0] = 65536;
  media::Handle h =
      media::NewHandleClear(static_cast<media::Size>(kLutHeaderSize + info.valueLength));
  if (h == nullptr) return media::memFullErr;
  const uint32_t header[kLutHeaderWords] = {info.valueLength,
                                            static_cast<uint32_t>(descriptor[0]),
                                            static_cast<uint32_t>(descriptor[1]),
                                            static_cast<uint32_t>(descriptor[2]),
                                            bigEndian != 0 ? 1u : 0u,
                                            info.valuePosition,
                                            2};
  std::memcpy(*h, header, kLutHeaderSize);
  // The read writes through a raw pointer into the block, so the handle must not move until it is
  // done. Byte order is normalised only after a successful read, and an empty table keeps just its
  // header.
  media::HLock(h);
  if (info.valueLength > 0)
    err = DicomParserGetElementBytes(parser, data, static_cast<int32_t>(info.valueLength),
                                     *h + kLutHeaderSize);
  if (err == media::noErr) NormalizeLutByteOrder(h);
  media::HUnlock(h);
  if (err != media::noErr) {
    media::DisposeHandle(h);
    return err;
  }
  *table = h;
  return media::noErr;
}

// On success the caller owns *out. passThrough goes both ways: on entry it says whether a plain
// JPEG description is acceptable, on return whether one was made. *r may be changed even when a
// later step fails.
media::OSErr BuildDicomImageDescription(int32_t frameIndex, media::ComponentInstance parser,
                                        DicomPixelInfo* r, media::ImageDescriptionHandle* out,
                                        bool* passThrough) {
  if (out == nullptr || parser == nullptr || r == nullptr) return media::paramErr;
  *out = nullptr;
  media::ImageDescriptionHandle desc = nullptr;
  if (media::NewImageDescription(&desc) != media::noErr || desc == nullptr)
    return media::memFullErr;
  // Every error exit after this point goes through here, so the half-built description is freed
  // and *out stays null.
  auto fail = [&](media::OSErr err) {
    media::DisposeImageDescription(desc);
    return err;
  };
  desc->cType = 'DICM';
  desc->vendor = 'OST ';
  desc->width = static_cast<int16_t>(r->columns);
  desc->height = static_cast<int16_t>(r->rows);
  // Resolution is 16.16 fixed point: 72 pixels per inch.
  desc->hRes = desc->vRes = 72 << 16;
  desc->dataSize = r->frameSize;
  desc->frameCount = 1;

  // The caller's wish is read before the flag is reset, since the same variable carries the
  // answer.
  const bool accepts = passThrough != nullptr && *passThrough;
  if (passThrough != nullptr) *passThrough = false;
  // A three-sample JPEG frame leaves here with a standard description: no extensions, no
  // serialised pixel info, and *r untouched.
  if (accepts && r->samplesPerPixel == 3 && r->codecClass == kCodecJpeg && !r->isOverlayPlane) {
    desc->cType = 'jpeg';
    desc->vendor = 'appl';
    desc->depth = 32;
    desc->clutID = -1;
    *passThrough = true;
    *out = desc;
    return media::noErr;
  }

  // Frames of one-bit, 32-bit or float samples go to the decompressor as 8-bit (one-bit) or
  // 16-bit (the others) grey, with their form beside the pixel description.
  DicomPixelForm form;
  const bool otherForm = !r->isOverlayPlane && r->monochrome &&
                         (r->declaredBitsAllocated == 1 || r->declaredBitsAllocated == 32 ||
                          r->declaredBitsAllocated == 64);
  if (otherForm) {
    if (media::OSErr err = ReadDicomPixelForm(parser, frameIndex, *r, &form); err != media::noErr)
      return fail(err);
  }
  // This flag and bigPalette are settled before the colour table step, which may clear
  // r->isPalette. The colour space and 'DCLI' steps further down rely on them, not on the field.
  const bool colourOrMixed = r->pixelPresentation == 0 || r->pixelPresentation == 2;
  // An overlay plane in the high bits of 16-bit pixels is one bit deep: no palette travels.
  const bool bigPalette =
      r->isPalette && !r->isOverlayPlane && (r->paletteEntries > 256 || r->bytesPerSample == 2);
  // Depth.
  if (colourOrMixed) {
    desc->depth = 24;
  } else if (!r->monochrome) {
    if (r->isPalette)
      desc->depth = static_cast<int16_t>(r->paletteEntries <= 256 && r->bytesPerSample != 2
                                             ? r->bitsAllocated * r->samplesPerPixel
                                             : 24);
    else
      desc->depth = r->bitsPerPixel;
  } else if (form.OneBit() || form.RealValued()) {
    desc->depth = 40;
  } else {
    switch (r->bitsPerPixel) {
      case 1:
      case 2:
      case 4:
      case 8:
        // Grey depths are 32 plus the bits per pixel, so 8-bit grey is 40. Samples of 12 and 16
        // bits also say 40; for two-byte samples the 'b16g' colour space added later tells them
        // apart.
        desc->depth = static_cast<int16_t>(32 + r->bitsPerPixel);
        break;
      case 12:
      case 16:
        desc->depth = 40;
        break;
      default:
        return fail(media::codecUnimpErr);
    }
  }
  // Colour table.
  const bool greyBytes = r->monochrome && r->bytesPerSample == 1;
  if (colourOrMixed) {
    desc->clutID = greyBytes ? 40 : -1;
    r->isPalette = 0;
  } else if (form.OneBit()) {
    desc->clutID = 40;
  } else if (form.RealValued()) {
    desc->clutID = -1;
  } else if (!r->isPalette) {
    desc->clutID = static_cast<int16_t>(greyBytes ? 32 + r->bitsPerPixel : -1);
  } else if (r->paletteEntries > 2 && r->paletteEntries <= 256 && r->bytesPerSample == 1) {
    desc->clutID = -1;
    media::Handle luts = nullptr;
    // Each step runs only if the one before succeeded, while both disposals run either way before
    // the error is tested.
    media::OSErr err = ReadPaletteLuts(parser, 0, &luts);
    media::CTabHandle table = nullptr;
    if (err == media::noErr) err = BuildPaletteColorTableFromLuts(luts, r->paletteEntries, &table);
    (void)DisposePaletteLuts(luts);  // freeing cannot fail
    if (err == media::noErr) err = media::SetImageDescriptionCTable(desc, table);
    media::DisposeCTab(table);
    if (err != media::noErr) return fail(err);
  } else if (bigPalette) {
    desc->clutID = -1;
  } else if (greyBytes) {
    desc->clutID = static_cast<int16_t>(32 + r->bitsPerPixel);
  } else {
    // Reached by palettes of two entries or fewer and by overlay planes on wide samples, when the
    // pixels are not one-byte grey. No table travels for them, so the info must stop claiming a
    // palette.
    desc->clutID = -1;
    r->isPalette = 0;
  }

  media::OSErr err;
  // 'DMLT': never fails the description.
  bool isXa = false;
  if (IsXaOrXrfImage(parser, &isXa) == media::noErr && !isXa) {
    media::Handle table = nullptr;
    if (ReadLutSequenceTable(parser, dicom::tag::ModalityLUTSequence, &table) == media::noErr &&
        table != nullptr) {
      // The kind becomes 2 only once the table is really attached, because that value makes the
      // decoder look for a modality table.
      if (AddLutExtension(desc, table, 'DMLT') == media::noErr) r->rescaleKind = 2;
      media::DisposeHandle(table);
    }
  }
  // 'DVLT'.
  {
    media::Handle table = nullptr;
    // Unlike the modality table, only absence is tolerated here; any other read error fails the
    // whole description.
    err = ReadLutSequenceTable(parser, dicom::tag::VOILUTSequence, &table);
    if (err == media::noErr && table != nullptr) {
      err = AddLutExtension(desc, table, 'DVLT');
      media::DisposeHandle(table);
      if (err != media::noErr) return fail(err);
    } else if (err != kElementNotFound) {
      return fail(err);
    }
  }
  // Colour space.
  uint8_t code[4] = {};
  // Both codes stay 0 for images that need no colour space extension, such as ordinary one-byte
  // grey whose rescaled values fit. The mixed case is tested first and so wins over the grey and
  // palette cases.
  media::FourCC space = 0, spaceType = 0;
  if (colourOrMixed) {
    space = 'DMXD';
    spaceType = 'DCSP';
  } else if (r->monochrome &&
             (r->bytesPerSample == 2 || form.RealValued() || RescaledBytesExceedRange(*r))) {
    space = 'b16g';
    spaceType = 'cspc';
  } else if (!r->monochrome && bigPalette) {
    space = 'b48r';
    spaceType = 'cspc';
  }
  if (spaceType != 0) {
    media::PutBE32(code, space);
    if ((err = media::AddImageDescriptionExtension(desc, code, 4, spaceType)) != media::noErr)
      return fail(err);
  }
  // 'DVPA'.
  {
    media::Handle list = nullptr;
    if ((err = ReadWindowPairs(parser, frameIndex, &list)) != media::noErr) return fail(err);
    const auto size = static_cast<size_t>(media::GetHandleSize(list));
    uint32_t n = 0;
    std::memcpy(&n, *list, 4);
    // The list starts with a pair count, followed by centre and width as floats. The first pair
    // becomes the window in *r; with a count of 0 the window fields keep their values, but the
    // block is still attached.
    if (n > 0) {
      r->windowValid = 1;
      std::memcpy(&r->windowCenter, *list + 4, 4);
      std::memcpy(&r->windowWidth, *list + 8, 4);
    }
    std::vector<uint8_t> block(size);
    // Floats are swapped as whole 32-bit words, so their bit patterns survive; memcpy avoids any
    // alignment demand on the handle's bytes.
    for (size_t i = 0; i + 4 <= size; i += 4) {
      uint32_t v;
      std::memcpy(&v, *list + i, 4);
      media::PutBE32(&block[i], v);
    }
    media::DisposeHandle(list);
    if ((err = media::AddImageDescriptionExtension(
             desc, block.data(), static_cast<int64_t>(block.size()), 'DVPA')) != media::noErr)
      return fail(err);
  }
  // 'DCFR': never fails the description.
  if (r->fragmentInfo != nullptr && media::GetHandleSize(r->fragmentInfo) >= 8) {
    uint8_t block[8];
    uint32_t v[2];
    std::memcpy(v, *r->fragmentInfo, 8);
    media::PutBE32(block, v[0]);
    media::PutBE32(block + 4, v[1]);
    (void)media::AddImageDescriptionExtension(desc, block, 8, 'DCFR');  // optional: see above
  }
  // 'DCLI': header and records big-endian, the tables' data in the file's byte order.
  if (colourOrMixed || bigPalette) {
    media::Handle luts = nullptr;
    if ((err = ReadPaletteLuts(parser, 1, &luts)) != media::noErr) return fail(err);
    const auto size = static_cast<size_t>(media::GetHandleSize(luts));
    std::vector<uint8_t> block(reinterpret_cast<uint8_t*>(*luts),
                               reinterpret_cast<uint8_t*>(*luts) + size);
    (void)DisposePaletteLuts(luts);  // freeing cannot fail
    // Only the words before kPaletteLutDataOffset are swapped, as the table data after them is not
    // made of 32-bit values.
    for (size_t i = 0; i < kPaletteLutDataOffset; i += 4) {
      uint32_t v;
      std::memcpy(&v, &block[i], 4);
      media::PutBE32(&block[i], v);
    }
    if ((err = media::AddImageDescriptionExtension(
             desc, block.data(), static_cast<int64_t>(block.size()), 'DCLI')) != media::noErr)
      return fail(err);
  }
  if (otherForm) {
    const std::vector<uint8_t> block = DicomPixelFormToBlock(form);
    if ((err = media::AddImageDescriptionExtension(
             desc, block.data(), static_cast<int64_t>(block.size()), 'DPXF')) != media::noErr)
      return fail(err);
  }
  // Must stay after all steps that change *r (palette flag, rescale kind, window), or the
  // serialised copy would disagree with the extensions beside it.
  if ((err = SerializeDicomPixelInfo(r, desc)) != media::noErr) return fail(err);
  *out = desc;
  return media::noErr;
}

}  // namespace dicom
