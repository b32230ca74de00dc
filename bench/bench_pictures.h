#pragma once
// What the decoding benchmarks share: a body-like test picture and JPEG 2000 codestreams of it
// made with OpenJPEG's encoder, High-Throughput ones with OpenJPH's.

#include <openjpeg.h>
#include <openjph/ojph_arch.h>  // defines what the other headers use
#include <openjph/ojph_codestream.h>
#include <openjph/ojph_file.h>
#include <openjph/ojph_mem.h>
#include <openjph/ojph_params.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

// A body-like picture that changes from frame to frame: a disc with structure and some noise.
inline uint16_t BodySample(bool ct, uint32_t x, uint32_t y, uint32_t frame) {
  const int32_t dx = int32_t(x) - 256 - int32_t(frame % 7), dy = int32_t(y) - 256;
  const uint32_t r2 = uint32_t(dx * dx + dy * dy);
  uint32_t noise = (x * 1103515245u + y * 12345u + frame * 2654435761u) >> 27;
  if (ct) {
    if (r2 > 230 * 230) return uint16_t(24 + noise);
    const uint32_t tissue = 1000 + ((x / 9 + y / 13 + frame) % 5) * 40 + noise * 3;
    return uint16_t(r2 < 40 * 40 ? 2200 + noise * 5 : tissue);
  }
  if (r2 > 240 * 240) return uint16_t(10 + (noise & 7));
  return uint16_t(std::min<uint32_t>(255, 90 + ((x + frame * 3) / 16 % 8) * 12 + (noise & 15)));
}

// One 512 x 512 frame of BodySample.
inline std::vector<uint16_t> BodyFrame(bool ct, uint32_t f, uint32_t side = 512) {
  std::vector<uint16_t> v(size_t(side) * side);
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) v[y * side + x] = BodySample(ct, x, y, f);
  return v;
}

// A JPEG 2000 codestream (reversible, one layer) of one frame.
inline std::vector<uint8_t> EncodeJ2k(bool ct, const std::vector<uint16_t>& samples,
                                      uint32_t side = 512) {
  opj_image_cmptparm_t parm{};
  parm.dx = parm.dy = 1;
  parm.w = parm.h = side;
  parm.prec = ct ? 12 : 8;
  parm.sgnd = 0;
  opj_image_t* image = opj_image_create(1, &parm, OPJ_CLRSPC_GRAY);
  image->x1 = image->y1 = side;
  for (size_t i = 0; i < samples.size(); ++i) image->comps[0].data[i] = samples[i];
  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.tcp_numlayers = 1;
  params.tcp_rates[0] = 0;
  params.cp_disto_alloc = 1;
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_setup_encoder(codec, &params, image);
  std::vector<uint8_t> out;
  struct Sink {
    std::vector<uint8_t>* out;
    size_t pos;
  } sink{&out, 0};
  opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
  opj_stream_set_user_data(stream, &sink, nullptr);
  opj_stream_set_write_function(stream, [](void* buf, OPJ_SIZE_T n, void* u) -> OPJ_SIZE_T {
    auto* s = static_cast<Sink*>(u);
    if (s->out->size() < s->pos + n) s->out->resize(s->pos + n);
    std::memcpy(s->out->data() + s->pos, buf, n);
    s->pos += n;
    return n;
  });
  opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void* u) -> OPJ_OFF_T {
    auto* s = static_cast<Sink*>(u);
    s->pos += size_t(n);
    if (s->out->size() < s->pos) s->out->resize(s->pos);
    return n;
  });
  opj_stream_set_seek_function(stream, [](OPJ_OFF_T to, void* u) -> OPJ_BOOL {
    static_cast<Sink*>(u)->pos = size_t(to);
    return OPJ_TRUE;
  });
  const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                  opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  if (!ok) out.clear();
  if (out.size() % 2) out.push_back(0);
  return out;
}

// A High-Throughput JPEG 2000 codestream (reversible, 5 wavelet levels, 64 x 64 code blocks,
// OpenJPH's defaults) of one frame.
inline std::vector<uint8_t> EncodeHtj2k(bool ct, const std::vector<uint16_t>& samples,
                                        uint32_t side = 512) {
  ojph::codestream cs;
  ojph::param_siz siz = cs.access_siz();
  siz.set_image_extent(ojph::point(side, side));
  siz.set_tile_size(ojph::size(side, side));
  siz.set_num_components(1);
  siz.set_component(0, ojph::point(1, 1), ct ? 12 : 8, false);
  ojph::param_cod cod = cs.access_cod();
  cod.set_reversible(true);
  cod.set_color_transform(false);
  cs.set_planar(false);
  ojph::mem_outfile file;
  file.open();
  cs.write_headers(&file);
  ojph::ui32 component = 0;
  ojph::line_buf* line = cs.exchange(nullptr, component);
  for (uint32_t y = 0; y < side; ++y) {
    for (uint32_t x = 0; x < side; ++x) line->i32[x] = samples[size_t(y) * side + x];
    line = cs.exchange(line, component);
  }
  cs.flush();
  std::vector<uint8_t> out(file.get_data(), file.get_data() + file.tell());
  cs.close();
  if (out.size() % 2) out.push_back(0);
  return out;
}

}  // namespace bench
