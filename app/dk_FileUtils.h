#pragma once
// File utilities and the per-run temporary folder.
//
// The temporary folder is made by the file services; until then there is nothing to remove.

void DisposeRunTemporaryFolder();
