#pragma once
// The version of DCMTK the viewer writes derived files and decodes 12- and 16-bit JPEG with.

#include <string>

std::string DicomToolkitVersionText();
