#pragma once
// Inserted and removed discs: a volume that arrives with a DICOMDIR at its root is opened
// (when the preferences ask for it); the browser window of a volume that goes is closed.

#include "sys/MountTable.h"

void HandleMountChanges(const sys::MountChanges& changes);

// Reads the mount table and handles what changed since the last reading.
void PollMountedVolumes();
