#include "shell/gtk/web_view_footprint.h"

namespace tallowfen::shell::gtk {
namespace {

// WebKit measures a process's own footprint every 30 s by default (reading /proc/self/smaps in
// the web process). A static page does not grow, so once every ten minutes is enough to notice.
constexpr double kMemoryCheckSeconds = 600;

WebKitMemoryPressureSettings* seldom_memory_checks() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(settings, kMemoryCheckSeconds);
  return settings;
}

}  // namespace

WebKitWebContext* new_lean_web_context(WebKitWebsiteDataManager* data) {
  WebKitMemoryPressureSettings* checks = seldom_memory_checks();
  webkit_website_data_manager_set_memory_pressure_settings(checks);  // copies them
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                      "memory-pressure-settings", checks, nullptr));
  webkit_memory_pressure_settings_free(checks);
  // No back-forward or page cache: the window shows one document for its whole life.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void make_web_view_lean(WebKitSettings* settings) {
  // Software drawing: no GL compositor and no GPU rasteriser thread, which on a machine without
  // a GPU only emulate one on the processor. The page's two animations are small and still run.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace tallowfen::shell::gtk
