#pragma once
// The attributes that an anonymized copy loses: one table, handed to the DICOM exporter as its
// tag list.

#include <cstdint>
#include <span>

struct AnonymizeTag {
  uint16_t group;
  uint16_t element;
  const char* name;
};

std::span<const AnonymizeTag> AnonymizeTagTable();
