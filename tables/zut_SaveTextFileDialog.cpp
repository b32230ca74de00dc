/*
 * Runs the save dialog with a shortened default name and keeps the chosen path only if the dialog
 * was confirmed.
 */
#include "tables/zut_SaveTextFileDialog.h"

#include "app/zut_Strings.h"
#include "resources/zut_Resources.h"

std::string CutToCharacters(const std::string& text, size_t characters) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut always falls
    // just before a lead byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == characters) return text.substr(0, i);
    ++count;
  }
  return text;
}

bool zut_SaveTextFileDialog::Run(const std::string& defaultName, const std::string& title) {
  constexpr int16_t kTextFilesEntry = 25;
  if (!RunSaveDialog(CutToCharacters(defaultName, kMaxNameCharacters), title,
                     GetLocalizedString(res::OpenDialogTexts, kTextFilesEntry)))
    return false;
  spec_ = dk_FileSpec(GetChosenPath(), false);
  return true;
}
