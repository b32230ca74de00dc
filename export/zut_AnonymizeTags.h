#pragma once
// The attributes that an anonymized copy loses: one table, handed to the DICOM exporter as its
// tag list.

#include <span>

#include "dicom_model/dk_DicomParserCalls.h"

struct AnonymizeTag {
  dicom::DicomTag tag;
  const char* name;
};

std::span<const AnonymizeTag> AnonymizeTagTable();
