#include "components/DicomToolkitVersion.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

std::string DicomToolkitVersionText() { return OFFIS_DCMTK_VERSION_STRING; }
