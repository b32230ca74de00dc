#pragma once
// Owners of OpenJPEG's images, codecs and streams, each destroyed with OpenJPEG's own call.

#include <openjpeg.h>

#include <memory>

namespace media {

struct OpjImageDisposer {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using OpjImageOwner = std::unique_ptr<opj_image_t, OpjImageDisposer>;

struct OpjCodecDisposer {
  void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
using OpjCodecOwner = std::unique_ptr<opj_codec_t, OpjCodecDisposer>;

struct OpjStreamDisposer {
  void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
using OpjStreamOwner = std::unique_ptr<opj_stream_t, OpjStreamDisposer>;

}  // namespace media
