#pragma once
// Panes: the rectangles a window is built of. A pane has a frame in its superview's
// coordinates, bindings that keep it at its superview's edges, states (shown, enabled,
// active), and it draws through the media layer into a pixel world of its own, which its
// widget shows where pixels leave the program. The superview owns its sub-panes.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/CP_Types.h"
#include "media/GWorld.h"

class QWidget;
class QPaintEvent;
class CP_Menu;
class CP_M_Commander;
class CP_Window;
class CP_PaneBridge;

// A text a pane shows: the rectangle it takes drawn whole (which passes `room` when it does not
// fit) and the rectangle it must stay in, both in the pane's own coordinates.
struct CP_PaneText {
  std::string text;
  CP_Frame extent;
  CP_Frame room;
};

// Which edges of its superview a pane keeps its distance to when the superview is resized.
// Bound left and right, the pane stretches; bound right only, it moves with the right edge.
struct CP_Bindings {
  bool left = true;
  bool top = true;
  bool right = false;
  bool bottom = false;
};

class CP_Pane {
 public:
  explicit CP_Pane(const CP_Frame& frame);
  virtual ~CP_Pane();
  CP_Pane(const CP_Pane&) = delete;
  CP_Pane& operator=(const CP_Pane&) = delete;

  // --- Hierarchy. The superview owns its sub-panes; delete one through DeleteSubPane.
  template <typename T, typename... Args>
  T* MakeSubPane(Args&&... args) {
    auto pane = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = pane.get();
    AddSubPane(std::move(pane));
    return raw;
  }
  CP_Pane* AddSubPane(std::unique_ptr<CP_Pane> pane);
  std::unique_ptr<CP_Pane> TakeSubPane(CP_Pane* pane);
  // A pane whose own event is still being handled (a command chosen from its context menu
  // that rebuilds it) is taken out of the tree at once and deleted after that event.
  void DeleteSubPane(CP_Pane* pane);
  // Moves this pane into another superview, keeping its frame numbers (now in the new
  // superview's coordinates). False when the pane has no superview, or the new one is this
  // pane or one of its sub-panes.
  bool MoveToSuperview(CP_Pane* newSuperview);
  CP_Pane* GetSuperView() const { return super_; }
  const std::vector<std::unique_ptr<CP_Pane>>& GetSubPanes() const { return subs_; }
  // The window the pane tree belongs to (set on the root pane by the window).
  CP_Window* GetWindow() const;
  void SetWindow(CP_Window* window) { window_ = window; }

  // --- Frame and bindings.
  const CP_Frame& GetFrame() const { return frame_; }
  void SetFrame(const CP_Frame& frame);
  void MoveBy(int32_t dh, int32_t dv);
  void ResizeFrameTo(int32_t width, int32_t height);
  void SetBindings(const CP_Bindings& bindings);
  const CP_Bindings& GetBindings() const { return bindings_; }
  // The pane's own drawing rectangle: (0, 0, width, height).
  CP_Frame GetLocalFrame() const { return CP_Frame{0, 0, frame_.width, frame_.height}; }
  CP_Point LocalToGlobal(const CP_Point& local) const;  // screen coordinates
  CP_Point GlobalToLocal(const CP_Point& global) const;
  // A point of this pane in the coordinates of `other` (any pane of the same window).
  CP_Point LocalToPane(const CP_Point& local, const CP_Pane& other) const;

  // --- States. A pane is visible (enabled) when it and every superview are.
  void Show();
  void Hide();
  bool IsVisible() const;
  bool IsShownSelf() const { return shown_; }
  void Enable();
  void Disable();
  // Keys go to this pane: now when its window is active, else once it becomes active.
  void TakeKeyboard();
  bool HasKeyboard() const;
  bool IsEnabled() const;
  void Activate();
  void Deactivate();
  bool IsActive() const;

  // --- Drawing. Invalidated areas are drawn in the next paint, or at once by UpdateNow.
  void Invalidate(const CP_Frame& localArea);
  void InvalidateAll();
  // Draws what is invalid into the pixel world now (the widget shows it when it paints).
  void UpdateNow();
  // Invalidates everything and draws it now.
  void Refresh();
  // Draws what is invalid and puts the pane on the screen now, with what else of the window is
  // waiting for its paint, instead of at the loop's next turn.
  void ShowNow();
  // Moves what is drawn by (dx, dy) pixels, invalid parts included; what comes into view is
  // invalid. The whole pane shows again at its next paint.
  void ScrollPixels(int32_t dx, int32_t dy);
  // The area of the pixel world was drawn into from outside the pane's Draw (a movie frame):
  // the widget shows it at its next paint as it is, without drawing it again.
  void ShowDrawnArea(const CP_Frame& localArea);
  bool HasInvalidArea() const;
  // The pane's pixel world (32-bit, bounds (0, 0, height, width)); made on first use and
  // rebuilt when the frame's size or the screen's pixel ratio changes. On a dense screen the
  // world keeps the pane's units while its pixels are the screen's own (the media layer's
  // backing scale): what is drawn reaches the screen as drawn, never stretched. Null for a pane
  // of zero size.
  media::GWorldPtr GetPixelWorld();
  // The screen's pixels to a unit of the pane along each side (the widget's device pixel
  // ratio): 1 on an ordinary screen, 2 on one of twice the density.
  double GetBackingScale() const;
  // A pane without a colour of its own takes its superview's when added to it.
  void SetBackgroundColor(const CP_RGBColor& color);
  const CP_RGBColor& GetBackgroundColor() const { return background_; }
  // Whether the background pass erases to the background colour (the default).
  void SetPaintsBackground(bool on) { paintsBackground_ = on; }

  // --- Identity, tips, menus, cursors.
  void SetPaneNumber(int32_t number) { paneNumber_ = number; }
  int32_t GetPaneNumber() const { return paneNumber_; }
  // This pane or the first of its sub-panes (depth first) with the number; null when none.
  CP_Pane* FindPaneByNumber(int32_t number);
  // Panes of this tree that carry a number above 0, in number order: the keyboard's order.
  std::vector<CP_Pane*> GetTabOrder();
  void SetToolTip(const std::string& text);
  std::string GetToolTip() const { return toolTip_; }
  // The menu a context click shows; may be replaced at any time, null for none. Its choice
  // goes to the pane's commander.
  void SetContextMenu(std::shared_ptr<CP_Menu> menu) { contextMenu_ = std::move(menu); }
  std::shared_ptr<CP_Menu> GetContextMenu() const { return contextMenu_; }
  void SetCommander(CP_M_Commander* commander) { commander_ = commander; }
  // The pane's commander, else the nearest superview's, else the window.
  CP_M_Commander* GetCommander() const;
  void SetCursorId(int16_t cursorId) { cursorId_ = cursorId; }
  int16_t GetCursorId() const { return cursorId_; }

  // --- Hooks. Points are in the pane's own coordinates.
  virtual void DrawBackground(const CP_Frame& area);
  virtual void Draw(const CP_Frame& area) {}
  virtual void HandleMouseDown(const CP_Point& where, int32_t modifiers) {}
  virtual void HandleMouseUp(const CP_Point& where, int32_t modifiers) {}
  virtual void HandleDoubleClick(const CP_Point& where, int32_t modifiers) {}
  // The default shows the context menu at the point and sends the chosen command.
  virtual void HandleContextClick(const CP_Point& where);
  virtual void MouseMoved(const CP_Point& where) {}
  virtual void MouseEntered(const CP_Point& where) {}
  virtual void MouseLeft() {}
  // The default sets the pane's cursor (SetCursorId) when it has one. The kit calls it on
  // every pointer move over the pane while no drag holds the mouse, and when a key changes
  // while the pointer rests over it.
  virtual void AdjustCursor(const CP_Point& where);
  // Runs AdjustCursor of the pane the pointer is over, at the pointer's place (a modifier or
  // the space bar changed what a cursor means).
  static void AdjustCursorUnderPointer();
  // A key typed while the pane has the focus; true when taken.
  virtual bool HandleKeyPress(int32_t key, char32_t ch, int32_t modifiers) { return false; }
  // A key let go (not a repeat) while the pane has the focus; true when taken.
  virtual bool HandleKeyRelease(int32_t key, int32_t modifiers) { return false; }
  // A wheel turn: `delta` 120 per notch, positive away from the user. The default hands it
  // to the superview. True when taken.
  virtual bool HandleWheel(int32_t delta, bool horizontal);
  virtual void FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) {}
  // The pane's screen has another pixel ratio now (its window went to another screen): what
  // the pane keeps at the old ratio is of no more use. Everything is drawn again anyway.
  virtual void BackingScaleChanged() {}
  virtual void BecameVisible() {}
  virtual void BecameHidden() {}
  virtual void EnableSelf() {}
  virtual void DisableSelf() {}
  virtual void ActivateSelf() {}
  virtual void DeactivateSelf() {}
  // The texts the pane shows now, for the layout check (kit/CP_LayoutCheck.h); none unless the
  // pane draws or shows a text of its own. A text that a pane cuts on purpose (with an
  // ellipsis) is given as it is shown.
  virtual std::vector<CP_PaneText> GetShownTexts() { return {}; }
  // What the pane draws over the texts it shows (the frame around a chosen cell), in its own
  // coordinates, for the layout check: a text that one of them meets is not read whole.
  virtual std::vector<CP_Frame> GetDrawnOverTexts() { return {}; }
  // Whether the texts the pane shows must not meet one another either: texts drawn over a
  // picture, where no box of their own keeps them apart, are each read only when no other
  // lies over it.
  virtual bool KeepsOwnTextsApart() const { return false; }

  // The widget that shows the pane; the kit's own business, kept out of the layers above.
  QWidget* GetWidget() const { return widget_; }
  // Paints the invalid parts and copies each changed rectangle to the widget.
  void PaintWidget(QPaintEvent* event);
  // The root pane of a window places its widget in the window's widget.
  void AttachWidgetTo(QWidget* parent);

 protected:
  // A pane shown by a widget of the platform (a text field, a dialog's control) instead of
  // a drawn one. The pane takes the widget.
  CP_Pane(QWidget* hostedWidget, const CP_Frame& frame);

 private:
  friend class CP_PaneBridge;
  void Init(QWidget* widget);
  void ApplyFrame(const CP_Frame& frame, bool keepMargins);
  void AdaptSubPanes();
  void RememberMargins();
  void VisibilityChanged(bool nowVisible);
  void RenderArea(const CP_Frame& area);
  // Called when the widget may have moved to a screen of another ratio.
  void FollowScreen();
  // True while an event of this pane or of one of its sub-panes is being handled.
  bool IsHandlingEvent() const;

  CP_Pane* super_ = nullptr;
  CP_Window* window_ = nullptr;
  std::vector<std::unique_ptr<CP_Pane>> subs_;
  CP_Frame frame_;
  CP_Bindings bindings_;
  int32_t rightMargin_ = 0;
  int32_t bottomMargin_ = 0;
  bool shown_ = true;
  bool enabled_ = true;
  bool active_ = true;
  bool paintsBackground_ = true;
  CP_RGBColor background_{0xFFFF, 0xFFFF, 0xFFFF};
  bool ownBackground_ = false;
  int32_t paneNumber_ = 0;
  int16_t cursorId_ = 0;
  std::string toolTip_;
  std::shared_ptr<CP_Menu> contextMenu_;
  CP_M_Commander* commander_ = nullptr;
  int32_t eventsInHand_ = 0;  // events of this pane's widget being delivered now (nested)

  QWidget* widget_ = nullptr;  // owned; deleted after the sub-panes
  std::unique_ptr<CP_PaneBridge> bridge_;
  struct WorldDeleter {
    void operator()(media::GrafPort* world) const { media::DisposeGWorld(world); }
  };
  std::unique_ptr<uint8_t[]> pixels_;  // the world's pixels; outlives the world (declared first)
  std::unique_ptr<media::GrafPort, WorldDeleter> world_;
  double worldScale_ = 0;  // the backing scale the pane last drew at; 0 before its first world
  struct Display;
  std::unique_ptr<Display> display_;
};

// The pane whose mouse tracking holds the mouse, null when none.
CP_Pane* CP_GetCapturingPane();
