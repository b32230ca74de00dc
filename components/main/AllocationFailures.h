#pragma once
// The decoding process's record of allocations refused to it. Under the data limit a request sets,
// the decoders' allocations fail: OpenJPEG then reports a stream it cannot decode, and OpenJPH
// (which does not check what it is given) faults. Either way the frame needed more memory than the
// process may hold, which is a different answer from a damaged frame.

// Whether the process keeps the system's data limit: not with AddressSanitizer, whose shadow
// memory is data, and whose allocator is the process's (nothing here records its refusals).
#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_DATA_LIMIT_KEPT 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_DATA_LIMIT_KEPT 0
#else
#define OSTREL_DATA_LIMIT_KEPT 1
#endif
#else
#define OSTREL_DATA_LIMIT_KEPT 1
#endif

namespace dicom::decoding {

// Whether an allocation has been refused since the last ForgetAllocationFailures. Safe to ask in
// a signal handler.
bool AllocationFailed();
void ForgetAllocationFailures();

}  // namespace dicom::decoding
