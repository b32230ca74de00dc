// The module "jpegls" (DicomJpegLsModule.h): CharLS's decoder behind one entry point.

#include "components/DicomJpegLsModule.h"

#include <charls/charls.h>

#include <new>
#include <vector>

#include "media/CharLsOwners.h"
#include "media/MediaTypes.h"

namespace {

int32_t ErrorOf(charls::jpegls_errc errc) {
  return errc == charls::jpegls_errc::not_enough_memory ? media::memFullErr
                                                        : media::codecBadDataErr;
}

// CharLS 2.4 can spin for half a minute on a damaged scan that runs to the end of its buffer
// with no marker after it; a scan followed by a marker ends there. Answers the length of the
// stream up to and with its EOI, or 0 when it has none (cut short, or a writer that left it
// out). A fragment is padded to an even length: by zeros, or by one byte of any value (DCMTK's
// encoder leaves whatever its buffer held). FF D9 cannot stand inside a scan, whose FF bytes are
// followed by a byte below 0x80, so FF D9 one byte before the end is the EOI.
size_t LengthToEoi(const uint8_t* data, size_t size) {
  auto eoiEndsAt = [data](size_t end) {
    return end >= 2 && data[end - 2] == 0xFF && data[end - 1] == 0xD9;
  };
  if (eoiEndsAt(size)) return size;
  if (eoiEndsAt(size - (size > 0 ? 1 : 0))) return size - 1;
  while (size > 0 && data[size - 1] == 0) --size;
  return eoiEndsAt(size) ? size : 0;
}

}  // namespace

extern "C" [[gnu::visibility("default")]] int32_t ostrel_jpegls_decode(const uint8_t* data,
                                                                       size_t size,
                                                                       dicom::JpegLsTarget target,
                                                                       void* context) {
  if (data == nullptr || target == nullptr) return media::paramErr;
  std::vector<uint8_t> ended;
  if (const size_t ending = LengthToEoi(data, size); ending != 0) {
    size = ending;
  } else {
    // Only a frame that truly lacks its EOI is copied: CharLS reads one buffer, and must find
    // the marker after the scan inside it.
    try {
      ended.reserve(size + 2);
      ended.assign(data, data + size);
    } catch (const std::bad_alloc&) {
      return media::memFullErr;
    }
    ended.push_back(0xFF);
    ended.push_back(0xD9);
    data = ended.data();
    size = ended.size();
  }
  media::CharLsDecoderOwner decoder(charls_jpegls_decoder_create());
  if (!decoder) return media::memFullErr;
  charls::jpegls_errc errc = charls_jpegls_decoder_set_source_buffer(decoder.get(), data, size);
  if (errc == charls::jpegls_errc::success) errc = charls_jpegls_decoder_read_header(decoder.get());
  charls_frame_info info{};
  if (errc == charls::jpegls_errc::success)
    errc = charls_jpegls_decoder_get_frame_info(decoder.get(), &info);
  charls::interleave_mode mode = charls::interleave_mode::none;
  if (errc == charls::jpegls_errc::success)
    errc = charls_jpegls_decoder_get_interleave_mode(decoder.get(), &mode);
  if (errc != charls::jpegls_errc::success) return ErrorOf(errc);
  dicom::JpegLsModuleFrame frame;
  frame.width = info.width;
  frame.height = info.height;
  frame.components = info.component_count > 0 ? uint32_t(info.component_count) : 0;
  frame.bitsPerSample = info.bits_per_sample > 0 ? uint32_t(info.bits_per_sample) : 0;
  frame.interleave = mode == charls::interleave_mode::none   ? 0
                     : mode == charls::interleave_mode::line ? 1
                                                             : 2;
  uint8_t* buffer = nullptr;
  size_t bytes = 0;
  if (const int32_t err = target(context, frame, &buffer, &bytes); err != 0) return err;
  errc = charls_jpegls_decoder_decode_to_buffer(decoder.get(), buffer, bytes, 0);
  return errc == charls::jpegls_errc::success ? 0 : ErrorOf(errc);
}
