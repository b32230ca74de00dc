/*
 * Keeps a non-owning pointer to the progress display, null until installed.
 */
#include "dicom_model/dk_LoadProgress.h"

namespace {
dk_LoadProgress* gLoadProgress = nullptr;
}  // namespace

void SetLoadProgress(dk_LoadProgress* progress) { gLoadProgress = progress; }

dk_LoadProgress* GetLoadProgress() { return gLoadProgress; }
