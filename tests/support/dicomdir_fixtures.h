#pragma once
// DICOMDIR files written byte by byte, so that a test can give them any shape: records below
// records that cannot hold them, many records naming one file, chains that lead anywhere.
// DCMTK's own writer refuses such trees.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/dicom_fixtures.h"

namespace testdata {

struct DirectoryRecord {
  std::string type;  // Directory Record Type: "PATIENT", "STUDY", "SERIES", "IMAGE", ...
  int parent = -1;   // the index of the record this one lies below; -1 at the top
  // Referenced File ID, one value per path component; none when empty.
  std::vector<std::string> fileId;
  // Further elements as text values (VR from DCMTK's data dictionary), e.g. Patient ID.
  std::vector<std::pair<Tag, std::string>> values;
};

// The DICOMDIR as explicit little endian bytes: the records in the sequence in the order given,
// each record's next-record offset naming the next record with the same parent and its
// lower-level offset the first record below it.
std::vector<uint8_t> DicomdirBytes(const std::vector<DirectoryRecord>& records);
// The same written to a file; "" on success, else the reason.
std::string WriteDicomdir(const std::string& path, const std::vector<DirectoryRecord>& records);

}  // namespace testdata
