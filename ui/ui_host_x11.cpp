// The editor host on Linux: the page runs in WebKitGTK inside a helper
// process (brume-vexo-editor, beside the module), whose window the helper
// puts into a child window that this host makes in the host application's
// X11 window. GTK and WebKit never enter the host's process (a GTK2 host
// such as Ardour cannot have GTK3 in it); this file uses only Xlib, sockets
// and processes.
//
// Everything here runs on the owner thread (the host's UI thread): page
// messages arrive on the helper's socket and are dispatched from
// ui_host_idle, which the front-end calls from the host's run loop (VST3) or
// idle callback (LV2). Nothing ever blocks on the helper: sends are
// non-blocking and buffered, a value that does not fit is sent again with
// all others once the socket has room, and closing waits a bounded time
// before it terminates the helper. The audio thread never comes here.
//
// X errors: Xlib's error handler belongs to the whole process (the host has
// its own, or Xlib's default, which exits). Every block of calls on this
// host's own display connection runs inside XTrap, which installs a handler
// for the block that keeps errors of our connection (a parent window that
// the host destroyed, say) and passes every other error on to the handler
// it replaced.
#include "ui/ui_host.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ui/helper_link.h"
#include "ui/ui_protocol.h"

extern char** environ;

namespace vexo {

namespace {

constexpr char kHelperName[] = "brume-vexo-editor";
constexpr uint32_t kPollIntervalMs = 30;
// How long closing waits for the helper to end by itself after "quit",
// then after SIGTERM, before SIGKILL.
constexpr int kQuitWaitMs = 1500;
constexpr int kTermWaitMs = 500;
constexpr size_t kOutCapacity = 64 * 1024;
constexpr size_t kStatusCapacity = 200;
// The run-time packages the helper needs (Debian and Ubuntu names).
constexpr char kMissingRuntime[] =
    "The editor needs WebKitGTK: install the package libwebkit2gtk-4.1-0, then open the editor again.";

enum class HelperState { starting, running, stopped };

}  // namespace

struct UiHost {
    uintptr_t editor_window;  // our X window: the LV2 widget, the parent of the helper's window
    Display* display;
    Window parent;
    bool embedded;
    bool closed;  // our window went away under us, or the user closed the top-level window
    Atom wm_delete_window;
    GC gc;
    int32_t width;
    int32_t height;
    UiHostCallbacks callbacks;
    UiHostMessageHandler on_message;
    UiPageTarget target;
    float* values;
    size_t value_count;
    int sock;   // our end of the socket; after the helper has gone, an eventfd that never fires
    pid_t pid;  // the helper, -1 once reaped (or never started)
    int exit_status;
    HelperState state;
    Window helper_window;
    bool page_loaded;
    bool resync;  // a value did not fit into the socket: send all of them once it has room
    uint64_t delivered;  // bit i: value i was sent to the page once (indices below 64)
    UiRateLimit live;    // the Modulated Cutoff, passed on at most as often as the page paints it
    char status[kStatusCapacity];
    size_t out_used;
    char out[kOutCapacity];
    HelperLineReader reader;
};

namespace {

// ---------------------------------------------------------------------------
// X errors

thread_local Display* g_trap_display = nullptr;
thread_local int g_trap_depth = 0;
thread_local int g_trap_errors = 0;
thread_local XErrorHandler g_trap_previous = nullptr;

int trap_handler(Display* display, XErrorEvent* event) {
    if (display == g_trap_display) {
        ++g_trap_errors;
        return 0;
    }
    return g_trap_previous ? g_trap_previous(display, event) : 0;
}

// Calls on `display` inside one scope: errors they cause (delivered by the
// XSync at the end at the latest) are counted instead of reported. Nests:
// only the outermost scope installs and removes the handler.
class XTrap {
public:
    explicit XTrap(Display* display) : display_(display) {
        if (g_trap_depth++ > 0) return;
        g_trap_display = display;
        g_trap_errors = 0;
        g_trap_previous = XSetErrorHandler(trap_handler);
    }
    ~XTrap() {
        XSync(display_, False);
        if (--g_trap_depth > 0) return;
        XSetErrorHandler(g_trap_previous);
        g_trap_display = nullptr;
    }
    // Errors so far, after a round trip.
    int errors() {
        XSync(display_, False);
        return g_trap_errors;
    }
    XTrap(const XTrap&) = delete;
    XTrap& operator=(const XTrap&) = delete;

private:
    Display* display_;
};

// ---------------------------------------------------------------------------
// Status text in our window (shown until the helper's window covers it)

void set_status(UiHost* host, const char* text) {
    if (text != host->status) std::snprintf(host->status, sizeof host->status, "%s", text);
    if (host->editor_window && !host->closed) {
        XTrap trap(host->display);
        XClearArea(host->display, host->editor_window, 0, 0, 0, 0, True);
    }
}

void paint_status(UiHost* host) {
    if (host->status[0] == '\0' || host->closed) return;
    XClearWindow(host->display, host->editor_window);
    const int len = static_cast<int>(std::strlen(host->status));
    XFontStruct* font = XQueryFont(host->display, XGContextFromGC(host->gc));
    int text_width = len * 6, ascent = 10;
    if (font) {
        text_width = XTextWidth(font, host->status, len);
        ascent = font->ascent;
        XFreeFontInfo(nullptr, font, 1);  // the one record, its per-character metrics and properties
    }
    int x = (host->width - text_width) / 2;
    if (x < 8) x = 8;
    XDrawString(host->display, host->editor_window, host->gc, x, host->height / 2 + ascent / 2, host->status, len);
}

// ---------------------------------------------------------------------------
// The helper's socket

void flush_out(UiHost* host) {
    while (host->out_used > 0 && host->state != HelperState::stopped) {
        const ssize_t n = send(host->sock, host->out, host->out_used, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) return;  // full (tried again later) or gone (the reader notices)
        std::memmove(host->out, host->out + n, host->out_used - static_cast<size_t>(n));
        host->out_used -= static_cast<size_t>(n);
    }
}

bool queue_line(UiHost* host, const char* command, const char* text) {
    if (host->state == HelperState::stopped) return false;
    if (!helper_line_append(host->out, sizeof host->out, &host->out_used, command, text)) return false;
    flush_out(host);
    return true;
}

bool post_value(UiHost* host, uint32_t index) {
    char message[kUiValueMessageLength + 1];
    ui_format_value(message, index, host->values[index]);
    return queue_line(host, "post", message);
}

uint64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

void send_value(void* data, uint32_t index) {
    UiHost* host = static_cast<UiHost*>(data);
    if (index == kUiIndexLive) host->live.sent(now_ms(), host->values[index]);
    if (!post_value(host, index)) host->resync = true;
}

void resend_all(UiHost* host) {
    host->resync = false;
    for (size_t i = 0; i < host->value_count; ++i) send_value(host, static_cast<uint32_t>(i));
}

void page_message(void* data, const char* text) {
    UiHost* host = static_cast<UiHost*>(data);
    if (host->on_message) host->on_message(host, text);
}

// Waits up to `ms` for the helper to end; true once it is reaped.
bool reap_within(UiHost* host, int ms) {
    for (int waited = 0; host->pid > 0; ++waited) {
        int status = 0;
        const pid_t r = waitpid(host->pid, &status, WNOHANG);
        if (r == host->pid) {
            host->exit_status = status;
            host->pid = -1;
        } else if (r < 0 && errno != EINTR) {
            host->pid = -1;  // reaped by someone else (a host's SIGCHLD handler)
        } else if (waited >= ms) {
            return false;
        } else {
            const timespec one_ms{0, 1000000};
            nanosleep(&one_ms, nullptr);
        }
    }
    return true;
}

// The helper has gone (its socket ended or failed). The socket's number is
// kept, now an eventfd that never becomes readable, so that a run loop that
// watches it neither sees a closed descriptor nor spins.
void helper_gone(UiHost* host) {
    if (host->state == HelperState::stopped) return;
    const bool ever_ran = host->state == HelperState::running;
    host->state = HelperState::stopped;
    host->helper_window = 0;
    host->page_loaded = false;
    host->out_used = 0;
    const int quiet = eventfd(0, EFD_CLOEXEC);
    if (quiet >= 0) {
        dup3(quiet, host->sock, O_CLOEXEC);
        close(quiet);
    }
    reap_within(host, 200);
    const bool loader_failed =
        !ever_ran && host->pid < 0 && WIFEXITED(host->exit_status) && WEXITSTATUS(host->exit_status) == 127;
    if (loader_failed) {
        set_status(host, kMissingRuntime);
    } else if (host->status[0] == '\0' || ever_ran || std::strncmp(host->status, "Loading", 7) == 0) {
        set_status(host, "The editor has stopped. Close it and open it again.");
    } else {
        set_status(host, host->status);  // the helper's own reason ("fail ...")
    }
}

void resize_helper_window(UiHost* host) {
    if (host->helper_window) XResizeWindow(host->display, host->helper_window, host->width, host->height);
}

void on_helper_line(void* data, const char* command, char* text, size_t) {
    UiHost* host = static_cast<UiHost*>(data);
    if (std::strcmp(command, "page") == 0) {
        if (host->state == HelperState::running) ui_dispatch_page_message(&host->target, text);
    } else if (std::strcmp(command, "window") == 0) {
        char* end = nullptr;
        const unsigned long xid = std::strtoul(text, &end, 10);
        if (end == text || xid == 0) return;
        host->helper_window = xid;
        host->state = HelperState::running;
        host->status[0] = '\0';
        XTrap trap(host->display);
        resize_helper_window(host);
    } else if (std::strcmp(command, "loaded") == 0) {
        host->page_loaded = true;
    } else if (std::strcmp(command, "fail") == 0) {
        char reason[kStatusCapacity];
        std::snprintf(reason, sizeof reason, "The editor could not start: %s", text);
        set_status(host, reason);
    }
}

void read_helper(UiHost* host) {
    while (host->state != HelperState::stopped) {
        size_t room = 0;
        char* space = helper_reader_space(&host->reader, &room);
        const ssize_t n = recv(host->sock, space, room, MSG_DONTWAIT);
        if (n > 0) {
            helper_reader_commit(&host->reader, static_cast<size_t>(n), host, on_helper_line);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && errno == EINTR) continue;
        helper_gone(host);  // end of file or a broken socket
        return;
    }
}

void handle_x_events(UiHost* host) {
    XTrap trap(host->display);
    while (XPending(host->display) > 0) {
        XEvent ev;
        XNextEvent(host->display, &ev);
        if (ev.xany.window != host->editor_window) continue;
        switch (ev.type) {
            case Expose:
                if (ev.xexpose.count == 0) paint_status(host);
                break;
            case ConfigureNotify:
                if (ev.xconfigure.width != host->width || ev.xconfigure.height != host->height) {
                    host->width = ev.xconfigure.width;
                    host->height = ev.xconfigure.height;
                    resize_helper_window(host);
                    paint_status(host);
                }
                break;
            case DestroyNotify:
                host->closed = true;  // the host destroyed the window we lived in
                break;
            case ClientMessage:
                if (static_cast<Atom>(ev.xclient.data.l[0]) == host->wm_delete_window) host->closed = true;
                break;
            default:
                break;
        }
    }
}

// ---------------------------------------------------------------------------
// Starting the helper

char* join_path(const char* dir, const char* name) {
    const size_t n = std::strlen(dir) + 1 + std::strlen(name) + 1;
    char* path = static_cast<char*>(std::malloc(n));
    if (path) std::snprintf(path, n, "%s/%s", dir, name);
    return path;
}

// Starts the helper with its end of the socket as descriptor 3 and nothing
// else inherited (the host's audio and JACK sockets must not leak into it).
// False when it cannot be started; errno tells why.
bool spawn_helper(UiHost* host, const char* helper_path, const char* page_path, int child_end) {
    char fd_arg[16], parent_arg[24], width_arg[16], height_arg[16], pid_arg[24];
    std::snprintf(fd_arg, sizeof fd_arg, "3");
    std::snprintf(parent_arg, sizeof parent_arg, "%lu", static_cast<unsigned long>(host->editor_window));
    std::snprintf(width_arg, sizeof width_arg, "%d", static_cast<int>(host->width));
    std::snprintf(height_arg, sizeof height_arg, "%d", static_cast<int>(host->height));
    std::snprintf(pid_arg, sizeof pid_arg, "%ld", static_cast<long>(getpid()));
    char* const argv[] = {const_cast<char*>(kHelperName), const_cast<char*>("--fd"), fd_arg,
                          const_cast<char*>("--parent"), parent_arg, const_cast<char*>("--page"),
                          const_cast<char*>(page_path), const_cast<char*>("--width"), width_arg,
                          const_cast<char*>("--height"), height_arg, const_cast<char*>("--parent-pid"),
                          pid_arg, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    // The child starts with no blocked signals and the default action for
    // the ones a host may have ignored or caught.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&defaults, sig);
    bool ok = posix_spawn_file_actions_adddup2(&actions, child_end, 3) == 0 &&
              posix_spawn_file_actions_addclosefrom_np(&actions, 4) == 0 &&
              posix_spawnattr_setsigmask(&attr, &none) == 0 && posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
              posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    int err = ok ? 0 : EINVAL;
    if (ok) {
        pid_t pid = -1;
        err = posix_spawn(&pid, helper_path, &actions, &attr, argv, environ);
        if (err == 0) host->pid = pid;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    errno = err;
    return err == 0;
}

void free_host(UiHost* host) {
    if (host->display) {
        {
            XTrap trap(host->display);
            if (host->gc) XFreeGC(host->display, host->gc);
            if (host->editor_window && !host->closed) XDestroyWindow(host->display, host->editor_window);
        }
        XCloseDisplay(host->display);
    }
    if (host->sock >= 0) close(host->sock);
    std::free(host->values);
    std::free(host);
}

}  // namespace

UiHost* ui_host_create(int embedded, void* parent, const UiHostCallbacks* callbacks,
                       const UiHostMessageHandler* on_message, int32_t width, int32_t height, size_t value_count) {
    if (!callbacks || !callbacks->get_binary_dir || !callbacks->get_resources_dir) return nullptr;
    if (value_count > SIZE_MAX / sizeof(float) || width <= 0 || height <= 0) return nullptr;
    const bool embed = (embedded & 0xFF) != 0;
    if (embed && !parent) return nullptr;
    UiHost* host = static_cast<UiHost*>(std::calloc(1, sizeof(UiHost)));
    if (!host) return nullptr;
    host->sock = -1;
    host->pid = -1;
    host->live = UiRateLimit(kUiLiveIntervalMs);
    host->values = static_cast<float*>(std::calloc(value_count ? value_count : 1, sizeof(float)));
    host->display = XOpenDisplay(nullptr);
    if (!host->values || !host->display) {
        free_host(host);
        return nullptr;
    }
    host->embedded = embed;
    host->width = width;
    host->height = height;
    host->callbacks = *callbacks;
    host->on_message = on_message ? *on_message : nullptr;
    host->value_count = value_count;
    host->target = UiPageTarget{host, host->values, value_count, *callbacks, send_value, page_message};
    helper_reader_init(&host->reader);

    // Our window: a child of the host's window (or a top-level window), in
    // the page's background colour, saying what happens until the helper's
    // window covers it.
    Display* d = host->display;
    {
        XTrap trap(d);
        const int screen = DefaultScreen(d);
        host->parent = embed ? static_cast<Window>(reinterpret_cast<uintptr_t>(parent)) : RootWindow(d, screen);
        XSetWindowAttributes attributes{};
        attributes.background_pixel = 0x12161d;
        attributes.event_mask = ExposureMask | StructureNotifyMask;
        host->editor_window = XCreateWindow(d, host->parent, 0, 0, static_cast<unsigned>(width),
                                            static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                            CopyFromParent, CWBackPixel | CWEventMask, &attributes);
        if (trap.errors() != 0 || !host->editor_window) {
            host->editor_window = 0;  // the parent does not exist
        } else {
            XGCValues gcv{};
            gcv.foreground = 0xc8d0dc;
            gcv.background = 0x12161d;
            host->gc = XCreateGC(d, host->editor_window, GCForeground | GCBackground, &gcv);
            if (!embed) {
                XStoreName(d, host->editor_window, "Vexo");
                host->wm_delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
                XSetWMProtocols(d, host->editor_window, &host->wm_delete_window, 1);
            }
            XMapWindow(d, host->editor_window);
        }
    }
    if (!host->editor_window) {
        free_host(host);
        return nullptr;
    }

    // The helper, joined by a socket: our end non-blocking, the child's end
    // away from descriptor 3 so that moving it there clears close-on-exec.
    char* helper_path = join_path(callbacks->get_binary_dir(callbacks->data), kHelperName);
    char* page_path = join_path(callbacks->get_resources_dir(callbacks->data), "index.html");
    int pair[2] = {-1, -1};
    int child_end = -1;
    if (!helper_path || !page_path || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        std::free(helper_path);
        std::free(page_path);
        free_host(host);
        return nullptr;
    }
    host->sock = pair[0];
    fcntl(host->sock, F_SETFL, fcntl(host->sock, F_GETFL) | O_NONBLOCK);
    child_end = fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    close(pair[1]);
    host->state = HelperState::starting;
    if (child_end < 0 || !spawn_helper(host, helper_path, page_path, child_end)) {
        const int why = errno;
        host->state = HelperState::stopped;
        set_status(host, why == ENOENT || why == EACCES
                             ? "The editor's program brume-vexo-editor is missing beside the plug-in."
                             : "The editor's program could not be started.");
    } else {
        set_status(host, "Loading the editor...");
    }
    if (child_end >= 0) close(child_end);
    std::free(helper_path);
    std::free(page_path);
    {
        XTrap trap(d);
        XFlush(d);
    }
    return host;
}

int ui_host_set_parameter(UiHost* host, uint32_t index, float value) {
    if (!host || index >= host->value_count) return -1;
    if (host->state == HelperState::stopped) {
        host->values[index] = value;
        return -1;
    }
    if (index == kUiIndexLive) {
        // A value that comes too soon waits for ui_host_idle.
        host->values[index] = value;
        if (host->live.offer(now_ms(), value) != UiRateLimit::Offer::send_now) return 0;
        if (!post_value(host, index)) {
            host->resync = true;
            return -1;
        }
        return 0;
    }
    // What the page shows already (hosts resend output values at their
    // own rate, changed or not; the cache also holds the page's own
    // edits): nothing to send.
    const uint64_t bit = index < 64 ? uint64_t{1} << index : 0;
    if ((host->delivered & bit) && std::memcmp(&host->values[index], &value, sizeof value) == 0) return 0;
    host->delivered |= bit;
    host->values[index] = value;
    if (!post_value(host, index)) {
        host->resync = true;
        return -1;
    }
    return 0;
}

void ui_host_send_message(UiHost* host, const char* text) {
    if (!host || !text) return;
    const size_t n = std::strlen(text);
    char* message = static_cast<char*>(std::malloc(n + 3));
    if (!message) return;
    message[0] = 'm';
    message[1] = ' ';
    std::memcpy(message + 2, text, n + 1);
    queue_line(host, "post", message);
    std::free(message);
}

void ui_host_idle(UiHost* host) {
    if (!host) return;
    read_helper(host);
    flush_out(host);
    if (host->resync && host->out_used == 0) resend_all(host);
    float live = 0.0f;
    if (host->live.take_due(now_ms(), &live) && !post_value(host, kUiIndexLive)) host->resync = true;
    if (host->state == HelperState::stopped && host->pid > 0) reap_within(host, 0);
    handle_x_events(host);
}

void ui_host_destroy(UiHost* host) {
    if (!host) return;
    if (host->state != HelperState::stopped) {
        // "quit", then the end of the socket: either ends the helper.
        const char quit[] = "quit\n";
        send(host->sock, quit, sizeof quit - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        shutdown(host->sock, SHUT_RDWR);
    }
    if (host->pid > 0 && !reap_within(host, kQuitWaitMs)) {
        kill(host->pid, SIGTERM);
        if (!reap_within(host, kTermWaitMs)) {
            kill(host->pid, SIGKILL);
            while (host->pid > 0 && waitpid(host->pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            host->pid = -1;
        }
    }
    free_host(host);
}

bool ui_host_needs_run_loop() { return true; }

int ui_host_poll_fds(const UiHost* host, int* fds, int max) {
    int n = 0;
    if (host && n < max && host->sock >= 0) fds[n++] = host->sock;
    if (host && n < max) fds[n++] = ConnectionNumber(host->display);
    return n;
}

uint32_t ui_host_poll_interval_ms() { return kPollIntervalMs; }

const char* ui_host_platform_type() { return "X11EmbedWindowID"; }

bool ui_host_closed(const UiHost* host) { return host->closed; }

const char* ui_host_status(const UiHost* host) { return host->status; }

uintptr_t ui_host_start_idle_timer(UiHost*, uintptr_t id, uint32_t) { return id; }
void ui_host_stop_idle_timer(UiHost*, uintptr_t) {}

bool ui_host_window_size(const UiHost* host, int32_t* width, int32_t* height) {
    if (!host || host->closed) return false;
    *width = host->width;
    *height = host->height;
    return true;
}

// The helper draws the page at the scale (WebKit's zoom level): the page's
// CSS pixels become `factor` physical pixels each.
bool ui_host_set_scale(UiHost* host, double factor) {
    if (!host || host->closed || !ui_scale_valid(factor)) return false;
    char text[24];
    std::snprintf(text, sizeof text, "%ld", ui_scale_permille(factor));
    return queue_line(host, "zoom", text);
}

void ui_host_window_resize(UiHost* host, int32_t width, int32_t height) {
    if (!host || host->closed || width <= 0 || height <= 0) return;
    host->width = width;
    host->height = height;
    XTrap trap(host->display);
    XResizeWindow(host->display, host->editor_window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    resize_helper_window(host);
}

}  // namespace vexo
