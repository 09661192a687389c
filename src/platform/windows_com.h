// SPDX-License-Identifier: LicenseRef-proprietary
// COM for the platform layer: one thread of the process joins the
// multithreaded apartment once and runs every COM call that is handed to it,
// for the program's whole life.
#pragma once

#include <objbase.h>

#include <functional>
#include <utility>

#include "base/error.h"

namespace cvn::platform::win {

// Runs fn on the COM thread and waits for it; on that thread itself, at
// once. Fails, without running fn, when COM did not start there (every call
// then gives the same failure).
Status OnComThread(const std::function<void()>& fn);

// fn's result, computed on the COM thread.
template <class F>
auto OnCom(F&& fn) -> decltype(fn()) {
  decltype(fn()) out;
  auto ran = OnComThread([&] { out = fn(); });
  if (!ran) return Fail(std::move(ran).error());
  return out;
}

// An interface pointer that is released when it goes out of scope (on the COM thread).
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Where a call puts the pointer it hands out.
  T** out() {
    reset();
    return &p_;
  }
  void** outVoid() { return reinterpret_cast<void**>(out()); }
  T* release() { return std::exchange(p_, nullptr); }
  void reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }

 private:
  T* p_ = nullptr;
};

}  // namespace cvn::platform::win
