#pragma once
// The window's DICOM data view as the controller drives it: the file it shows, refilled only
// after the file changed or the private elements were switched, its folding, its row keys and
// the summary fields taken from its selected row.

#include <cstdint>

class dk_DicomBaseElem;
class zut_Prefs;
class DOFrameGridPort;
class DOTablePort;
class DOWindowPort;

class DODataView {
 public:
  // What the view needs of the window around it. The window and grid are the controller's own
  // pointers, followed as it changes them; any may be null.
  struct Links {
    zut_Prefs* prefs;
    DOWindowPort* const& window;
    DOFrameGridPort* const& frameGrid;
  };

  // The private elements start shown or hidden as the preferences say.
  explicit DODataView(const Links& links);

  void SetTable(DOTablePort* table) { table_ = table; }
  bool HasTable() const { return table_ != nullptr; }
  void SetFile(dk_DicomBaseElem* file);
  dk_DicomBaseElem* File() const { return file_; }
  // Refills the table when its file changed or the private elements were switched since.
  void Refresh();
  bool ShowsPrivateElements() const { return showPrivate_; }
  bool IsTreeCollapsed() const { return collapsed_; }

  // True when the selected row is an element directly below a group row, not a sequence, and
  // not yet a summary field.
  bool CanAddSummaryField();
  void AddSummaryFieldFromSelection();

  // The tree commands: private elements on or off (kept in the preferences), expand all,
  // collapse all.
  void OnTreeCommand(int32_t code);
  // Row up and row down; a beep at either end.
  void OnRowKey(int32_t code);

 private:
  Links links_;
  DOTablePort* table_ = nullptr;
  dk_DicomBaseElem* file_ = nullptr;
  bool stale_ = false;
  bool showPrivate_ = false;
  bool collapsed_ = false;
};
