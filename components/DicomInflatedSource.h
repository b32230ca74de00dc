#pragma once
// The bytes of a file whose data set is deflated, as the parser reads them: the file's own bytes
// up to the end of its meta group, then the data set inflated. A small data set is inflated into
// memory; a larger one streams into an unnamed file of the spool (the run's temporary folder in
// the user's cache folder), counted in the disk budget (dicom_model/dk_Budgets.h), so
// that what a few megabytes claim never has to fit in memory.
//
// The parsers of one file share one inflated copy while any of them lives; the copy of the file
// opened last also stays after its last parser, for the next one (a file is opened several times
// in a row while a folder is read and shown), until another file's copy is opened. A spooled copy
// is one of the spool's images: room is made for it before it is written, least recently used
// data of every cache going first, and it may itself be evicted while no read is under way;
// the next read then inflates it again from the file. A copy whose inflation again fails or is
// stopped holds nothing more: every read of it answers the failure.

#include <cstdint>
#include <memory>

#include "components/DicomByteSource.h"

namespace dicom {

// Data sets that inflate to at most this many bytes stay in memory.
constexpr uint64_t kInflatedInMemory = uint64_t{4} << 20;
// Tests: another limit for what stays in memory (0 restores kInflatedInMemory).
void SetInflatedInMemoryForTesting(uint64_t bytes);

// Inflates the raw deflate stream of `original` from `from` to its end, or shares the copy that
// another parser of the same unchanged file holds. `original` is borrowed and must outlive the
// result. kInflatedTooLargeErr when the data set would not fit the spool's budget (less what no
// cache can give back), codecBadDataErr for a stream that is not deflate; a stream cut short
// yields what came out of it. Called on the thread that uses the caches.
[[nodiscard]] media::OSErr InflateDataSet(DicomByteSource* original, uint64_t from,
                                          std::unique_ptr<DicomByteSource>* out);

// Tests: how many times a data set has been inflated since the program started.
uint64_t InflationCountForTesting();
// Tests: lets go of the copy kept after its last parser.
void ForgetKeptInflatedCopyForTesting();

}  // namespace dicom
