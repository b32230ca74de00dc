#include "app/dk_FileUtils.h"

void DisposeRunTemporaryFolder() {}
