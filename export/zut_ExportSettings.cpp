#include "export/zut_ExportSettings.h"

zut_ExportSettings::zut_ExportSettings(int32_t requestedScope, dk_SequenceBase* seq)
    : scope(requestedScope), exportFrames(requestedScope == kExportScopeFrame), sequence(seq) {}

zut_ExportSettings::~zut_ExportSettings() {
  if (graphicsInstance) (void)media::CloseComponent(graphicsInstance);
  if (movieInstance) (void)media::CloseComponent(movieInstance);
  if (graphicsSettings) (void)media::QTDisposeAtomContainer(graphicsSettings);
  if (movieSettings) (void)media::QTDisposeAtomContainer(movieSettings);
}
