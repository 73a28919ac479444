// Start time and memory of the editor helper with a real page: prints, for
// a number of starts, the time from posix_spawn to the helper's "loaded",
// their median, the time from "quit" to the helper's exit, and once
// loaded the proportional set size (PSS, from
// /proc/PID/smaps_rollup) of the helper and every process under it. A
// report for people, never a pass/fail test: timings depend on the machine.
//
// Usage (under xvfb-run -a): linux_editor_measure HELPER PAGE [STARTS]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/linux_editor/helper_session.h"

using namespace vexo_test;

namespace {

long pss_kib(pid_t pid) {
    const std::string rollup = read_file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    const size_t at = rollup.find("\nPss:");
    return at == std::string::npos ? -1 : std::strtol(rollup.c_str() + at + 5, nullptr, 10);
}

std::string name_of(pid_t pid) {
    std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s HELPER PAGE [STARTS]\n", argv[0]);
        return 2;
    }
    const int starts = argc > 3 ? std::atoi(argv[3]) : 10;
    std::vector<double> times, exits;
    for (int i = 0; i < starts; ++i) {
        HostWindows host;
        if (!host.open(900, 700, 800, 600)) {
            std::fprintf(stderr, "no display\n");
            return 1;
        }
        HelperProcess helper;
        HelperStart how;
        how.program = argv[1];
        how.page = argv[2];
        how.parent = host.plugin;
        how.width = 800;
        how.height = 600;
        const double t0 = now_seconds();
        if (!helper.start(how) || !helper.wait_for("loaded", "", kStartSeconds)) {
            std::fprintf(stderr, "start %d: no \"loaded\"\n", i + 1);
            return 1;
        }
        times.push_back(now_seconds() - t0);
        std::printf("start %2d: %.3f s to \"loaded\"\n", i + 1, times.back());
        if (i == starts - 1) {
            // Let the first paint and the page's start-up settle.
            sleep_seconds(3);
            long total = 0;
            std::vector<pid_t> all = descendants_of(helper.pid());
            all.insert(all.begin(), helper.pid());
            for (pid_t p : all) {
                const long kib = pss_kib(p);
                std::printf("  PSS %-22s %7.1f MB\n", name_of(p).c_str(), kib / 1024.0);
                if (kib > 0) total += kib;
            }
            std::printf("  PSS total                  %7.1f MB (%zu processes)\n", total / 1024.0, all.size());
        }
        const double q0 = now_seconds();
        helper.send("quit", nullptr);
        int status = 0;
        if (!helper.wait_exit(kExitSeconds, &status)) {
            std::fprintf(stderr, "start %d: no exit after \"quit\"\n", i + 1);
            return 1;
        }
        exits.push_back(now_seconds() - q0);
    }
    auto report = [](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
        std::printf("%s, median of %zu: %.3f s (min %.3f, max %.3f)\n", what, n, median, v.front(), v.back());
    };
    report("start to \"loaded\"", times);
    report("\"quit\" to exit", exits);
    return 0;
}
