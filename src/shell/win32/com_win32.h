// COM at the border with WebView2: an owner for interface pointers, and the
// engine's completion and event handlers as small objects around a function.
// MinGW has neither WRL nor WIL, and its MIDL_INTERFACE drops the uuid, so
// every interface is named by the SDK's IID_ constant.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <functional>
#include <utility>

#include "base/trampoline.h"

namespace korrid::shell::win32 {

// Holds one reference.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
    if (ptr_) ptr_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes a reference that the caller already owns.
  static ComPtr adopt(T* ptr) {
    ComPtr result;
    result.ptr_ = ptr;
    return result;
  }
  // Adds a reference of its own.
  static ComPtr share(T* ptr) {
    if (ptr) ptr->AddRef();
    return adopt(ptr);
  }

  void reset() {
    if (ptr_) std::exchange(ptr_, nullptr)->Release();
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // For an out-parameter: releases what was held first.
  T** put() {
    reset();
    return &ptr_;
  }

  // Another interface of the same object, or empty.
  template <class U>
  ComPtr<U> query(const IID& iid) const {
    ComPtr<U> result;
    if (ptr_) ptr_->QueryInterface(iid, reinterpret_cast<void**>(result.put()));
    return result;
  }

 private:
  T* ptr_ = nullptr;
};

// IUnknown for an object that implements one interface, `I`, known by `iid`.
template <class I>
class Unknown : public I {
 public:
  explicit Unknown(const IID& iid) : iid_(iid) {}
  virtual ~Unknown() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *object = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

 private:
  const IID& iid_;
  std::atomic<ULONG> count_{1};
};

// A handler interface `I` whose Invoke takes `Args`.
template <class I, class... Args>
class Callback final : public Unknown<I> {
 public:
  using Function = std::function<HRESULT(Args...)>;
  Callback(const IID& iid, const char* what, Function f)
      : Unknown<I>(iid), what_(what), f_(std::move(f)) {}
  // A handler that unsubscribes itself may lose its last reference, the
  // event's registration, inside this call: it keeps one of its own until
  // the call returns.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    ComPtr<I> self = ComPtr<I>::share(this);
    return trampoline(what_, S_OK, [&] { return f_(args...); });
  }

 private:
  const char* what_;
  Function f_;
};

// A new handler with one reference, which the caller hands over.
template <class I, class... Args>
ComPtr<I> make_callback(const IID& iid, const char* what,
                        typename Callback<I, Args...>::Function f) {
  return ComPtr<I>::adopt(new Callback<I, Args...>(iid, what, std::move(f)));
}

// Strings the engine allocates with CoTaskMemAlloc.
class CoString {
 public:
  CoString() = default;
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString() { CoTaskMemFree(text_); }
  LPWSTR* put() {
    CoTaskMemFree(std::exchange(text_, nullptr));
    return &text_;
  }
  const wchar_t* get() const { return text_ ? text_ : L""; }
  bool empty() const { return !text_ || !*text_; }

 private:
  LPWSTR text_ = nullptr;
};

}  // namespace korrid::shell::win32
