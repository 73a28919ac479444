// Test support for the editor helper: the plug-in's end of the socket and
// the X11 windows, and process checks from /proc. Starts only the helper
// (and whatever a test asks run_program for); kills nothing it did not start.
#include "tests/linux_editor/helper_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vexo_test {

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void sleep_seconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// ---- windows ---------------------------------------------------------------

bool HostWindows::open(int top_w, int top_h, int w, int h) {
    display = XOpenDisplay(nullptr);
    if (!display) return false;
    const int screen = DefaultScreen(display);
    XSetWindowAttributes a{};
    a.background_pixel = BlackPixel(display, screen);
    top = XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(top_w),
                        static_cast<unsigned>(top_h), 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &a);
    XStoreName(display, top, "helper test host");
    plugin = XCreateWindow(display, top, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWBackPixel, &a);
    XMapWindow(display, plugin);
    XMapWindow(display, top);
    XSync(display, False);
    return wait_viewable(plugin, kReplySeconds);
}

void HostWindows::close() {
    if (!display) return;
    XCloseDisplay(display);  // destroys our windows
    display = nullptr;
    top = plugin = 0;
}

bool HostWindows::wait_viewable(Window window, double seconds) {
    const double end = now_seconds() + seconds;
    while (now_seconds() < end) {
        XWindowAttributes wa;
        if (XGetWindowAttributes(display, window, &wa) && wa.map_state == IsViewable) return true;
        sleep_seconds(0.02);
    }
    return false;
}

bool HostWindows::root_point(Window window, int x, int y, int* root_x, int* root_y) {
    Window child = 0;
    return XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, root_x, root_y, &child);
}

// ---- the helper process ------------------------------------------------------

HelperProcess::~HelperProcess() {
    // The descriptor is closed before the kill, so the helper sees its end of the socket close
    // even when it is then killed.
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0) {
        // A test that failed half-way: end our own child and reap it.
        kill(pid_, SIGKILL);
        // Reaping here keeps a failed test from leaving a zombie; pid_ is positive only while the
        // helper has not yet been reaped by wait_exit.
        waitpid(pid_, nullptr, 0);
    }
}

bool HelperProcess::start(const HelperStart& how) {
    int sv[2];
    // Both ends are close-on-exec, so neither leaks into the child except through the dup2 below.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    constexpr int kChildFd = 3;
    // dup2 onto the same number would keep close-on-exec set.
    if (sv[1] == kChildFd) {
        // Copies to the lowest free number from 10 up, so the later dup2 onto 3 becomes a real
        // copy whose new descriptor has close-on-exec cleared.
        const int moved = fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
        ::close(sv[1]);
        sv[1] = moved;
    }

    std::vector<std::string> args{how.program};
    // Default command line, for example: program --fd 3 --parent 4194305 --page P --width 640
    // --height 480 --parent-pid 1234.
    if (how.raw_args.empty()) {
        char number[32];
        args.insert(args.end(), {"--fd", std::to_string(kChildFd), "--parent"});
        std::snprintf(number, sizeof number, "%lu", how.parent);
        args.push_back(number);
        args.insert(args.end(), {"--page", how.page, "--width", std::to_string(how.width), "--height",
                                 std::to_string(how.height), "--parent-pid", std::to_string(getpid())});
    } else {
        // With raw_args each "{fd}" becomes "3"; every other argument passes through unchanged.
        for (const std::string& a : how.raw_args) args.push_back(a == "{fd}" ? std::to_string(kChildFd) : a);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        // An entry without '=' is treated as a name in full.
        const std::string name(*e, eq ? static_cast<size_t>(eq - *e) : std::strlen(*e));
        // Any variable named in how.env is dropped here, so a nullopt value removes it and a set
        // value replaces it rather than adding a second copy.
        if (how.env.count(name) == 0) env_strings.emplace_back(*e);
    }
    for (const auto& [name, value] : how.env)
        if (value) env_strings.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], kChildFd);
    // In the child, closes every descriptor above 3, so the helper holds only 0 to 2 and its
    // socket end.
    posix_spawn_file_actions_addclosefrom_np(&actions, kChildFd + 1);
    // posix_spawn, not posix_spawnp: how.program is used as a path and is not searched on PATH.
    const int rc = posix_spawn(&pid_, how.program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(sv[1]);
    if (rc != 0) {
        ::close(sv[0]);
        pid_ = -1;
        return false;
    }
    // fd_ and the reader are only set up after a successful spawn, so a failed start leaves the
    // object as not running with no socket.
    fd_ = sv[0];
    vexo::helper_reader_init(&reader_);
    return true;
}

bool HelperProcess::read_more(double seconds) {
    if (fd_ < 0 || eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    // Seconds become milliseconds, for example 0.25 gives 250; a negative value is clamped to 0,
    // so poll returns at once.
    const int ms = static_cast<int>(seconds * 1000);
    const int r = poll(&p, 1, ms < 0 ? 0 : ms);
    // Timeout or poll error: nothing is read, and eof_ stays as it was.
    if (r <= 0) return false;
    size_t room = 0;
    char* space = vexo::helper_reader_space(&reader_, &room);
    const ssize_t n = recv(fd_, space, room, 0);
    // Zero bytes means the helper closed its end; an error is treated the same way, and every
    // later call returns false at once.
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    // The reader splits the received bytes into complete lines and calls the lambda once per line,
    // which queues it in arrival order.
    vexo::helper_reader_commit(&reader_, static_cast<size_t>(n), &lines_,
                               [](void* data, const char* command, char* text, size_t text_len) {
                                   static_cast<std::deque<Line>*>(data)->push_back(
                                       Line{command, std::string(text, text_len)});
                               });
    return true;
}

bool HelperProcess::next_line(double seconds, Line* out) {
    const double end = now_seconds() + seconds;
    while (lines_.empty()) {
        const double left = end - now_seconds();
        // Lines already queued are still handed out after end of stream; only an empty queue with
        // eof_ or no time left fails.
        if (left <= 0 || eof_) return false;
        read_more(left);
    }
    *out = lines_.front();
    lines_.pop_front();
    return true;
}

bool HelperProcess::wait_for(const std::string& command, const std::string& prefix, double seconds,
                             std::string* text) {
    const double end = now_seconds() + seconds;
    // Lines already checked are not scanned again after each read; new arrivals are appended, so
    // the index stays valid.
    size_t checked = 0;
    for (;;) {
        for (; checked < lines_.size(); ++checked) {
            const Line& l = lines_[checked];
            // An empty prefix matches any text; a text shorter than the prefix compares unequal.
            if (l.command == command && l.text.compare(0, prefix.size(), prefix) == 0) {
                if (text) *text = l.text;
                // Only the match is removed, so unrelated lines keep their order for next_line and
                // later waits.
                lines_.erase(lines_.begin() + static_cast<long>(checked));
                return true;
            }
        }
        const double left = end - now_seconds();
        if (left <= 0 || eof_) return false;
        read_more(left);
    }
}

bool HelperProcess::send(const char* command, const char* text) {
    if (fd_ < 0) return false;
    // Room for the command, twice the text length (for escaping), and three more bytes; if
    // helper_line_append fails, nothing is sent.
    std::string line(std::strlen(command) + 2 * (text ? std::strlen(text) : 0) + 3, '\0');
    size_t len = 0;
    if (!vexo::helper_line_append(line.data(), line.size(), &len, command, text)) return false;
    const char* p = line.data();
    while (len > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test process.
        const ssize_t n = ::send(fd_, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // send may write only part of the line; the loop continues from where it stopped until all
        // len bytes are out.
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool HelperProcess::ask(const std::string& what, std::string* answer, double seconds) {
    // For what = "size of x", word is "size": this posts "q size of x", waits for a page line
    // starting "m size ", and the answer is the text after those 3 + 4 characters.
    const std::string word = what.substr(0, what.find(' '));
    if (!post("q " + what)) return false;
    std::string text;
    if (!wait_for("page", "m " + word + " ", seconds, &text)) return false;
    *answer = text.substr(3 + word.size());
    return true;
}

void HelperProcess::close_socket() {
    if (fd_ >= 0) ::close(fd_);
    // read_more returns false once fd_ is negative, so later waits fail at once instead of
    // blocking.
    fd_ = -1;
}

bool HelperProcess::wait_exit(double seconds, int* status) {
    if (pid_ <= 0) return false;
    const double end = now_seconds() + seconds;
    while (now_seconds() < end) {
        // WNOHANG lets the loop keep polling every 20 ms until the deadline.
        const pid_t r = waitpid(pid_, status, WNOHANG);
        if (r == pid_) {
            // Marking the helper reaped stops the destructor from killing a pid that may already
            // be reused.
            pid_ = -1;
            return true;
        }
        // Keep reading, so that a helper blocked on a full socket can go on.
        while (read_more(0)) {
        }
        sleep_seconds(0.02);
    }
    return false;
}

bool HelperProcess::wait_started(unsigned long* window_xid) {
    std::string xid;
    if (!wait_for("window", "", kStartSeconds, &xid)) return false;
    // The "window" line's text is parsed as a decimal window id.
    if (window_xid) *window_xid = std::strtoul(xid.c_str(), nullptr, 10);
    // Each of the two waits gets its own full kStartSeconds.
    return wait_for("loaded", "", kStartSeconds);
}

// ---- /proc -----------------------------------------------------------------

namespace {

// pid -> (parent pid, state letter) of every process.
std::map<pid_t, std::pair<pid_t, char>> process_table() {
    std::map<pid_t, std::pair<pid_t, char>> table;
    DIR* d = opendir("/proc");
    if (!d) return table;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Skips entries that are not all digits, such as "self" or "sys".
        if (*end || pid <= 0) continue;
        const std::string stat = read_file("/proc/" + std::string(e->d_name) + "/stat");
        // The stat line is "pid (comm) state ppid ...", and comm may itself contain ')' or spaces,
        // so the last ')' is taken.
        const size_t close = stat.rfind(')');
        // A process that ended between readdir and the read yields an empty string and is skipped.
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2)
            table[static_cast<pid_t>(pid)] = {static_cast<pid_t>(ppid), state};
    }
    closedir(d);
    return table;
}

}  // namespace

std::vector<pid_t> descendants_of(pid_t pid) {
    const auto table = process_table();
    std::vector<pid_t> found{pid};
    // Breadth-first search: found grows while it is walked, so grandchildren are picked up. For
    // example, 100 -> 101 -> 102 gives [100, 101, 102], and the root is then dropped.
    for (size_t i = 0; i < found.size(); ++i)
        for (const auto& [child, info] : table)
            if (info.first == found[i]) found.push_back(child);
    found.erase(found.begin());
    return found;
}

std::vector<pid_t> zombie_children_of(pid_t pid) {
    std::vector<pid_t> zombies;
    // Only direct children are listed, not deeper descendants.
    for (const auto& [child, info] : process_table())
        if (info.first == pid && info.second == 'Z') zombies.push_back(child);
    return zombies;
}

bool process_alive(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    // The state letter sits two characters after the last ')' (after ") "); a missing file reads
    // as "" and counts as not alive.
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

std::vector<std::string> thread_names(pid_t pid) {
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    std::vector<std::string> names;
    if (DIR* d = opendir(task.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string name = read_file(task + "/" + e->d_name + "/comm");
            while (!name.empty() && name.back() == '\n') name.pop_back();
            names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

std::vector<std::string> files_open_for_writing(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::vector<std::string> found;
    // A path that names a regular file on disk (not a device, a shared
    // memory object, or something deleted).
    auto on_disk = [](const std::string& path) {
        struct stat st;
        return !path.empty() && path[0] == '/' && path.rfind("/dev/", 0) != 0 && stat(path.c_str(), &st) == 0 &&
               S_ISREG(st.st_mode);
    };
    if (DIR* d = opendir((proc + "/fd").c_str())) {
        while (dirent* e = readdir(d)) {
            char* end = nullptr;
            const long fd = std::strtol(e->d_name, &end, 10);
            // "." and ".." leave *end non-null and are skipped here, together with descriptors 0
            // to 2.
            if (*end || fd <= 2) continue;
            char target[4096];
            // readlink does not add a terminator, so the path is built from n bytes.
            const ssize_t n = readlink((proc + "/fd/" + e->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            const std::string path(target, static_cast<size_t>(n));
            const std::string info = read_file(proc + "/fdinfo/" + e->d_name);
            const size_t at = info.find("flags:");
            // The fdinfo flags field is octal; a missing field counts as read-only.
            const long flags = at == std::string::npos ? 0 : std::strtol(info.c_str() + at + 6, nullptr, 8);
            if ((flags & O_ACCMODE) != O_RDONLY && on_disk(path)) found.push_back("open " + path);
        }
        closedir(d);
    }
    std::istringstream maps(read_file(proc + "/maps"));
    for (std::string line; std::getline(maps, line);) {
        char perms[8] = {};
        char path[4096] = {};
        // Map fields are address, perms, offset, device, inode and path; perms like "rw-s" mean
        // writable and shared. Anonymous maps have no path, so sscanf returns 1 and they are
        // skipped.
        if (std::sscanf(line.c_str(), "%*s %7s %*s %*s %*s %4095[^\n]", perms, path) == 2 && perms[1] == 'w' &&
            perms[3] == 's' && on_disk(path))
            found.push_back(std::string("mapped ") + path);
    }
    return found;
}

int reap_orphans() {
    int reaped = 0;
    while (waitpid(-1, nullptr, WNOHANG) > 0) ++reaped;
    return reaped;
}

// ---- files -------------------------------------------------------------------

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // A file that cannot be opened inserts nothing, giving "".
    s << in.rdbuf();
    return s.str();
}

std::string make_temp_dir(const char* tag) {
    const char* base = std::getenv("TMPDIR");
    std::string path = std::string(base && *base ? base : "/tmp") + "/vexo-" + tag + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, for example "/tmp/vexo-x-XXXXXX" becomes
    // "/tmp/vexo-x-a1B2c3"; failure gives "".
    return mkdtemp(path.data()) ? path : std::string();
}

void remove_tree(const std::string& path) {
    // This also skips the "" of a failed make_temp_dir.
    if (path.size() < 6) return;  // never a root or a home
    // "--" keeps a path that starts with '-' from being read as an option.
    run_program({"rm", "-rf", "--", path});
}

std::vector<std::string> list_tree(const std::string& dir) {
    std::vector<std::string> out;
    std::vector<std::string> todo{""};
    while (!todo.empty()) {
        const std::string rel = todo.back();
        todo.pop_back();
        DIR* d = opendir((dir + "/" + rel).c_str());
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = rel.empty() ? name : rel + "/" + name;
            out.push_back(path);
            struct stat st;
            // lstat means a symlink to a directory is listed but not entered, so links cannot
            // cause loops or lead outside dir.
            if (lstat((dir + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) todo.push_back(path);
        }
        closedir(d);
    }
    return out;
}

int run_program(const std::vector<std::string>& args) {
    // A copy is made because argv needs non-const char pointers.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string find_program(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH component means the current directory; the first executable match wins.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

}  // namespace vexo_test
