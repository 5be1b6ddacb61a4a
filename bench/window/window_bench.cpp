// Start-up time and memory of the product's window against a bare WebKitGTK
// page, in one run, under a display (run it inside tests/support/headless-session
// for a private X server and session bus):
//
//   window_bench [RUNS]
//
// With VESK_BENCH_PROCESSES=1 it also lists each process of a tree.
// Each run starts one program (alternating vesk and bare) and measures
// - start-up: from just before the program is started (exec) to its page's
//   load-changed FINISHED, on the monotonic clock;
// - memory: the PSS of the program's whole process tree (the program, the
//   WebKit network and web processes, the sandbox's helpers) once idle, 3 s
//   after the page loaded.
// Prints each run, the medians, the ratios vesk / bare, and the goals
// (start-up at most 0.6 s, PSS at most 200 MiB).
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/window/window_child.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The clock is the same for all processes of the system, so measure can subtract its own reading
// from the one that the child prints.
long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Takes one snapshot of /proc and groups the process ids by parent. Entries that are not
// processes, such as "meminfo", turn into 0 and are skipped; a process that ends during the pass
// gives an empty text and is skipped too.
std::map<pid_t, std::vector<pid_t>> children_by_parent() {
    std::map<pid_t, std::vector<pid_t>> out;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The command name stands in parentheses and may itself contain spaces or a ')', so the
        // fields are counted from the last one. In "12 (a) b) S 7" the rest is "S 7", which gives
        // state S and parent 7.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        out[parent].push_back(pid);
    }
    if (proc != nullptr) {
        closedir(proc);
    }
    return out;
}

// Walks breadth first over a list that grows as it goes: root 10 with children 11 and 12, and 13
// under 11, gives 10, 11, 12, 13. The loop uses an index because insert may move the elements. The
// root is listed even if it no longer runs.
std::vector<pid_t> tree(pid_t root) {
    const auto children = children_by_parent();
    std::vector<pid_t> out{root};
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto it = children.find(out[i]);
        if (it != children.end()) {
            out.insert(out.end(), it->second.begin(), it->second.end());
        }
    }
    return out;
}

// kB of proportional set size, 0 for a process that is gone.
long pss_kb(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        // The colon keeps "Pss_Anon:" and similar lines out. From "Pss:   2048 kB", atol skips the
        // blanks and returns 2048.
        if (line.rfind("Pss:", 0) == 0) {
            return std::atol(line.c_str() + 4);
        }
    }
    return 0;
}

struct Sample {
    double startup_ms = 0;
    double pss_mib = 0;
    std::size_t processes = 0;
};

// Starts this executable again in a child mode, waits for its "loaded" line on a pipe, measures
// the idle process tree and then takes the tree down. The result is empty when the pipe or the
// start fails, or when no such line arrives in time; a child that did start is still stopped in
// that last case.
std::optional<Sample> measure(const char* self, const char* mode, bool list_processes) {
    int out[2];
    if (pipe(out) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string flag = std::string("--child=") + mode;
    char* argv[] = {const_cast<char*>(self), const_cast<char*>(flag.c_str()), nullptr};
    pid_t child = 0;
    // Read before the spawn, so that loading the executable and its libraries counts as start-up.
    const long long started = monotonic_ns();
    const int spawned = posix_spawn(&child, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held its own write end, a child that died early would never show up as end
    // of file on the read end.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return std::nullopt;
    }

    std::optional<Sample> sample;
    std::string text;
    pollfd watch{out[0], POLLIN, 0};
    const long long deadline = started + 30'000'000'000LL;
    // The line may arrive in pieces, so text is gathered until a newline. Poll returns at least
    // every 100 ms to let the 30 s deadline be checked.
    while (monotonic_ns() < deadline && text.find('\n') == std::string::npos) {
        if (poll(&watch, 1, 100) > 0) {
            char buffer[256];
            const ssize_t got = read(out[0], buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(out[0]);
    long long loaded = 0;
    if (std::sscanf(text.c_str(), "loaded %lld", &loaded) == 1) {
        std::this_thread::sleep_for(3s);
        Sample s;
        s.startup_ms = static_cast<double>(loaded - started) / 1e6;
        long total = 0;
        // PSS divides each shared page among the processes that map it, so adding up the tree does
        // not count shared libraries several times.
        const std::vector<pid_t> processes = tree(child);
        for (pid_t pid : processes) {
            total += pss_kb(pid);
            if (list_processes) {
                std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
                std::string name;
                std::getline(comm, name);
                std::printf("    %-24s %7.1f MiB\n", name.c_str(), pss_kb(pid) / 1024.0);
            }
        }
        s.pss_mib = static_cast<double>(total) / 1024.0;
        s.processes = processes.size();
        sample = s;
    }

    // The program, then whatever of its tree is left.
    const std::vector<pid_t> processes = tree(child);
    // The tree had to be listed before this signal: once the child is gone, its own children get
    // another parent and can no longer be found from it.
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    for (int i = 0; i < 100; ++i) {
        bool alive = false;
        for (pid_t pid : processes) {
            // Signal 0 only tests whether the process exists. The child is left out here and below
            // because it has been reaped and its id may be given to another process. The others
            // get up to 100 rounds of 50 ms, 5 s in all, to end by themselves.
            alive = alive || (pid != child && kill(pid, 0) == 0);
        }
        if (!alive) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    for (pid_t pid : processes) {
        if (pid != child) {
            kill(pid, SIGKILL);
        }
    }
    return sample;
}

// Takes its own copy, so the caller's order stays. For an even count it returns the upper of the
// two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // The child modes come before everything else and do not return, so a child never starts
    // measurements of its own.
    if (argc == 2 && std::strcmp(argv[1], "--child=vesk") == 0) {
        vesk_bench::run_vesk_window();
    }
    if (argc == 2 && std::strcmp(argv[1], "--child=bare") == 0) {
        vesk_bench::run_bare_window();
    }
    if (std::getenv("DISPLAY") == nullptr) {
        std::fputs("window_bench: no display; run it inside tests/support/headless-session\n",
                   stderr);
        return 2;
    }
    // Text that is not a number becomes 0 and is raised to one run, so the medians below have at
    // least one sample.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const char* detail = std::getenv("VESK_BENCH_PROCESSES");
    const bool list_processes = detail != nullptr && std::strcmp(detail, "1") == 0;
    const std::string self = "/proc/self/exe";
    char path[4096] = {};
    // readlink writes no terminating NUL; the zeroed array and the byte held back supply it.
    if (readlink(self.c_str(), path, sizeof path - 1) <= 0) {
        return 2;
    }
    std::map<std::string, std::vector<Sample>> samples;
    for (int run = 0; run < runs; ++run) {
        // Taking turns spreads a slow change in the machine's load over both programs.
        for (const char* mode : {"vesk", "bare"}) {
            const auto sample = measure(path, mode, list_processes);
            if (!sample) {
                std::fprintf(stderr, "window_bench: the %s window did not load\n", mode);
                return 1;
            }
            std::printf("run %d %-4s start-up %6.0f ms  PSS %6.1f MiB  (%zu processes)\n", run + 1,
                        mode, sample->startup_ms, sample->pss_mib, sample->processes);
            std::fflush(stdout);
            samples[mode].push_back(*sample);
        }
    }
    auto medians = [&](const std::string& mode) {
        std::vector<double> startup;
        std::vector<double> pss;
        for (const Sample& s : samples[mode]) {
            startup.push_back(s.startup_ms);
            pss.push_back(s.pss_mib);
        }
        return std::pair{median(startup), median(pss)};
    };
    const auto [vesk_startup, vesk_pss] = medians("vesk");
    const auto [bare_startup, bare_pss] = medians("bare");
    std::printf("median vesk: start-up %.0f ms, PSS %.1f MiB\n", vesk_startup, vesk_pss);
    std::printf("median bare: start-up %.0f ms, PSS %.1f MiB\n", bare_startup, bare_pss);
    std::printf("vesk / bare: start-up %.2f, PSS %.2f\n", vesk_startup / bare_startup,
                vesk_pss / bare_pss);
    // The goals compare the unrounded medians, so 600.3 ms prints as 600 above and still counts as
    // missed. A missed goal does not change the exit status.
    std::printf("goals: start-up <= 600 ms %s, PSS <= 200 MiB %s\n",
                vesk_startup <= 600 ? "met" : "missed", vesk_pss <= 200 ? "met" : "missed");
}
