#pragma once
// The measurement shapes of one frame as the object model sees them: reference-counted shapes
// in a list per frame, some of them shared by all frames of a sequence. The measurement tools
// derive their shapes from MeasureShape and draw them.

#include <cstdint>
#include <memory>
#include <vector>

class MeasureShape {
 public:
  virtual ~MeasureShape() = default;
  // An unselected copy for another frame.
  virtual MeasureShape* Clone() const = 0;
  // Told when another shape of the list is going (an angle forgets its lines).
  virtual void ShapeGoing(MeasureShape* /*shape*/) {}
  // An angle measurement re-points its lines to the copies made with it.
  virtual void RemapShapes(const std::vector<MeasureShape*>& /*from*/,
                           const std::vector<MeasureShape*>& /*to*/) {}

  void Retain() { ++referenceCount; }
  // Deletes the shape when no holder is left.
  static void Release(MeasureShape* shape);

  int32_t referenceCount = 1;
  uint8_t sharedByAllFrames = 0;
  uint8_t marker = 0;
  uint8_t selected = 0;
  int32_t pixelValueUnit = -1;
  const void* dataSource = nullptr;
};

class ShapeList {
 public:
  ShapeList() = default;
  ~ShapeList() { ReleaseAll(); }
  ShapeList(const ShapeList&) = delete;
  ShapeList& operator=(const ShapeList&) = delete;

  int32_t Count() const { return static_cast<int32_t>(shapes_.size()); }
  MeasureShape* At(int32_t index) const { return shapes_[static_cast<size_t>(index)]; }
  // The list takes the caller's reference.
  void Append(MeasureShape* shape) { shapes_.push_back(shape); }
  // Unlinks the shape (the caller gets the list's reference); false when it is not listed.
  bool Remove(MeasureShape* shape);
  // Empties the list from its tail, telling the others and releasing each shape.
  void ReleaseAll();

 private:
  std::vector<MeasureShape*> shapes_;  // one reference each
};

constexpr int32_t kUnitNone = -1;
constexpr int32_t kUnitHounsfield = 1;
constexpr int32_t kUnitOpticalDensity = 2;

class FrameShapesMgr {
 public:
  FrameShapesMgr() : list_(std::make_unique<ShapeList>()) {}
  ~FrameShapesMgr();
  FrameShapesMgr(const FrameShapesMgr&) = delete;
  FrameShapesMgr& operator=(const FrameShapesMgr&) = delete;

  ShapeList& List() { return *list_; }
  const ShapeList& List() const { return *list_; }
  int32_t Count() const { return list_->Count(); }

  // Replaces this frame's shapes by the source frame's: shared shapes are shared, the others
  // cloned unselected.
  void CopyFrom(const FrameShapesMgr& source);
  void RemoveShape(MeasureShape* shape, bool deleteShape);
  void RemoveSharedShapes();
  void RemoveOwnShapes();
  MeasureShape* GetTopSelectedShape() const;
  void SetDataSource(const void* source);
  bool HasMarkedShape() const;
  // The manager's and every shape's pixel-value unit.
  void SetPixelValueUnit(int32_t unit);

  int32_t selectionIndex = 0;
  int32_t labelCounter = 0;
  int32_t selectedCount = 0;
  int32_t pixelValueUnit = kUnitNone;
  uint8_t printFlag = 0;

 private:
  void RemoveWhere(bool shared);
  std::unique_ptr<ShapeList> list_;
};
