#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "launcher/text/system_text.h"
#include "launcher/window/window_host.h"

namespace launcher {

namespace {

class GtkWindowHost final : public WindowHost {
 public:
  explicit GtkWindowHost(std::filesystem::path workdir) : workdir_(std::move(workdir)) {}

  ~GtkWindowHost() override {
    for (auto& [profile_dir, context] : contexts_) {
      if (context) {
        g_object_remove_weak_pointer(G_OBJECT(context), reinterpret_cast<gpointer*>(&context));
      }
    }
  }

  void open(const WindowSpec& spec) override {
    auto* window_data = new Window{this, spec.on_closing, nullptr, spec.title};
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window_data->widget = window;
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    if (spec.min_width > 0) gtk_widget_set_size_request(window, spec.min_width, spec.min_height);
    gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);

    GdkRGBA background;
    gdk_rgba_parse(&background, spec.background.empty() ? "#000000" : spec.background.c_str());
    paint_background(window, spec.background);

    WebKitSettings* settings = webkit_settings_new();
    // Draw in software: no GPU acceleration, no GPU compositing.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    WebKitWebContext* context = context_for(spec.profile_dir);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    g_object_unref(context);
    webkit_web_view_set_settings(WEBKIT_WEB_VIEW(view), settings);
    g_object_unref(settings);
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
    // A fixed window takes its size from its content.
    if (!spec.resizable) gtk_widget_set_size_request(view, spec.width, spec.height);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), spec.url.c_str());

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), window_data);
    g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), window_data,
                          [](gpointer data, GClosure*) { delete static_cast<Window*>(data); },
                          GConnectFlags(0));
    windows_.push_back(window);
    if (!opened_any_) first_ = window;
    opened_any_ = true;
    note_opened(spec.title);
    gtk_widget_show_all(window);
  }

  int run() override {
    if (!windows_.empty()) gtk_main();
    return 0;
  }

  void close_all() override {
    post_to_loop([this] {
      // Closing a window removes it from the list: close a copy.
      const std::vector<GtkWidget*> open = windows_;
      for (GtkWidget* window : open) gtk_window_close(GTK_WINDOW(window));
    });
  }

 private:
  void post_to_loop(std::function<void()> work) override {
    // An idle source always runs on the thread of the window loop; invoking
    // on the default context could run the work right here instead, should
    // this thread happen to acquire the context while the loop is not running.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  bool raise_first_window() override {
    // What the display sent before this look is handled first: a close
    // asked for just before a later start knocked runs its course, and the
    // look finds the window closing.
    GdkDisplay* display = gdk_display_get_default();
    gdk_display_sync(display);
    while (GdkEvent* event = gdk_display_get_event(display)) {
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    if (!first_) return !opened_any_;
    gtk_window_present(GTK_WINDOW(first_));
    return true;
  }

  // A new reference to the web context of a profile folder: the web view
  // keeps its data and cache there, as a browser keeps its profile. A window
  // without one keeps nothing. The windows of a folder share one context,
  // which goes with the last of them, and with it the process that used the
  // folder: a panel of a later start may use it then.
  WebKitWebContext* context_for(const std::string& profile_dir) {
    WebKitWebContext*& context = contexts_[profile_dir];
    if (context) return WEBKIT_WEB_CONTEXT(g_object_ref(context));
    WebKitWebsiteDataManager* data;
    if (profile_dir.empty()) {
      data = webkit_website_data_manager_new_ephemeral();
    } else {
      const std::filesystem::path profile = workdir_ / utf8_path(profile_dir);
      data = webkit_website_data_manager_new(
          "base-data-directory", path_utf8(profile / "data").c_str(), "base-cache-directory",
          path_utf8(profile / "cache").c_str(), nullptr);
    }
    // Every page the panel shows is on this machine: never ask a proxy.
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY,
                                                           nullptr);
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    g_object_add_weak_pointer(G_OBJECT(context), reinterpret_cast<gpointer*>(&context));
    return context;
  }

  struct Window {
    GtkWindowHost* host;
    std::function<void()> on_closing;
    GtkWidget* widget;
    std::string title;
  };

  static void paint_background(GtkWidget* window, const std::string& color) {
    if (color.empty()) return;
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + color + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    GtkWindowHost* self = static_cast<Window*>(data)->host;
    if (self->first_ == widget) self->first_ = nullptr;
    run_closing(static_cast<Window*>(data)->on_closing);
    return FALSE;  // let the window go
  }

  static void on_destroy(GtkWidget* widget, gpointer data) {
    const Window* window = static_cast<Window*>(data);
    GtkWindowHost* self = window->host;
    self->note_closed(window->title);
    if (self->first_ == widget) self->first_ = nullptr;
    std::erase(self->windows_, widget);
    if (self->windows_.empty()) gtk_main_quit();
  }

  const std::filesystem::path workdir_;
  // By profile folder, while a web view holds it; main thread only.
  std::map<std::string, WebKitWebContext*> contexts_;
  std::vector<GtkWidget*> windows_;  // main thread only
  // The first window opened, the panel's, until its closing begins.
  GtkWidget* first_ = nullptr;  // main thread only
  bool opened_any_ = false;     // main thread only
};

}  // namespace

std::unique_ptr<WindowHost> WindowHost::load(const std::filesystem::path& workdir,
                                             const std::string&, std::string& problem) {
  if (!gtk_init_check(nullptr, nullptr)) {
    problem = "GTK/WebKitGTK indisponible: impossible d'ouvrir l'affichage";
    return nullptr;
  }
  auto host = std::make_unique<GtkWindowHost>(workdir);
  // SIGINT and SIGTERM close the windows, so the usual closing path runs.
  for (int signal_number : {SIGINT, SIGTERM}) {
    g_unix_signal_add(
        signal_number,
        [](gpointer data) -> gboolean {
          static_cast<WindowHost*>(data)->close_all();
          return G_SOURCE_CONTINUE;
        },
        host.get());
  }
  return host;
}

}  // namespace launcher
