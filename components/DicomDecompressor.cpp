/*
 * Answers the component requests that turn a DICOM frame into pixels of a destination pixmap.
 * DicomDecompressorDispatch sorts a request: standard ones first, then its own through a Requests
 * object, and the rest go to a delegate component. Preflight reads the image description into the
 * instance's DecompressorState and states the wanted pixel formats; BeginBand then readies one
 * frame's bytes and settings, DrawBand picks the decode path, and EndBand drops the bytes.
 * IsImageDescriptionEquivalent decides whether a new description may skip Preflight, so whatever
 * Preflight reads must also be compared there.
 */
#include "components/DicomDecompressor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "components/ComponentFrame.h"
#include "components/DicomCompressedReader.h"
#include "components/DicomDecompressorParts.h"
#include "components/DicomOverlays.h"
#include "components/DicomPaletteLuts.h"
#include "components/DicomPixelInfo.h"
#include "components/DicomRleDecode.h"
#include "media/BaseDecompressor.h"
#include "media/ByteOrder.h"
#include "media/ColorTable.h"
#include "media/ComponentEntry.h"
#include "media/GWorld.h"
#include "media/ImageDescription.h"
#include "media/Memory.h"
#include "media/PixMap.h"

namespace dicom {
namespace decompressor {

// ---- progress and frame data ----

media::OSErr Progress(const media::ImageSubCodecDecompressRecord* drp, int32_t tenths) {
  const media::ICMProgressProcRecord& p = drp->progressProcRecord;
  // Without a progress procedure the answer is noErr, which callers take as leave to go on.
  // Otherwise the tenths become a fraction of fixed1, so 5 gives half of it, and the procedure's
  // own answer is returned.
  if (p.progressProc == nullptr) return media::noErr;
  return p.progressProc(media::codecProgressUpdatePercent,
                        static_cast<media::Fixed>(int64_t{media::fixed1} * tenths / 10),
                        p.progressRefCon);
}

// Wraps the progress procedure so that a decode running in the other process can be stopped by it.
// The record travels as the poll's context, so `drp` must outlive the poll; the const_cast is
// needed to fit a void pointer, and the lambda turns it back to const before use. Each ask reports
// the same one tenth, because the decode gives no finer position. Without a procedure the empty
// poll answers 0 and nothing is interrupted.
DecodePoll ProgressPoll(const media::ImageSubCodecDecompressRecord* drp) {
  if (drp->progressProcRecord.progressProc == nullptr) return {};
  return {[](void* record) {
            return Progress(static_cast<const media::ImageSubCodecDecompressRecord*>(record), 1);
          },
          const_cast<media::ImageSubCodecDecompressRecord*>(drp)};
}

// The whole frame (`total` bytes) read through the data-loading procedure: `available` bytes
// lie at `data`; each call asks for the next chunk and moves the pointer. End of file (-39)
// counts as the chunk delivered; any other answer ends the gathering with it.
media::OSErr GatherFrameData(const media::ICMDataProcRecord& proc, media::Ptr data,
                             size_t available, size_t chunk, size_t total,
                             std::vector<uint8_t>* out) {
  // The size comes from the image description, so a huge claim can fail to allocate. The exception
  // is turned into an error code here, as the callers work with codes.
  try {
    out->resize(total);
  } catch (const std::bad_alloc&) {
    return media::memFullErr;
  }
  // SetUpFrameData passes 0 when the buffer is too small to halve; the whole remainder is then
  // asked for at once.
  if (chunk == 0) chunk = total;
  size_t have = 0;
  while (have < total) {
    // The bytes already at hand are used up before the procedure is called. With a total of 10, 4
    // bytes available and a chunk of 4, the loop copies 4, asks for 4 and copies them, then asks
    // for the last 2. The procedure gets the address of `data`, which by then points just past the
    // bytes copied, and may move it.
    if (available == 0 || data == nullptr) {
      const size_t want = std::min(chunk, total - have);
      const media::OSErr answer = proc.dataProc(
          &data, static_cast<int32_t>(std::min<size_t>(want, INT32_MAX)), proc.dataRefCon);
      if (answer != media::noErr && answer != media::eofErr) return answer;
      if (data == nullptr) return media::codecBadDataErr;
      available = want;
    }
    // More bytes may lie at `data` than the frame needs; the copy stops at `total`, which is the
    // size of the output.
    const size_t n = std::min(available, total - have);
    std::memcpy(out->data() + have, data, n);
    have += n;
    data += n;
    available -= n;
  }
  return media::noErr;
}

}  // namespace decompressor

using namespace decompressor;

namespace {

// Shared by all instances, hence atomic. DrawBand raises it and DecodedFrameCount reads it.
std::atomic<uint64_t> gDecodedFrames{0};

// The first extension of a type as bytes; false when there is none.
media::OSErr Extension(media::ImageDescriptionHandle desc, media::FourCC type,
                       std::vector<uint8_t>* out, bool* found) {
  *found = false;
  int32_t count = 0;
  media::OSErr err = media::CountImageDescriptionExtensionType(desc, type, &count);
  if (err != media::noErr || count == 0) return err;
  media::Handle h = nullptr;
  // Extensions are counted from 1, so this is the first. The handle belongs to this function: its
  // bytes are copied out before it is disposed of.
  err = media::GetImageDescriptionExtension(desc, &h, type, 1);
  if (err != media::noErr) return err;
  out->assign(*h, *h + media::GetHandleSize(h));
  media::DisposeHandle(h);
  *found = true;
  return media::noErr;
}

// A 'DMLT' block: seven big-endian header words, then the entries.
media::OSErr ParseModalityTable(const std::vector<uint8_t>& b, ModalityTable* t) {
  // The header's words are, in order, the data length, the entry count, the first mapped value,
  // the bits per entry and the byte order of the entries; the last two are not read. Preflight
  // uses the same parser for 'DVLT' blocks. On failure the table is left as it was, so the caller
  // must go by the result.
  if (b.size() < 28) return media::codecBadDataErr;
  const uint32_t length = media::GetBE32(&b[0]), entries = media::GetBE32(&b[4]),
                 bits = media::GetBE32(&b[12]);
  // This concerns the entries alone; the header is big-endian either way.
  const bool big = media::GetBE32(&b[16]) == 1;
  const int32_t first = static_cast<int32_t>(media::GetBE32(&b[8]));
  const size_t bytesPer = bits > 8 ? 2 : 1;
  // Never past the data the block holds, whatever its header claims.
  const size_t available = std::min<size_t>(length, b.size() - 28) / bytesPer;
  // The smallest of the three claims wins. A 38-byte block with 12-bit entries, a stated length of
  // 8 and a stated count of 256 has min(8, 10) / 2 = 4 usable entries, so 4 are read.
  const size_t n = std::min<size_t>(entries, available);
  if (n == 0) return media::codecBadDataErr;
  t->first = first;
  t->entries.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &b[28 + i * bytesPer];
    t->entries[i] = bytesPer == 1 ? p[0] : media::Get16(p, big);
  }
  return media::noErr;
}

// Bytes per destination pixel. Formats come either as plain depth numbers or as four-character
// codes. Depths below 8 bits count as one byte, and a format not listed keeps the value passed in,
// which for BeginBand is that of the frame before.
int32_t DestBytesFor(media::OSType f, int32_t current) {
  switch (f) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 33:
    case 34:
    case 36:
    case 40:
      return 1;
    case 16:
    case 'B565':
    case 'L565':
    case 'L555':
    case 'b16g':
      return 2;
    case 24:
    case '24BG':
      return 3;
    case 32:
    case 'BGRA':
    case 'RGBA':
    case 'ABGR':
      return 4;
    case 'b48r':
      return 6;
    default:
      return current;
  }
}

// ---- standard and band protocol requests ----

media::OSErr Opened(DecompressorState* s) {
  // Until a target request names another instance, the target is this one. The word set to 'UNKN'
  // is the one BeginBand hands to mask subtraction as its mode. A failure to open the delegate
  // becomes the answer to the open request.
  s->target = s->self;
  s->parameters[2][0] = 'UNKN';
  return media::OpenBaseDecompressorDelegate(s->self, &s->delegate);
}

void Closing(DecompressorState* s) {
  if (s->delegate != nullptr) (void)media::CloseComponent(s->delegate);  // closed even on error
}

media::ComponentResult GetCodecInfo(DecompressorState*, media::CodecInfo* info) {
  if (info == nullptr) return media::paramErr;
  *info = media::CodecInfo{};
  static const char kName[] = "DICOM Image";
  // The name is a Pascal string: the first byte holds the length, here 11, and the characters
  // follow without a closing zero.
  info->typeName[0] = sizeof kName - 1;
  std::memcpy(info->typeName + 1, kName, sizeof kName - 1);
  info->version = 3;
  info->revisionLevel = 6;
  info->vendor = 'OST ';
  info->decompressFlags = 0x39;
  info->formatFlags = 0x1FF9;
  info->compressionAccuracy = info->decompressionAccuracy = 128;
  info->compressionSpeed = info->decompressionSpeed = 200;
  info->compressionLevel = 128;
  info->minimumHeight = info->minimumWidth = 1;
  return media::noErr;
}

media::ComponentResult GetCompressedImageSize(DecompressorState*,
                                              media::ImageDescriptionHandle desc, media::Ptr,
                                              int64_t, media::ICMDataProcRecord*, int64_t* size) {
  // The size is taken from the description; the data itself is not parsed, so both the data
  // pointer and the loading procedure are ignored.
  if (size == nullptr || desc == nullptr) return media::paramErr;
  *size = desc->dataSize;
  return media::noErr;
}

// 'DCSP' is looked up when there is no 'cspc'. A block under four bytes does not count, and the
// depth stands in for it, so the result may be a plain number such as 24 as well as a
// four-character code. Comparisons with the colour space have to allow for both.
media::OSErr ReadColourSpace(media::ImageDescriptionHandle desc, media::FourCC* space) {
  std::vector<uint8_t> b;
  bool found = false;
  media::OSErr err;
  if ((err = Extension(desc, 'cspc', &b, &found)) != media::noErr) return err;
  if (!found && (err = Extension(desc, 'DCSP', &b, &found)) != media::noErr) return err;
  *space = found && b.size() >= 4 ? media::GetBE32(b.data()) : static_cast<uint32_t>(desc->depth);
  return media::noErr;
}

// The pixel description of a description: its 'dmex' record (defaults for a plain 'b16g'
// source), with its 'DVOI' window applied.
media::OSErr ReadPixelDescription(media::ImageDescriptionHandle desc, media::FourCC colourSpace,
                                  DicomPixelInfo* pixels) {
  std::vector<uint8_t> b;
  bool found = false;
  media::OSErr err;
  if ((err = Extension(desc, 'dmex', &b, &found)) != media::noErr) return err;
  if (found) {
    // Any failure to parse the record becomes codecBadDataErr, one of the two errors that
    // IsImageDescriptionEquivalent reads as "not equivalent" and does not pass on.
    if ((err = DicomPixelInfoFromDmex(b.data(), b.size(), pixels)) != media::noErr)
      return media::codecBadDataErr;
    if (pixels->monochrome) {
      // A monochrome image with an unknown photometric code is taken as MONOCHROME2; any other
      // code contradicts the monochrome flag and is refused.
      if (pixels->photometric == kUnknownCode) pixels->photometric = kMonochrome2;
      if (pixels->photometric != kMonochrome1 && pixels->photometric != kMonochrome2)
        return media::codecBadDataErr;
    }
  } else if (colourSpace == kGrey16PixelFormat) {
    *pixels = DicomPixelInfo{};
    // A plain 16-bit grey source has no record, so its layout is fixed here: unsigned, all 16 bits
    // used, big-endian and uncompressed.
    pixels->bytesPerSample = 2;
    pixels->bitsStored = pixels->bitsAllocated = 16;
    pixels->highBit = 15;
    pixels->codecClass = kCodecNative;
    pixels->photometric = kMonochrome2;
    pixels->pixelRepresentation = 0;
    pixels->bigEndianData = 1;
  } else {
    return media::codecUnimpErr;
  }
  // The description's size replaces whatever the record says, so the paths and the destination
  // work from the same dimensions.
  pixels->rows = static_cast<uint16_t>(desc->height);
  pixels->columns = static_cast<uint16_t>(desc->width);
  if ((err = Extension(desc, 'DVOI', &b, &found)) != media::noErr) return err;
  if (found && b.size() >= 8) {
    // Centre first, then width, as whole signed numbers. The step through int32_t keeps negative
    // centres: the bytes FF FF FF D8 give -40, whereas a direct conversion from unsigned would
    // give 4294967256.
    pixels->windowCenter = static_cast<float>(static_cast<int32_t>(media::GetBE32(&b[0])));
    pixels->windowWidth = static_cast<float>(static_cast<int32_t>(media::GetBE32(&b[4])));
    pixels->windowValid = 1;
  }
  return media::noErr;
}

media::OSErr ReadDescription(DecompressorState* s, media::ImageDescriptionHandle desc,
                             DicomPixelInfo* pixels) {
  // This writes the instance's colour space, even if a later step fails.
  // IsImageDescriptionEquivalent therefore reads into locals and does not call this function,
  // since a mere question must not change what the instance decodes.
  media::OSErr err = ReadColourSpace(desc, &s->colourSpace);
  if (err != media::noErr) return err;
  std::vector<uint8_t> b;
  bool found = false;
  if ((err = Extension(desc, 'DHNT', &b, &found)) != media::noErr) return err;
  // Once flagsSet is true, the options stay as they are and the description's 'DHNT' hint no
  // longer matters. Otherwise each Preflight takes them afresh from the hint, or from the defaults
  // when it is missing or too short.
  if (!s->flagsSet)
    s->options = found && b.size() >= 4 ? media::GetBE32(b.data()) : kDefaultOptions;
  return ReadPixelDescription(desc, s->colourSpace, pixels);
}

// What Preflight decided from besides the pixel description: the fixed fields it reads, the
// attached colour table and every extension but the per-frame window and fragment table.
std::vector<uint8_t> PreflightInputs(media::ImageDescriptionHandle desc) {
  // The result is compared byte for byte. The same extensions in another order thus count as a
  // difference, which costs one more Preflight but never a wrong match. The data size is left out
  // because it changes from frame to frame and BeginBand reads it anew.
  std::vector<uint8_t> out;
  auto put32 = [&](uint32_t v) {
    for (int k = 24; k >= 0; k -= 8) out.push_back(static_cast<uint8_t>(v >> k));
  };
  put32(static_cast<uint32_t>(desc->depth));
  put32(static_cast<uint32_t>(desc->clutID));
  put32(static_cast<uint32_t>(desc->width));
  put32(static_cast<uint32_t>(desc->height));
  for (const media::ImageDescriptionExtension& e : desc->extensions) {
    // Both are picked up without Preflight: the window by IsImageDescriptionEquivalent, the
    // fragment table by SetUpFrameData. Including them would force a new Preflight whenever the
    // window or the fragments change.
    if (e.type == 'DVOI' || e.type == 'DCFR') continue;
    put32(e.type);
    // The size goes in front of the bytes so that the end of one extension cannot be mistaken for
    // the start of the next.
    put32(static_cast<uint32_t>(e.data.size()));
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  media::CTabHandle table = nullptr;
  if (media::GetImageDescriptionCTable(desc, &table) == media::noErr && table != nullptr) {
    put32(static_cast<uint32_t>(table->ctTable.size()));
    for (const media::ColorSpec& c : table->ctTable) {
      put32(static_cast<uint32_t>(c.value));
      put32(uint32_t{c.rgb.red} << 16 | c.rgb.green);
      put32(c.rgb.blue);
    }
    media::DisposeCTab(table);
  }
  return out;
}

// A new description is equivalent when it describes the same pixels the same way, so the
// instance may decode it without a new Preflight. Its window is taken either way. Beyond the
// pixel description, everything else Preflight read must match too: a description whose lookup
// tables, presets, palette or colour space differ is never treated as the same.
media::ComponentResult IsImageDescriptionEquivalent(DecompressorState* s,
                                                    media::ImageDescriptionHandle desc,
                                                    bool* equivalent) {
  if (desc == nullptr || equivalent == nullptr) return media::paramErr;
  *equivalent = false;
  media::FourCC space = 0;
  media::OSErr err = ReadColourSpace(desc, &space);
  if (err != media::noErr) return err;
  DicomPixelInfo pixels;
  err = ReadPixelDescription(desc, space, &pixels);
  if (err == media::codecUnimpErr || err == media::codecBadDataErr)
    return media::noErr;  // not ours: preflight
  if (err != media::noErr) return err;
  // Both copies need the window: BeginBand overwrites the working copy with the preflight one, and
  // the working copy may be asked for its window before that. Doing it ahead of the comparison
  // below also keeps a changed window from counting as a difference. It happens even when the
  // answer turns out to be false.
  for (DicomPixelInfo* stored : {&s->preflightPixels, &s->grey.pixels}) {
    stored->windowValid = pixels.windowValid;
    stored->windowCenter = pixels.windowCenter;
    stored->windowWidth = pixels.windowWidth;
  }
  if (desc->width != s->width || desc->height != s->height || space != s->colourSpace) {
    return media::noErr;
  }
  *equivalent = DicomPixelInfoToDmex(pixels) == DicomPixelInfoToDmex(s->preflightPixels) &&
                PreflightInputs(desc) == s->preflightInputs;
  return media::noErr;
}

media::ComponentResult Preflight(DecompressorState* s, media::CodecDecompressParams* p) {
  if (p == nullptr || p->imageDescription == nullptr || p->capabilities == nullptr)
    return media::paramErr;
  media::ImageDescriptionHandle desc = p->imageDescription;
  s->height = static_cast<uint16_t>(desc->height);
  s->width = static_cast<uint16_t>(desc->width);
  s->dataSize = static_cast<uint32_t>(desc->dataSize);
  s->depth = desc->depth;
  DicomPixelInfo pixels;
  media::OSErr err = ReadDescription(s, desc, &pixels);
  if (err != media::noErr) return err;
  // Drops everything worked out for the previous description, including the statistics state. The
  // scratch pointer is part of what is reset, so it has to be set again right after.
  s->grey = GreyFrameState{};
  s->grey.scratch = &s->greyScratch;
  s->grey.pixels = pixels;
  // This copy stays as the description gave it, while the working copy in `grey` is changed per
  // frame, for instance when BeginBand detects the codec. BeginBand restores the working copy from
  // it.
  s->preflightPixels = pixels;
  s->preflightInputs = PreflightInputs(desc);

  std::vector<uint8_t> b;
  bool found = false;
  s->grey.haveModalityTable = false;
  if ((err = Extension(desc, 'DMLT', &b, &found)) != media::noErr) return err;
  // An unusable table is passed over and the image is handled as if it had none. The same goes for
  // 'DVLT' below, whereas a bad 'DPXF' or 'DCLI' block fails the Preflight.
  if (found && ParseModalityTable(b, &s->grey.modalityTable) == media::noErr)
    s->grey.haveModalityTable = true;
  s->grey.haveVoiTable = false;
  if ((err = Extension(desc, 'DVLT', &b, &found)) != media::noErr) return err;
  if (found && ParseModalityTable(b, &s->grey.voiTable) == media::noErr)
    s->grey.haveVoiTable = true;
  s->presets.clear();
  if ((err = Extension(desc, 'DVPA', &b, &found)) != media::noErr) return err;
  if (found && b.size() >= 4) {
    // After the count word come pairs of floats, 8 bytes a pair. The count is cut to what the
    // block holds: a 24-byte block that claims 5 presets has (24 - 4) / 8 = 2, so the loop below
    // reads 4 floats.
    const uint32_t n = std::min<uint64_t>(media::GetBE32(b.data()), (b.size() - 4) / 8);
    for (uint32_t i = 0; i < 2 * n; ++i) {
      // The float is stored as big-endian bits. They are swapped as an integer and then copied
      // over, as a cast would convert the number and lose the bit pattern.
      const uint32_t bits = media::GetBE32(&b[4 + 4 * i]);
      float f;
      std::memcpy(&f, &bits, 4);
      s->presets.push_back(f);
    }
  }
  if ((err = Extension(desc, 'DVCL', &b, &found)) != media::noErr) return err;
  // Without a usable block the mode keeps its earlier value. If that is still 'UNKN', BeginBand
  // chooses one from the requested accuracy.
  if (found && b.size() >= 4) s->windowMode = static_cast<int32_t>(media::GetBE32(b.data()));
  s->hasForm = false;
  s->form = DicomPixelForm{};
  if ((err = Extension(desc, 'DPXF', &b, &found)) != media::noErr) return err;
  if (found) {
    if (DicomPixelFormFromBlock(b.data(), b.size(), &s->form) != media::noErr)
      return media::codecBadDataErr;
    s->hasForm = true;
  }
  s->paletteDescriptors.clear();
  s->palette = Palette{};
  if ((err = Extension(desc, 'DCLI', &b, &found)) != media::noErr) return err;
  if (found) {
    // The descriptors are checked here but the lookup tables are not built yet; BeginBand does
    // that when it finds the palette empty, which is why it was cleared above. Moving `b` is fine
    // as nothing reads it afterwards.
    if ((err = CheckPaletteDescriptors(b)) != media::noErr) return err;
    s->paletteDescriptors = std::move(b);
  }

  // Wanted destination types.
  media::CodecCapabilities* caps = p->capabilities;
  std::fill(std::begin(caps->wantedDestinationPixelTypes),
            std::end(caps->wantedDestinationPixelTypes), 0);
  media::OSType requested = p->dstPixMap != nullptr ? media::GetPixMapPixelFormat(p->dstPixMap) : 0;
  // Pixmaps without a format code are known by their depth. With no destination at all `requested`
  // stays 0 and falls into the default branches below: 16-bit grey for two-byte samples, but
  // codecUnimpErr for ordinary colour.
  if (requested == 0 && p->dstPixMap != nullptr) requested = p->dstPixMap->pixelSize;
  auto want = [&](std::initializer_list<media::OSType> types, int16_t size) {
    for (media::OSType t : types) media::AddWantedPixelType(caps, t);
    caps->wantedPixelSize = size;
  };
  const DicomPixelInfo& px = s->grey.pixels;
  // Real values are delivered as 16-bit grey.
  const int32_t sampleBytes = s->hasForm && s->form.RealValued() ? 2 : px.bytesPerSample;
  if (s->colourSpace == kMixedPixelFormat) {
    want({32}, 32);
  } else if (px.isOverlayPlane == 1) {
    const int16_t size = p->dstPixMap != nullptr ? p->dstPixMap->pixelSize : 0;
    want({8, 1}, size == 1 || size == 8 ? size : 1);
  } else if (px.monochrome && px.isOverlayPlane == 0) {
    if (sampleBytes == 1) {
      // With modality rescaling on, one-byte samples may no longer fit in a byte, and 16-bit grey
      // is then listed ahead of 8-bit grey. A request for 16 or 'L555' gets 8-bit grey regardless.
      const bool wide = (s->options & kOptionModality) && RescaledBytesExceedRange(px);
      if (requested == 16 || requested == 'L555')
        want({40}, 8);
      else if (requested == kGrey16PixelFormat)
        want({kGrey16PixelFormat, 40}, wide ? 0 : 8);
      else if (wide)
        want({kGrey16PixelFormat, 40}, 0);
      else
        want({40}, 8);
    } else if (sampleBytes == 2) {
      // Display formats are served through 8-bit grey, except 32, which is written directly.
      // Anything else, including no request, gets the full 16-bit grey values.
      switch (requested) {
        case 8:
        case 16:
        case 40:
        case '24BG':
        case 'B565':
        case 'BGRA':
        case 'L555':
        case 'L565':
          want({40}, 8);
          break;
        case 32:
          want({32}, 32);
          break;
        default:
          want({kGrey16PixelFormat}, 16);
      }
    } else {
      return media::codecBadDataErr;
    }
  } else if (px.monochrome) {
    // An image kind other than 0 and 1: DrawBand refuses it; any destination will do.
    want({32}, 32);
  } else if (s->colourSpace == media::k48RGBPixelFormat) {
    want({media::k48RGBPixelFormat}, 0);
  } else if (desc->depth == 8 && HasAttachedColourTable(desc)) {
    want({8}, 0);
  } else {
    // Colour is delivered as 32-bit whatever listed format was asked for; a format outside the
    // list is refused here, before any frame is read.
    switch (requested) {
      case 8:
      case 16:
      case 24:
      case 32:
      case 40:
      case '24BG':
      case 'BGRA':
        want({32}, 32);
        break;
      default:
        return media::codecUnimpErr;
    }
  }
  // A band is as high as the image, so each DrawBand call covers a whole frame. The paths rely on
  // that, since compressed data cannot be entered halfway down.
  caps->bandMin = caps->bandInc = static_cast<int16_t>(s->height);
  caps->extendWidth = caps->extendHeight = 0;
  return media::noErr;
}

media::ComponentResult Initialize(DecompressorState*,
                                  media::ImageSubCodecDecompressCapabilities* cap) {
  if (cap == nullptr) return media::paramErr;
  cap->decompressRecordSize = 124;
  cap->canAsync = false;
  return media::noErr;
}

// The frame's bytes for the paths: in place, joined from its fragments, or read through the
// data-loading procedure.
media::OSErr SetUpFrameData(DecompressorState* s, media::CodecDecompressParams* p,
                            media::ImageSubCodecDecompressRecord* drp) {
  // Cleared first, so a frame without a fragment table is not joined with the counts of the frame
  // before it.
  s->gathered.clear();
  s->fragmentCount = 1;
  s->firstFragmentSize = 0;
  // Read in place: this runs for every frame.
  for (const media::ImageDescriptionExtension& e : p->imageDescription->extensions) {
    if (e.type != 'DCFR') continue;
    if (e.data.size() >= 8) {
      // Two big-endian words: the number of fragments and the size of the first. The first 'DCFR'
      // found settles it, even when it is too short to use and the defaults stay.
      s->fragmentCount = media::GetBE32(e.data.data());
      s->firstFragmentSize = media::GetBE32(e.data.data() + 4);
    }
    break;
  }
  media::OSErr err = media::noErr;
  auto* data = reinterpret_cast<const uint8_t*>(drp->codecData);
  // Only the bytes the request holds are read, whatever the description claims. A frame of a
  // sequence handed over whole in memory has the size the request gives: frames of one
  // description (RLE, JPEG) differ in size.
  size_t available = s->dataSize;
  // Without a loading procedure the buffer size alone decides: a description of 5000 bytes with a
  // 3200-byte buffer yields 3200. With a procedure the smaller of the two is at hand and the rest
  // is fetched below. A buffer size of 0 leaves the description's size standing.
  if (p->bufferSize > 0) {
    const auto given = static_cast<size_t>(p->bufferSize);
    available = drp->dataProcRecord.dataProc == nullptr ? given : std::min(available, given);
  }
  if (data == nullptr) available = 0;
  if (drp->dataProcRecord.dataProc != nullptr && available < s->dataSize) {
    // Half the buffer is asked for at a time: with 1000 bytes of a 5000-byte frame present, the
    // calls ask for 500 each. drp->codecData is passed by value, so the caller's pointer stays
    // where it was.
    const size_t chunk = p->bufferSize > 1 ? static_cast<size_t>(p->bufferSize) / 2 : 0;
    err = GatherFrameData(drp->dataProcRecord, drp->codecData, available, chunk, s->dataSize,
                          &s->gathered);
    if (err != media::noErr) return err;
    data = s->gathered.data();
    available = s->gathered.size();
  }
  // Joining comes after gathering because the fragments are found by walking the whole frame's
  // bytes. The result lies in a buffer of its own, so `data` must be moved over to it.
  if (s->fragmentCount > 1) {
    err = GatherFrameFragments(data, available, s->fragmentCount, s->firstFragmentSize,
                               s->grey.pixels.bigEndianData != 0, &s->joined);
    if (err != media::noErr) return err;
    data = s->joined.data();
    available = s->joined.size();
  }
  // Set only once everything has succeeded. BeginBand clears both fields beforehand, so a failure
  // leaves a null pointer, which DrawBand refuses. The pointer may lead into `gathered` or
  // `joined`, so neither may change before EndBand.
  s->frameData = data;
  s->frameSize = available;
  return media::noErr;
}

bool LastEntryIsBlack(media::PixMapHandle pm) {
  const media::ColorTable* t = pm != nullptr ? pm->pmTable : nullptr;
  // A pixmap with no table, or an empty one, answers the same as one whose last colour is not
  // black.
  if (t == nullptr || t->ctTable.empty()) return false;
  const media::RGBColor& c = t->ctTable.back().rgb;
  return c.red == 0 && c.green == 0 && c.blue == 0;
}

media::OSErr CheckMask(const DecompressorState& s) {
  if (s.maskPixMap == nullptr) return kNoMaskErr;
  // The mask must have the image's own pixel format. Images with 8 bits allocated, or one-bit
  // ones, may also use an 8-bit grey mask (40). A mask without a format code is judged by its
  // depth, which can match since the colour space may be a plain depth too.
  media::OSType f = media::GetPixMapPixelFormat(s.maskPixMap);
  if (f == 0) f = s.maskPixMap->pixelSize;
  const bool eightBit = s.grey.pixels.bitsAllocated == 8 || (s.hasForm && s.form.OneBit());
  if (f == s.colourSpace || (eightBit && f == 40)) return media::noErr;
  return kMaskDepthErr;
}

media::ComponentResult BeginBand(DecompressorState* s, media::CodecDecompressParams* p,
                                 media::ImageSubCodecDecompressRecord* drp, int32_t) {
  if (p == nullptr || drp == nullptr || p->dstPixMap == nullptr || p->imageDescription == nullptr)
    return media::paramErr;
  // DrawBand refuses to run without it. The pointer is kept, not a copy, so the parameters must
  // stay valid until the band is drawn.
  s->params = p;
  drp->frameType = media::kCodecFrameTypeKey;
  // Undoes what the previous frame changed in the working copy, above all a codec class detected
  // from that frame's bytes.
  s->grey.pixels = s->preflightPixels;
  // Read again for each frame, because an equivalent description may carry another data size
  // without a new Preflight. A negative size counts as 0.
  s->dataSize = static_cast<uint32_t>(std::max(0, p->imageDescription->dataSize));
  media::OSType f = media::GetPixMapPixelFormat(p->dstPixMap);
  if (f == 0) f = p->dstPixMap->pixelSize;
  // Rows too short for four bytes per pixel mean that a "32" destination is really packed in
  // three. At a width of 512, rows of 1536 bytes are under 2048, so the format becomes 24.
  if (f == 32 && drp->rowBytes < int64_t{4} * s->width) f = 24;
  s->destFormat = f;
  s->destBytes = DestBytesFor(f, s->destBytes);
  s->lastEntryBlack = LastEntryIsBlack(p->dstPixMap);
  s->frameData = nullptr;
  s->frameSize = 0;
  media::OSErr err = SetUpFrameData(s, p, drp);
  if (err != media::noErr) return err;
  // Done once: the chosen mode replaces 'UNKN' and holds for later frames. An accuracy below 0x200
  // gives mode 0, from 0x200 up to 0x2FF mode 2, and from 0x300 on mode 1.
  if (s->windowMode == static_cast<int32_t>('UNKN'))
    s->windowMode = p->accuracy < 0x200 ? 0 : p->accuracy < 0x300 ? 2 : 1;
  s->grey.options = s->options;
  // Modes outside 0 to 3 act as 0, and so does mode 3 while no value range has been set. The
  // instance's own mode is left alone, so mode 3 takes effect at the first frame after a range is
  // given.
  s->grey.windowMode = s->windowMode >= 0 && s->windowMode <= 3 ? s->windowMode : 0;
  if (s->grey.windowMode == 3 && !s->window.rangeSet) s->grey.windowMode = 0;
  s->grey.valueRangeSet = s->window.rangeSet;
  s->grey.valueRangeLow = s->window.rangeLow;
  s->grey.valueRangeHigh = s->window.rangeHigh;
  DicomPixelInfo& px = s->grey.pixels;
  if (px.codecClass == kCodecUnknown) {
    // An unnamed codec is worked out from the data. A size equal to the raw image's, such as 512 ×
    // 512 × 2 = 524288, means native samples. Otherwise FF D8 marks a JPEG stream, and FF C3
    // straight after it the lossless kind. With no match the class stays unknown. The 64-bit
    // product keeps large images from wrapping round.
    const uint64_t native = uint64_t{s->height} * static_cast<uint64_t>(px.bytesPerSample) *
                            s->width * static_cast<uint64_t>(px.samplesPerPixel);
    const uint8_t* d = s->frameData;
    if (native == s->dataSize)
      px.codecClass = kCodecNative;
    else if (d != nullptr && s->frameSize >= 4 && d[0] == 0xFF && d[1] == 0xD8)
      px.codecClass = d[2] == 0xFF && d[3] == 0xC3 ? kCodecJpegLosslessSV1 : kCodecJpeg;
  }
  // The bit layout of the colour readers; the grey paths set their own per frame.
  {
    // Kind 0 takes samples as they are. Kind 1 is for values at the top of their cell and carries
    // the number of unused low bits: 16 allocated, 12 stored and high bit 15 give 4. Kind 2 covers
    // the rest with a mask up to the high bit: high bit 11 gives 0xFFF. High bits outside 0 to 30
    // get a full mask, because a 32-bit shift by 32 is undefined.
    const int32_t ba = px.bitsAllocated, bs = px.bitsStored, hb = px.highBit;
    if (ba == bs)
      s->grey.layout = {0, 0};
    else if (ba == hb + 1)
      s->grey.layout = {1, static_cast<uint32_t>(std::max(0, ba - bs))};
    else
      s->grey.layout = {2, hb >= 0 && hb < 31 ? (1u << (hb + 1)) - 1 : 0xFFFFFFFFu};
  }
  MaskSubtractionSettings& mask = s->grey.maskSubtraction;
  mask.mask = s->maskPixMap;
  // The shifts are held as raw words among the parameters, so their bits are copied as they stand
  // and not converted as numbers.
  std::memcpy(&mask.shiftX, &s->parameters[1][0], 4);
  std::memcpy(&mask.shiftY, &s->parameters[1][1], 4);
  mask.mode = static_cast<int32_t>(s->parameters[2][0]);
  mask.flags = s->parameters[3][0];
  mask.rangesGiven = s->rangeParameterGiven;
  mask.outputRange = s->parameters[4][0];
  mask.inputRange = s->parameters[4][1];
  // Only grey images subtract: colour, mixed and overlay frames decode whatever the mask.
  const bool subtracts =
      px.monochrome && px.isOverlayPlane == 0 && s->colourSpace != kMixedPixelFormat;
  // The result is held back until the end, so the blitter mode and the palette are still set up
  // when the mask is refused.
  const media::OSErr maskResult =
      (s->options & kOptionMaskSubtraction) && subtracts ? CheckMask(*s) : media::noErr;
  if (s->blitter.mode == static_cast<int32_t>('UNKN')) s->blitter.mode = 0;
  // An unusable palette is not reported here: the paths that need it refuse it.
  if (!s->paletteDescriptors.empty() && s->palette.red.data.empty() &&
      BuildPalette(s->paletteDescriptors, &s->palette) != media::noErr)
    s->palette = Palette{};
  return maskResult;
}

media::ComponentResult DrawBand(DecompressorState* s, media::ImageSubCodecDecompressRecord* drp) {
  if (drp == nullptr || s->params == nullptr) return media::paramErr;
  const media::ICMProgressProcRecord& progress = drp->progressProcRecord;
  if (progress.progressProc != nullptr) {
    // Each open is paired with a close, even when the procedure stops the band straight away. In
    // that case an error from close takes precedence, while at the end of the method the path's
    // error does.
    media::OSErr answer =
        progress.progressProc(media::codecProgressOpen, 0, progress.progressRefCon);
    if (answer != media::noErr) {
      // A band that never decoded is not a success, whatever close answers.
      const media::OSErr closed =
          progress.progressProc(media::codecProgressClose, 0, progress.progressRefCon);
      return closed != media::noErr ? closed : answer;
    }
  }
  media::OSErr err;
  const DicomPixelInfo& px = s->grey.pixels;
  // The order matters: overlay planes are sorted out before the colour space and the monochrome
  // flag are looked at, since those may be set for an overlay as well. A null pointer means that
  // the frame had no data, its set-up failed, or EndBand has already run.
  if (s->frameData == nullptr) {
    err = media::paramErr;
  } else if (px.isOverlayPlane == 1) {
    err = OverlayPath(s, drp);
  } else if (px.isOverlayPlane != 0) {
    err = media::codecConditionErr;
  } else if (s->colourSpace == kMixedPixelFormat) {
    err = MixedPath(s, drp);
  } else if (px.monochrome) {
    // Other depths, such as one-bit or real-valued samples, pass when the 'DPXF' form says what
    // they are; without it the grey path would not know how to read them.
    if (px.bitsAllocated == 8 || px.bitsAllocated == 12 || px.bitsAllocated == 16 ||
        (s->hasForm && (s->form.OneBit() || s->form.RealValued())))
      err = GreyPath(s, drp);
    else
      err = media::codecUnimpErr;
  } else {
    err = ColourPath(s, drp);
  }
  // Counts the frames that reached the choice of path with data, whatever the path answered.
  // Overlay planes are left out.
  if (px.isOverlayPlane == 0 && s->frameData != nullptr) ++gDecodedFrames;
  if (progress.progressProc != nullptr) {
    // The close answer never hides the path's own error.
    const media::OSErr closed =
        progress.progressProc(media::codecProgressClose, 0, progress.progressRefCon);
    if (err == media::noErr) err = closed;
  }
  return err;
}

media::ComponentResult EndBand(DecompressorState* s, media::ImageSubCodecDecompressRecord*,
                               media::OSErr, int32_t) {
  s->grey.frameDecoded = true;
  // The pointer may lead into the buffers cleared below, so it goes first; a further DrawBand then
  // answers paramErr. Clearing a vector keeps its capacity, which the next frame can reuse.
  s->frameData = nullptr;
  s->frameSize = 0;
  s->gathered.clear();
  s->joined.clear();
  s->fragmentCount = 1;
  s->firstFragmentSize = 0;
  // Statistics are expected of grey images alone, under the same conditions as mask subtraction in
  // BeginBand. When they were asked for and none came, the frame was not properly decoded, and the
  // caller learns it here.
  if (s->grey.pixels.monochrome && s->grey.pixels.isOverlayPlane == 0 &&
      s->colourSpace != kMixedPixelFormat && (s->options & kOptionStatistics) &&
      !s->grey.statisticsComputed)
    return media::codecBadDataErr;
  return media::noErr;
}

// The requests as the decompressor answers them, over one instance's state.
struct Requests final : media::ImageCodecRequests, DicomDecompressorRequests {
  // Made anew for each request by the dispatcher. It borrows the state and owns nothing, so
  // anything that must last between requests belongs in DecompressorState.
  explicit Requests(DecompressorState* state) : s(state) {}

  media::ComponentResult ImageCodecGetCodecInfo(media::CodecInfo* info) override {
    return GetCodecInfo(s, info);
  }
  media::ComponentResult ImageCodecGetCompressedImageSize(media::ImageDescriptionHandle desc,
                                                          media::Ptr data, int64_t bufferSize,
                                                          media::ICMDataProcRecord* dataProc,
                                                          int64_t* dataSize) override {
    return GetCompressedImageSize(s, desc, data, bufferSize, dataProc, dataSize);
  }
  media::ComponentResult ImageCodecIsImageDescriptionEquivalent(
      media::ImageDescriptionHandle newDesc, bool* equivalent) override {
    return IsImageDescriptionEquivalent(s, newDesc, equivalent);
  }
  media::ComponentResult ImageCodecPreflight(media::CodecDecompressParams* params) override {
    return Preflight(s, params);
  }
  media::ComponentResult ImageCodecInitialize(
      media::ImageSubCodecDecompressCapabilities* cap) override {
    return Initialize(s, cap);
  }
  media::ComponentResult ImageCodecBeginBand(media::CodecDecompressParams* params,
                                             media::ImageSubCodecDecompressRecord* drp,
                                             int32_t flags) override {
    return BeginBand(s, params, drp, flags);
  }
  media::ComponentResult ImageCodecDrawBand(media::ImageSubCodecDecompressRecord* drp) override {
    return DrawBand(s, drp);
  }
  media::ComponentResult ImageCodecEndBand(media::ImageSubCodecDecompressRecord* drp,
                                           media::OSErr result, int32_t flags) override {
    return EndBand(s, drp, result, flags);
  }
  media::ComponentResult ImageCodecQueueStarting() override { return media::noErr; }
  media::ComponentResult ImageCodecQueueStopping() override { return media::noErr; }

  media::ComponentResult DicomDecompressorGetProperty(media::FourCC property,
                                                      void* value) override {
    return GetProperty(s, property, value);
  }
  media::ComponentResult DicomDecompressorSetFlags(uint32_t flags) override {
    return SetFlags(s, flags);
  }
  media::ComponentResult DicomDecompressorGetFlags(uint32_t* flags) override {
    return GetFlags(s, flags);
  }
  media::ComponentResult DicomDecompressorSetOutputPixelFormat(media::OSType format) override {
    return SetOutputPixelFormat(s, format);
  }
  media::ComponentResult DicomDecompressorGetWindowInFileUnits(float* width,
                                                               float* centre) override {
    return GetWindowInFileUnits(s, width, centre);
  }
  media::ComponentResult DicomDecompressorSetWindowFromFileUnits(uint32_t widthBits,
                                                                 uint32_t centreBits) override {
    return SetWindowFromFileUnits(s, widthBits, centreBits);
  }
  media::ComponentResult DicomDecompressorGetWindowPreset(float* width, float* centre,
                                                          int32_t index) override {
    return GetWindowPreset(s, width, centre, index);
  }
  media::ComponentResult DicomDecompressorToFileUnits(int32_t delivered, float* result,
                                                      uint32_t flags) override {
    return ToFileUnits(s, delivered, result, flags);
  }
  media::ComponentResult DicomDecompressorToDeliveredUnits(uint32_t fileBits, int32_t* result,
                                                           uint32_t flags) override {
    return ToDeliveredUnits(s, fileBits, result, flags);
  }
  media::ComponentResult DicomDecompressorGetWindowLimitsInFileUnits(float* minWidth,
                                                                     float* maxWidth,
                                                                     float* lowCentre,
                                                                     float* highCentre) override {
    return GetWindowLimitsInFileUnits(s, minWidth, maxWidth, lowCentre, highCentre);
  }
  media::ComponentResult DicomDecompressorDrawWithWindow(media::PixMapHandle src,
                                                         media::PixMapHandle dst,
                                                         const media::Rect* srcRect,
                                                         const media::Rect* dstRect) override {
    return DrawWithWindow(s, src, dst, srcRect, dstRect);
  }
  media::ComponentResult DicomDecompressorDrawWithWindow2(media::PixMapHandle src,
                                                          media::PixMapHandle dst,
                                                          const media::Rect* srcRect,
                                                          const media::Rect* dstRect) override {
    // Both versions of the request share one implementation, so a change there affects both.
    return DrawWithWindow(s, src, dst, srcRect, dstRect);
  }
  media::ComponentResult DicomDecompressorGetWindowLimits(int32_t* minWidth, int32_t* lowCentre,
                                                          int32_t* maxWidth,
                                                          int32_t* highCentre) override {
    // The order here is minimum width, low centre, maximum width, high centre, unlike the variant
    // in file units, which takes both widths first. The four pointers have one type, so the
    // compiler would not notice a mix-up.
    return GetWindowLimits(s, minWidth, lowCentre, maxWidth, highCentre);
  }
  media::ComponentResult DicomDecompressorGetWindow(int32_t* width, int32_t* centre) override {
    return GetWindow(s, width, centre);
  }
  media::ComponentResult DicomDecompressorSetWindow(uint32_t width, int32_t centre) override {
    return SetWindow(s, width, centre);
  }
  media::ComponentResult DicomDecompressorGetPixelValue(media::PixMapHandle pixels, int16_t column,
                                                        int16_t row, uint16_t* stored,
                                                        int32_t* display) override {
    return GetPixelValue(s, pixels, column, row, stored, display);
  }
  media::ComponentResult DicomDecompressorSetValueRange(int32_t low, int32_t high) override {
    return SetValueRange(s, low, high);
  }
  media::ComponentResult DicomDecompressorSetWindowMode(int32_t mode) override {
    return SetWindowMode(s, mode);
  }
  media::ComponentResult DicomDecompressorGetWindowMode(int32_t* mode) override {
    return GetWindowMode(s, mode);
  }
  media::ComponentResult DicomDecompressorSetParameter(int32_t kind, const void* value) override {
    return SetParameter(s, kind, value);
  }
  media::ComponentResult DicomDecompressorGetParameter(int32_t kind,
                                                       media::Handle* value) override {
    return GetParameter(s, kind, value);
  }

  DecompressorState* s;
};

bool Implemented(int16_t what) {
  switch (what) {
    case media::kImageCodecGetCodecInfoSelect:
    case media::kImageCodecGetCompressedImageSizeSelect:
    case media::kImageCodecIsImageDescriptionEquivalentSelect:
    case media::kImageCodecPreflightSelect:
    case media::kImageCodecInitializeSelect:
    case media::kImageCodecBeginBandSelect:
    case media::kImageCodecDrawBandSelect:
    case media::kImageCodecEndBandSelect:
    case media::kImageCodecQueueStartingSelect:
    case media::kImageCodecQueueStoppingSelect:
      return true;
    default:
      // These 21 selectors match the 21 DicomDecompressor methods of Requests. The dispatcher
      // recognises those by IsDicomDecompressorRequest; this range serves the can-do answer, so a
      // request added beyond it would be carried out yet reported as not available.
      return what >= 0x300 && what <= 0x314;
  }
}

}  // namespace

media::ComponentResult DicomDecompressorDispatch(const media::ComponentParameters& params,
                                                 void* storage) {
  static const media::ComponentEntryTraits<DecompressorState> traits = {
      .version = static_cast<int32_t>(kDecompressorVersion),
      .noMemory = kNotAvailableErr,
      .opened = Opened,
      .closing = Closing,
      .canDo = [](const DecompressorState* s, int16_t what) {
        // A can-do question may come without an instance, hence the null check. With one, whatever
        // the delegate implements counts as available too, as such calls are passed on to it.
        return what == media::kComponentTargetSelect || Implemented(what) ||
               (s != nullptr && s->delegate != nullptr &&
                media::ComponentFunctionImplemented(s->delegate, what));
      }};
  bool handled = false;
  const media::ComponentResult standard =
      media::StandardComponentRequest(traits, params, storage, &handled);
  if (handled) return standard;
  auto* s = static_cast<DecompressorState*>(storage);
  switch (params.what) {
    case media::kComponentRegisterSelect:
      return media::badComponentSelector;
    case media::kComponentTargetSelect:
      // Handled before the null check below, so a target request without storage is accepted and
      // simply has no effect.
      if (s != nullptr) s->target = media::RequestArgument<media::ComponentInstance>(params, 0);
      return media::noErr;
    default:
      break;
  }
  if (s == nullptr) return media::paramErr;
  Requests requests(s);
  // Own requests are tried before the delegate, so the delegate sees nothing that this component
  // implements. Without a delegate an unknown selector is refused.
  if (IsDicomDecompressorRequest(params.what))
    return DispatchDicomDecompressorRequest(requests, params);
  if (Implemented(params.what)) return media::DispatchImageCodecRequest(requests, params);
  if (s->delegate == nullptr) return media::badComponentSelector;
  return media::DelegateComponentCall(params, s->delegate);
}

uint64_t DecodedFrameCount() { return gDecodedFrames.load(); }

media::Component RegisterDicomDecompressor() {
  static const ComponentRegistration kReg{
      media::decompressorComponentType, 'DICM', 'OST ', 0x39, kDecompressorVersion, "DICOM",
      "Decompresses DICOM images."};
  media::Component c = nullptr;
  (void)RegisterMediaComponent(kReg, DicomDecompressorDispatch, &c);  // null tells the failure
  return c;
}

}  // namespace dicom
