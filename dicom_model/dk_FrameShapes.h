#pragma once
// The measurement shapes of one frame as the object model holds them: reference-counted
// shapes in an ordered list per frame (first drawn first), some shared by all frames of a
// sequence. The measurement tools derive their shapes from BaseMeasurement and draw them.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class BaseMeasurement {
 public:
  virtual ~BaseMeasurement() = default;
  // An unselected copy for another frame; null for shapes that are not copied (calibration
  // lines).
  virtual BaseMeasurement* Clone() const = 0;
  // Another shape of the list is going: an angle forgets a leg that goes.
  virtual void ForgetShape(BaseMeasurement* /*shape*/) {}
  // A shape that can no longer stand (an angle without its legs) is purged from its list.
  virtual bool IsInvalid() const { return false; }
  // An angle's legs are replaced by their copies (`copyOf` answers null for a leg not
  // copied); other shapes have no legs.
  virtual void ReplaceLegs(const std::function<BaseMeasurement*(BaseMeasurement*)>& /*copyOf*/) {}
  // The shape's kind as a four-character code ('line', 'angl', 'rect'...); 0 for none.
  virtual uint32_t GetKind() const { return 0; }
  // True when the point (x across, y down, in source image pixels) lies on the shape, within
  // `tolerance` pixels of its outline; the measurement classes answer from their geometry.
  virtual bool HitTest(float /*x*/, float /*y*/, float /*tolerance*/) const { return false; }

  int32_t referenceCount = 0;
  uint8_t deleteOnRelease = 0;
  int32_t labelNumber = 0;
  int32_t pixelValueUnit = -1;
  uint8_t sharedByAllFrames = 0;
  uint8_t marker = 0;                 // spread over every frame of the sequence
  uint8_t propagateWhenFinished = 0;  // to be spread once drawn, when the scope is the sequence
  uint8_t selected = 0;               // set and cleared together with the edit flag
  uint8_t edit = 0;
  uint8_t printFlag = 0;
  int16_t printTextSize = 0;
  uint16_t color[3] = {0xFFFF, 0xFFFF, 0x0000};
  const void* dataSource = nullptr;
  float pixelSpacing[2] = {0, 0};
};

// Positions are 1-based; 0 means not in the list. The list holds one reference on each shape.
class ShapeList {
 public:
  ShapeList() = default;
  virtual ~ShapeList() = default;  // frees the nodes, not the shapes
  ShapeList(const ShapeList&) = delete;
  ShapeList& operator=(const ShapeList&) = delete;

  int32_t Count() const { return static_cast<int32_t>(shapes_.size()); }
  BaseMeasurement* GetShapeAt(int32_t position) const;
  int32_t PositionOf(const BaseMeasurement* shape) const;
  void Append(BaseMeasurement* shape) { shapes_.push_back(shape); }

  // The shape's node is already gone: the list and the shape forget it, one reference goes.
  void ReleaseShape(BaseMeasurement* shape, bool deleteFlag);
  void RemoveAndRelease(BaseMeasurement* shape, bool deleteFlag);
  void PurgeInvalid(bool deleteFlag);
  void ReleaseAll();
  void BringToFront(BaseMeasurement* shape);
  void SendToBack(BaseMeasurement* shape);
  void MoveForward(BaseMeasurement* shape);
  void MoveBackward(BaseMeasurement* shape);
  void ForEach(const std::function<void(BaseMeasurement*)>& fn) const;

 private:
  bool Unlink(BaseMeasurement* shape);

  std::vector<BaseMeasurement*> shapes_;
};

constexpr int32_t kUnitNone = -1;
constexpr int32_t kUnitHounsfield = 1;
constexpr int32_t kUnitOpticalDensity = 2;

class FrameShapesMgr {
 public:
  FrameShapesMgr() : list_(std::make_unique<ShapeList>()) {}
  virtual ~FrameShapesMgr();
  FrameShapesMgr(const FrameShapesMgr&) = delete;
  FrameShapesMgr& operator=(const FrameShapesMgr&) = delete;

  ShapeList& List() { return *list_; }
  const ShapeList& List() const { return *list_; }
  int32_t Count() const { return count; }

  void AddShape(BaseMeasurement* shape);
  void RemoveShape(BaseMeasurement* shape, bool deleteFlag);
  void RemoveSharedShapes();
  void RemoveOwnShapes();
  // Replaces this frame's shapes by the source frame's: shared shapes are shared, the others
  // cloned unselected, angles joined to the copies of their lines.
  void CopyFrom(const FrameShapesMgr& source);
  void SelectShape(BaseMeasurement* shape);
  void DeselectShape(BaseMeasurement* shape);
  void DeselectAll();
  void SetCurrentShape(BaseMeasurement* shape);
  BaseMeasurement* GetCurrentShape() const { return list_->GetShapeAt(currentIndex); }
  BaseMeasurement* GetShapeAt(int32_t position) const { return list_->GetShapeAt(position); }
  bool ContainsShape(const BaseMeasurement* shape) const {
    return shape != nullptr && list_->PositionOf(shape) > 0;
  }
  BaseMeasurement* GetTopSelectedShape() const;
  // The topmost shape (drawn last) that the point hits; null for none.
  BaseMeasurement* HitTestShapes(float x, float y, float tolerance) const;
  void SetDataSource(const void* source);
  void SetPixelSpacing(float x, float y);
  // The manager's and every shape's pixel-value unit.
  void SetPixelValueUnit(int32_t unit);
  bool HasMarkedShape() const;

  int32_t currentIndex = 0;
  int32_t count = 0;  // also the label counter
  int32_t selectedCount = 0;
  int32_t pixelValueUnit = kUnitNone;
  uint8_t printFlag = 0;

 private:
  void RemoveWhere(bool shared);
  void Recount();

  std::unique_ptr<ShapeList> list_;
};
