// Owners for what GLib, GObject and the libraries built on them hand out,
// shared by every part of the program that uses GLib, so each handle is
// released on every path, the error paths and an exception's included.
#pragma once

#include <dirent.h>
#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

#include "base/trampoline.h"

namespace korrid::glib {

// Releases with the function the library names for the type.
template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* handle) const {
    if (handle) Release(handle);
  }
};

// A handle owned and released with `Release`: for the boxed and plain
// types of a library, for example
//   Owned<WebKitUserScript, &webkit_user_script_unref>.
template <class T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

// One reference to a GObject (a widget, a stream, a policy decision, a
// notification, a bus connection).
template <class T>
using GObjectPtr = std::unique_ptr<T, ReleaseWith<&g_object_unref>>;

// Takes over a reference the caller already holds (a "transfer full" return).
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// A reference of our own to an object we were lent ("transfer none").
template <class T>
GObjectPtr<T> add_reference(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

using GCharPtr = Owned<gchar, &g_free>;
using GStrvPtr = Owned<gchar*, &g_strfreev>;
using GBytesPtr = Owned<GBytes, &g_bytes_unref>;
using GListPtr = Owned<GList, &g_list_free>;  // the list only, not what it holds
using DirPtr = Owned<DIR, &closedir>;

// A reference to a type's class, as g_type_class_ref gives it (an enum's
// GEnumClass, an object's class).
template <class T>
using TypeClassPtr = Owned<T, &g_type_class_unref>;

// A GError that a call may set through `out()`, freed with its owner:
//   OwnedError error;
//   if (!g_file_set_contents(..., error.out())) return fail(error.text());
class OwnedError {
 public:
  OwnedError() = default;
  // Takes over an error made for handing to a library.
  explicit OwnedError(GError* error) : error_(error) {}
  OwnedError(const OwnedError&) = delete;
  OwnedError& operator=(const OwnedError&) = delete;
  ~OwnedError() { reset(); }

  // For the call's GError** parameter; an earlier error is freed first.
  GError** out() {
    reset();
    return &error_;
  }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  std::string text(const char* fallback = "unknown error") const {
    return error_ && error_->message ? error_->message : fallback;
  }

 private:
  void reset() {
    if (error_) g_error_free(std::exchange(error_, nullptr));
  }
  GError* error_ = nullptr;
};

// A source attached to the default main context (g_timeout_add and its
// kind), removed with its owner. A source that ends itself (its callback
// returned G_SOURCE_REMOVE) is let go of with release().
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SourceId& operator=(SourceId&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~SourceId() { reset(); }
  explicit operator bool() const { return id_ != 0; }
  void release() { id_ = 0; }
  void reset() {
    if (id_) g_source_remove(std::exchange(id_, 0));
  }

 private:
  guint id_ = 0;
};

// The data a signal handler, a source or an object was given, owned by
// GLib until it calls one of these (GDestroyNotify, GClosureNotify).
template <class T>
void destroy_notify(gpointer data) noexcept {
  trampoline("releasing a callback's data", [&] { delete static_cast<T*>(data); });
}
template <class T>
void closure_notify(gpointer data, GClosure*) noexcept {
  destroy_notify<T>(data);
}

}  // namespace korrid::glib
