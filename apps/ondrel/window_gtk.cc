// SPDX-License-Identifier: LicenseRef-proprietary
#include "window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "platform/thread.h"
#include "server.h"
#include "window/app.h"
#include "window/crash_log.h"
#include "window/local.h"
#include "window/shell.h"

namespace cvn::ondrel {

namespace {

constexpr const char* kProgramName = "ondrel";
constexpr const char* kProgramClass = "Ondrel";

// Set once the main loop has ended: dialogs asked after that answer at once.
std::atomic<bool> closing{false};
GtkWindow* mainWindow = nullptr;

// Runs fn on the GTK main loop and waits for its answer; the server's
// tasks never touch GTK themselves.
template <typename T>
Result<T> onMain(std::function<Result<T>()> fn) {
  if (closing) return Fail(window::ErrNoWindow);
  std::promise<Result<T>> answer;
  auto done = answer.get_future();
  auto* call = new std::function<void()>(
      [&] { answer.set_value(closing ? Result<T>(Fail(window::ErrNoWindow)) : fn()); });
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* c = static_cast<std::function<void()>*>(data);
        (*c)();
        delete c;
        return G_SOURCE_REMOVE;
      },
      call);
  return done.get();
}

// A cancelled dialog gives nothing.
std::vector<std::string> choose(const std::string& title, GtkFileChooserAction action, bool many) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), mainWindow, action, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), many);
  std::vector<std::string> out;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f != nullptr; f = f->next) {
      out.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  g_object_unref(dialog);
  return out;
}

window::Dialogs gtkDialogs() {
  window::Dialogs d;
  d.ChooseFolder = [](const std::string& title) {
    return onMain<std::string>([title]() -> Result<std::string> {
      auto chosen = choose(title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false);
      return chosen.empty() ? std::string() : chosen.front();
    });
  };
  d.ChooseFiles = [](const std::string& title) {
    return onMain<std::vector<std::string>>([title]() -> Result<std::vector<std::string>> {
      return choose(title, GTK_FILE_CHOOSER_ACTION_OPEN, true);
    });
  };
  return d;
}

// Opens an address of another site in the user's browser, never in the window.
void openOutside(const char* uri) {
  std::string u = uri;
  if (!u.starts_with("http://") && !u.starts_with("https://") && !u.starts_with("mailto:")) return;
  const char* argv[] = {"xdg-open", uri, nullptr};
  GError* err = nullptr;
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                     nullptr, nullptr, &err)) {
    std::fprintf(stderr, "ondrel: xdg-open %s: %s\n", uri, err->message);
    g_error_free(err);
  }
}

struct windowState {
  std::shared_ptr<window::Shell> shell;
  std::string origin;
  WebKitWebView* view = nullptr;
  std::string probe;  // ONDREL_TEST_PROBE: an expression the tests read the page with
  std::string probed;
  bool probing = false;
};

// Hands a drop to the page's own handler (bindings.js), on the main loop.
void toPage(WebKitWebView* view, int x, int y, const std::vector<std::string>& paths) {
  std::string script = "window.ondrelRuntime && window.ondrelRuntime.fileDrop(" +
                       std::to_string(x) + ", " + std::to_string(y) + ", " +
                       json::Line(json::Array(paths)) + ")";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// Files dropped on the window arrive as paths; the view itself takes no drop.
void onDrop(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint, guint,
            gpointer user) {
  auto* st = static_cast<windowState*>(user);
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u != nullptr && *u != nullptr; u++) {
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr); path != nullptr) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  if (paths.empty()) return;
  // Deciding reads the settings: off the main loop, then back to it.
  auto* view = WEBKIT_WEB_VIEW(g_object_ref(st->view));
  platform::StartThread([shell = st->shell, view, x, y, paths] {
    bool handled = shell->Dropped(paths);
    auto* call = new std::function<void()>([view, x, y, paths, handled] {
      if (!handled && !closing) toPage(view, x, y, paths);
      g_object_unref(view);
    });
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* c = static_cast<std::function<void()>*>(data);
          (*c)();
          delete c;
          return G_SOURCE_REMOVE;
        },
        call);
  }).detach();
}

// For tests: the probe expression's value, as JSON, each time it changes.
void probeAnswer(GObject* object, GAsyncResult* result, gpointer user) {
  auto* st = static_cast<windowState*>(user);
  st->probing = false;
  GError* err = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &err);
  std::string answer;
  if (value != nullptr) {
    char* text = jsc_value_to_string(value);
    answer = text != nullptr ? text : "";
    g_free(text);
    g_object_unref(value);
  } else {
    answer = std::string("error: ") + (err != nullptr ? err->message : "");
    if (err != nullptr) g_error_free(err);
  }
  if (answer != st->probed) {
    st->probed = answer;
    std::printf("probe: %s\n", answer.c_str());
    std::fflush(stdout);
  }
}

gboolean probeTick(gpointer user) {
  auto* st = static_cast<windowState*>(user);
  if (closing) return G_SOURCE_REMOVE;
  if (!st->probing) {
    st->probing = true;
    std::string script = "JSON.stringify(" + st->probe + ")";
    webkit_web_view_evaluate_javascript(st->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        probeAnswer, st);
  }
  return G_SOURCE_CONTINUE;
}

void onLoad(WebKitWebView*, WebKitLoadEvent event, gpointer user) {
  auto* st = static_cast<windowState*>(user);
  // Evaluating before the first load ends can stall the view's loads.
  if (event != WEBKIT_LOAD_FINISHED || st->probe.empty()) return;
  static bool started = false;
  if (!started) g_timeout_add(100, probeTick, st);
  started = true;
}

// Keeps the view on the server's own origin.
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* st = static_cast<windowState*>(data);
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string u = uri != nullptr ? uri : "";
  bool ours = u == st->origin || u.starts_with(st->origin + "/");
  if (ours && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
    if (!ours) openOutside(u.c_str());
  }
  return TRUE;
}

// Asks before closing while this window's Sync runs; true keeps it open.
gboolean beforeClose(GtkWidget* win, GdkEvent*, gpointer data) {
  auto* st = static_cast<windowState*>(data);
  if (!st->shell->App->SyncingHere()) return FALSE;
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(win), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s",
      st->shell->Title("ปิดแล้วหยุด Sync ไหม", "Close and stop the Sync?").c_str());
  gtk_window_set_title(GTK_WINDOW(box),
                       st->shell->Title("Sync กำลังทำงาน", "Sync is running").c_str());
  int answer = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  if (answer != GTK_RESPONSE_YES) return TRUE;
  st->shell->App->StopAndWait(std::chrono::seconds(30));
  return FALSE;
}

}  // namespace

int RunWindow(int argc, char** argv) {
  // The desktop entry finds its window by these, whatever the program file is
  // called: the Wayland app id "ondrel" and the X11 WM_CLASS "ondrel",
  // "Ondrel" (StartupWMClass in ondrel.desktop).
  g_set_prgname(kProgramName);
  g_set_application_name("Ondrel");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "ondrel: cannot open the display (try ondrel --serve)\n");
    return 1;
  }
  gdk_set_program_class(kProgramClass);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  auto app = window::New();
  if (auto ok = window::CrashLog(app->Home); !ok) {
    std::fprintf(stderr, "crash.log: %s\n", ok.error().Text().c_str());
  }
  windowState st;
  st.shell = std::make_shared<window::Shell>(app, gtkDialogs());
  if (const char* probe = std::getenv("ONDREL_TEST_PROBE"); probe != nullptr) st.probe = probe;
  auto server = Server::Start(st.shell, window::Local(app->Home));
  if (!server) {
    std::fprintf(stderr, "ondrel: %s\n", server.error().Text().c_str());
    return 1;
  }
  st.origin = (*server)->Origin();

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  mainWindow = GTK_WINDOW(win);
  gtk_window_set_title(mainWindow, "Ondrel");
  gtk_window_set_default_size(mainWindow, 1280, 800);
  GdkGeometry hints{};
  hints.min_width = 1100;
  hints.min_height = 680;
  gtk_window_set_geometry_hints(mainWindow, nullptr, &hints, GDK_HINT_MIN_SIZE);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #000000; }", -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  GdkRGBA black{0, 0, 0, 1};

  // Nothing of the page is kept on disk; the web process runs sandboxed.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &black);
  st.view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), &st);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoad), &st);
  gtk_container_add(GTK_CONTAINER(win), view);
  // Drops go to the window as paths (the view's own handling would give the
  // page file contents without their paths).
  gtk_drag_dest_unset(view);
  gtk_drag_dest_set(win, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_add_uri_targets(win);
  g_signal_connect(win, "drag-data-received", G_CALLBACK(onDrop), &st);
  g_signal_connect(win, "delete-event", G_CALLBACK(beforeClose), &st);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (*server)->FirstAddress().c_str());
  gtk_widget_show_all(win);
  gtk_main();

  // Answer dialogs still waiting, then stop the server while the loop turns.
  closing = true;
  std::atomic<bool> stopped{false};
  std::thread stopper = platform::StartThread([&] {
    (*server)->Stop();
    stopped = true;
  });
  while (!stopped) {
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stopper.join();
  app->StopAndWait(std::chrono::seconds(30));
  g_object_unref(context);
  return 0;
}

}  // namespace cvn::ondrel
