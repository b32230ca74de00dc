/*
 * Collects the installed graphics exporters as entries and lists entries in the Format popup by
 * name. The entries keep the order in which the components were found, and only indices are
 * sorted, so a menu position must go through ExportFormatsByName to reach its entry. Both popup
 * fillers share one routine and differ only in the JP2 wording and the tag they answer.
 */
#include "export/zut_ExportFormats.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>

#include "app/zut_Strings.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "media/GraphicsExporter.h"
#include "resources/zut_Resources.h"

namespace {

constexpr int16_t kJpeg2000Entry = 63;  // "JPEG 2000"
constexpr media::FourCC kBaseSubtype = media::MakeFourCC("base");
constexpr media::FourCC kDicomSubtype = media::MakeFourCC("DICM");

// Stores a length byte and at most 255 bytes of text. If a longer text has a character on bytes
// 254 to 256, the cut moves back from 255 to 254 and the whole character is dropped.
void PutPascal(std::array<uint8_t, 256>& field, const std::string& text) {
  // Cut at a character boundary so that the name stays valid UTF-8.
  size_t n = std::min<size_t>(text.size(), 255);
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  field.fill(0);
  field[0] = static_cast<uint8_t>(n);
  std::memcpy(field.data() + 1, text.data(), n);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int32_t Fill(CP_PopupMenu* popup, const std::vector<ExporterEntry>& entries, bool graphics) {
  if (!popup || entries.empty()) return 0;
  auto menu = std::make_shared<CP_Menu>();
  for (size_t i : ExportFormatsByName(entries)) {
    CP_MenuItem item;
    item.text = ExporterEntryName(entries[i]);
    // Only the shown text changes. The place in the menu still follows the stored name, so this
    // entry sorts as JP2, ahead of a name such as JPEG.
    if (graphics && item.text == "JP2") {
      const std::string shown = GetLocalizedString(res::ExportAndNetworkTexts, kJpeg2000Entry);
      if (!shown.empty()) item.text = shown;
    }
    menu->AppendItem(item);
  }
  popup->SetMenu(menu);
  popup->SetValue(1, false);
  return graphics ? kGraphicsFormatTag : kMovieFormatTag;
}

}  // namespace

std::string ExporterEntryName(const ExporterEntry& entry) {
  return std::string(reinterpret_cast<const char*>(entry.name.data() + 1), entry.name[0]);
}

std::vector<ExporterEntry> ListExportGraphicsFormats() {
  std::vector<ExporterEntry> out;
  // Fields left at zero match anything in the component search, so only the type restricts it.
  media::ComponentDescription looking{};
  looking.componentType = media::GraphicsExporterComponentType;
  for (media::Component c = media::FindNextComponent(nullptr, looking); c;
       c = media::FindNextComponent(c, looking)) {
    media::ComponentDescription cd{};
    std::string name, info;
    if (media::GetComponentInfo(c, &cd, &name, &info) != media::noErr) continue;
    if (cd.componentSubType == kBaseSubtype || cd.componentSubType == kDicomSubtype) continue;
    ExporterEntry e;
    e.component = c;
    e.type = cd.componentType;
    e.subtype = cd.componentSubType;
    e.manufacturer = cd.componentManufacturer;
    e.flags = cd.componentFlags;
    PutPascal(e.name, name);
    PutPascal(e.info, info);
    out.push_back(e);
  }
  return out;
}

std::vector<size_t> ExportFormatsByName(const std::vector<ExporterEntry>& entries) {
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Compared in lower case, so BMP and bmp count as equal; the stable sort then keeps them in list
  // order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return Lower(ExporterEntryName(entries[a])) < Lower(ExporterEntryName(entries[b]));
  });
  return order;
}

int32_t FillGraphicsFormatPopup(CP_PopupMenu* popup, const std::vector<ExporterEntry>& entries) {
  return Fill(popup, entries, true);
}

int32_t FillMovieFormatPopup(CP_PopupMenu* popup, const std::vector<ExporterEntry>& entries) {
  return Fill(popup, entries, false);
}
