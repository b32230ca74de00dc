#include "components/DicomToolkitVersion.h"

// The toolkit's configuration names its version (its UID header's OFFIS_DCMTK_VERSION_STRING is
// this same macro): reading it needs none of its libraries.
#include <dcmtk/config/osconfig.h>

std::string DicomToolkitVersionText() { return PACKAGE_VERSION; }
