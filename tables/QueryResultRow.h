#pragma once
// One study that a query found: what the query results table shows of it, whether the user
// ticked it for a retrieve, and its Study Instance UID. Texts are UTF-8, terminated, and hold
// at most their size less one bytes (a longer value is cut at a character boundary).

#include <cstdint>

struct QueryResultRow {
  int32_t checked = 0;
  char patientName[64] = {};  // (0010,0010)
  char patientID[64] = {};    // (0010,0020)
  char birthDate[64] = {};    // (0010,0030)
  char studyDate[64] = {};    // (0008,0020)
  char modalities[16] = {};   // (0008,0061), else (0008,0060)
  char description[64] = {};  // (0008,1030)
  int32_t images = 0;         // (0020,1208), else (0020,1204)
  char studyUID[256] = {};    // (0020,000D)
};
