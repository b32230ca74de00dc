#pragma once
// The memory back end of the JPEG libraries (the get_small/free_small/get_large/free_large
// functions each IJG-derived library leaves to the system), replaced by a per-thread cache: a
// decoder that builds and frees the same pools frame after frame gets its freed blocks back
// instead of going to the heap. Blocks are plain malloc blocks, so a block the cache does not
// keep is simply freed. What a thread keeps is bounded (kJpegMemoryKeptBytes) and released when
// the thread ends.

#include <cstddef>
#include <cstdint>

namespace media {

inline constexpr size_t kJpegMemoryKeptBytes = size_t(32) << 20;

// A block of at least `size` bytes, nullptr without memory.
void* JpegMemoryGet(size_t size);
// Gives back a block from JpegMemoryGet (the size the library states is not trusted).
void JpegMemoryFree(void* block);

// This thread's cache: blocks handed out again, blocks and bytes kept now, and blocks handed out
// by this thread less those given back to it (what the libraries hold, when one thread works).
struct JpegMemoryStats {
  uint64_t recycled = 0;
  uint32_t keptBlocks = 0;
  size_t keptBytes = 0;
  int64_t outstanding = 0;
};
JpegMemoryStats JpegMemoryThreadStats();
// Frees what this thread keeps.
void JpegMemoryRelease();

}  // namespace media
