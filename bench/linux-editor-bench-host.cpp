// A plain Xlib host window for the Linux editor benchmark
// (bench/linux-editor-bench.sh builds and runs it): opens the editor through
// the plug-in's own editor host (libvexo_ui.a, ui/ui_host.h) inside a
// top-level window of its own, as a host's plug-in window, and measures
//   - the time from ui_host_create to the page showing the values this host
//     sent, over a number of opens (the page has tests/linux_editor/probe.js
//     in it, which writes what the page shows into the document title, and
//     the helper gives that title to its X window);
//   - the proportional memory (PSS) of the helper and every process under it;
//   - the CPU time of those processes (and of this host) while the host sends
//     a new Modulated Cutoff every 10 ms, and while nothing changes.
// It prints one "key value..." line per figure for the script to tabulate; a
// report for people, never a pass/fail test.
//
// Usage (on an X display): linux-editor-bench-host HELPER_DIR PAGE_DIR OPENS SECONDS
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/ui_host.h"

namespace {

// How long the editor is left alone after it showed the values, before the
// measurements.
constexpr int kSettleSeconds = 10;

const char* g_helper_dir = nullptr;
const char* g_page_dir = nullptr;

const char* helper_dir(void*) { return g_helper_dir; }
const char* page_dir(void*) { return g_page_dir; }
void no_edit(void*, uint32_t, float) {}

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// What /proc/PID/stat says: parent, name, user + system CPU ticks.
struct ProcStat {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string name;
    unsigned long long ticks = 0;
    bool alive = false;
};

ProcStat proc_stat(pid_t pid) {
    ProcStat s;
    s.pid = pid;
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return s;
    s.name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    // fields[0] is the state (stat field 3): utime and stime are fields 14, 15.
    if (fields.size() < 13) return s;
    s.alive = fields[0] != "Z";
    s.parent = static_cast<pid_t>(std::atol(fields[1].c_str()));
    s.ticks = std::strtoull(fields[11].c_str(), nullptr, 10) + std::strtoull(fields[12].c_str(), nullptr, 10);
    return s;
}

// Every running process under `root` (not `root` itself).
std::vector<ProcStat> processes_under(pid_t root) {
    std::vector<ProcStat> all, out;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
            if (pid > 0) {
                ProcStat s = proc_stat(pid);
                if (s.alive) all.push_back(s);
            }
        }
        closedir(d);
    }
    std::vector<pid_t> frontier{root};
    while (!frontier.empty()) {
        const pid_t parent = frontier.back();
        frontier.pop_back();
        for (const ProcStat& s : all)
            if (s.parent == parent) {
                out.push_back(s);
                frontier.push_back(s.pid);
            }
    }
    return out;
}

long pss_kib(pid_t pid) {
    const std::string rollup = read_file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    const size_t at = rollup.find("\nPss:");
    return at == std::string::npos ? -1 : std::strtol(rollup.c_str() + at + 5, nullptr, 10);
}

// The name of the first window under `window` whose name starts with
// "probe " (the helper's window), or "".
std::string probe_title(Display* d, Window window) {
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    std::string found;
    if (!XQueryTree(d, window, &root, &parent, &kids, &n)) return found;
    for (unsigned i = 0; i < n && found.empty(); ++i) {
        XTextProperty name{};
        // _NET_WM_NAME (UTF-8) is what GTK sets; WM_NAME as well.
        if (XGetWMName(d, kids[i], &name) && name.value) {
            const std::string text(reinterpret_cast<const char*>(name.value), name.nitems);
            if (text.rfind("probe ", 0) == 0) found = text;
            XFree(name.value);
        }
        if (found.empty()) found = probe_title(d, kids[i]);
    }
    if (kids) XFree(kids);
    return found;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

struct Editor {
    Display* display = nullptr;
    Window window = 0;
    vexo::UiHost* host = nullptr;

    bool open() {
        display = XOpenDisplay(nullptr);
        if (!display) return false;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 800, 600, 0, 0, 0x202020);
        XMapWindow(display, window);
        XSync(display, False);
        const vexo::UiHostCallbacks callbacks{nullptr, "lv2", helper_dir, page_dir, no_edit, no_edit, no_edit};
        host = vexo::ui_host_create(1, reinterpret_cast<void*>(static_cast<uintptr_t>(window)), &callbacks, nullptr,
                                    800, 600, vexo::kUiValueCount);
        if (!host) return false;
        // Values other than the defaults, so that the page shows this host's.
        const float values[vexo::kUiValueCount] = {9, 3, 4, 152, 48000, 0};
        for (uint32_t i = 0; i < vexo::kUiValueCount; ++i) vexo::ui_host_set_parameter(host, i, values[i]);
        return true;
    }
    // Pumps ui_host_idle every 5 ms until the page shows `expect` in its
    // title; the seconds it took from `t0`, or -1 after `timeout`.
    double wait_for(const std::string& expect, double t0, double timeout) {
        while (now_seconds() - t0 < timeout) {
            vexo::ui_host_idle(host);
            if (probe_title(display, window).rfind(expect, 0) == 0) return now_seconds() - t0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }
    void close() {
        if (host) vexo::ui_host_destroy(host);
        host = nullptr;
        if (display) {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
        display = nullptr;
    }
};

const char kShown[] = "probe values 9 3 4 152 ";

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// CPU ticks of every process under this one, by name, and of this process.
struct CpuSample {
    std::vector<ProcStat> children;
    unsigned long long self = 0;
    double at = 0;
};

CpuSample cpu_sample() {
    CpuSample s;
    s.children = processes_under(getpid());
    s.self = proc_stat(getpid()).ticks;
    s.at = now_seconds();
    return s;
}

// Prints "cpu PHASE NAME PID PERCENT" for each process and this host, as
// percent of one core between the two samples.
void print_cpu(const char* phase, const CpuSample& a, const CpuSample& b) {
    const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    const double span = b.at - a.at;
    double total = 0;
    for (const ProcStat& end : b.children) {
        unsigned long long start = 0;
        for (const ProcStat& s : a.children)
            if (s.pid == end.pid) start = s.ticks;
        const double percent = 100.0 * static_cast<double>(end.ticks - start) * tick / span;
        total += percent;
        std::printf("cpu %s %s %d %.2f\n", phase, end.name.c_str(), static_cast<int>(end.pid), percent);
    }
    std::printf("cpu %s editor-total 0 %.2f\n", phase, total);
    std::printf("cpu %s host 0 %.2f\n", phase, 100.0 * static_cast<double>(b.self - a.self) * tick / span);
    std::printf("span %s %.2f\n", phase, span);
}

void print_pss(const char* when) {
    long total = 0;
    for (const ProcStat& p : processes_under(getpid())) {
        const long kib = pss_kib(p.pid);
        total += kib > 0 ? kib : 0;
        std::printf("pss %s %s %d %ld\n", when, p.name.c_str(), static_cast<int>(p.pid), kib);
    }
    std::printf("pss %s total 0 %ld\n", when, total);
}

// Runs `step` every `period_ms` for `seconds`, pumping the host in between.
void run_for(Editor& e, double seconds, int period_ms, const std::function<void(int)>& step) {
    const double t0 = now_seconds();
    auto next = std::chrono::steady_clock::now();
    for (int k = 0; now_seconds() - t0 < seconds; ++k) {
        if (step) step(k);
        vexo::ui_host_idle(e.host);
        next += std::chrono::milliseconds(period_ms);
        std::this_thread::sleep_until(next);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s HELPER_DIR PAGE_DIR OPENS SECONDS\n", argv[0]);
        return 2;
    }
    g_helper_dir = argv[1];
    g_page_dir = argv[2];
    const int opens = std::atoi(argv[3]);
    const double seconds = std::atof(argv[4]);
    signal(SIGPIPE, SIG_IGN);
    XSetErrorHandler(ignore_x_errors);

    // (a) Opens: create to the page showing this host's values; and closes.
    std::vector<double> open_times;
    for (int i = 0; i < opens; ++i) {
        Editor e;
        const double t0 = now_seconds();
        if (!e.open()) {
            std::fprintf(stderr, "open %d: the editor could not be created\n", i + 1);
            return 1;
        }
        const double t = e.wait_for(kShown, t0, 60);
        if (t < 0) {
            std::fprintf(stderr, "open %d: the page did not show the values within 60 s: \"%s\"\n", i + 1,
                         probe_title(e.display, e.window).c_str());
            e.close();
            return 1;
        }
        const double c0 = now_seconds();
        e.close();
        std::printf("open %d %.3f close %.3f\n", i + 1, t, now_seconds() - c0);
        open_times.push_back(t);
        std::fflush(stdout);
    }
    std::printf("open-median %.3f\n", median(open_times));

    // (b), (c) One editor, loaded and left to settle, then measured.
    Editor e;
    const double t0 = now_seconds();
    if (!e.open() || e.wait_for(kShown, t0, 60) < 0) {
        std::fprintf(stderr, "the editor for the measurements did not show the values\n");
        e.close();
        return 1;
    }
    // WebKit goes on working for some seconds after a page has loaded
    // (compiling, collecting): the idle phase starts once that is over.
    run_for(e, kSettleSeconds, 10, nullptr);
    print_pss("loaded");

    CpuSample a = cpu_sample();
    run_for(e, seconds, 10, nullptr);
    CpuSample b = cpu_sample();
    print_cpu("idle", a, b);

    // A new Modulated Cutoff every 10 ms (a sweep over the whole range).
    a = cpu_sample();
    run_for(e, seconds, 10, [&](int k) { vexo::ui_host_set_parameter(e.host, 3, static_cast<float>((k * 3) % 256)); });
    b = cpu_sample();
    print_cpu("changes", a, b);
    print_pss("after-changes");

    a = cpu_sample();
    run_for(e, seconds, 10, nullptr);
    b = cpu_sample();
    print_cpu("idle-after", a, b);

    // The page still answers: the last value sent is what it shows.
    vexo::ui_host_set_parameter(e.host, 3, 200);
    const double shown = e.wait_for("probe values 9 3 4 200 ", now_seconds(), 30);
    std::printf("still-showing %s\n", shown >= 0 ? "yes" : "no");
    e.close();
    return shown >= 0 ? 0 : 1;
}
