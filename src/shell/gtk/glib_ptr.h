// Owning pointers for the GLib, GTK and WebKit objects the shell's window code handles, so every
// reference taken is dropped on every path. The platform layer keeps its own set beside libsecret.
#pragma once

#include <glib-object.h>

#include <memory>

namespace tallowfen::shell::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error != nullptr) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace tallowfen::shell::gtk
