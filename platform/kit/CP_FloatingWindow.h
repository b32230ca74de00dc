#pragma once
// A floating tool window: a small window of its own above the program's main frame (and hidden
// with it), holding a tree of panes. Its close box, moves and size changes come to the kit
// window's hooks. It never becomes the command target: while it is active, menu commands and
// their shortcuts still go to the front document window. Its owner deletes it before the main
// frame, whose child it is.

#include <cstdint>
#include <memory>
#include <string>

#include "kit/CP_Pane.h"
#include "kit/CP_Window.h"

class CP_FloatingWindow : public CP_Window {
 public:
  // Content of width x height with its outer frame's top-left at (top, left) on the screen.
  CP_FloatingWindow(CP_M_Commander* superCommander, int32_t top, int32_t left, int32_t width,
                    int32_t height);
  ~CP_FloatingWindow() override;

  std::string GetKitClassName() const override { return "CP_FloatingWindow"; }
  CP_Pane* GetRootPane() const { return root_.get(); }

  void ResizeContent(int32_t width, int32_t height);
  int32_t GetContentWidth() const;
  int32_t GetContentHeight() const;
  void SetMinimumContentSize(int32_t width, int32_t height);

  // The close box; the default hides the window.
  virtual void CloseBoxClicked() { Hide(); }
  // The window was moved (its outer frame's new top-left) or its content resized.
  virtual void WindowMoved(int32_t top, int32_t left) {}
  virtual void ContentResized(int32_t width, int32_t height) {}

 private:
  std::unique_ptr<CP_Pane> root_;
};
