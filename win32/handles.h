// Owners of GDI objects and icons: each handle is released exactly once, by
// the object that holds it, and cannot be copied by accident.
#pragma once

#include <windows.h>

#include <utility>

template <typename Handle, BOOL(WINAPI* Release)(Handle)>
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(Handle h) : h_(h) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  OwnedHandle(OwnedHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }

  Handle get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset(Handle h = nullptr) {
    if (h_) Release(h_);
    h_ = h;
  }

 private:
  Handle h_ = nullptr;
};

inline BOOL WINAPI DeleteGdiObject(HGDIOBJ h) { return DeleteObject(h); }

// A font or brush keeps its own type for the calls that take it.
template <typename Handle>
class TypedGdiObject {
 public:
  TypedGdiObject() = default;
  explicit TypedGdiObject(Handle h) : owned_(h) {}
  Handle get() const { return static_cast<Handle>(owned_.get()); }

 private:
  OwnedHandle<HGDIOBJ, DeleteGdiObject> owned_;
};

using OwnedFont = TypedGdiObject<HFONT>;
using OwnedBrush = TypedGdiObject<HBRUSH>;
using OwnedIcon = OwnedHandle<HICON, DestroyIcon>;
