// The memory back end of DCMTK's IJG builds (8, 12 and 16 bits), which call it through their
// symbol tables: the executable's definitions (exported by this layer's link options) take the
// place of the libraries' own, so that their pools are recycled frame after frame.

#include <cstddef>

#include "media/JpegMemory.h"

extern "C" {
void* jpeg8_get_small(void*, size_t size) { return media::JpegMemoryGet(size); }
void jpeg8_free_small(void*, void* object, size_t) { media::JpegMemoryFree(object); }
void* jpeg8_get_large(void*, size_t size) { return media::JpegMemoryGet(size); }
void jpeg8_free_large(void*, void* object, size_t) { media::JpegMemoryFree(object); }

void* jpeg12_get_small(void*, size_t size) { return media::JpegMemoryGet(size); }
void jpeg12_free_small(void*, void* object, size_t) { media::JpegMemoryFree(object); }
void* jpeg12_get_large(void*, size_t size) { return media::JpegMemoryGet(size); }
void jpeg12_free_large(void*, void* object, size_t) { media::JpegMemoryFree(object); }

void* jpeg16_get_small(void*, size_t size) { return media::JpegMemoryGet(size); }
void jpeg16_free_small(void*, void* object, size_t) { media::JpegMemoryFree(object); }
void* jpeg16_get_large(void*, size_t size) { return media::JpegMemoryGet(size); }
void jpeg16_free_large(void*, void* object, size_t) { media::JpegMemoryFree(object); }
}
