#pragma once
// Archive nodes (remote DICOM application entities) and this station's AE title from the
// administrator's read-only configuration file.
//
// The file is an INI file. Sections are named by the keys:
//   [Software\OstrelOE\DodurezErediz\DICOMSend]             StationAET="ZUTWS1"
//   [Software\OstrelOE\DodurezErediz\DICOMSend\PACS List\<any name>]
//       AETitle="PACS"  Mnemonic="Main archive"  Address="pacs.example"  Port=104
//       HasSend=1  HasQR=0
// A value in double quotes, or any value that is not a whole number, is a string; a whole
// decimal number or "dword:" and eight hex digits is a 32-bit number. Sections keep the order
// they have in the file.

#include <cstdint>
#include <string>
#include <vector>

#include "media/MediaTypes.h"

struct PacsEntry {
  char mnemonic[64] = {};
  char aeTitle[64] = {};
  char address[64] = {};
  int32_t port = 0;
  uint8_t hasSend = 0;
  uint8_t hasQR = 0;
};

constexpr size_t kPacsEntryStoredSize = 198;

// The stored 198-byte form (port little-endian) and back; the texts are always terminated.
void PacsEntryToBytes(const PacsEntry& entry, uint8_t out[kPacsEntryStoredSize]);
PacsEntry PacsEntryFromBytes(const uint8_t* bytes, size_t size);

// The configuration file: the one set for tests when set, else OstrelOE/DodurezErediz.conf in
// the first of the system's configuration folders ($XDG_CONFIG_DIRS, else /etc/xdg) that holds
// one (the first folder's when none does).
std::string NodeConfigurationPath();
void SetNodeConfigurationPath(const std::string& path);

// "StationAET" cut to 16 characters; 0 with an empty title when the file, key or value is
// missing; -50 for a value that is not a string or is longer than 32 characters.
[[nodiscard]] media::OSErr ReadRegistryStationAETitle(std::string* title);
// Every acceptable node of the configuration file, in the file's order.
[[nodiscard]] media::OSErr ReadRegistryPacsList(std::vector<PacsEntry>* nodes);

// The four decimal numbers of the host's first IPv4 address (loopback only when nothing else
// exists) written one after another; tests may replace the source.
std::string GetLocalAddressDigits();
void SetLocalAddressDigitsSource(std::string (*source)());
