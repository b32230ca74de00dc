/*
 * Lets OpenJPEG read a caller's byte buffer through read, skip and seek callbacks. They share one
 * position, kept in the caller's struct, so each stream needs a struct of its own, with the
 * position set before decoding starts.
 */
#pragma once
// An OpenJPEG input stream over bytes in memory, for the tests' and benchmarks' own decodes.

#include <openjpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace testdata {

struct OpenJpegMemory {
  const uint8_t* data;
  size_t size;
  size_t position;
};

// A stream reading `memory`, which must outlive it; null when OpenJPEG cannot make one.
inline opj_stream_t* NewOpenJpegMemoryStream(OpenJpegMemory* memory,
                                             OPJ_SIZE_T chunk = OPJ_J2K_STREAM_CHUNK_SIZE) {
  opj_stream_t* stream = opj_stream_create(chunk, OPJ_TRUE);
  if (stream == nullptr) return nullptr;
  opj_stream_set_user_data(stream, memory, nullptr);
  opj_stream_set_user_data_length(stream, memory->size);
  opj_stream_set_read_function(stream, [](void* buffer, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
    auto* m = static_cast<OpenJpegMemory*>(user);
    // OpenJPEG takes -1, not 0, as the end of the data.
    if (m->position >= m->size) return OPJ_SIZE_T(-1);
    n = std::min<OPJ_SIZE_T>(n, m->size - m->position);
    std::memcpy(buffer, m->data + m->position, n);
    m->position += n;
    return n;
  });
  opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T {
    auto* m = static_cast<OpenJpegMemory*>(user);
    if (n < 0) {
      // Skips stop at either end and return the distance really moved: from position 5, a skip of
      // -8 lands on 0 and returns -5.
      n = -std::min<OPJ_OFF_T>(-n, OPJ_OFF_T(m->position));
    } else {
      n = std::min<OPJ_OFF_T>(n, OPJ_OFF_T(m->size - m->position));
    }
    m->position = size_t(OPJ_OFF_T(m->position) + n);
    return n;
  });
  opj_stream_set_seek_function(stream, [](OPJ_OFF_T to, void* user) -> OPJ_BOOL {
    auto* m = static_cast<OpenJpegMemory*>(user);
    // Seeking to exactly the size is allowed; the next read then reports the end.
    if (to < 0 || uint64_t(to) > m->size) return OPJ_FALSE;
    m->position = size_t(to);
    return OPJ_TRUE;
  });
  return stream;
}

}  // namespace testdata
