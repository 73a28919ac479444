// Test support for the editor helper: plays the plug-in's role. Makes a
// plain Xlib host window with a child window of its own (the plug-in's), a
// socket pair, starts brume-vexo-editor with posix_spawn (its end of the
// pair as fd 3, every other descriptor closed) and talks the line protocol
// of ui/helper_link.h. Also the process checks the tests need: the helper's
// descendants, zombies, and orphans left behind.
//
// Needs an X display ($DISPLAY); the tests run under xvfb-run. Never kills a
// process it did not start.
#pragma once

#include <sys/types.h>
#include <X11/Xlib.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/helper_link.h"

namespace vexo_test {

// Generous bounds against hangs; no test measures time.
constexpr double kStartSeconds = 60;
constexpr double kReplySeconds = 20;
constexpr double kExitSeconds = 20;

// The host's top-level window and the plug-in's child window inside it.
struct HostWindows {
    Display* display = nullptr;
    Window top = 0;
    Window plugin = 0;

    // Top-level of top_w x top_h at 0,0 (mapped), the plug-in's child of
    // w x h at 0,0 inside it (mapped). False without a display.
    bool open(int top_w, int top_h, int w, int h);
    void close();
    ~HostWindows() { close(); }
    // Waits until `window` is viewable (a window manager may delay it).
    bool wait_viewable(Window window, double seconds);
    // Root coordinates of a point of `window`.
    bool root_point(Window window, int x, int y, int* root_x, int* root_y);
};

struct Line {
    std::string command;
    std::string text;
};

struct HelperStart {
    std::string program;
    std::string page;
    unsigned long parent = 0;
    int width = 640;
    int height = 480;
    // Environment changes: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> env;
    // When not empty: the arguments after the program name, used as they
    // are ("{fd}" is replaced by the helper's descriptor number).
    std::vector<std::string> raw_args;
};

class HelperProcess {
public:
    ~HelperProcess();

    bool start(const HelperStart& how);
    pid_t pid() const { return pid_; }

    // The next line in arrival order, waiting up to `seconds`.
    bool next_line(double seconds, Line* out);
    // The first line with this command whose text starts with `prefix`;
    // other lines stay queued in order. `text` gets the whole text.
    bool wait_for(const std::string& command, const std::string& prefix, double seconds, std::string* text = nullptr);
    // Drops every queued line.
    void clear_lines() { lines_.clear(); }

    // Writes one protocol line (the text escaped). False when the helper's
    // end is closed.
    bool send(const char* command, const char* text);
    bool post(const std::string& text) { return send("post", text.c_str()); }
    // Posts "q <what>" to the test page and returns the text after
    // "m <first word of what> " in its answer.
    bool ask(const std::string& what, std::string* answer, double seconds = kReplySeconds);

    // Closes the plug-in's end of the socket.
    void close_socket();
    // Waits for the helper to end and reaps it. `status` is waitpid's.
    bool wait_exit(double seconds, int* status);
    bool running() const { return pid_ > 0; }

    // Waits until the first "window" line and the page's "loaded" came.
    bool wait_started(unsigned long* window_xid);

private:
    bool read_more(double seconds);

    pid_t pid_ = -1;
    int fd_ = -1;
    vexo::HelperLineReader reader_{};
    std::deque<Line> lines_;
    bool eof_ = false;
};

// Process facts from /proc.
std::vector<pid_t> descendants_of(pid_t pid);
std::vector<pid_t> zombie_children_of(pid_t pid);
bool process_alive(pid_t pid);  // exists and is not a zombie
// Files on disk that `pid` has open for writing (descriptors 0 to 2 left
// out: they are inherited) or mapped shared and writable.
std::vector<std::string> files_open_for_writing(pid_t pid);
// The names of PID's threads (as in /proc/PID/task/*/comm).
std::vector<std::string> thread_names(pid_t pid);
// Reaps every ended child of ours (we are the tests' subreaper, so orphans
// of the helper end up here) and returns how many.
int reap_orphans();

// The whole content of a file ("" when missing).
std::string read_file(const std::string& path);
// A new empty directory under $TMPDIR or /tmp.
std::string make_temp_dir(const char* tag);
void remove_tree(const std::string& path);
// A temporary directory removed with everything in it, also when a test
// stops half-way.
struct TempTree {
    std::string path;
    explicit TempTree(const char* tag) : path(make_temp_dir(tag)) {}
    ~TempTree() { remove_tree(path); }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
};
// Every path below `dir`, relative ("" entries never).
std::vector<std::string> list_tree(const std::string& dir);

// Seconds of a monotonic clock.
double now_seconds();
void sleep_seconds(double s);

// Runs a program (argv[0] found on PATH) and waits for it. Returns its
// exit status, or -1 when it could not run.
int run_program(const std::vector<std::string>& argv);
// Finds a program on PATH ("" when absent).
std::string find_program(const char* name);

}  // namespace vexo_test
