#pragma once
// One study that a query found: what the query results table shows of it, whether the user
// ticked it for a retrieve, and its Study Instance UID. Texts are UTF-8, terminated, and hold
// at most their width less one characters (a longer value is cut at a character boundary);
// the texts in the response's own character set have room for that many characters of any
// script.

#include <cstddef>
#include <cstdint>

#include "app/zut_StringUtils.h"

struct QueryResultRow {
  // Patient's Name, Patient ID and Study Description hold this many characters.
  static constexpr size_t kTextCharacters = 63;

  int32_t checked = 0;
  char patientName[Utf8FieldSize(kTextCharacters)] = {};  // (0010,0010)
  char patientID[Utf8FieldSize(kTextCharacters)] = {};    // (0010,0020)
  char birthDate[64] = {};                                // (0010,0030)
  char studyDate[64] = {};                                // (0008,0020)
  char modalities[16] = {};                               // (0008,0061), else (0008,0060)
  char description[Utf8FieldSize(kTextCharacters)] = {};  // (0008,1030)
  int32_t images = 0;                                     // (0020,1208), else (0020,1204)
  char studyUID[256] = {};                                // (0020,000D)
};
