// What the Linux editor tests share: a copy of the editor page with the test
// probe in it, a plain Xlib parent window as a host would make, the
// processes, descriptors and windows the process holds (to find what is
// left behind), and real pointer input through xdotool. Header-only; the
// tests run under xvfb-run with real WebKitGTK in the built helper.
#pragma once

#include <X11/Xlib.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace linux_editor_test {

namespace fs = std::filesystem;

// A temporary folder, removed with everything in it.
struct TempDir {
    fs::path path;
    TempDir() {
        char pattern[] = "/tmp/vexo-editor-test.XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

inline std::string read_file(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The page folder `source` copied into `dir`, with tests/linux_editor/probe.js
// beside it and loaded before the page's own scripts.
inline bool add_probe(const fs::path& probe, const fs::path& dir);

inline bool copy_page_with_probe(const fs::path& source, const fs::path& probe, const fs::path& dir) {
    std::error_code e;
    fs::copy(source, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing, e);
    return !e && add_probe(probe, dir);
}

// Adds the probe to the page in `dir` (a bundle's page folder).
inline bool add_probe(const fs::path& probe, const fs::path& dir) {
    std::error_code e;
    fs::copy_file(probe, dir / "probe.js", fs::copy_options::overwrite_existing, e);
    if (e) return false;
    // Before the page's scripts: the probe must listen before the page asks
    // the plug-in for its values, or it may miss the answers (they can
    // arrive while the parser waits for a later script). add-probe.sh does
    // the same for the shell tests.
    std::string html = read_file(dir / "index.html");
    const size_t first_script = html.find("<script");
    if (first_script == std::string::npos) return false;
    html.insert(first_script, "<script src=\"probe.js\"></script>\n");
    std::ofstream(dir / "index.html") << html;
    return true;
}

// A top-level window as a host's plug-in window, mapped, on the test's own
// connection.
struct HostWindow {
    Display* display = nullptr;
    Window window = 0;
    HostWindow(int width = 900, int height = 700) {
        display = XOpenDisplay(nullptr);
        if (!display) return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 0, 0, 0x202020);
        XMapWindow(display, window);
        XSync(display, False);
    }
    ~HostWindow() {
        if (!display) return;
        if (window) XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    void destroy() {
        XDestroyWindow(display, window);
        XSync(display, False);
        window = 0;
    }
    // Windows inside the host window (the editor's and whatever is in it).
    int children() {
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        if (!window || !XQueryTree(display, window, &root, &parent, &kids, &n)) return -1;
        if (kids) XFree(kids);
        return static_cast<int>(n);
    }
    // Where a point of the host window lies on the screen.
    void to_screen(int x, int y, int* sx, int* sy) {
        Window child;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, sx, sy, &child);
    }
    void drain() {
        while (XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
        }
    }
};

// Calls `step` about every 5 ms until `done` or `timeout_ms` ran out.
inline bool pump_until(const std::function<void()>& step, const std::function<bool()>& done, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        step();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    step();
    return done();
}

// ---------------------------------------------------------------------------
// What the process holds

struct ChildProcess {
    pid_t pid;
    char state;  // 'Z' for a zombie
    std::string name;
};

// The direct children of this process (from /proc: parent id and state).
inline std::vector<ChildProcess> children_of(pid_t parent) {
    std::vector<ChildProcess> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        const std::string stat = read_file(fs::path("/proc") / e->d_name / "stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) continue;
        out.push_back({pid, state, stat.substr(open + 1, close - open - 1)});
    }
    closedir(d);
    return out;
}

inline std::vector<ChildProcess> helpers_of(pid_t parent) {
    std::vector<ChildProcess> out;
    for (const ChildProcess& c : children_of(parent))
        if (c.name.rfind("brume-vexo-edit", 0) == 0) out.push_back(c);  // comm is cut at 15 characters
    return out;
}

// A process that still runs (not gone, not a zombie).
inline bool running(pid_t pid) {
    const std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

inline int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// ---------------------------------------------------------------------------
// Real pointer input (XTEST, through xdotool)

inline bool xdotool(const std::string& args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0; }

// Presses the left button at (x, y) on the screen, moves up by `dy` pixels
// in `steps` moves, and releases it.
inline bool drag_up(int x, int y, int dy, int steps) {
    std::ostringstream cmd;
    cmd << "mousemove " << x << ' ' << y << " sleep 0.1 mousedown 1 sleep 0.1";
    for (int i = 1; i <= steps; ++i) cmd << " mousemove " << x << ' ' << (y - dy * i / steps) << " sleep 0.1";
    cmd << " mouseup 1";
    return xdotool(cmd.str());
}

}  // namespace linux_editor_test
