#include "dicom_model/dk_FrameShapes.h"

#include <algorithm>

void MeasureShape::Release(MeasureShape* shape) {
  if (shape != nullptr && --shape->referenceCount < 1) delete shape;
}

bool ShapeList::Remove(MeasureShape* shape) {
  auto it = std::find(shapes_.begin(), shapes_.end(), shape);
  if (it == shapes_.end()) return false;
  shapes_.erase(it);
  return true;
}

void ShapeList::ReleaseAll() {
  while (!shapes_.empty()) {
    MeasureShape* shape = shapes_.back();
    shapes_.pop_back();
    for (MeasureShape* other : shapes_) other->ShapeGoing(shape);
    MeasureShape::Release(shape);
  }
}

FrameShapesMgr::~FrameShapesMgr() {
  list_->ReleaseAll();
  selectionIndex = labelCounter = selectedCount = 0;
}

void FrameShapesMgr::CopyFrom(const FrameShapesMgr& source) {
  if (&source == this) return;
  list_->ReleaseAll();
  std::vector<MeasureShape*> from, to;
  for (int32_t i = 0; i < source.Count(); ++i) {
    MeasureShape* s = source.List().At(i);
    MeasureShape* copy = nullptr;
    if (s->sharedByAllFrames != 0) {
      s->Retain();
      copy = s;
    } else {
      copy = s->Clone();
      if (copy == nullptr) continue;
      copy->selected = 0;
    }
    from.push_back(s);
    to.push_back(copy);
    list_->Append(copy);
  }
  for (MeasureShape* copy : to) copy->RemapShapes(from, to);
  selectionIndex = 0;
  selectedCount = 0;
  labelCounter = list_->Count();
  pixelValueUnit = source.pixelValueUnit;
}

void FrameShapesMgr::RemoveShape(MeasureShape* shape, bool deleteShape) {
  MeasureShape* selectedShape =
      selectionIndex >= 1 && selectionIndex <= Count() ? list_->At(selectionIndex - 1) : nullptr;
  if (shape == nullptr || !list_->Remove(shape)) return;
  for (int32_t i = 0; i < Count(); ++i) list_->At(i)->ShapeGoing(shape);
  if (deleteShape)
    MeasureShape::Release(shape);
  else
    --shape->referenceCount;
  labelCounter = Count();
  selectionIndex = 0;
  selectedCount = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    if (list_->At(i) == selectedShape) selectionIndex = i + 1;
    if (list_->At(i)->selected != 0) ++selectedCount;
  }
}

void FrameShapesMgr::RemoveWhere(bool shared) {
  for (int32_t i = Count(); i-- > 0;) {
    MeasureShape* s = list_->At(i);
    if ((s->sharedByAllFrames != 0) == shared) RemoveShape(s, true);
  }
}

void FrameShapesMgr::RemoveSharedShapes() { RemoveWhere(true); }

void FrameShapesMgr::RemoveOwnShapes() { RemoveWhere(false); }

MeasureShape* FrameShapesMgr::GetTopSelectedShape() const {
  for (int32_t i = Count(); i-- > 0;)
    if (list_->At(i)->selected != 0) return list_->At(i);
  return nullptr;
}

void FrameShapesMgr::SetDataSource(const void* source) {
  for (int32_t i = 0; i < Count(); ++i) list_->At(i)->dataSource = source;
}

bool FrameShapesMgr::HasMarkedShape() const {
  for (int32_t i = 0; i < Count(); ++i)
    if (list_->At(i)->marker != 0) return true;
  return false;
}

void FrameShapesMgr::SetPixelValueUnit(int32_t unit) {
  pixelValueUnit = unit;
  for (int32_t i = 0; i < Count(); ++i) list_->At(i)->pixelValueUnit = unit;
}
