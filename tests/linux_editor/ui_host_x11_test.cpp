// The Linux editor host against the real helper and WebKitGTK, in a plain
// Xlib window as a host would give it, under Xvfb: the page shows the host's
// values, real pointer drags become edits in whole steps and in order, host
// values reach the page without coming back, "m" messages both ways, links
// leave through xdg-open, resizes reach the page; and its life: 100 opens
// and closes while an audio thread runs leave no process, zombie,
// descriptor or window behind, a killed helper leaves the host running and
// the editor can be opened again, a destroyed parent ends the helper, a
// killed host leaves no helper, a missing WebKitGTK or helper program is
// said in the window.
//
// Usage: ui_host_x11_tests <page folder> <probe.js> <folder with brume-vexo-editor>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "tests/linux_editor/linux_editor_support.h"
#include "ui/ui_host.h"

using namespace linux_editor_test;

namespace {

fs::path g_page_source, g_probe, g_helper_dir;

// One editor with recording callbacks.
struct Editor {
    static const char* binary_dir(void* data) { return static_cast<Editor*>(data)->helper_dir.c_str(); }
    static const char* resources_dir(void* data) { return static_cast<Editor*>(data)->page_dir.c_str(); }
    static void record(void* data, const char* kind, uint32_t index, float value) {
        char text[64];
        std::snprintf(text, sizeof text, "%s %u %g", kind, index, static_cast<double>(value));
        static_cast<Editor*>(data)->edits.emplace_back(text);
    }
    static void begin(void* d, uint32_t i, float v) { record(d, "begin", i, v); }
    static void set(void* d, uint32_t i, float v) { record(d, "set", i, v); }
    static void end(void* d, uint32_t i, float v) { record(d, "end", i, v); }
    static void on_text(vexo::UiHost* host, const char* text);

    std::string helper_dir, page_dir;
    std::vector<std::string> edits;
    std::vector<std::string> texts;  // "m" messages from the page
    vexo::UiHost* host = nullptr;
    HostWindow* window;

    Editor(HostWindow& w, const fs::path& pages, const fs::path& helpers = g_helper_dir, int width = 800,
           int height = 600)
        : helper_dir(helpers), page_dir(pages), window(&w) {
        const vexo::UiHostCallbacks callbacks{this, "test", binary_dir, resources_dir, begin, set, end};
        const vexo::UiHostMessageHandler handler = on_text;
        host = vexo::ui_host_create(1, reinterpret_cast<void*>(w.window), &callbacks, &handler, width, height, 6);
        if (host) live().push_back(this);
    }
    ~Editor() { close(); }
    void close() {
        if (!host) return;
        vexo::ui_host_destroy(host);
        std::erase(live(), this);
        host = nullptr;
    }
    void step() {
        if (host) vexo::ui_host_idle(host);
        window->drain();
    }
    bool pump(const std::function<bool()>& done, int timeout_ms = 20000) {
        return pump_until([this] { step(); }, done, timeout_ms);
    }
    // Sends "m <request>" until the page answers with a text that starts
    // with `answer` (the page may still be loading); the answer, or "".
    std::string ask(const std::string& request, const std::string& answer, int timeout_ms = 20000) {
        std::string got;
        size_t seen = texts.size();
        int since_sent = 1000;
        pump([&] {
            for (; seen < texts.size(); ++seen)
                if (texts[seen].rfind(answer, 0) == 0) return got = texts[seen], true;
            if ((since_sent += 5) >= 500) {  // again, in case the page was not listening yet
                vexo::ui_host_send_message(host, request.c_str());
                since_sent = 0;
            }
            return false;
        }, timeout_ms);
        return got;
    }
    bool status_is_empty() const { return std::strcmp(vexo::ui_host_status(host), "") == 0; }
    static std::vector<Editor*>& live() {
        static std::vector<Editor*> all;
        return all;
    }
};

void Editor::on_text(vexo::UiHost* host, const char* text) {
    for (Editor* e : live())
        if (e->host == host) e->texts.emplace_back(text);
}

class UiHostX11 : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(window.display, nullptr) << "no X display: run under xvfb-run";
        ASSERT_TRUE(copy_page_with_probe(g_page_source, g_probe, pages.path));
    }
    HostWindow window;
    TempDir pages;
};

TEST_F(UiHostX11, PageShowsHostValuesAndTurnsDragsIntoWholeSteps) {
    Editor e(window, pages.path);
    ASSERT_NE(e.host, nullptr);
    EXPECT_EQ(vexo::ui_host_platform_type(), std::string("X11EmbedWindowID"));
    EXPECT_STREQ(vexo::ui_host_status(e.host), "Loading the editor...");
    const float values[] = {3, 9, 12, 200};
    for (uint32_t i = 0; i < 4; ++i) vexo::ui_host_set_parameter(e.host, i, values[i]);
    EXPECT_EQ(e.ask("probe", "values "), "values 3 9 12 200") << "the page asked for the values and shows them";
    EXPECT_TRUE(e.status_is_empty()) << vexo::ui_host_status(e.host);
    EXPECT_TRUE(e.edits.empty()) << "values from the host do not come back as edits";

    // A host value while the page runs reaches it, again without an echo.
    vexo::ui_host_set_parameter(e.host, 1, 4.0f);
    EXPECT_EQ(e.ask("probe", "values "), "values 3 4 12 200");
    EXPECT_TRUE(e.edits.empty());

    // A real drag on the Cutoff knob: up 30 pixels in three moves is three
    // whole steps (10 pixels a step), begun and ended at whole values.
    const std::string at = e.ask("where 0", "at 0 ");
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(at.c_str(), "at 0 %d %d", &x, &y), 2) << at;
    int sx = 0, sy = 0;
    window.to_screen(x, y, &sx, &sy);
    ASSERT_TRUE(drag_up(sx, sy, 30, 3)) << "xdotool";
    ASSERT_TRUE(e.pump([&] { return !e.edits.empty() && e.edits.back().rfind("end", 0) == 0; }));
    EXPECT_EQ(e.edits, (std::vector<std::string>{"begin 0 3", "set 0 4", "set 0 5", "set 0 6", "end 0 6"}));
}

TEST_F(UiHostX11, TextMessagesBothWaysAndTheFilterStateValues) {
    Editor e(window, pages.path);
    ASSERT_NE(e.host, nullptr);
    ASSERT_EQ(e.ask("probe", "values ").rfind("values ", 0), 0u);
    vexo::ui_host_set_parameter(e.host, 4, 44100.0f);
    vexo::ui_host_set_parameter(e.host, 5, 585.218f);
    vexo::ui_host_send_message(e.host, "hello\nthere \\ \"quoted\"");
    const std::string seen = e.ask("seen", "seen ");
    EXPECT_NE(seen.find("s 00000004 472c4400"), std::string::npos) << seen;  // 44100.0
    EXPECT_NE(seen.find("s 00000005 44124df4"), std::string::npos) << seen;  // 585.218
    EXPECT_NE(seen.find("m hello\nthere \\ \"quoted\""), std::string::npos) << "text arrives as it was sent";
    // The page's "m" text comes to the handler as the page sent it, line
    // breaks and all; the page's own "b"/"s"/"e" come as edits.
    e.texts.clear();
    vexo::ui_host_send_message(e.host, "raw m line one\nline two");
    vexo::ui_host_send_message(e.host, "raw b 2 40ec0000");  // 7.375
    vexo::ui_host_send_message(e.host, "raw e 00000002 41200000");  // 10
    ASSERT_TRUE(e.pump([&] { return e.edits.size() >= 2; }));
    EXPECT_EQ(e.edits, (std::vector<std::string>{"begin 2 7.375", "end 2 10"})) << "values pass unchanged";
    ASSERT_FALSE(e.texts.empty());
    EXPECT_EQ(e.texts.front(), "line one\nline two");
}

// The values the page was sent after the text "m <mark>", as the probe
// lists them (without the texts, among them the probe's own requests).
std::vector<std::string> seen_after(Editor& e, const std::string& mark) {
    std::string seen = e.ask("seen", "seen ");
    const size_t at = seen.rfind("|m " + mark);
    std::vector<std::string> out;
    if (at == std::string::npos) return out;
    seen = seen.substr(at + 1);
    for (size_t from = 0; from <= seen.size();) {
        size_t bar = seen.find('|', from);
        if (bar == std::string::npos) bar = seen.size();
        if (seen.compare(from, 2, "m ") != 0) out.push_back(seen.substr(from, bar - from));
        from = bar + 1;
    }
    return out;
}

std::string value_message(uint32_t index, float value) {
    char text[vexo::kUiValueMessageLength + 1];
    vexo::ui_format_value(text, index, value);
    return text;
}

// An LFO's ticks every 5 ms, each passed on twice, as a host passes output
// values at its own rate: the page gets at most one value per paint
// interval, never the one it shows, and the last value of the sweep.
TEST_F(UiHostX11, TheModulatedCutoffReachesThePageAtMostAsOftenAsItPaints) {
    Editor e(window, pages.path);
    ASSERT_NE(e.host, nullptr);
    ASSERT_EQ(e.ask("probe", "values ").rfind("values ", 0), 0u);
    vexo::ui_host_send_message(e.host, "sweep");
    const auto start = std::chrono::steady_clock::now();
    float last = 0.0f;
    for (int i = 0; i < 200; ++i) {
        last = static_cast<float>(100 + i % 50);
        vexo::ui_host_set_parameter(e.host, vexo::kUiIndexLive, last);
        vexo::ui_host_set_parameter(e.host, vexo::kUiIndexLive, last);
        e.step();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The held last value goes out from the idle calls.
    e.pump([] { return false; }, 300);
    const std::vector<std::string> got = seen_after(e, "sweep");
    ASSERT_FALSE(got.empty());
    const double most = elapsed_ms / vexo::kUiLiveIntervalMs + 2;
    EXPECT_LE(static_cast<double>(got.size()), most) << got.size() << " values in " << elapsed_ms << " ms";
    EXPECT_GE(got.size(), 5u) << "the page follows the sweep while it runs";
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].rfind("s 00000003 ", 0), 0u) << got[i];
        if (i > 0) {
            EXPECT_NE(got[i], got[i - 1]) << "a value the page shows, sent again";
        }
    }
    EXPECT_EQ(got.back(), value_message(vexo::kUiIndexLive, last)) << "the sweep's last value arrives";

    // The value it shows, from a host that repeats it at its rate: nothing.
    vexo::ui_host_send_message(e.host, "still");
    for (int i = 0; i < 20; ++i) {
        vexo::ui_host_set_parameter(e.host, vexo::kUiIndexLive, last);
        e.step();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    e.pump([] { return false; }, 200);
    EXPECT_TRUE(seen_after(e, "still").empty());
}

TEST_F(UiHostX11, WebLinksGoToTheDesktopsBrowserAndThePageStays) {
    // A stand-in xdg-open on PATH records what it is asked to open.
    TempDir bin;
    const fs::path record = bin.path / "opened.txt";
    std::ofstream(bin.path / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\n";
    fs::permissions(bin.path / "xdg-open", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.path.string() + ":" + old_path).c_str(), 1);
    Editor e(window, pages.path);
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_NE(e.host, nullptr);
    vexo::ui_host_set_parameter(e.host, 0, 5.0f);
    ASSERT_FALSE(e.ask("probe", "values ").empty());
    // The user clicks a web link, then one that opens a new window.
    auto click_link = [&](const std::string& request, const std::string& url) {
        int x = 0, y = 0, sx = 0, sy = 0;
        const std::string at = e.ask(request + " " + url, "link-at ");
        ASSERT_EQ(std::sscanf(at.c_str(), "link-at %d %d", &x, &y), 2) << at;
        window.to_screen(x, y, &sx, &sy);
        ASSERT_TRUE(xdotool("mousemove " + std::to_string(sx) + " " + std::to_string(sy) + " click 1"));
        ASSERT_TRUE(e.pump([&] { return read_file(record).find(url) != std::string::npos; })) << url;
    };
    click_link("link", "https://example.org/manual");
    click_link("link-blank", "http://example.org/window");
    EXPECT_EQ(read_file(record), "https://example.org/manual\nhttp://example.org/window\n");
    // Script navigation away from the page goes the same way.
    vexo::ui_host_send_message(e.host, "go about:blank");
    ASSERT_TRUE(e.pump([&] { return read_file(record).find("about:blank") != std::string::npos; }));
    EXPECT_EQ(e.ask("probe", "values ").substr(0, 9), "values 5 ") << "the editor page is still there";
}

TEST_F(UiHostX11, HostResizesReachThePage) {
    Editor e(window, pages.path);
    ASSERT_NE(e.host, nullptr);
    EXPECT_EQ(e.ask("size", "size "), "size 800 600");
    vexo::ui_host_window_resize(e.host, 640, 420);
    int32_t w = 0, h = 0;
    ASSERT_TRUE(vexo::ui_host_window_size(e.host, &w, &h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 420);
    std::string size;
    ASSERT_TRUE(e.pump([&] { return (size = e.ask("size", "size ", 2000)) == "size 640 420"; })) << size;
}

// ---------------------------------------------------------------------------
// Life

// An audio thread as a host runs one: blocks of 256 samples through an
// engine every millisecond or so, never touching the editor.
struct AudioThread {
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::atomic<bool> finite{true};
    double longest_ms = 0;
    std::thread thread;
    void start() {
        thread = std::thread([this] {
            vexo::Engine engine;
            vexo::engine_init(&engine);
            vexo::engine_set_sample_rate(&engine, 48000.0f);
            vexo::engine_reset(&engine);
            std::vector<float> in(256), out(256);
            for (long n = 0; !stop; ++n) {
                for (int i = 0; i < 256; ++i) in[i] = static_cast<float>((n * 256 + i) % 97) / 97.0f - 0.5f;
                const auto t0 = std::chrono::steady_clock::now();
                vexo::engine_process(&engine, in.data(), out.data(), 256);
                const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                if (ms > longest_ms) longest_ms = ms;
                for (float v : out)
                    if (!std::isfinite(v)) finite = false;
                ++blocks;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void finish() {
        stop = true;
        thread.join();
    }
};

TEST_F(UiHostX11, HundredOpensAndClosesLeaveNothingWhileTheAudioRuns) {
    AudioThread audio;
    audio.start();
    {
        // One editor first, so that what a first start keeps for good (the
        // display connection's libraries, say) is not counted.
        Editor warm(window, pages.path);
        ASSERT_NE(warm.host, nullptr);
        ASSERT_TRUE(warm.pump([&] { return warm.status_is_empty(); }));
    }
    window.drain();
    const int fds_before = open_descriptors();
    const int windows_before = window.children();
    const long blocks_before = audio.blocks;
    int shown = 0;
    for (int i = 0; i < 100; ++i) {
        Editor e(window, pages.path);
        ASSERT_NE(e.host, nullptr) << "cycle " << i;
        // Closed at different moments: at once, while the helper starts,
        // with its window in place, with the page loaded.
        switch (i % 4) {
            case 0: break;
            case 1: e.pump([] { return false; }, 60); break;
            case 2: shown += e.pump([&] { return e.status_is_empty(); }) ? 1 : 0; break;
            case 3: shown += !e.ask("probe", "values ").empty() ? 1 : 0; break;
        }
    }
    const long blocks_during = audio.blocks - blocks_before;
    window.drain();
    const std::vector<ChildProcess> left = children_of(getpid());
    EXPECT_TRUE(left.empty()) << left.size() << " child processes left, the first " << left[0].name << " in state "
                              << left[0].state;
    EXPECT_EQ(open_descriptors(), fds_before) << "descriptors";
    EXPECT_EQ(window.children(), windows_before) << "windows in the host's window";
    audio.finish();
    std::printf("[ cycles   ] 100 editors (%d shown), audio blocks meanwhile %ld, longest block %.3f ms\n", shown,
                blocks_during, audio.longest_ms);
    EXPECT_EQ(shown, 50);
    EXPECT_GT(blocks_during, 1000) << "the audio thread kept running";
    EXPECT_TRUE(audio.finite);
}

TEST_F(UiHostX11, KilledHelperLeavesTheHostRunningAndTheEditorOpensAgain) {
    {
        Editor e(window, pages.path);
        ASSERT_NE(e.host, nullptr);
        ASSERT_FALSE(e.ask("probe", "values ").empty());
        const std::vector<ChildProcess> helpers = helpers_of(getpid());
        ASSERT_EQ(helpers.size(), 1u);
        kill(helpers[0].pid, SIGKILL);
        // Values keep coming while the helper is gone: no SIGPIPE, no block.
        for (int i = 0; i < 2000; ++i) vexo::ui_host_set_parameter(e.host, i % 4, static_cast<float>(i % 16));
        vexo::ui_host_send_message(e.host, "anyone there?");
        ASSERT_TRUE(e.pump([&] { return !e.status_is_empty(); }));
        EXPECT_STREQ(vexo::ui_host_status(e.host), "The editor has stopped. Close it and open it again.");
        EXPECT_TRUE(e.pump([] { return helpers_of(getpid()).empty(); })) << "reaped, no zombie";
        EXPECT_FALSE(vexo::ui_host_closed(e.host)) << "the window stays, saying what happened";
        EXPECT_EQ(vexo::ui_host_set_parameter(e.host, 0, 1.0f), -1);
    }
    Editor again(window, pages.path);
    ASSERT_NE(again.host, nullptr);
    vexo::ui_host_set_parameter(again.host, 0, 7.0f);
    EXPECT_EQ(again.ask("probe", "values ").substr(0, 9), "values 7 ");
}

TEST_F(UiHostX11, DestroyedParentEndsTheHelper) {
    Editor e(window, pages.path);
    ASSERT_NE(e.host, nullptr);
    ASSERT_FALSE(e.ask("probe", "values ").empty());
    const std::vector<ChildProcess> helpers = helpers_of(getpid());
    ASSERT_EQ(helpers.size(), 1u);
    window.destroy();
    EXPECT_TRUE(e.pump([&] { return !running(helpers[0].pid); }, 10000)) << "the helper ended";
    EXPECT_TRUE(e.pump([&] { return vexo::ui_host_closed(e.host); }, 5000));
    e.close();
    EXPECT_TRUE(children_of(getpid()).empty());
}

// The host process dies: its helper must not outlive it by more than 2 s.
TEST_F(UiHostX11, KilledHostLeavesNoHelper) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t host_pid = fork();
    ASSERT_GE(host_pid, 0);
    if (host_pid == 0) {
        close(pipe_fds[0]);
        HostWindow own;
        Editor e(own, pages.path);
        const bool ok = e.host && !e.ask("probe", "values ").empty();
        const std::vector<ChildProcess> helpers = helpers_of(getpid());
        const pid_t helper = ok && helpers.size() == 1 ? helpers[0].pid : 0;
        if (write(pipe_fds[1], &helper, sizeof helper) != sizeof helper) _exit(1);
        for (;;) pause();
    }
    close(pipe_fds[1]);
    pid_t helper = 0;
    ASSERT_EQ(read(pipe_fds[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
    close(pipe_fds[0]);
    ASSERT_GT(helper, 0) << "the editor did not start in the host process";
    EXPECT_TRUE(running(helper));
    kill(host_pid, SIGKILL);
    waitpid(host_pid, nullptr, 0);
    const bool gone = pump_until([] {}, [&] { return !running(helper); }, 2000);
    EXPECT_TRUE(gone) << "helper " << helper << " outlived its host";
    if (!gone) kill(helper, SIGKILL);
}

// Without its run-time libraries the helper cannot start (the dynamic
// loader ends it with 127); without the helper program there is nothing to
// start. Either way the host goes on and the window says why in one line.
TEST_F(UiHostX11, MissingWebKitOrHelperIsSaidInTheWindow) {
    TempDir broken;
    std::ofstream(broken.path / "libwebkit2gtk-4.1.so.0") << "not a library";
    const char* old = std::getenv("LD_LIBRARY_PATH");
    const std::string saved = old ? old : "";
    setenv("LD_LIBRARY_PATH", broken.path.c_str(), 1);
    Editor no_webkit(window, pages.path);
    if (old) setenv("LD_LIBRARY_PATH", saved.c_str(), 1); else unsetenv("LD_LIBRARY_PATH");
    ASSERT_NE(no_webkit.host, nullptr);
    ASSERT_TRUE(no_webkit.pump([&] { return std::strstr(vexo::ui_host_status(no_webkit.host), "WebKitGTK"); }))
        << vexo::ui_host_status(no_webkit.host);
    EXPECT_NE(std::strstr(vexo::ui_host_status(no_webkit.host), "libwebkit2gtk-4.1-0"), nullptr);
    EXPECT_EQ(vexo::ui_host_set_parameter(no_webkit.host, 0, 1.0f), -1);
    EXPECT_EQ(window.children(), 1) << "the editor's window, with the line in it";
    no_webkit.close();

    TempDir empty;
    Editor no_helper(window, pages.path, empty.path);
    ASSERT_NE(no_helper.host, nullptr);
    EXPECT_NE(std::strstr(vexo::ui_host_status(no_helper.host), "missing"), nullptr)
        << vexo::ui_host_status(no_helper.host);
    no_helper.close();
    EXPECT_TRUE(children_of(getpid()).empty());
    EXPECT_EQ(window.children(), 0);
}

TEST_F(UiHostX11, RefusesWhatItCannotEmbedInto) {
    const int fds_before = open_descriptors();
    const vexo::UiHostCallbacks callbacks{nullptr, "test", [](void*) { return "/nonexistent"; },
                                          [](void*) { return "/nonexistent"; }, nullptr, nullptr, nullptr};
    EXPECT_EQ(vexo::ui_host_create(1, nullptr, &callbacks, nullptr, 800, 600, 6), nullptr) << "no parent";
    EXPECT_EQ(vexo::ui_host_create(1, reinterpret_cast<void*>(0x7ffffff), &callbacks, nullptr, 800, 600, 6), nullptr)
        << "a parent window that does not exist";
    EXPECT_EQ(open_descriptors(), fds_before);
    EXPECT_TRUE(children_of(getpid()).empty());
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <page folder> <probe.js> <folder with brume-vexo-editor>\n", argv[0]);
        return 2;
    }
    g_page_source = argv[1];
    g_probe = argv[2];
    g_helper_dir = argv[3];
    signal(SIGPIPE, SIG_DFL);  // a write to a dead helper must not be excused by an ignored SIGPIPE
    return RUN_ALL_TESTS();
}
