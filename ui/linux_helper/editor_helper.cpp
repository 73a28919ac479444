// brume-vexo-editor: the Linux editor helper. A process of its own that shows
// the editor page in a WebKitGTK view inside the plug-in's X11 window, and
// joins page and plug-in over one socket with the line protocol of
// ui/helper_link.h. The plug-in module never links GTK or WebKit (GTK3 in a
// GTK2 host's process is fatal); they live here.
//
// It must never outlive the plug-in (parent-death signal, end of file on the
// socket, its window destroyed under it), never die of SIGPIPE, never write
// files (website data stays in memory) and never load anything but local
// files in its view: other links go to the desktop's browser.
//
// Everything runs on the GTK main thread.
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>

#include "ui/helper_link.h"
#include "ui/linux_helper/helper_args.h"
#include "ui/linux_helper/js_literal.h"
#include "ui/linux_helper/page_bridge.h"
#include "ui/ui_protocol.h"

namespace vexo {
namespace {

// How often the plug-in's window is checked for existence. The DestroyNotify
// of our window or the plug-in's tells first whenever either is destroyed;
// this is only a backstop. Each check is three round trips to the X server
// and the costliest thing the helper does while nothing moves, so it is rare
// and on GLib's whole-second timer, which wakes the process once for all such
// timers.
constexpr guint kParentCheckSeconds = 10;

// Host messages are handed to the page at most this often, all that came in
// meanwhile in one script: each evaluation costs the helper and the web
// process a round trip and a compile, and a host that moves the Modulated
// Cutoff every 10 ms would otherwise pay it 100 times a second. About one
// display frame, shorter than anything the page draws.
constexpr guint kDeliverMs = 16;
// A burst larger than this goes to the page at once, not in one huge script.
constexpr size_t kDeliverMaxBytes = 256 * 1024;

struct Helper {
    HelperArgs args{};
    GMainLoop* loop = nullptr;
    bool quit_requested = false;
    int exit_status = 0;

    Display* display = nullptr;
    Window window_xid = 0;  // the helper's top-level window, a child of args.parent
    bool parent_gone = false;
    XErrorHandler gdk_error_handler = nullptr;

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    double zoom = 1.0;  // the host's display scale

    HelperLineReader reader;
    char line[kHelperLineMax];  // one outgoing line

    std::string pending;   // host messages not yet delivered: JS string literals, comma-separated
    guint deliver_source = 0;
};

// One helper per process; the X error handler and the signal sources reach
// it here.
Helper g_helper;

void request_quit(int status) {
    Helper& h = g_helper;
    if (!h.quit_requested) h.exit_status = status;
    h.quit_requested = true;
    if (h.loop) g_main_loop_quit(h.loop);
}

// ---- the socket to the plug-in ---------------------------------------------

// Writes all of `len` bytes. Blocking is fine here (this is the helper's own
// process); a closed peer gives EPIPE, never SIGPIPE. False when the plug-in
// is gone.
bool send_all(int fd, const char* data, size_t len) {
    while (len > 0) {
        const ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            len -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The plug-in may have made the pair non-blocking on both ends.
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Sends one line: "command text\n" with the text escaped, or "command\n"
// when text is null. A text too long for a line is dropped (the plug-in's
// reader would drop it too).
void send_line(const char* command, const char* text) {
    Helper& h = g_helper;
    size_t len = 0;
    if (!helper_line_append(h.line, sizeof h.line, &len, command, text)) return;
    if (!send_all(h.args.fd, h.line, len)) request_quit(0);
}

// Hands the waiting host messages to the page's window.chrome.webview
// listeners, in the order they came, in one script.
gboolean deliver_pending(gpointer) {
    Helper& h = g_helper;
    h.deliver_source = 0;
    if (h.view && !h.pending.empty()) {
        std::string script = "(function(a){var f=window." VEXO_PAGE_DELIVER
                             ";if(typeof f==='function')for(var i=0;i<a.length;i++)f(a[i]);})([";
        script += h.pending;
        script += "]);";
        webkit_web_view_evaluate_javascript(h.view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
    h.pending.clear();
    return G_SOURCE_REMOVE;
}

// Queues one host message for the page; the first one waiting starts the
// delivery timer.
void queue_for_page(const char* text, size_t len) {
    Helper& h = g_helper;
    if (!h.view) return;
    if (!h.pending.empty()) h.pending += ',';
    append_js_string_literal(&h.pending, text, len);
    if (h.pending.size() >= kDeliverMaxBytes) {
        if (h.deliver_source != 0) g_source_remove(h.deliver_source);
        deliver_pending(nullptr);
    } else if (h.deliver_source == 0) {
        h.deliver_source = g_timeout_add(kDeliverMs, deliver_pending, nullptr);
    }
}

// The host's display scale, as WebKit's zoom level: the page keeps its
// layout in CSS pixels and is drawn `zoom` times larger. Anything but a
// whole number of thousandths in the editor's range is ignored.
void set_zoom(const char* text) {
    char* end = nullptr;
    const long permille = std::strtol(text, &end, 10);
    const double zoom = static_cast<double>(permille) / 1000.0;
    if (end == text || *end != '\0' || !ui_scale_valid(zoom)) return;
    g_helper.zoom = zoom;
    if (g_helper.view) webkit_web_view_set_zoom_level(g_helper.view, zoom);
}

void on_line(void*, const char* command, char* text, size_t text_len) {
    if (std::strcmp(command, "post") == 0) queue_for_page(text, text_len);
    else if (std::strcmp(command, "zoom") == 0) set_zoom(text);
    else if (std::strcmp(command, "quit") == 0) request_quit(0);
    // Anything else is from a newer plug-in: ignored.
}

gboolean on_socket(gint fd, GIOCondition condition, gpointer) {
    Helper& h = g_helper;
    if (condition & G_IO_IN) {
        size_t room = 0;
        char* space = helper_reader_space(&h.reader, &room);
        const ssize_t n = recv(fd, space, room, MSG_DONTWAIT);
        if (n > 0) {
            helper_reader_commit(&h.reader, static_cast<size_t>(n), nullptr, on_line);
            return G_SOURCE_CONTINUE;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return G_SOURCE_CONTINUE;
    }
    // End of file, or an error: the plug-in is gone or closed the editor.
    request_quit(0);
    return G_SOURCE_REMOVE;
}

gboolean on_quit_signal(gpointer) {
    request_quit(0);
    return G_SOURCE_CONTINUE;
}

// ---- the plug-in's window --------------------------------------------------

// Errors about the plug-in's window or ours mean that the plug-in's window
// was destroyed (which destroys ours with it): the helper ends. After that
// every error is expected. Everything else goes to GDK's handler, which
// also keeps GDK's error traps working.
int on_x_error(Display* display, XErrorEvent* error) {
    Helper& h = g_helper;
    const bool ours = error->resourceid == h.args.parent || (h.window_xid && error->resourceid == h.window_xid);
    if (h.parent_gone || (ours && (error->error_code == BadWindow || error->error_code == BadDrawable))) {
        h.parent_gone = true;
        request_quit(0);
        return 0;
    }
    return h.gdk_error_handler ? h.gdk_error_handler(display, error) : 0;
}

GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer) {
    Helper& h = g_helper;
    const XEvent* e = static_cast<const XEvent*>(native);
    if (e->type == DestroyNotify &&
        (e->xdestroywindow.window == h.args.parent || (h.window_xid && e->xdestroywindow.window == h.window_xid))) {
        h.parent_gone = true;
        request_quit(0);
    }
    return GDK_FILTER_CONTINUE;
}

// True when the plug-in's window still exists.
bool parent_exists() {
    Helper& h = g_helper;
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    XWindowAttributes attributes;
    const Status status = XGetWindowAttributes(h.display, h.args.parent, &attributes);
    const int error = gdk_x11_display_error_trap_pop(display);
    return status != 0 && error == 0 && !h.parent_gone;
}

gboolean on_parent_check(gpointer) {
    if (!parent_exists()) {
        g_helper.parent_gone = true;
        request_quit(0);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

// ---- the web view ----------------------------------------------------------

// xdg-open is reaped when it ends; nobody waits for it.
void on_opener_exit(GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }

// Hands a link to the desktop's browser: "xdg-open URI", found on PATH,
// started without a shell and never waited for.
void open_outside(const char* uri) {
    char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(uri), nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    if (g_spawn_async(nullptr, argv, nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                      &pid, &error)) {
        g_child_watch_add(pid, on_opener_exit, nullptr);
    } else {
        g_printerr("brume-vexo-editor: cannot start xdg-open: %s\n", error->message);
        g_error_free(error);
    }
}

// Only file: URIs load in the editor (the check is on the exact bytes, as
// the Windows editor does it). Other navigations, and every new window, are
// refused; a refused link that is not a local file opens outside.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Nothing the view cannot show is fetched for saving.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool local = uri && std::strncmp(uri, "file:", 5) == 0;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && local) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (uri && !local) open_outside(uri);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) send_line("loaded", nullptr);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    // The page is gone; the plug-in sees end of file and may start a new helper.
    g_printerr("brume-vexo-editor: the web process ended (%d)\n", static_cast<int>(reason));
    request_quit(1);
}

// Only strings from the page reach the plug-in.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    if (text) send_line("page", text);
    g_free(text);
}

// Handled, nothing shown: context menu, script dialogs, print, notifications,
// full screen.
gboolean on_fullscreen(WebKitWebView*, gpointer) { return TRUE; }
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer) { return TRUE; }
gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }
gboolean on_notification(WebKitWebView*, WebKitNotification*, gpointer) { return TRUE; }
gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
}
gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}
void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

// The window carries the document's title (_NET_WM_NAME): what the page
// calls itself, readable from outside without a message.
void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
    Helper& h = g_helper;
    const char* title = webkit_web_view_get_title(view);
    if (h.window) gtk_window_set_title(GTK_WINDOW(h.window), title ? title : "");
}

// A click in the page takes the keyboard focus: hosts otherwise keep the
// keys, since the window manager never sees our window.
gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer) {
    Helper& h = g_helper;
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(h.display, h.window_xid, RevertToParent, event->time);
    gdk_x11_display_error_trap_pop_ignored(display);
    gtk_widget_grab_focus(widget);
    return FALSE;
}

WebKitSettings* make_settings() {
    WebKitSettings* s = webkit_settings_new();
    webkit_settings_set_enable_javascript(s, TRUE);
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(s, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(s, FALSE);
    webkit_settings_set_allow_modal_dialogs(s, FALSE);
    webkit_settings_set_enable_fullscreen(s, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
    webkit_settings_set_enable_html5_local_storage(s, FALSE);
    webkit_settings_set_enable_html5_database(s, FALSE);
    webkit_settings_set_enable_page_cache(s, FALSE);
    webkit_settings_set_enable_webgl(s, FALSE);
    webkit_settings_set_enable_webaudio(s, FALSE);
    webkit_settings_set_enable_media(s, FALSE);
    webkit_settings_set_enable_media_stream(s, FALSE);
    webkit_settings_set_enable_mediasource(s, FALSE);
    webkit_settings_set_enable_encrypted_media(s, FALSE);
    webkit_settings_set_enable_media_capabilities(s, FALSE);
    webkit_settings_set_enable_webrtc(s, FALSE);
    webkit_settings_set_enable_spatial_navigation(s, FALSE);
    webkit_settings_set_enable_caret_browsing(s, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(s, TRUE);
    webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
    webkit_settings_set_allow_top_navigation_to_data_urls(s, FALSE);
    webkit_settings_set_disable_web_security(s, FALSE);
    // Software rendering: less memory than the GL renderer, and no blank
    // views on drivers where DMABUF rendering fails.
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_2d_canvas_acceleration(s, FALSE);
    return s;
}

WebKitWebView* make_view() {
    // An ephemeral context: cookies, caches and storage live in memory only,
    // so WebKit writes nothing to disk.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    g_signal_connect(context, "download-started", G_CALLBACK(on_download), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::" VEXO_PAGE_HANDLER, G_CALLBACK(on_script_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, kPageHandlerName);
    WebKitUserScript* bridge =
        webkit_user_script_new(kPageBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);

    WebKitSettings* settings = make_settings();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                              "user-content-manager", content, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
    g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
    g_signal_connect(view, "show-notification", G_CALLBACK(on_notification), nullptr);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_file_chooser), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), nullptr);
    g_signal_connect(view, "enter-fullscreen", G_CALLBACK(on_fullscreen), nullptr);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
    return view;
}

// ---- start -----------------------------------------------------------------

[[noreturn]] void fail(int status, const char* reason) {
    Helper& h = g_helper;
    if (h.args.fd >= 0) send_line("fail", reason);
    g_printerr("brume-vexo-editor: %s\n", reason);
    _exit(status);
}

// Creates the window with the view, puts it into the plug-in's window at 0,0
// and shows it. Returns false when an X request failed (for one, because the
// plug-in's window went away meanwhile).
bool embed() {
    Helper& h = g_helper;
    GdkDisplay* display = gdk_display_get_default();

    h.view = make_view();
    if (h.view && h.zoom != 1.0) webkit_web_view_set_zoom_level(h.view, h.zoom);
    h.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(h.window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(h.window), h.args.width, h.args.height);
    gtk_container_add(GTK_CONTAINER(h.window), GTK_WIDGET(h.view));
    gtk_widget_show(GTK_WIDGET(h.view));
    gtk_widget_realize(h.window);
    GdkWindow* gdk_window = gtk_widget_get_window(h.window);
    // No window manager or compositor ever sees this window, so none would
    // answer GDK's frame-sync requests: without this the view stops painting
    // under a compositing window manager.
    gdk_x11_window_set_frame_sync_enabled(gdk_window, FALSE);
    h.window_xid = gdk_x11_window_get_xid(gdk_window);

    gdk_x11_display_error_trap_push(display);
    XSelectInput(h.display, h.args.parent, StructureNotifyMask);
    XReparentWindow(h.display, h.window_xid, h.args.parent, 0, 0);
    gtk_widget_show(h.window);
    // GTK's show maps the window too; the explicit request keeps it shown
    // whatever GTK's handling of a top-level map waits for (a GtkPlug in a
    // plain Xlib parent, for one, stays unmapped without it).
    XMapWindow(h.display, h.window_xid);
    XMoveResizeWindow(h.display, h.window_xid, 0, 0, static_cast<unsigned>(h.args.width),
                      static_cast<unsigned>(h.args.height));
    XSync(h.display, False);
    const int error = gdk_x11_display_error_trap_pop(display);
    return error == 0 && !h.parent_gone;
}

// The plug-in closed every descriptor but ours and 0/1/2; ours must not leak
// into xdg-open or WebKit's processes (the plug-in would never see end of
// file while one of them lives).
bool take_socket(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    const int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

void ignore_signal(int) {}

int run(int argc, char** argv) {
    Helper& h = g_helper;
    // End with the plug-in's host, even when it is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);

    const char* reason = nullptr;
    if (!parse_helper_args(argc, argv, &h.args, &reason)) {
        if (h.args.fd >= 0 && !take_socket(h.args.fd)) h.args.fd = -1;
        fail(2, reason);
    }
    // The host died before the signal was set: nobody to serve.
    if (getppid() != h.args.parent_pid) _exit(1);
    if (!take_socket(h.args.fd)) {
        h.args.fd = -1;
        fail(2, "--fd is not a socket");
    }

    // A write to a closed socket or pipe returns EPIPE instead of ending
    // the helper. A handler (not SIG_IGN) so that processes started from
    // here get the default action back.
    struct sigaction pipe_action {};
    pipe_action.sa_handler = ignore_signal;
    sigemptyset(&pipe_action.sa_mask);
    sigaction(SIGPIPE, &pipe_action, nullptr);

    h.loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, on_quit_signal, nullptr);
    g_unix_signal_add(SIGINT, on_quit_signal, nullptr);
    g_unix_signal_add(SIGHUP, on_quit_signal, nullptr);

    struct stat page;
    if (stat(h.args.page, &page) != 0 || !S_ISREG(page.st_mode)) fail(1, "page not found");
    char* page_uri = g_filename_to_uri(h.args.page, nullptr, nullptr);
    if (!page_uri) fail(1, "page path is not valid");

    g_set_prgname("brume-vexo-editor");
    // WebKit sets up OpenGL even when it draws in software, and the GL
    // drivers keep shader caches on disk (Mesa's under the passwd home,
    // whatever $HOME says; NVIDIA's in ~/.nv): the helper writes no files.
    // WebKit's processes inherit this.
    g_setenv("MESA_SHADER_CACHE_DISABLE", "true", TRUE);
    g_setenv("__GL_SHADER_DISK_CACHE", "0", TRUE);
    // WebKit's system memory-pressure monitor reads /proc/meminfo every few
    // seconds and passes what it finds on to the web process, which wakes to
    // act on it: about half of what an open editor costs while nothing
    // moves. It helps a browser with many pages and caches to drop; our one
    // small page has next to nothing to give back, and the web process still
    // watches its own size.
    g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", TRUE);
    // Without a runtime folder and a bus address there is no session bus to
    // find, but GLib would still look: it creates ~/.cache to look in, and
    // with dbus-launch installed it starts a bus daemon that outlives us.
    // An address that cannot connect ends the search at once.
    const char* runtime_dir = g_getenv("XDG_RUNTIME_DIR");
    const char* bus = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if ((!runtime_dir || !*runtime_dir) && (!bus || !*bus)) g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
    // The host's window is an X11 window, under Wayland sessions too
    // (XWayland): GTK must use X11 whatever the environment asks for.
    g_unsetenv("GDK_BACKEND");
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) fail(1, "no display");
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) fail(1, "no X11 display");
    h.display = GDK_DISPLAY_XDISPLAY(display);
    h.gdk_error_handler = XSetErrorHandler(on_x_error);
    gdk_window_add_filter(nullptr, on_x_event, nullptr);

    if (!parent_exists()) fail(1, "parent window not found");
    if (!embed()) {
        if (h.parent_gone) return 0;  // closed while it opened
        fail(1, "cannot embed the window");
    }
    g_timeout_add_seconds(kParentCheckSeconds, on_parent_check, nullptr);

    helper_reader_init(&h.reader);
    g_unix_fd_add(h.args.fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_socket, nullptr);

    char xid_text[24];
    std::snprintf(xid_text, sizeof xid_text, "%lu", static_cast<unsigned long>(h.window_xid));
    send_line("window", xid_text);
    webkit_web_view_load_uri(h.view, page_uri);
    g_free(page_uri);

    if (!h.quit_requested) g_main_loop_run(h.loop);

    // Close the view before leaving (not when its X window is already gone).
    if (h.window && !h.parent_gone) gtk_widget_destroy(h.window);
    return h.exit_status;
}

}  // namespace
}  // namespace vexo

int main(int argc, char** argv) { return vexo::run(argc, argv); }
