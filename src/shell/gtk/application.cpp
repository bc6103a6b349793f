/*
 * Runs the shell on GTK 3 and WebKitGTK. run_application checks the WebKit version and the
 * display, then builds a Shell on its stack that holds the context, a web context serving the
 * asset scheme and a script context for replies. It then queues on_loop_ready, which opens one
 * Window per configured window and runs the setup hook. Each Window loads the bridge and facility
 * scripts into its own content manager, turns channel messages into page commands for the router,
 * and passes navigations through judge_navigation. The loop ends when the last window is destroyed
 * or the setup hook fails.
 */
#include "shell/gtk/application.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/asset_server.h"
#include "shell/bridge.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/web_view_footprint.h"
#include "shell/navigation.h"
#include "shell/routing.h"

namespace tallowfen::shell::gtk {
namespace {

// The reply-capable script-message channel arrived in WebKitGTK 2.40.
constexpr unsigned kMinWebKitMajor = 2;
constexpr unsigned kMinWebKitMinor = 40;

class GioUriLauncher final : public UriLauncher {
 public:
  void launch(std::string uri, std::function<void(Result<void>)> done) override {
    GObjectPtr<GdkAppLaunchContext> launch_context(
        gdk_display_get_app_launch_context(gdk_display_get_default()));
    // GIO carries only a raw pointer, so the callback goes to the heap; launched takes it back
    // into a unique_ptr, which frees it once it has run.
    auto* callback = new std::function<void(Result<void>)>(std::move(done));
    g_app_info_launch_default_for_uri_async(uri.c_str(), G_APP_LAUNCH_CONTEXT(launch_context.get()),
                                            nullptr, &GioUriLauncher::launched, callback);
  }

 private:
  static void launched(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void(Result<void>)>> done(
        static_cast<std::function<void(Result<void>)>*>(data));
    GError* raw_error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &raw_error)) {
      (*done)({});
    } else {
      // The GError is freed when the callback returns; a failure without one gets a fixed text.
      GErrorPtr error(raw_error);
      (*done)(fail(error ? error->message : "no application for this URL"));
    }
  }
};

// Declared ahead because Window keeps a reference to Shell and Shell owns the Windows.
struct Shell;

// One top-level window with one web view. It is the WindowControl handed to facilities and the
// user data of its signals, so its address must stay fixed; Shell::windows owns it through a
// unique_ptr.
class Window final : public WindowControl {
 public:
  Window(Shell& shell, const WindowConfig& config) : shell_(shell), config_(config) {}
  ~Window() override = default;

  void open();

  std::string label() const override { return config_.label; }
  std::string title() const override {
    // A window with no title yields an empty string rather than null.
    const char* title = gtk_window_get_title(GTK_WINDOW(window_));
    return title != nullptr ? title : "";
  }
  void set_title(std::string_view title) override {
    gtk_window_set_title(GTK_WINDOW(window_), std::string(title).c_str());
  }
  std::pair<double, double> inner_size() const override {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    return {width, height};
  }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  bool decide_navigation(WebKitNavigationAction* action);
  CallOrigin origin() const;

  Shell& shell_;
  WindowConfig config_;
  // Both stay null until open(), so the WindowControl methods work only after it.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

struct Shell {
  const AppBuilder& builder;
  AppContext context;
  GioUriLauncher launcher;
  GObjectPtr<WebKitWebContext> web_context;
  GObjectPtr<JSCContext> reply_context;  // lives until the process ends
  std::vector<std::unique_ptr<Window>> windows;
  // Windows opened and not yet destroyed; reaching zero ends the loop.
  int open_windows = 0;
  // Set when the setup hook fails; run_application returns it after the loop stops.
  std::optional<Error> setup_error;

  // Built anew for each call from the current context, facilities and handler.
  Router router() const { return Router{context, builder.facilities(), builder.handler()}; }
};

// Sends a call's outcome to the page. The reply is a WebKit object, so it is used and released
// on the event-loop thread only. The reply text is made in the shell's own script context: the
// context a message arrives in is WebKit's, and WebKit may drop it before a late answer.
CommandAnswer::Deliver reply_to_page(WebKitScriptMessageReply* reply, JSCContext* js) {
  // Holds one reference on the reply so it outlives the signal handler that received it. Copies
  // are deleted so that each Pending releases exactly one reference, and the shared_ptr lets the
  // delivering lambda be copied without adding references.
  struct Pending {
    Pending(WebKitScriptMessageReply* r, JSCContext* j)
        : reply(webkit_script_message_reply_ref(r)), js(j) {}
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() { webkit_script_message_reply_unref(reply); }
    WebKitScriptMessageReply* reply;
    JSCContext* js;
  };
  auto shared = std::make_shared<Pending>(reply, js);
  return [shared](CommandOutcome outcome) mutable {
    // Deliver runs exactly once; moving the reference out keeps its release on the loop.
    post_to_event_loop([pending = std::move(shared), text = write_bridge_reply(outcome)] {
      GObjectPtr<JSCValue> value(jsc_value_new_string(pending->js, text.c_str()));
      webkit_script_message_reply_return_value(pending->reply, value.get());
    });
  };
}

// Returning TRUE claims the message; its answer goes through the reply held by the command.
gboolean Window::on_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<Window*>(self)->handle_message(value, reply);
  return TRUE;
}

// Every message becomes a command with an answer, even when it is unreadable, so the page always
// gets a reply. A non-string value becomes empty text, which fails to parse and is rejected.
void Window::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  std::string text;
  if (jsc_value_is_string(value)) text = GCharPtr(jsc_value_to_string(value)).get();
  auto message = parse_bridge_message(text);
  std::string name = message ? message->name : std::string();
  // The name is copied before the payload is moved out of the message.
  PageCommand command{name, message ? std::move(message->payload) : CommandPayload{},
                      CommandAnswer(name, reply_to_page(reply, shell_.reply_context.get()))};
  if (!message) {
    command.answer.reject(message.error());
    return;
  }
  route_page_command(shell_.router(), command, origin(), *this, shell_.launcher);
}

// A view that has loaded nothing has a null URI and counts as outside the application.
CallOrigin Window::origin() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return CallOrigin{config_.label, uri != nullptr && is_local_uri(uri)};
}

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) {
  // Returning FALSE leaves the decision to WebKit; ignoring it and returning TRUE cancels the
  // load.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's own handling
  }
  // Both navigation and new-window decisions are navigation policy decisions, so this cast holds
  // for both types that reach it.
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (static_cast<Window*>(self)->decide_navigation(action)) return FALSE;  // load it
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Whether to load a navigation of the top frame or of any frame in it (or a new window's
// first page); a clicked link to elsewhere goes to the URL opener instead.
bool Window::decide_navigation(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool link_click =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  // A missing URI is judged as the empty string.
  switch (judge_navigation(uri != nullptr ? uri : "", link_click)) {
    case NavigationVerdict::load:
      return true;
    case NavigationVerdict::open_link:
      // Returning false keeps the view from loading the link as well as opening it.
      open_link_with_opener(shell_.router(), origin(), *this, shell_.launcher, uri);
      return false;
    case NavigationVerdict::refuse:
      return false;
  }
  // Reached only for a verdict outside the three cases; such navigations are refused.
  return false;
}

void Window::on_destroy(GtkWidget*, gpointer self) {
  Shell& shell = static_cast<Window*>(self)->shell_;
  // The Window object stays in Shell::windows; only the count changes.
  if (--shell.open_windows == 0) gtk_main_quit();
}

void Window::open() {
  // The content manager is filled before the view is made, because it is passed as a construction
  // property, and before the first load, so the document-start scripts run on the first page.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string channel(kBridgeChannel);
  // The channel name as signal detail limits this handler to the bridge's channel.
  g_signal_connect(content, ("script-message-with-reply-received::" + channel).c_str(),
                   G_CALLBACK(&Window::on_message), this);
  std::string world(kBridgeWorld);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(),
                                                                         world.c_str());
  // Every script runs in the top frame of the shell's own pages only: never in a frame, never in
  // a page of another origin.
  std::string own_pages = local_uri_pattern();
  // WebKit takes a null-terminated list. The pointer stays valid for every add_script call because
  // own_pages lives until open() returns.
  const char* const allow_list[] = {own_pages.c_str(), nullptr};
  // `script_world` null: the page's own world.
  auto add_script = [&](std::string_view source, const char* script_world) {
    std::string text(source);
    WebKitUserScript* script =
        script_world != nullptr
            ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               script_world, allow_list, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                     nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  add_script(bridge_channel_script(), world.c_str());
  add_script(bridge_page_script(), nullptr);
  for (const Facility& facility : shell_.builder.facilities()) {
    // Facility scripts run in the page's world under the same top-frame and own-origin limits.
    for (const std::string& script : facility.init_scripts) add_script(script, nullptr);
  }

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config_.title.c_str());
  // Sizes are doubles in the config and are rounded, so a width of 799.6 becomes 800.
  gtk_window_set_default_size(window, static_cast<int>(std::lround(config_.width)),
                              static_cast<int>(std::lround(config_.height)));
  // Minimum hints are set only when either minimum is configured; a missing one becomes 0.
  if (config_.min_width || config_.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(config_.min_width.value_or(0)));
    hints.min_height = static_cast<int>(std::lround(config_.min_height.value_or(0)));
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, config_.resizable);

  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.web_context.get(),
                                   "user-content-manager", content, nullptr));
  g_object_unref(content);  // the view holds it now
  make_web_view_lean(webkit_web_view_get_settings(view_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Window::on_decide_policy), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&Window::on_destroy), this);
  ++shell_.open_windows;
  // The window is counted before the load starts, so its later destruction always has a matching
  // increment.
  webkit_web_view_load_uri(view_, page_url(config_.url).c_str());
  gtk_widget_show_all(window_);
}

// Answers the asset scheme. A URI that is not local fails as not found with "no such host", and a
// path with no asset fails with the server's error.
void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  const Shell& shell = *static_cast<const Shell*>(data);
  Result<ServedAsset> asset = fail("no such host");
  if (is_local_uri(webkit_uri_scheme_request_get_uri(request))) {
    asset = serve_asset(shell.context.assets, webkit_uri_scheme_request_get_path(request));
  }
  if (!asset) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  std::string content_type(asset->content_type);
  std::size_t size = asset->bytes.size();
  // The asset's bytes move to the heap, and the GBytes frees them through its free function when
  // its last reference drops. The stream holds the GBytes, so the local reference is dropped at
  // once.
  auto* bytes = new std::string(std::move(asset->bytes));
  GBytes* body = g_bytes_new_with_free_func(
      bytes->data(), size, [](gpointer b) { delete static_cast<std::string*>(b); }, bytes);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  g_bytes_unref(body);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  // Documents get the configured policy, if any, with the scripts' hashes; none is configured.
  if (shell.context.security.csp && content_type == "text/html") {
    std::string policy = policy_with_script_hashes(
        *shell.context.security.csp, shell.context.assets.script_hashes_for(asset->key));
    soup_message_headers_replace(headers, "Content-Security-Policy", policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Profile data for identifier `x` goes to `<user data dir>/x` and `<user cache dir>/x`. The scheme
// handler gets a raw pointer to the Shell, which outlives the context inside run_application.
GObjectPtr<WebKitWebContext> make_web_context(Shell& shell) {
  // Profile data lives under the identifier, in the user's data and cache folders.
  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + shell.context.identifier;
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + shell.context.identifier;
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  GObjectPtr<WebKitWebContext> context(new_lean_web_context(data.get()));
  std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(context.get(), scheme.c_str(), serve_request, &shell,
                                         nullptr);
  // A secure, CORS-enabled origin: module scripts load from it, and the page may call
  // the server over http(s) with CORS.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return context;
}

void set_default_icon(const WindowIcon& icon) {
  if (icon.rgba.empty()) return;
  // The bytes point into icon.rgba without copying, so that vector must stay unchanged while the
  // pixbuf uses it; it lives in Shell::context. The rows are 8-bit RGBA with alpha, so a 32×32
  // icon needs 32·4 = 128 bytes per row and 4096 bytes in all.
  GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GObjectPtr<GdkPixbuf> pixbuf(
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
  g_bytes_unref(pixels);
  gtk_window_set_default_icon(pixbuf.get());
}

// Runs once, inside the running loop, so windows open and the hook runs with the loop live. The
// windows open before the hook, and a failing hook stops the loop with its error kept.
gboolean on_loop_ready(gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  for (const WindowConfig& config : shell.context.windows) {
    shell.windows.push_back(std::make_unique<Window>(shell, config));
    shell.windows.back()->open();
  }
  if (const SetupHook& hook = shell.builder.setup_hook()) {
    AppHandle handle(shell.context);
    if (auto result = hook(handle); !result) {
      shell.setup_error = std::move(result).take_error();
      gtk_main_quit();
    }
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

// With a null context this targets the default main context: it runs at once when the caller owns
// that context, and otherwise it is queued. The destroy notify deletes the heap function after it
// has run, or when the source is dropped.
void post_to_event_loop(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer w) -> gboolean {
        (*static_cast<std::function<void()>*>(w))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer w) { delete static_cast<std::function<void()>*>(w); });
}

Result<void> run_application(const AppBuilder& builder, AppContext context) {
  if (webkit_get_major_version() < kMinWebKitMajor ||
      (webkit_get_major_version() == kMinWebKitMajor &&
       webkit_get_minor_version() < kMinWebKitMinor)) {
    return fail("WebKitGTK 2.40 or later is needed for the command bridge");
  }
  // With no window, open_windows never falls to zero, so only a failing setup hook could end the
  // loop.
  if (context.windows.empty()) return fail("the application context has no window");
  // The names come first: GTK takes the window class from them.
  g_set_prgname(context.package.package_name.c_str());
  g_set_application_name(context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name();
    // The display name appears in the error only when one is known.
    if (display == nullptr || *display == '\0') return fail("cannot open display");
    return fail(std::string("cannot open display: ") + display);
  }

  // Aggregate initialisation in field order; the web context and the reply context are filled
  // right after.
  Shell shell{builder, std::move(context), {}, nullptr, nullptr, {}, 0, std::nullopt};
  shell.web_context = make_web_context(shell);
  shell.reply_context.reset(jsc_context_new());
  set_default_icon(shell.context.default_window_icon);
  // Windows open only once gtk_main is running, through this idle callback, which gets the Shell's
  // stack address, valid until gtk_main returns.
  g_idle_add(on_loop_ready, &shell);
  gtk_main();
  if (shell.setup_error) return std::move(*shell.setup_error);
  return {};
}

}  // namespace tallowfen::shell::gtk
