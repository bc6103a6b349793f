#include "platform/digest.h"

#include <glib.h>

#include <memory>

namespace tallowfen {
namespace {

struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};

}  // namespace

// GLib is linked for the vault already; its checksum spares another library.
std::string sha256_hex(std::string_view bytes) {
  std::unique_ptr<gchar, GFree> hex(g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
  return std::string(hex.get());
}

}  // namespace tallowfen
