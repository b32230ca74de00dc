#pragma once

#include <cstdint>
#include <functional>

namespace media {

// Runs `work(first, last)` over [begin, end) split into consecutive, disjoint parts, on the
// calling thread and on a small set of threads kept for the process. Parts are at least
// `minRows` long; with one usable processor, a short range or the helpers busy with another
// caller, the whole range runs on the calling thread. Returns once every part is done.
//
// Meant for per-row pixel loops on the interface thread (a drag redraws a whole frame at every
// mouse step), where starting threads per call would cost more than the rows.
void ParallelRows(int32_t begin, int32_t end, int32_t minRows,
                  const std::function<void(int32_t first, int32_t last)>& work);

// The least rows of a part of pixel work `width` pixels wide over `rows` rows: all of them when
// the work is too small to be worth splitting.
int32_t PixelPartRows(int32_t width, int32_t rows);

// The number of parts ParallelRows may use: the processors this process may run on (its
// affinity, not the machine's count), at most 8.
int32_t ParallelRowParts();

}  // namespace media
