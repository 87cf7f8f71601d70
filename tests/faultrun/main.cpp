// The seeded fault run: plays the whole program under random commands, setters, kills and exits,
// one process a run, and checks each run against a model of what the user set.
//
// usage: faultrun --runs N [--seed S] [--jobs J] [--no-shrink]    runs seeds S, S+1, ...
//        faultrun --runs N --seed S --print                       prints their steps only
//        faultrun --seed S --only I,J,...                         replays these steps of a seed
//        faultrun --one S [--only I,J,...]                         one run in this process
// Each run is a process of its own with its own temporary folder: a crash or a sanitizer report
// fails that run alone, and whatever of the run is still running after it is found by that folder.
// Every fourth run (by its seed) is killed with SIGKILL at a moment of its own, the exit included:
// the settings file it leaves must be exactly the one it started with or one the program saved.
// A failing run prints its seed and steps, and is shrunk to a shorter sequence that still fails.
// The last line reads "faultrun: N runs, F failed".
#include "FaultRun.h"

#include "platform/browser/Chromium.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

void logLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::vector<size_t> parseList(const std::string& text) {
    std::vector<size_t> out;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ','))
        if (!item.empty()) out.push_back(std::stoul(item));
    return out;
}

std::string listText(const std::vector<size_t>& list) {
    std::string out;
    for (size_t i : list) out += (out.empty() ? "" : ",") + std::to_string(i);
    return out;
}

// One run in this process: its steps, then what failed.
int runOne(uint64_t seed, const std::optional<std::vector<size_t>>& only) {
    faultrun::Plan p = faultrun::plan(seed);
    if (only) p = faultrun::only(p, *only);
    logLine("seed " + std::to_string(seed) + ": " + std::to_string(p.steps.size()) + " steps, " + faultrun::describeAim(p));
    for (size_t i = 0; i < p.steps.size(); ++i)
        logLine("  step " + std::to_string(i) + " at " + std::to_string(p.steps[i].atMs) + " ms: " +
                faultrun::describe(p, p.steps[i]));
    const faultrun::Outcome out = faultrun::play(p, logLine);
    for (const std::string& f : out.failures) logLine("failure: " + f);
    // A line a kind, the steps that did what they say, and a line a moment, aimed at and reached:
    // read back by the runner.
    const auto count = [](const std::map<std::string, int>& counts, const std::string& name) {
        const auto it = counts.find(name);
        return std::to_string(it == counts.end() ? 0 : it->second);
    };
    for (const std::string& kind : faultrun::kindNames()) logLine("played " + kind + ": " + count(out.played, kind));
    for (const std::string& moment : faultrun::momentNames()) {
        logLine("aimed " + moment + ": " + count(out.aimed, moment));
        logLine("reached " + moment + ": " + count(out.reached, moment));
    }
    logLine(out.passed ? "run passed" : "run failed");
    return out.passed ? 0 : 1;
}

// The processes whose command line or environment names the folder: what a run left.
std::vector<pid_t> processesOf(const fs::path& folder) {
    std::vector<pid_t> found;
    const std::string mark = folder.string();
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        for (const char* file : {"cmdline", "environ"}) {
            if (web::hostProcessFile(pid, file).find(mark) != std::string::npos) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// A run killed at a moment of its own: every fourth seed, from half a second after its process
// starts to a little past its exit's moment (the program's start-up comes first).
std::optional<std::chrono::milliseconds> killMoment(uint64_t seed) {
    if (seed % 4 != 3) return std::nullopt;
    const faultrun::Plan p = faultrun::plan(seed);
    std::mt19937_64 rng(seed ^ 0x6b696c6cULL);
    const uint64_t span = p.steps.back().atMs + 4000;
    return std::chrono::milliseconds(500 + rng() % span);
}

// The settings file a killed run left in its folder: exactly the one the run started with or one
// the program saved (the run keeps a copy of each in "saved", see SavedVersions), and whole: it
// parses and holds every part of the program's file. A save cut in the middle, or one written over
// the file in place, leaves neither the old file nor a new whole one.
std::string leftSettings(const fs::path& folder) {
    std::optional<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "pennant.xml" && it->is_regular_file(ec)) found = it->path();
    }
    if (!found) return "";  // killed before the run wrote the user's file
    pugi::xml_document doc;
    if (const pugi::xml_parse_result r = doc.load_file(found->c_str()); !r)
        return std::string("the settings file a kill left is not whole: ") + r.description();
    const pugi::xml_node app = doc.child("App");
    for (const char* part : {"Settings", "Window", "VoiceQuote", "QuickOrder", "FXCalendar"})
        if (!app.child(part)) return std::string("the settings file a kill left has no ") + part;
    if (!app.child("Window").child("Float")) return "the settings file a kill left has no panel list";
    const auto bytes = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    const std::string left = bytes(*found);
    for (auto it = fs::directory_iterator(folder / "saved", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".xml" && bytes(it->path()) == left) return "";
    return "the settings file a kill left is neither the one the run started with nor one the program saved";
}

struct Child {
    pid_t pid = 0;
    uint64_t seed = 0;
    std::optional<std::vector<size_t>> only;
    fs::path folder, log;
    std::chrono::steady_clock::time_point deadline;
    std::optional<std::chrono::steady_clock::time_point> killAt;
};

struct Result {
    bool passed = false;
    bool killed = false;  // by the driver, at its moment
    std::string why;  // the failures, or how the process ended
    fs::path log;
    std::map<std::string, int> counts;  // "played <kind>", "aimed <moment>", "reached <moment>", from the run's log
};

class Runner {
public:
    Runner(std::string self, fs::path root, int jobs, int limitS) : self_(std::move(self)), root_(std::move(root)), jobs_(jobs), limitS_(limitS) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGCHLD);
        sigprocmask(SIG_BLOCK, &set, nullptr);
    }

    // Runs every item, jobs at a time; each result goes to done as its run ends.
    void runAll(const std::vector<std::pair<uint64_t, std::optional<std::vector<size_t>>>>& items,
                const std::function<void(uint64_t, const Result&)>& done) {
        size_t next = 0;
        while (next < items.size() || !children_.empty()) {
            while (next < items.size() && static_cast<int>(children_.size()) < jobs_) {
                start(items[next].first, items[next].second);
                ++next;
            }
            reap(done);
        }
    }

private:
    void start(uint64_t seed, const std::optional<std::vector<size_t>>& only) {
        Child c;
        c.seed = seed;
        c.only = only;
        c.folder = root_ / ("run-" + std::to_string(seed) + "-" + std::to_string(++made_));
        fs::create_directories(c.folder);
        c.log = c.folder / "log.txt";
        std::vector<std::string> args = {self_, "--one", std::to_string(seed)};
        if (only) {
            args.push_back("--only");
            args.push_back(listText(*only));
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "TMPDIR=", 7) != 0 && std::strncmp(*e, "FAULTRUN_SAVED=", 15) != 0) env.emplace_back(*e);
        env.push_back("TMPDIR=" + c.folder.string());
        env.push_back("FAULTRUN_SAVED=" + (c.folder / "saved").string());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, c.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        if (posix_spawn(&c.pid, self_.c_str(), &actions, &attr, argv.data(), envp.data()) != 0) c.pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        c.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitS_);
        if (const auto moment = killMoment(seed)) c.killAt = std::chrono::steady_clock::now() + *moment;
        if (c.pid == 0) {
            std::fprintf(stderr, "faultrun: cannot start a run\n");
            std::exit(2);
        }
        children_.push_back(c);
    }

    // Waits for a run to end or for the nearest time limit, without polling.
    void reap(const std::function<void(uint64_t, const Result&)>& done) {
        auto nearest = children_.front().deadline;
        for (const Child& c : children_) nearest = std::min({nearest, c.deadline, c.killAt.value_or(c.deadline)});
        const auto left = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(nearest - std::chrono::steady_clock::now()).count());
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGCHLD);
        timespec ts{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
        sigtimedwait(&set, nullptr, &ts);
        for (auto it = children_.begin(); it != children_.end();) {
            int status = 0;
            const pid_t r = waitpid(it->pid, &status, WNOHANG);
            bool ended = r == it->pid;
            bool killed = false;
            Result res;
            res.log = it->log;
            if (!ended && it->killAt && std::chrono::steady_clock::now() >= *it->killAt) {
                ::kill(it->pid, SIGKILL);
                waitpid(it->pid, &status, 0);
                ended = killed = res.killed = true;
                res.why = leftSettings(it->folder);
                res.passed = res.why.empty();
                std::ofstream(it->log, std::ios::app) << "killed by the driver\n" << (res.passed ? "" : "failure: " + res.why + "\n");
            } else if (!ended && std::chrono::steady_clock::now() >= it->deadline) {
                ::kill(it->pid, SIGKILL);
                waitpid(it->pid, &status, 0);
                ended = true;
                res.why = "the run did not end within " + std::to_string(limitS_) + " s";
            } else if (ended) {
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0) res.passed = true;
                else if (WIFEXITED(status) && WEXITSTATUS(status) == 1) res.why = failuresIn(it->log);
                else if (WIFSIGNALED(status)) {
                    // What it found before it ended is told too: the end may come of the fault found.
                    res.why = std::string("the run ended on signal ") + strsignal(WTERMSIG(status));
                    if (const std::string found = failuresIn(it->log, false); !found.empty()) res.why += " after: " + found;
                }
                else res.why = "the run exited with " + std::to_string(WEXITSTATUS(status)) + " (a sanitizer report?)";
            }
            if (!ended) {
                ++it;
                continue;
            }
            // Whatever of the run still runs was left by it; a killed run leaves its browser.
            const auto left = processesOf(it->folder);
            if (killed) {
                for (pid_t pid : left) ::kill(pid, SIGKILL);
            } else if (!left.empty()) {
                res.passed = false;
                res.why += std::string(res.why.empty() ? "" : "; ") + std::to_string(left.size()) + " processes of the run left running";
                for (pid_t pid : left) ::kill(pid, SIGKILL);
            }
            res.counts = countsIn(it->log);
            const uint64_t seed = it->seed;
            if (res.passed) {
                std::error_code ec;
                fs::remove_all(it->folder, ec);
            }
            it = children_.erase(it);
            done(seed, res);
        }
    }

    static std::map<std::string, int> countsIn(const fs::path& log) {
        std::map<std::string, int> out;
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line)) {
            const size_t colon = line.rfind(": ");
            const bool counted = line.rfind("played ", 0) == 0 || line.rfind("aimed ", 0) == 0 || line.rfind("reached ", 0) == 0;
            if (!counted || colon == std::string::npos) continue;
            try {
                out[line.substr(0, colon)] += std::stoi(line.substr(colon + 2));
            } catch (const std::exception&) {
            }
        }
        return out;
    }

    // The failures the run's log tells: those it printed at its end, or, for a run that did not
    // get there, those it told as they came.
    static std::string failuresIn(const fs::path& log, bool ended = true) {
        std::ifstream in(log);
        std::string line, out, asFound;
        while (std::getline(in, line)) {
            if (line.rfind("failure: ", 0) == 0) out += (out.empty() ? "" : "; ") + line.substr(9);
            if (const size_t at = line.find("] FAILED: "); at != std::string::npos)
                asFound += (asFound.empty() ? "" : "; ") + line.substr(at + 10);
        }
        if (!out.empty()) return out;
        if (!ended) return asFound;
        return "the run ended with 1 and no failure of its own (a sanitizer report?)";
    }

    std::string self_;
    fs::path root_;
    int jobs_ = 1, limitS_ = 600;
    uint64_t made_ = 0;
    std::vector<Child> children_;
};

void printTail(const fs::path& log, size_t lines) {
    std::ifstream in(log);
    std::vector<std::string> all;
    std::string line;
    while (std::getline(in, line)) all.push_back(line);
    const size_t from = all.size() > lines ? all.size() - lines : 0;
    for (size_t i = from; i < all.size(); ++i) std::printf("    | %s\n", all[i].c_str());
}

int usage() {
    std::fprintf(stderr,
                 "usage: faultrun --runs N [--seed S] [--jobs J] [--no-shrink] [--limit SECONDS] [--print]\n"
                 "       faultrun --seed S --only I,J,...\n"
                 "       faultrun --one S [--only I,J,...]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<uint64_t> one, seed;
    std::optional<std::vector<size_t>> only;
    int runs = 0, jobs = 1, limitS = 600;
    bool shrink = true, print = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const bool more = i + 1 < args.size();
        if (args[i] == "--one" && more) one = std::stoull(args[++i]);
        else if (args[i] == "--seed" && more) seed = std::stoull(args[++i]);
        else if (args[i] == "--only" && more) only = parseList(args[++i]);
        else if (args[i] == "--runs" && more) runs = std::stoi(args[++i]);
        else if (args[i] == "--jobs" && more) jobs = std::max(1, std::stoi(args[++i]));
        else if (args[i] == "--limit" && more) limitS = std::max(10, std::stoi(args[++i]));
        else if (args[i] == "--no-shrink") shrink = false;
        else if (args[i] == "--print") print = true;
        else return usage();
    }
    if (one) return runOne(*one, only);
    if (only && !seed) return usage();
    if (only) runs = 1;
    if (runs <= 0) return usage();
    if (!seed) seed = static_cast<uint64_t>(std::time(nullptr));
    if (print) {
        std::map<std::string, int> aimed;
        for (int i = 0; i < runs; ++i) {
            faultrun::Plan p = faultrun::plan(*seed + static_cast<uint64_t>(i));
            if (only) p = faultrun::only(p, *only);
            std::printf("seed %llu:", static_cast<unsigned long long>(p.seed));
            for (const faultrun::Step& step : p.steps)
                std::printf(" %llu ms %s;", static_cast<unsigned long long>(step.atMs), faultrun::describe(p, step).c_str());
            std::printf(" %s\n", faultrun::describeAim(p).c_str());
            if (p.aim) ++aimed[faultrun::momentName(p.aim->moment)];
        }
        for (const std::string& moment : faultrun::momentNames())
            std::printf("faultrun: aimed at %s: %d\n", moment.c_str(), aimed[moment]);
        return 0;
    }

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string tmpl = (fs::temp_directory_path() / "faultrun-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 2;
    const fs::path root = tmpl;
    Runner runner(self, root, jobs, limitS);

    std::printf("faultrun: %d runs from seed %llu, %d at a time\n", runs, static_cast<unsigned long long>(*seed), jobs);
    std::fflush(stdout);
    std::vector<std::pair<uint64_t, std::optional<std::vector<size_t>>>> items;
    for (int i = 0; i < runs; ++i) items.emplace_back(*seed + static_cast<uint64_t>(i), only);
    std::map<uint64_t, Result> failed;
    std::map<std::string, int> counts;
    int ended = 0;
    const auto started = std::chrono::steady_clock::now();
    runner.runAll(items, [&](uint64_t s, const Result& r) {
        ++ended;
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
        std::printf("faultrun: seed %llu %s%s (%d/%d, %llds)%s%s\n", static_cast<unsigned long long>(s),
                    r.passed ? "passed" : "FAILED", r.killed ? " (killed)" : "", ended, runs, static_cast<long long>(secs), r.passed ? "" : ": ",
                    r.passed ? "" : r.why.c_str());
        std::fflush(stdout);
        for (const auto& [name, n] : r.counts) counts[name] += n;
        if (!r.passed) failed[s] = r;
    });

    for (const auto& [s, r] : failed) {
        faultrun::Plan p = faultrun::plan(s);
        if (only) p = faultrun::only(p, *only);
        std::printf("\nfaultrun: seed %llu failed: %s\n  its run's log (%s), last lines:\n", static_cast<unsigned long long>(s),
                    r.why.c_str(), r.log.c_str());
        printTail(r.log, 40);
        // The sequence as indices of the seed's plan, shrunk while a shorter one still fails.
        std::vector<size_t> current;
        const faultrun::Plan whole = faultrun::plan(s);
        if (only) current = *only;
        else
            for (size_t i = 0; i + 1 < whole.steps.size(); ++i) current.push_back(i);
        if (shrink && !current.empty()) {
            int tries = 0;
            for (size_t chunk = std::max<size_t>(1, current.size() / 2); chunk >= 1 && tries < 40; chunk /= 2) {
                for (size_t at = 0; at < current.size() && tries < 40;) {
                    std::vector<size_t> candidate = current;
                    candidate.erase(candidate.begin() + static_cast<long>(at),
                                    candidate.begin() + static_cast<long>(std::min(current.size(), at + chunk)));
                    bool fails = false;
                    ++tries;
                    runner.runAll({{s, candidate}}, [&](uint64_t, const Result& rr) { fails = !rr.passed; });
                    if (fails) current = candidate;
                    else at += chunk;
                }
                if (chunk == 1) break;
            }
            std::printf("  shrunk in %d runs to %zu steps besides the exit\n", tries, current.size());
        }
        const faultrun::Plan shown = faultrun::only(whole, current);
        for (const faultrun::Step& step : shown.steps)
            std::printf("    at %llu ms: %s\n", static_cast<unsigned long long>(step.atMs), faultrun::describe(shown, step).c_str());
        std::printf("  replay: scripts/faultrun --seed %llu --only %s\n", static_cast<unsigned long long>(s),
                    current.empty() ? "," : listText(current).c_str());
    }
    if (failed.empty()) {
        std::error_code ec;
        fs::remove_all(root, ec);
    } else {
        std::printf("\nthe failed runs' folders are under %s\n", root.c_str());
    }
    // The steps of each kind that did what they say, over the runs (not the shrinking's).
    for (const std::string& kind : faultrun::kindNames())
        std::printf("faultrun: played %s: %d\n", kind.c_str(), counts["played " + kind]);
    // Each moment: the runs that aimed at it, and those in which it came and its fault with it.
    for (const std::string& moment : faultrun::momentNames())
        std::printf("faultrun: aimed at %s: %d, reached %d\n", moment.c_str(), counts["aimed " + moment],
                    counts["reached " + moment]);
    std::printf("faultrun: %d runs, %zu failed\n", runs, failed.size());
    return failed.empty() ? 0 : 1;
}
