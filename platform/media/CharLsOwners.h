#pragma once
// Owners of CharLS's decoders, each destroyed with CharLS's own call.

#include <charls/charls.h>

#include <memory>

namespace media {

struct CharLsDecoderDisposer {
  void operator()(charls_jpegls_decoder* decoder) const { charls_jpegls_decoder_destroy(decoder); }
};
using CharLsDecoderOwner = std::unique_ptr<charls_jpegls_decoder, CharLsDecoderDisposer>;

}  // namespace media
