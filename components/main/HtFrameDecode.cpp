/*
 * Decodes one JPEG 2000 frame into 32-bit samples interleaved by component, and records each
 * component's precision and sign. The header check comes first, since it finds the codestream and
 * gives the coding details that decide whether OpenJPH may try. A stream OpenJPH refuses goes on
 * to OpenJPEG, which starts afresh and writes over whatever the first attempt left in the samples
 * and the answer. Running out of memory in OpenJPH ends the decode instead.
 */
#include "components/main/HtFrameDecode.h"

#include <openjpeg.h>
#include <openjph/ojph_arch.h>  // defines what the other headers use
#include <openjph/ojph_codestream.h>
#include <openjph/ojph_file.h>
#include <openjph/ojph_mem.h>
#include <openjph/ojph_message.h>
#include <openjph/ojph_params.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "components/DicomJpeg2000OpenJpeg.h"
#include "components/DicomJpeg2000Stream.h"

namespace dicom {

namespace {

// OpenJPH reports a stream it cannot decode through its error handler, which must not return;
// its own prints the message first. These print nothing.
class QuietError : public ojph::message_error {
 public:
  void operator()(int, const char*, int, const char*, ...) override {
    // Unwinds out of the library to the catch clauses in DecodeWithOpenJph, where it becomes
    // kRefused.
    throw std::runtime_error("OpenJPH cannot decode the stream");
  }
};
class QuietWarning : public ojph::message_warning {
 public:
  void operator()(int, const char*, int, const char*, ...) override {}
};
class QuietInfo : public ojph::message_info {
 public:
  void operator()(int, const char*, int, const char*, ...) override {}
};

// OpenJPH is given the handlers' addresses, so they are static and outlive each decode. The
// initializer of `once` installs them on the first call only.
void QuietenOpenJph() {
  static QuietError error;
  static QuietWarning warning;
  static QuietInfo info;
  static const bool once = [] {
    ojph::configure_error(&error);
    ojph::configure_warning(&warning);
    ojph::configure_info(&info);
    return true;
  }();
  (void)once;
}

// kRefused lets the caller try the other decoder; kNoMemory stops it.
enum class OpenJph { kDecoded, kRefused, kNoMemory };

// The codestream through OpenJPH, its lines pulled row by row, the components of a row in turn.
OpenJph DecodeWithOpenJph(const uint8_t* codestream, size_t size, uint32_t width, uint32_t height,
                          uint32_t components, int32_t* samples, decoding::Answer* answer) {
  QuietenOpenJph();
  try {
    ojph::mem_infile file;
    file.open(codestream, size);
    ojph::codestream cs;
    cs.read_headers(&file);
    ojph::param_siz siz = cs.access_siz();
    const ojph::point extent = siz.get_image_extent(), offset = siz.get_image_offset();
    // The image spans offset to extent, so an extent of 612 with an offset of 100 is 512 wide. The
    // order tests come first because the unsigned subtraction would wrap if the offset were the
    // larger.
    if (extent.x <= offset.x || extent.y <= offset.y || extent.x - offset.x != width ||
        extent.y - offset.y != height || siz.get_num_components() != components)
      return OpenJph::kRefused;
    for (uint32_t c = 0; c < components; ++c) {
      const ojph::point down = siz.get_downsampling(c);
      // A subsampled component would have fewer samples than the width by height grid filled
      // below.
      if (down.x != 1 || down.y != 1) return OpenJph::kRefused;
      answer->precision[c] = siz.get_bit_depth(c);
      answer->isSigned[c] = siz.is_signed(c) ? 1 : 0;
    }
    // Asks for the components line by line in turn, not one whole component after another; it has
    // to be set before create().
    cs.set_planar(false);
    cs.create();
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t c = 0; c < components; ++c) {
        ojph::ui32 component = 0;
        const ojph::line_buf* line = cs.pull(component);
        // pull() reports which component the line belongs to, and that index, not `c`, places the
        // samples. Both it and the line's length are checked before they are used to address
        // memory.
        if (line == nullptr || component >= components || line->size < width)
          return OpenJph::kRefused;
        const int32_t* in = line->i32;
        // First sample of this component in row y: with width 4 and 3 components, row 1 of
        // component 2 starts at 1 * 4 * 3 + 2 = 14, and its next sample goes to 17.
        int32_t* out = samples + size_t(y) * width * components + component;
        if (components == 1) {
          std::memcpy(out, in, size_t(width) * sizeof(int32_t));
          continue;
        }
        for (uint32_t x = 0; x < width; ++x) out[size_t(x) * components] = in[x];
      }
    }
    cs.close();
    return OpenJph::kDecoded;
  } catch (const std::bad_alloc&) {
    // Must stand before the std::exception clause, which would also catch bad_alloc and turn it
    // into a refusal.
    return OpenJph::kNoMemory;
  } catch (const std::exception&) {
    return OpenJph::kRefused;
  }
}

}  // namespace

media::OSErr DecodeHtFrameHere(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                               uint32_t components, uint32_t decoders, int32_t* samples,
                               decoding::Answer* answer) {
  if (data == nullptr || samples == nullptr || answer == nullptr) return media::paramErr;
  if (components == 0 || components > decoding::kMaxComponents) return media::codecBadDataErr;
  J2kCoding coding;
  if (const media::OSErr err = CheckJ2kHeader(data, size, width, height, components, &coding);
      err != 0)
    return err;
  if (decoders == decoding::kAnyDecoder && decoding::OpenJphTakes(coding)) {
    // OpenJPH is handed the bare codestream, while OpenJPEG below gets the data from its
    // beginning.
    switch (DecodeWithOpenJph(data + coding.codestreamOffset, coding.codestreamBytes, width, height,
                              components, samples, answer)) {
      case OpenJph::kDecoded:
        answer->decodedBy = decoding::kDecodedByOpenJph;
        return 0;
      case OpenJph::kNoMemory:
        return media::memFullErr;
      case OpenJph::kRefused:
        break;  // to OpenJPEG
    }
  }
  media::OpjImageOwner image;
  if (const media::OSErr err =
          DecodeJ2kWithOpenJpeg(data, size, width, height, components, 0, nullptr, &image);
      err != 0)
    return err;
  // Widened before multiplying: 70000 by 70000 does not fit 32 bits.
  const size_t pixels = size_t(width) * height;
  for (uint32_t c = 0; c < components; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    answer->precision[c] = comp.prec;
    answer->isSigned[c] = comp.sgnd != 0 ? 1 : 0;
    if (components == 1) {
      std::memcpy(samples, comp.data, pixels * sizeof(int32_t));
      continue;
    }
    // OpenJPEG keeps each component in its own plane; pixel 5 of component 1 out of 3 goes to
    // index 5 * 3 + 1 = 16.
    for (size_t i = 0; i < pixels; ++i) samples[i * components + c] = comp.data[i];
  }
  answer->decodedBy = decoding::kDecodedByOpenJpeg;
  return 0;
}

}  // namespace dicom
