#pragma once
// Document windows: a kit window whose content is a tree of panes (GetRootPane fills it).
// In the program's MDI frame a document window is one of the frame's children.
// The size stays within limits; a pinned window keeps its size (a cine that plays must not
// be resized) and cannot be maximised while pinned. Activation reaches every pane.

#include <cstdint>
#include <memory>
#include <string>

#include "kit/CP_Pane.h"
#include "kit/CP_Window.h"

class CP_DocumentWindow : public CP_Window {
 public:
  CP_DocumentWindow(CP_M_Commander* superCommander, const std::string& title, int32_t width,
                    int32_t height);
  ~CP_DocumentWindow() override;

  bool IsDocumentWindow() const override { return true; }
  std::string GetKitClassName() const override { return "CP_DocumentWindow"; }

  CP_Pane* GetRootPane() const { return root_.get(); }

  // Width and height limits of the content; 0 for a side without limit.
  void SetSizeLimits(const CP_WindowSizeLimits& limits);
  const CP_WindowSizeLimits& GetSizeLimits() const { return limits_; }
  // Resizes the content (within the limits; refused while pinned).
  void ResizeContent(int32_t width, int32_t height);
  int32_t GetContentWidth() const;
  int32_t GetContentHeight() const;
  void SetPinnedSize(bool pinned);
  bool IsSizePinned() const { return pinned_; }
  bool CanMaximize() const;
  // Places the window where a new document window goes (CascadePlacement): below and right of
  // the front visible document window, kept inside the document area, shrunk within the size
  // limits when needed. A pinned window keeps its size.
  void PlaceAsNewWindow();
  // How far each new window is set from the one in front of it: about a title bar.
  static constexpr int32_t kCascadeStep = 24;
  static constexpr int32_t kFrameEdge = 4;

  // Moves and sizes the window's outer frame (title bar and edges included), in the
  // coordinates GetWindowRect reports; the content keeps its limits.
  void SetWindowRect(const CP_WindowRect& outer);

  // Where the window was before full-screen mode moved it; the mark says whether it did.
  void KeepForFullScreen(bool moved, const CP_WindowRect& before) {
    movedForFullScreen_ = moved;
    rectBeforeFullScreen_ = before;
  }
  bool WasMovedForFullScreen() const { return movedForFullScreen_; }
  const CP_WindowRect& RectBeforeFullScreen() const { return rectBeforeFullScreen_; }

  // Window activation, from the window system or the kit.
  virtual void ActivateWindow();
  virtual void DeactivateWindow();

 private:
  void ApplyLimits();
  void SyncRoot();
  void SyncOuter();

  QWidget* content_ = nullptr;  // the panes' host: the window itself, or inside its MDI child
  std::unique_ptr<CP_Pane> root_;
  CP_WindowSizeLimits limits_;
  bool pinned_ = false;
  bool movedForFullScreen_ = false;
  CP_WindowRect rectBeforeFullScreen_;
};
