#include "components/DicomJpeg2000OpenJpeg.h"

#include <openjpeg.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace dicom {

namespace {

struct MemoryStream {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

OPJ_SIZE_T ReadMem(void* buffer, OPJ_SIZE_T bytes, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  if (m->pos >= m->size) return OPJ_SIZE_T(-1);
  const size_t n = std::min<size_t>(bytes, m->size - m->pos);
  std::memcpy(buffer, m->data + m->pos, n);
  m->pos += n;
  return n;
}

OPJ_OFF_T SkipMem(OPJ_OFF_T bytes, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  if (bytes < 0) {
    const size_t back = std::min<size_t>(size_t(-bytes), m->pos);
    m->pos -= back;
    return -OPJ_OFF_T(back);
  }
  const size_t n = std::min<size_t>(size_t(bytes), m->size - m->pos);
  m->pos += n;
  return OPJ_OFF_T(n);
}

OPJ_BOOL SeekMem(OPJ_OFF_T to, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  if (to < 0 || uint64_t(to) > m->size) return OPJ_FALSE;
  m->pos = size_t(to);
  return OPJ_TRUE;
}

}  // namespace

int32_t J2kUsableCores() {
  static const int32_t cores = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1, opj_get_num_cpus());
  }();
  return cores;
}

int32_t J2kDecodeThreads(size_t streamBytes, uint64_t samples) {
  const int32_t cores = J2kUsableCores();
  // A thread is worth starting for a millisecond or so of decoding: about 8 KB of stream (its
  // code blocks) or 64 K samples (the wavelet and the level shift run over every sample,
  // however small the stream), whichever asks for more.
  constexpr size_t kBytesPerThread = 8192;
  constexpr uint64_t kSamplesPerThread = 65536;
  const uint64_t byWork =
      std::max<uint64_t>({1, streamBytes / kBytesPerThread, samples / kSamplesPerThread});
  return static_cast<int32_t>(std::min<uint64_t>(byWork, static_cast<uint64_t>(cores)));
}

bool J2kMakeDecodersAhead(int32_t threads, int32_t cores) { return threads < cores; }

media::OSErr DecodeJ2kWithOpenJpeg(const uint8_t* data, size_t size, uint32_t width,
                                   uint32_t height, uint32_t components, int32_t threads,
                                   J2kCodecReserve* reserve, media::OpjImageOwner* decoded) {
  if (data == nullptr || decoded == nullptr) return media::paramErr;
  if (size < 2 || width == 0 || height == 0 || components == 0) return media::codecBadDataErr;
  if (const media::OSErr err = CheckJ2kHeader(data, size, width, height, components); err != 0)
    return err;
  const int32_t wanted =
      threads > 0 ? threads : J2kDecodeThreads(size, uint64_t(width) * height * components);
  const bool jp2 = IsJp2(data, size);
  // A decoder made ahead only when a core is left over for the reserve's thread: where the
  // decode's threads take every core, the threads of the decoders being made and destroyed
  // beside them take turns with the decode's own.
  const J2kCodec codec = reserve != nullptr && J2kMakeDecodersAhead(wanted, J2kUsableCores())
                             ? reserve->Take(jp2, wanted)
                             : MakeJ2kCodec(jp2, wanted);
  if (!codec) return media::memFullErr;

  MemoryStream mem{data, size, 0};
  media::OpjStreamOwner stream(opj_stream_create(1 << 16, OPJ_TRUE));
  if (!stream) return media::memFullErr;
  opj_stream_set_user_data(stream.get(), &mem, nullptr);
  opj_stream_set_user_data_length(stream.get(), size);
  opj_stream_set_read_function(stream.get(), ReadMem);
  opj_stream_set_skip_function(stream.get(), SkipMem);
  opj_stream_set_seek_function(stream.get(), SeekMem);

  opj_image_t* raw = nullptr;
  if (!opj_read_header(stream.get(), static_cast<opj_codec_t*>(codec.get()), &raw)) {
    opj_image_destroy(raw);
    return media::codecBadDataErr;
  }
  media::OpjImageOwner image(raw);
  // The header must describe exactly this frame before OpenJPEG allocates anything for it.
  auto matches = [&](const opj_image_t* im) {
    if (im->x1 < im->x0 || im->y1 < im->y0) return false;
    if (im->x1 - im->x0 != width || im->y1 - im->y0 != height) return false;
    if (im->numcomps != components) return false;
    for (uint32_t c = 0; c < components; ++c) {
      const opj_image_comp_t& comp = im->comps[c];
      if (comp.dx != 1 || comp.dy != 1 || comp.prec < 1 || comp.prec > 32) return false;
    }
    return true;
  };
  if (!matches(image.get())) return media::codecBadDataErr;
  if (!opj_decode(static_cast<opj_codec_t*>(codec.get()), stream.get(), image.get()) ||
      !opj_end_decompress(static_cast<opj_codec_t*>(codec.get()), stream.get()))
    return media::codecBadDataErr;
  if (!matches(image.get())) return media::codecBadDataErr;
  for (uint32_t c = 0; c < components; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    if (comp.data == nullptr || comp.w != width || comp.h != height) return media::codecBadDataErr;
  }
  *decoded = std::move(image);
  return 0;
}

}  // namespace dicom
