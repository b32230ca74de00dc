#pragma once
// The bytes of a file whose data set is deflated, as the parser reads them: the file's own bytes
// up to the end of its meta group, then the data set inflated. A small data set is inflated into
// memory; a larger one streams into an unnamed temporary file counted in the spool's disk budget
// (dicom_model/dk_Budgets.h), so that what a few megabytes claim never has to fit in memory.

#include <cstdint>
#include <memory>

#include "components/DicomByteSource.h"

namespace dicom {

// Data sets that inflate to at most this many bytes stay in memory.
constexpr uint64_t kInflatedInMemory = uint64_t{4} << 20;
// Tests: another limit for what stays in memory (0 restores kInflatedInMemory).
void SetInflatedInMemoryForTesting(uint64_t bytes);

// Inflates the raw deflate stream of `original` from `from` to its end. `original` is borrowed
// and must outlive the result. kInflatedTooLargeErr when the data set would not fit the spool's
// budget, codecBadDataErr for a stream that is not deflate; a stream cut short yields what came
// out of it.
[[nodiscard]] media::OSErr InflateDataSet(DicomByteSource* original, uint64_t from,
                                          std::unique_ptr<DicomByteSource>* out);

}  // namespace dicom
