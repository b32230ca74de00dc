#pragma once
// A window without title bar or border, kept above the others: splash pictures such as the
// About box. Its content is a pane tree under GetRootPane.

#include <cstdint>
#include <memory>

#include "kit/CP_Pane.h"
#include "kit/CP_Window.h"

class CP_BorderlessWindow : public CP_Window {
 public:
  // Content width x height at (top, left) of the screen; hidden until shown.
  CP_BorderlessWindow(CP_M_Commander* superCommander, int32_t top, int32_t left, int32_t width,
                      int32_t height);
  ~CP_BorderlessWindow() override;
  std::string GetKitClassName() const override { return "CP_BorderlessWindow"; }

  CP_Pane* GetRootPane() const { return root_.get(); }
  // Centres the window over the main frame when there is one, else over the work area.
  void Centre();

 private:
  std::unique_ptr<CP_Pane> root_;
};
