// How lean the web view runs. The page is one small static document that sits open all day, so
// it gets no GPU compositing or rasterisation, the cache of a single-document viewer, and
// memory-pressure checks in the web and network processes only every few minutes.
#pragma once

#include <webkit2/webkit2.h>

namespace tallowfen::shell::gtk {

// A web context over `data` for the shell's windows, with the network process's checks set
// first (they apply to network processes started afterwards). Called once, before any view.
WebKitWebContext* new_lean_web_context(WebKitWebsiteDataManager* data);

// The settings of one web view, before it loads its page.
void make_web_view_lean(WebKitSettings* settings);

}  // namespace tallowfen::shell::gtk
