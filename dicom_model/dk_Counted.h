#pragma once
// Objects of the object model that several holders share (a shape on every frame of its
// sequence, an image source read by a file and its copies): each holder keeps a dk_Ref on the
// object, and the last one to let go ends it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

class dk_Counted {
 public:
  dk_Counted(const dk_Counted&) = delete;
  dk_Counted& operator=(const dk_Counted&) = delete;

  // How many dk_Refs hold the object.
  int32_t ReferenceCount() const { return referenceCount_; }

 protected:
  dk_Counted() = default;
  virtual ~dk_Counted() = default;

  // A holder let go and others remain.
  virtual void HolderGone() {}
  // The last holder let go: the object deletes itself unless it says otherwise.
  virtual void LastHolderGone() { delete this; }

 private:
  template <class T>
  friend class dk_Ref;

  static void Take(dk_Counted* object) { ++object->referenceCount_; }
  static void Let(dk_Counted* object) {
    if (--object->referenceCount_ > 0)
      object->HolderGone();
    else
      object->LastHolderGone();
  }

  int32_t referenceCount_ = 0;
};

// One holder's reference on a counted object: taken when made or copied, let go when
// destroyed or reset. Made from a pointer, it takes another reference on an object that is
// held already, or takes in an object that no one held; made from a unique_ptr, it takes the
// object over.
template <class T>
class dk_Ref {
 public:
  dk_Ref() = default;
  explicit dk_Ref(T* object) : object_(object) {
    if (object_ != nullptr) dk_Counted::Take(object_);
  }
  template <class U>
  dk_Ref(std::unique_ptr<U> object)  // NOLINT(google-explicit-constructor): a hand-over
      : dk_Ref(static_cast<T*>(object.release())) {}
  dk_Ref(const dk_Ref& other) : dk_Ref(other.object_) {}
  dk_Ref(dk_Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  dk_Ref& operator=(dk_Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~dk_Ref() { reset(); }

  void reset() {
    if (T* object = std::exchange(object_, nullptr)) dk_Counted::Let(object);
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  friend bool operator==(const dk_Ref& ref, std::nullptr_t) { return ref.object_ == nullptr; }

 private:
  T* object_ = nullptr;
};
