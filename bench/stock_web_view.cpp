// The web view as WebKit sets it up by itself, for the baseline program that the benchmark of the
// whole program at idle measures beside ours. Linked before the shell library, it stands in for
// shell/gtk/web_view_footprint.cpp, whose object is then never pulled in.
#include "shell/gtk/web_view_footprint.h"

namespace tallowfen::shell::gtk {

WebKitWebContext* new_lean_web_context(WebKitWebsiteDataManager* data) {
  return webkit_web_context_new_with_website_data_manager(data);
}

void make_web_view_lean(WebKitSettings*) {}

}  // namespace tallowfen::shell::gtk
