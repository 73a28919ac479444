// The editor helper (brume-vexo-editor) driven as the plug-in drives it: a
// plain Xlib host window with the plug-in's child window, a socket pair,
// posix_spawn, the line protocol, and real WebKitGTK. Test pages in pages/
// answer through window.chrome.webview (pages/echo.js lists what they say);
// one group runs the real editor page. Links go to a stand-in xdg-open on
// PATH that writes down what it was given.
//
// Runs under xvfb-run (see CMakeLists.txt). Starts a window manager
// (openbox) only for the focus test and ends it again. Timeouts are bounds
// against hangs, never measurements.
//
// Usage: linux_editor_tests HELPER VST3_COPY PAGES_DIR EDITOR_DIR
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/linux_editor/helper_session.h"

using namespace vexo_test;

extern char** environ;

namespace {

std::string g_helper;      // the helper in the LV2 bundle
std::string g_vst3_copy;   // its copy in the VST3 bundle
std::string g_pages;       // tests/linux_editor/pages
std::string g_editor;      // resources/editor
std::string g_self;        // this program (for the stand-in host)
std::string g_standin_bin; // folder with the stand-in xdg-open

std::string page(const char* name) { return g_pages + "/" + name; }
std::string file_uri(const std::string& path) { return "file://" + path; }

// A host window with the plug-in's child window and a helper in it, with
// the stand-in xdg-open on its PATH writing to its own log.
struct Session {
    HostWindows host;
    HelperProcess helper;
    HelperStart how;
    unsigned long window = 0;  // the helper's X window
    std::string open_log;

    Session() {
        how.program = g_helper;
        how.page = page("echo.html");
        open_log = make_temp_dir("open-log") + "/opened";
        how.env["VEXO_OPEN_LOG"] = open_log;
        const char* path = std::getenv("PATH");
        how.env["PATH"] = g_standin_bin + ":" + (path ? path : "/usr/bin:/bin");
    }
    ~Session() {
        // The log's folder; the file is all it holds.
        remove_tree(open_log.substr(0, open_log.rfind('/')));
    }

    // Opens the windows and starts the helper; waits for "window",
    // "loaded" and, on the echo page, its "m ready".
    bool start(int top_w = 900, int top_h = 700) {
        if (!host.open(top_w, top_h, how.width, how.height)) return failed("no host window");
        how.parent = host.plugin;
        if (!helper.start(how)) return failed("cannot start the helper");
        if (!helper.wait_started(&window)) return failed("no \"window\" and \"loaded\"");
        if (how.page == page("echo.html") && !helper.wait_for("page", "m ready", kStartSeconds))
            return failed("the page did not say \"m ready\"");
        return true;
    }
    bool failed(const char* why) {
        ADD_FAILURE() << "start: " << why;
        return false;
    }

    std::vector<std::string> opened() {
        std::vector<std::string> lines;
        std::ifstream in(open_log);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // Waits until the stand-in xdg-open has been called `count` times.
    bool wait_opened(size_t count) {
        const double end = now_seconds() + kReplySeconds;
        while (now_seconds() < end) {
            if (opened().size() >= count) return true;
            sleep_seconds(0.05);
        }
        return false;
    }
    // Waits until the page reports this size.
    bool wait_size(int w, int h, std::string* last) {
        const std::string want = std::to_string(w) + " " + std::to_string(h);
        const double end = now_seconds() + kReplySeconds;
        while (now_seconds() < end) {
            if (!helper.ask("size", last)) return false;
            if (*last == want) return true;
            sleep_seconds(0.1);
        }
        return false;
    }
};

// ---- the bundles -------------------------------------------------------------

TEST(HelperBundles, SameExecutableBesideBothModules) {
    for (const std::string& path : {g_helper, g_vst3_copy}) {
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR)) << path;
    }
    EXPECT_NE(g_helper.find("/brume-vexo.lv2/brume-vexo-editor"), std::string::npos) << g_helper;
    EXPECT_NE(g_vst3_copy.find("/brume-vexo.vst3/Contents/x86_64-linux/brume-vexo-editor"), std::string::npos);
    const std::string a = read_file(g_helper);
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(a == read_file(g_vst3_copy)) << "the VST3 bundle's copy differs";
}

// ---- starts that must fail ---------------------------------------------------

struct BadStart {
    const char* name;
    // Arguments after the program name; {fd} {parent} {page} {pid} {missing}
    // {dir} {gone} are filled in.
    std::vector<std::string> args;
    bool no_display;
    bool expect_fail_line;  // false: the helper ends without a word
};
void PrintTo(const BadStart& c, std::ostream* os) { *os << c.name; }

std::vector<BadStart> bad_starts() {
    const std::vector<std::string> good_tail = {"--width", "640", "--height", "480", "--parent-pid", "{pid}"};
    auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    return {
        {"MissingPageFile", with({"--fd", "{fd}", "--parent", "{parent}", "--page", "{missing}"}, good_tail), false,
         true},
        {"PageIsAFolder", with({"--fd", "{fd}", "--parent", "{parent}", "--page", "{dir}"}, good_tail), false, true},
        {"RelativePagePath", with({"--fd", "{fd}", "--parent", "{parent}", "--page", "pages/echo.html"}, good_tail),
         false, true},
        {"ParentWindowGone", with({"--fd", "{fd}", "--parent", "{gone}", "--page", "{page}"}, good_tail), false,
         true},
        {"NoDisplay", with({"--fd", "{fd}", "--parent", "{parent}", "--page", "{page}"}, good_tail), true, true},
        {"MissingWidth",
         {"--fd", "{fd}", "--parent", "{parent}", "--page", "{page}", "--height", "480", "--parent-pid", "{pid}"},
         false, true},
        {"ZeroHeight",
         {"--fd", "{fd}", "--parent", "{parent}", "--page", "{page}", "--width", "640", "--height", "0",
          "--parent-pid", "{pid}"},
         false, true},
        {"ParentPidNotTheParent",
         {"--fd", "{fd}", "--parent", "{parent}", "--page", "{page}", "--width", "640", "--height", "480",
          "--parent-pid", "1"},
         false, false},
    };
}

class HelperBadStart : public testing::TestWithParam<BadStart> {};

TEST_P(HelperBadStart, EndsNonZeroWithoutAWindow) {
    const BadStart& c = GetParam();
    Session s;
    ASSERT_TRUE(s.host.open(900, 700, 640, 480));
    // A window that existed and is gone.
    const Window gone = XCreateSimpleWindow(s.host.display, s.host.top, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(s.host.display, gone);
    XSync(s.host.display, False);
    const TempTree page_dir("page-dir");
    const std::string dir = page_dir.path + "/index.html";
    mkdir(dir.c_str(), 0700);

    for (const std::string& a : c.args) {
        std::string v = a;
        if (a == "{parent}") v = std::to_string(s.host.plugin);
        else if (a == "{page}") v = page("echo.html");
        else if (a == "{pid}") v = std::to_string(getpid());
        else if (a == "{missing}") v = page("no-such-page.html");
        else if (a == "{dir}") v = dir;
        else if (a == "{gone}") v = std::to_string(gone);
        s.how.raw_args.push_back(v);
    }
    if (c.no_display) s.how.env["DISPLAY"] = std::nullopt;
    ASSERT_TRUE(s.helper.start(s.how));

    std::vector<Line> lines;
    for (Line l; s.helper.next_line(kStartSeconds, &l);) lines.push_back(l);
    int status = 0;
    ASSERT_TRUE(s.helper.wait_exit(kExitSeconds, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "status " << status;
    for (const Line& l : lines) EXPECT_NE(l.command, "window");
    if (c.expect_fail_line) {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().command, "fail");
        EXPECT_FALSE(lines.back().text.empty());
    } else {
        EXPECT_TRUE(lines.empty()) << lines.front().command << " " << lines.front().text;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HelperBadStart, testing::ValuesIn(bad_starts()),
                         [](const testing::TestParamInfo<BadStart>& i) { return std::string(i.param.name); });

// ---- messages ----------------------------------------------------------------

// One helper on the echo page for the whole group.
class HelperMessages : public testing::Test {
protected:
    static void SetUpTestSuite() {
        session_ = new Session;
        if (!session_->start()) {
            delete session_;
            session_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete session_;
        session_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(session_, nullptr) << "the helper did not start";
        helper().clear_lines();
    }
    static HelperProcess& helper() { return session_->helper; }
    // The next page message, skipping nothing.
    static bool next_page_message(Line* l) {
        while (helper().next_line(kReplySeconds, l))
            if (l->command == "page") return true;
        return false;
    }
    static Session* session_;
};
Session* HelperMessages::session_ = nullptr;

TEST_F(HelperMessages, PageSeesTheWebViewShim) {
    std::string answer;
    ASSERT_TRUE(helper().ask("shim", &answer));
    EXPECT_EQ(answer, "object function function");
}

TEST_F(HelperMessages, HostMessagesArriveInOrderOneTaskEach) {
    constexpr int kCount = 300;
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(helper().post("n " + std::to_string(i)));
    for (int i = 0; i < kCount; ++i) {
        Line l;
        ASSERT_TRUE(next_page_message(&l)) << "message " << i;
        ASSERT_EQ(l.text, "m echo n " + std::to_string(i));
    }
    std::string shared;
    ASSERT_TRUE(helper().ask("tasks", &shared));
    EXPECT_EQ(shared, "0") << "messages dispatched within one task";
}

TEST_F(HelperMessages, RemovedListenerGetsNothing) {
    std::string answer;
    ASSERT_TRUE(helper().post("q swap"));
    ASSERT_TRUE(helper().wait_for("page", "m swapped", kReplySeconds));
    ASSERT_TRUE(helper().post("one"));
    Line l;
    ASSERT_TRUE(next_page_message(&l));
    EXPECT_EQ(l.text, "m second one");
    ASSERT_TRUE(helper().post("q unswap"));
    ASSERT_TRUE(next_page_message(&l));
    EXPECT_EQ(l.text, "m unswapped");
    ASSERT_TRUE(helper().post("two"));
    ASSERT_TRUE(next_page_message(&l));
    EXPECT_EQ(l.text, "m echo two");
}

TEST_F(HelperMessages, OnlyWellFormedStringsReachThePlugin) {
    // Each is posted by the page as the value JSON.parse gives; only the
    // last is a string the plug-in may see.
    for (const char* json : {"42", "null", "true", "[1,2]", "{\"a\":\"b\"}", "\"\\ud800\"", "\"x\\udc00y\"",
                             "\"after\""})
        ASSERT_TRUE(helper().post(std::string("q say ") + json));
    Line l;
    ASSERT_TRUE(next_page_message(&l));
    EXPECT_EQ(l.text, "after");
}

// Script dialogs and printing show nothing and never block the page;
// permission requests are refused.
TEST_F(HelperMessages, DialogsPrintAndPermissionsRefused) {
    std::string answer;
    ASSERT_TRUE(helper().ask("dialogs", &answer));
    EXPECT_EQ(answer, "undefined false null");
    ASSERT_TRUE(helper().ask("notifications", &answer));
    EXPECT_EQ(answer, "denied");
    ASSERT_TRUE(helper().ask("geolocation", &answer));
    EXPECT_EQ(answer, "refused 1");  // PERMISSION_DENIED
}

TEST_F(HelperMessages, UnknownCommandsAndOverlongLinesAreSkipped) {
    ASSERT_TRUE(helper().send("frobnicate", "x"));
    ASSERT_TRUE(helper().send("post", std::string(vexo::kHelperLineMax + 100, 'z').c_str()));
    ASSERT_TRUE(helper().post("still here"));
    Line l;
    ASSERT_TRUE(next_page_message(&l));
    EXPECT_EQ(l.text, "m echo still here");
}

TEST_F(HelperMessages, LongMessagesWithinTheLimitPass) {
    const std::string body(60000, 'a');
    ASSERT_TRUE(helper().post(body));
    Line l;
    ASSERT_TRUE(next_page_message(&l));
    EXPECT_EQ(l.text, "m echo " + body);
    ASSERT_TRUE(helper().post("q say \"" + body + "\""));
    ASSERT_TRUE(next_page_message(&l));
    EXPECT_EQ(l.text, body);
}

// The helper hands host messages to the page in batches; a burst of long
// messages, more than one batch holds, still arrives whole and in order.
TEST_F(HelperMessages, BurstOfLongMessagesArrivesWholeInOrder) {
    constexpr int kCount = 12;  // 12 x 60 kB
    auto body = [](int i) { return std::to_string(i) + std::string(60000, static_cast<char>('a' + i)); };
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(helper().post(body(i)));
    ASSERT_TRUE(helper().post("last"));
    for (int i = 0; i < kCount; ++i) {
        Line l;
        ASSERT_TRUE(next_page_message(&l)) << "message " << i;
        ASSERT_EQ(l.text, "m echo " + body(i)) << "message " << i;
    }
    Line l;
    ASSERT_TRUE(next_page_message(&l));
    EXPECT_EQ(l.text, "m echo last");
}

struct Text {
    const char* name;
    std::string sent;      // bytes the plug-in sends
    std::string received;  // what must come back (UTF-8)
};
void PrintTo(const Text& c, std::ostream* os) { *os << c.name; }

std::vector<Text> texts() {
    return {
        {"Plain", "hello", "hello"},
        {"Newlines", "a\nb\n\nc\r\nd", "a\nb\n\nc\r\nd"},
        {"Backslashes", "\\ \\\\ \\n \\u0041 \\", "\\ \\\\ \\n \\u0041 \\"},
        {"Quotes", "\"double\" 'single' `back` ${x}", "\"double\" 'single' `back` ${x}"},
        {"LineAndParagraphSeparators", "a\u2028b\u2029c", "a\u2028b\u2029c"},
        {"ControlCharacters", std::string("\t\x01\x1f\x7f end"), std::string("\t\x01\x1f\x7f end")},
        {"ScriptEnd", "</script><script>x()</script>", "</script><script>x()</script>"},
        {"NonAscii", "Grüße 日本 \xF0\x9F\x8E\x9B", "Grüße 日本 \xF0\x9F\x8E\x9B"},
        {"CodeLike", "\");window.close();(\"", "\");window.close();(\""},
        {"InvalidUtf8", "a\xff" "b\xc3" "c\xed\xa0\x80" "d", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c"
                                                             "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "d"},
        {"Empty", "", ""},
    };
}

class HelperTexts : public HelperMessages, public testing::WithParamInterface<Text> {};

TEST_P(HelperTexts, SurviveBothWays) {
    const Text& t = GetParam();
    // Plug-in -> page -> plug-in: the page echoes what it was given.
    ASSERT_TRUE(helper().post(t.sent));
    Line l;
    ASSERT_TRUE(next_page_message(&l));
    EXPECT_EQ(l.text, "m echo " + t.received);
    // Page -> plug-in: the page posts the text itself (built from JSON).
    std::string json = "\"";
    for (unsigned char c : t.received) {
        char esc[8];
        if (c == '"' || c == '\\' || c < 0x20) {
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            json += esc;
        } else {
            json += static_cast<char>(c);
        }
    }
    json += "\"";
    ASSERT_TRUE(helper().post("q say " + json));
    ASSERT_TRUE(next_page_message(&l));
    EXPECT_EQ(l.text, t.received);
}

INSTANTIATE_TEST_SUITE_P(Cases, HelperTexts, testing::ValuesIn(texts()),
                         [](const testing::TestParamInfo<Text>& i) { return std::string(i.param.name); });

// ---- links -------------------------------------------------------------------

struct Link {
    const char* name;
    std::string url;       // "{other}" is the local second page
    bool by_click;         // a click on a target=_blank link, else location.href
    bool opens_outside;    // the stand-in xdg-open gets it
    bool navigates_here;   // the view shows it
};
void PrintTo(const Link& c, std::ostream* os) { *os << c.name; }

std::vector<Link> links() {
    return {
        {"Http", "http://example.invalid/a?b=c#d", false, true, false},
        {"Https", "https://example.invalid/", false, true, false},
        {"AboutBlank", "about:blank", false, true, false},
        {"Mailto", "mailto:someone@example.invalid", false, true, false},
        {"LocalFile", "{other}", false, false, true},
        // The engine parses a link before the helper sees it, and URL parsing
        // lowers the scheme: "FILE:///x" arrives as "file:///x", a local
        // file like any other (WebView2 does the same).
        {"UpperCaseFileScheme", "FILE:{other-path}", false, false, true},
        {"NewWindowHttps", "https://example.invalid/new", true, true, false},
        {"NewWindowLocalFile", "{other}", true, false, false},
    };
}

class HelperLinks : public testing::TestWithParam<Link> {};

TEST_P(HelperLinks, OnlyLocalFilesLoadInside) {
    const Link& c = GetParam();
    std::string url = c.url == "{other}" ? file_uri(page("other.html")) : c.url;
    if (url == "FILE:{other-path}") url = "FILE://" + page("other.html");
    Session s;
    ASSERT_TRUE(s.start());
    std::string where;
    ASSERT_TRUE(s.helper.ask("where", &where));
    ASSERT_EQ(where, file_uri(page("echo.html")));

    if (c.by_click) {
        ASSERT_TRUE(s.helper.post("q link " + url));
        ASSERT_TRUE(s.helper.wait_for("page", "m link", kReplySeconds));
        int x = 0, y = 0;
        ASSERT_TRUE(s.host.root_point(s.window, s.how.width / 2, s.how.height / 2, &x, &y));
        ASSERT_EQ(run_program({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}),
                  0);
        ASSERT_TRUE(s.helper.wait_for("page", "m clicked", kReplySeconds)) << "the click did not reach the link";
    } else {
        ASSERT_TRUE(s.helper.post("q nav " + url));
    }

    if (c.navigates_here) {
        ASSERT_TRUE(s.helper.wait_for("page", "m arrived other.html", kReplySeconds));
        ASSERT_TRUE(s.helper.wait_for("page", "m ready", kReplySeconds));  // it answers from here on
        EXPECT_TRUE(s.helper.wait_for("loaded", "", kReplySeconds));
    }
    if (c.opens_outside) {
        ASSERT_TRUE(s.wait_opened(1));
    } else {
        // Something that does open outside, after it: the log must then
        // hold that one alone.
        ASSERT_TRUE(s.helper.post("q nav http://example.invalid/marker"));
        ASSERT_TRUE(s.wait_opened(1));
    }
    const std::vector<std::string> opened = s.opened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], c.opens_outside ? "1 " + url : "1 http://example.invalid/marker");

    if (!c.navigates_here) {
        // The page stayed and still answers.
        ASSERT_TRUE(s.helper.ask("where", &where));
        EXPECT_EQ(where, file_uri(page("echo.html")));
    }

    // xdg-open has ended; the helper reaped it.
    const double end = now_seconds() + kReplySeconds;
    while (!zombie_children_of(s.helper.pid()).empty() && now_seconds() < end) sleep_seconds(0.05);
    EXPECT_TRUE(zombie_children_of(s.helper.pid()).empty()) << "xdg-open left as a zombie";
}

INSTANTIATE_TEST_SUITE_P(Cases, HelperLinks, testing::ValuesIn(links()),
                         [](const testing::TestParamInfo<Link>& i) { return std::string(i.param.name); });

// ---- descriptors ---------------------------------------------------------------

// The helper's socket stays with the helper: a process started from it that
// held the socket would keep the plug-in from seeing end of file.
TEST(HelperDescriptors, SocketStaysWithTheHelper) {
    Session s;
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.helper.post("q nav http://example.invalid/"));
    ASSERT_TRUE(s.wait_opened(1));
    char link[256];
    const ssize_t n = readlink(("/proc/" + std::to_string(s.helper.pid()) + "/fd/3").c_str(), link, sizeof link - 1);
    ASSERT_GT(n, 0);
    const std::string socket(link, static_cast<size_t>(n));
    ASSERT_EQ(socket.rfind("socket:", 0), 0u) << socket;

    const std::string opener_fds = read_file(s.open_log + ".fds");
    EXPECT_NE(opener_fds.find("/dev/null"), std::string::npos) << "no descriptor list from xdg-open";
    EXPECT_EQ(opener_fds.find(socket), std::string::npos) << "xdg-open got the socket";

    const std::vector<pid_t> children = descendants_of(s.helper.pid());
    ASSERT_GE(children.size(), 2u);
    for (pid_t child : children) {
        const std::string fd_dir = "/proc/" + std::to_string(child) + "/fd";
        for (const std::string& fd : list_tree(fd_dir)) {
            const ssize_t m = readlink((fd_dir + "/" + fd).c_str(), link, sizeof link - 1);
            if (m > 0) {
                EXPECT_NE(std::string(link, static_cast<size_t>(m)), socket) << "process " << child;
            }
        }
    }
}

// ---- the end -----------------------------------------------------------------

enum class Ending {
    kQuitLine,
    kSocketClosed,
    kSigterm,
    kPluginWindowDestroyed,
    kHostWindowDestroyed,
    kHostKilled,
    kWebProcessKilled,
};

struct End {
    const char* name;
    Ending how;
    int status;  // the helper's exit status
};
void PrintTo(const End& c, std::ostream* os) { *os << c.name; }

class HelperEnds : public testing::TestWithParam<End> {};

TEST_P(HelperEnds, WithItsStatusNothingLeftBehind) {
    const End& c = GetParam();
    Session s;
    if (c.how == Ending::kHostKilled) {
        // A stand-in host between us and the helper: this program again,
        // which starts the helper with itself as the parent and then waits.
        // The socket stays open here, so only the parent-death signal can
        // end the helper.
        s.how.program = g_self;
        s.how.raw_args = {"--fake-host", g_helper, "--fd", "{fd}", "--parent", "PARENT", "--page",
                          page("echo.html"), "--width", "640", "--height", "480", "--parent-pid", "HOST"};
        ASSERT_TRUE(s.host.open(900, 700, 640, 480));
        s.how.raw_args[5] = std::to_string(s.host.plugin);
        ASSERT_TRUE(s.helper.start(s.how));
        ASSERT_TRUE(s.helper.wait_started(&s.window));
        ASSERT_TRUE(s.helper.wait_for("page", "m ready", kStartSeconds));
    } else {
        ASSERT_TRUE(s.start());
    }
    // The processes to watch: the helper and WebKit's processes under it.
    std::vector<pid_t> watched = descendants_of(s.helper.pid());
    pid_t helper_pid = s.helper.pid();
    if (c.how == Ending::kHostKilled) {
        // The stand-in host's only child comes first.
        ASSERT_FALSE(watched.empty());
        helper_pid = watched.front();
    } else {
        watched.push_back(helper_pid);
    }
    ASSERT_GE(watched.size(), 3u) << "expected the helper with WebKit's processes";

    int status = -1;
    switch (c.how) {
    case Ending::kQuitLine: ASSERT_TRUE(s.helper.send("quit", nullptr)); break;
    case Ending::kSocketClosed: s.helper.close_socket(); break;
    case Ending::kSigterm: ASSERT_EQ(kill(helper_pid, SIGTERM), 0); break;
    case Ending::kPluginWindowDestroyed:
        XDestroyWindow(s.host.display, s.host.plugin);
        XSync(s.host.display, False);
        break;
    case Ending::kHostWindowDestroyed:
        XDestroyWindow(s.host.display, s.host.top);
        XSync(s.host.display, False);
        break;
    case Ending::kHostKilled: {
        ASSERT_EQ(kill(s.helper.pid(), SIGKILL), 0);
        ASSERT_TRUE(s.helper.wait_exit(kExitSeconds, &status));
        break;
    }
    case Ending::kWebProcessKilled: {
        // The page is gone: the helper ends (non-zero) and the plug-in sees
        // end of file.
        pid_t web = -1;
        for (pid_t p : watched)
            if (read_file("/proc/" + std::to_string(p) + "/comm").rfind("WebKitWebProces", 0) == 0) web = p;
        ASSERT_GT(web, 0) << "no WebKitWebProcess under the helper";
        ASSERT_EQ(kill(web, SIGKILL), 0);
        break;
    }
    }

    if (c.how == Ending::kHostKilled) {
        // The helper is an orphan now, and ours (we are the subreaper).
        const double end = now_seconds() + kExitSeconds;
        pid_t r = 0;
        while ((r = waitpid(helper_pid, &status, WNOHANG)) == 0 && now_seconds() < end) sleep_seconds(0.02);
        ASSERT_EQ(r, helper_pid) << "the helper did not end after its host";
    } else {
        ASSERT_TRUE(s.helper.wait_exit(kExitSeconds, &status)) << "the helper did not end";
    }
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), c.status);

    // WebKit's processes end too (we are their subreaper when they outlive
    // the helper; a zombie counts as ended).
    const double end = now_seconds() + kExitSeconds;
    auto alive = [&] {
        std::vector<pid_t> left;
        for (pid_t p : watched)
            if (process_alive(p)) left.push_back(p);
        return left;
    };
    while (!alive().empty() && now_seconds() < end) sleep_seconds(0.05);
    const std::vector<pid_t> left = alive();
    EXPECT_TRUE(left.empty()) << left.size() << " process(es) left, first " << (left.empty() ? 0 : left[0]);
    reap_orphans();
}

INSTANTIATE_TEST_SUITE_P(Cases, HelperEnds,
                         testing::Values(End{"QuitLine", Ending::kQuitLine, 0},
                                         End{"SocketClosed", Ending::kSocketClosed, 0},
                                         End{"Sigterm", Ending::kSigterm, 0},
                                         End{"PluginWindowDestroyed", Ending::kPluginWindowDestroyed, 0},
                                         End{"HostWindowDestroyed", Ending::kHostWindowDestroyed, 0},
                                         End{"HostKilled", Ending::kHostKilled, 0},
                                         End{"WebProcessKilled", Ending::kWebProcessKilled, 1}),
                         [](const testing::TestParamInfo<End>& i) { return std::string(i.param.name); });

// ---- the window --------------------------------------------------------------

TEST(HelperWindow, SitsInThePluginWindowAtItsSize) {
    Session s;
    s.how.width = 500;
    s.how.height = 360;
    ASSERT_TRUE(s.start());
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(s.host.display, s.window, &root, &parent, &children, &count));
    if (children) XFree(children);
    EXPECT_EQ(parent, s.host.plugin);
    int x = -1, y = -1;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    ASSERT_TRUE(XGetGeometry(s.host.display, s.window, &root, &x, &y, &w, &h, &border, &depth));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 500u);
    EXPECT_EQ(h, 360u);
    XWindowAttributes wa;
    ASSERT_TRUE(XGetWindowAttributes(s.host.display, s.window, &wa));
    EXPECT_EQ(wa.map_state, IsViewable);
    std::string size;
    EXPECT_TRUE(s.wait_size(500, 360, &size)) << "page sees " << size;
}

// _NET_WM_NAME of a window, as UTF-8.
std::string window_title(Display* d, Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 4096, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &n, &after, &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
    }
    return title;
}

TEST(HelperWindow, CarriesThePageTitle) {
    Session s;
    ASSERT_TRUE(s.start());
    auto wait_title = [&](const std::string& want) {
        const double end = now_seconds() + kReplySeconds;
        while (window_title(s.host.display, s.window) != want && now_seconds() < end) sleep_seconds(0.05);
        return window_title(s.host.display, s.window);
    };
    // The title in the page's <title>, then one the page sets.
    EXPECT_EQ(wait_title("helper test page"), "helper test page");
    const std::string title = "values 15 0 7 248 \\u00e9 \xc3\xa9";
    std::string answer;
    ASSERT_TRUE(s.helper.ask("title " + title, &answer));
    EXPECT_EQ(wait_title(title), title);
}

// The plug-in resizes the helper's window itself; the page must follow.
void resize_and_check(Session& s, const std::vector<std::pair<int, int>>& sizes) {
    for (const auto& [w, h] : sizes) {
        XResizeWindow(s.host.display, s.host.plugin, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XResizeWindow(s.host.display, s.window, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XSync(s.host.display, False);
        std::string size;
        EXPECT_TRUE(s.wait_size(w, h, &size)) << "wanted " << w << " x " << h << ", page sees " << size;
    }
}

const std::vector<std::pair<int, int>> kSizes = {{900, 650}, {320, 240}, {1200, 900}, {641, 479}};

TEST(HelperWindow, ResizeReachesThePage) {
    Session s;
    ASSERT_TRUE(s.start(1280, 1000));
    resize_and_check(s, kSizes);
}

// Under a compositing window manager GDK waits for the manager's
// "frame drawn" answer before it paints again; a window the manager never
// sees would wait forever. This announces such a manager on the root window
// (without being one) and checks that the page still lays out and paints.
TEST(HelperWindow, KeepsPaintingUnderACompositingManager) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window root = DefaultRootWindow(d);
    const Window check = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
    const Atom wm_check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom supported = XInternAtom(d, "_NET_SUPPORTED", False);
    Atom hints[] = {XInternAtom(d, "_NET_WM_FRAME_DRAWN", False), XInternAtom(d, "_NET_WM_SYNC_REQUEST", False),
                    XInternAtom(d, "_NET_WM_FRAME_TIMINGS", False)};
    Window check_id = check;
    auto* check_data = reinterpret_cast<unsigned char*>(&check_id);
    XChangeProperty(d, check, wm_check, XA_WINDOW, 32, PropModeReplace, check_data, 1);
    XChangeProperty(d, root, wm_check, XA_WINDOW, 32, PropModeReplace, check_data, 1);
    XChangeProperty(d, root, supported, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 3);
    XSync(d, False);
    {
        Session s;
        ASSERT_TRUE(s.start(1280, 1000));
        std::string before, after;
        ASSERT_TRUE(s.helper.ask("frames", &before));
        resize_and_check(s, {{900, 650}, {400, 300}});
        sleep_seconds(0.5);
        ASSERT_TRUE(s.helper.ask("frames", &after));
        EXPECT_GT(std::stol(after), std::stol(before)) << "no animation frame ran";
    }
    XDeleteProperty(d, root, supported);
    XDeleteProperty(d, root, wm_check);
    XDestroyWindow(d, check);
    XCloseDisplay(d);
}

// ---- focus -------------------------------------------------------------------

// A window manager on the test display for the length of one test.
struct WindowManager {
    pid_t pid = -1;
    std::string home;
    ~WindowManager() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!home.empty()) remove_tree(home);
    }
    bool start(Display* d) {
        home = make_temp_dir("wm-home");
        const std::string program = find_program("openbox");
        if (program.empty()) return false;
        // Our environment (display and its authority), with a home of its own.
        std::vector<std::string> env{"HOME=" + home};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "HOME=", 5) != 0) env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return false;
        // Running once it shows a window of ours. It announces itself on
        // the root window before it handles map requests, and one that
        // comes in between is lost: ask again until the window shows.
        const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
        const double end = now_seconds() + kStartSeconds;
        bool shown = false;
        for (double next_map = 0; !shown && now_seconds() < end; sleep_seconds(0.05)) {
            if (now_seconds() >= next_map) {
                XMapWindow(d, probe);
                XSync(d, False);
                next_map = now_seconds() + 1;
            }
            Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            XWindowAttributes wa;
            if (XQueryTree(d, probe, &root, &parent, &children, &n) && XGetWindowAttributes(d, probe, &wa))
                shown = parent != root && wa.map_state == IsViewable;  // framed by the manager
            if (children) XFree(children);
        }
        XDestroyWindow(d, probe);
        XSync(d, False);
        return shown;
    }
};

TEST(HelperFocus, ClickGivesThePageTheKeys) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    WindowManager wm;
    ASSERT_TRUE(wm.start(d)) << "openbox is needed for this test (Debian package openbox)";
    XCloseDisplay(d);

    Session s;
    ASSERT_TRUE(s.start(900, 700));
    // The window manager gives the host's new window the focus once it has
    // framed it, which may come after the helper is up. A click before that
    // races with it (the manager's focus may land after ours): a user
    // clicks a window that is there.
    Window focused = 0;
    int revert = 0;
    const double settled = now_seconds() + kStartSeconds;
    while (XGetInputFocus(s.host.display, &focused, &revert), focused != s.host.top && now_seconds() < settled)
        sleep_seconds(0.02);
    ASSERT_EQ(focused, s.host.top) << "the window manager did not focus the host's window";
    // The pointer rests on the host's window, outside the plug-in's area.
    auto point_away = [&] {
        int x = 0, y = 0;
        ASSERT_TRUE(s.host.root_point(s.host.top, 850, 650, &x, &y));
        ASSERT_EQ(run_program({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}), 0);
    };
    point_away();
    std::string focus;
    ASSERT_TRUE(s.helper.ask("focus", &focus));
    EXPECT_EQ(focus, "false") << "the page had the focus before any click";

    int x = 0, y = 0;
    ASSERT_TRUE(s.host.root_point(s.window, 100, 100, &x, &y));
    ASSERT_EQ(run_program({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}),
              0);
    point_away();
    const double end = now_seconds() + kReplySeconds;
    do {
        ASSERT_TRUE(s.helper.ask("focus", &focus));
    } while (focus != "true" && now_seconds() < end && (sleep_seconds(0.1), true));
    XGetInputFocus(s.host.display, &focused, &revert);
    EXPECT_EQ(focus, "true") << "X focus on " << focused << ", the host's window " << s.host.top
                             << ", the helper's " << s.window;

    ASSERT_EQ(run_program({"xdotool", "type", "--delay", "20", "vexo"}), 0);
    std::string keys;
    const double keys_end = now_seconds() + kReplySeconds;
    do {
        ASSERT_TRUE(s.helper.ask("keys", &keys));
    } while (keys != "vexo" && now_seconds() < keys_end && (sleep_seconds(0.1), true));
    EXPECT_EQ(keys, "vexo");
}

// The page keeps its scale: the zoom gestures of a browser reach the page as
// plain input and change nothing.
TEST(HelperWindow, ZoomGesturesChangeNothing) {
    Session s;
    ASSERT_TRUE(s.start());
    std::string before, after, wheels, keys;
    ASSERT_TRUE(s.helper.ask("zoom", &before));
    EXPECT_EQ(before, "1 1 640 480");
    int x = 0, y = 0;
    ASSERT_TRUE(s.host.root_point(s.window, 100, 100, &x, &y));
    ASSERT_EQ(run_program({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1",
                           "keydown", "ctrl", "click", "--repeat", "3", "4", "click", "--repeat", "3", "5", "keyup",
                           "ctrl", "key", "ctrl+plus", "ctrl+minus", "ctrl+0"}),
              0);
    // Wait until all six wheel steps and the last key reached the page.
    const double end = now_seconds() + kReplySeconds;
    do {
        ASSERT_TRUE(s.helper.ask("wheels", &wheels));
        ASSERT_TRUE(s.helper.ask("keys", &keys));
    } while ((wheels != "6" || keys.find('0') == std::string::npos) && now_seconds() < end &&
             (sleep_seconds(0.1), true));
    EXPECT_EQ(wheels, "6");
    EXPECT_NE(keys.find('0'), std::string::npos) << keys;
    ASSERT_TRUE(s.helper.ask("zoom", &after));
    EXPECT_EQ(after, before);
}

// ---- files -------------------------------------------------------------------

// The helper writes no files: during a whole session (messages, resize,
// links inside and out) nothing appears under an empty HOME, and none of its
// processes holds a file on disk open for writing or mapped writable.
TEST(HelperFiles, WritesNoFiles) {
    const TempTree home_dir("home");
    const std::string& home = home_dir.path;
    ASSERT_FALSE(home.empty());
    {
        Session s;
        s.how.env["HOME"] = home;
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                              "XDG_RUNTIME_DIR", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"})
            s.how.env[v] = std::nullopt;
        ASSERT_TRUE(s.start(1280, 1000));
        std::string answer;
        ASSERT_TRUE(s.helper.ask("shim", &answer));
        resize_and_check(s, {{800, 600}});
        ASSERT_TRUE(s.helper.post("q nav " + file_uri(page("other.html"))));
        ASSERT_TRUE(s.helper.wait_for("page", "m arrived other.html", kReplySeconds));
        ASSERT_TRUE(s.helper.wait_for("page", "m ready", kReplySeconds));
        ASSERT_TRUE(s.helper.post("q nav https://example.invalid/"));
        ASSERT_TRUE(s.wait_opened(1));

        std::vector<pid_t> processes = descendants_of(s.helper.pid());
        processes.push_back(s.helper.pid());
        for (pid_t p : processes)
            for (const std::string& f : files_open_for_writing(p))
                ADD_FAILURE() << "process " << p << " has " << f;

        ASSERT_TRUE(s.helper.send("quit", nullptr));
        int status = -1;
        ASSERT_TRUE(s.helper.wait_exit(kExitSeconds, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<std::string> written = list_tree(home);
    std::string names;
    for (const std::string& w : written) names += w + " ";
    EXPECT_TRUE(written.empty()) << "written under HOME: " << names;
}

// WebKit's system memory-pressure monitor is off: its thread polls
// /proc/meminfo every few seconds, and the web process wakes for each
// report, which is about half of what an open editor costs while nothing
// moves.
TEST(HelperIdle, RunsNoSystemMemoryPressureMonitor) {
    Session s;
    ASSERT_TRUE(s.start());
    const std::vector<std::string> names = thread_names(s.helper.pid());
    ASSERT_FALSE(names.empty());
    std::string all;
    for (const std::string& n : names) all += n + ", ";
    EXPECT_EQ(std::find(names.begin(), names.end(), "PressureMonitor"), names.end()) << all;
    ASSERT_TRUE(s.helper.send("quit", nullptr));
    int status = -1;
    ASSERT_TRUE(s.helper.wait_exit(kExitSeconds, &status));
}

// ---- the real editor page ------------------------------------------------------

TEST(HelperRealPage, AsksForValuesAndShowsThem) {
    // A copy of the page with a probe that reports what the page holds.
    const TempTree page_dir("editor-page");
    const std::string& dir = page_dir.path;
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(run_program({"cp", "-R", "--", g_editor + "/.", dir}), 0);
    std::string html = read_file(dir + "/index.html");
    const size_t at = html.find("</body>");
    ASSERT_NE(at, std::string::npos);
    html.insert(at, "<script src=\"probe.js\"></script>\n");
    std::ofstream(dir + "/index.html", std::ios::binary | std::ios::trunc) << html;
    std::ofstream(dir + "/probe.js") << R"JS(
window.chrome.webview.addEventListener('message', (e) => {
  if (e.data !== 'm probe') return;
  const shown = document.getElementById('value-0');
  window.chrome.webview.postMessage('m probe ' + JSON.stringify({
    values: window.vexoEditor.values(),
    connected: window.vexoEditor.connected,
    shown: shown ? shown.textContent : null,
  }));
});
)JS";

    Session s;
    s.how.page = dir + "/index.html";
    ASSERT_TRUE(s.start());
    EXPECT_TRUE(s.helper.wait_for("page", "g", kReplySeconds)) << "the page did not ask for the values";

    std::string before;
    ASSERT_TRUE(s.helper.post("m probe"));
    ASSERT_TRUE(s.helper.wait_for("page", "m probe ", kReplySeconds, &before));
    EXPECT_NE(before.find("\"values\":[15,"), std::string::npos) << before;
    EXPECT_NE(before.find("\"connected\":true"), std::string::npos) << before;

    // Cutoff (index 0) to 8.0: the page takes the value, and shows it at
    // its next animation frame.
    const auto shown = [](const std::string& probe) {
        const size_t p = probe.find("\"shown\":");
        return p == std::string::npos ? std::string() : probe.substr(p);
    };
    ASSERT_TRUE(s.helper.post("s 00000000 41000000"));
    std::string after;
    const double end = now_seconds() + kReplySeconds;
    do {
        sleep_seconds(0.1);
        ASSERT_TRUE(s.helper.post("m probe"));
        ASSERT_TRUE(s.helper.wait_for("page", "m probe ", kReplySeconds, &after));
    } while ((after.find("\"values\":[8,") == std::string::npos || shown(after) == shown(before)) &&
             now_seconds() < end);
    EXPECT_NE(after.find("\"values\":[8,"), std::string::npos) << after;
    EXPECT_NE(shown(before), shown(after)) << "the value shown did not change: " << shown(after);
}

// The stand-in host for HelperEnds.HostKilled: starts the helper (argv after
// "--fake-host") with this process as its parent, passing fd 3 on, then
// waits to be killed.
int fake_host(int argc, char** argv) {
    std::vector<std::string> args(argv + 2, argv + argc);
    for (std::string& a : args)
        if (a == "HOST") a = std::to_string(getpid());
    std::vector<char*> child_argv;
    for (std::string& a : args) child_argv.push_back(a.data());
    child_argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    pid_t pid = 0;
    if (posix_spawn(&pid, child_argv[0], &actions, nullptr, child_argv.data(), environ) != 0) return 1;
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--fake-host") == 0) return fake_host(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s HELPER VST3_COPY PAGES_DIR EDITOR_DIR\n", argv[0]);
        return 2;
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no DISPLAY: run under xvfb-run -a\n");
        return 2;
    }
    g_helper = argv[1];
    g_vst3_copy = argv[2];
    g_pages = argv[3];
    g_editor = argv[4];
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;
    g_self.assign(self, static_cast<size_t>(n));
    // Orphans of the helper (WebKit's processes, a helper whose host died)
    // come to us, so that the tests can see them end and reap them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    // The stand-in xdg-open: one line per call, "<argument count> <first
    // argument>", and what its descriptors are in a file beside the log.
    g_standin_bin = make_temp_dir("standin-bin");
    {
        const std::string script = g_standin_bin + "/xdg-open";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "for f in /proc/$$/fd/*; do readlink \"$f\"; done >> \"$VEXO_OPEN_LOG.fds\"\n"
                                 "printf '%s %s\\n' \"$#\" \"$1\" >> \"$VEXO_OPEN_LOG\"\n";
        chmod(script.c_str(), 0755);
    }
    // Held for the whole run: an X server resets when its last client
    // leaves, and a connection made during the reset fails.
    Display* keeper = XOpenDisplay(nullptr);
    if (!keeper) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    const int result = RUN_ALL_TESTS();
    XCloseDisplay(keeper);
    remove_tree(g_standin_bin);
    return result;
}
