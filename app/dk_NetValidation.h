#pragma once
// What may reach a DICOM network tool. Titles, addresses, ports and UIDs come from the
// preferences, the administrator's node list and the archives' replies; each is checked here
// before it becomes an argument of a tool, so that a tool never receives a value it would
// take for an option or that would ask the archive for more than the user chose.

#include <cstdint>
#include <string>

// An application entity title: 1 to 16 characters of printable ASCII, no backslash, not only
// blanks (DICOM's AE value). Blanks inside and a leading dash are allowed: the title is always
// handed on as one argument after its option.
bool IsValidAETitle(const std::string& title);
// A host name (letters, digits and '-' in dot-separated labels of 1 to 63 characters, none
// beginning or ending with '-'; at most 253 characters) or an IPv4 or IPv6 address.
bool IsValidHostAddress(const std::string& host);
// A TCP port: 1 to 65535.
bool IsValidPort(int32_t port);
// A port on which this program may listen without privileges: 1025 to 65535.
bool IsValidIncomingPort(int32_t port);
// A UID: 1 to 64 characters, digit components separated by single dots, no component with a
// leading zero unless it is "0".
bool IsValidUID(const std::string& uid);
