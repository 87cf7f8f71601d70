// Round trips to a page, batched writes, and the memory of the browser with ten page windows.
#include "platform/browser/BrowserHost.h"
#include "platform/browser/WebBrowser.h"
#include "platform/system/Resources.h"
#include "pages/Pages.h"
#include "support/TestMachine.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace {

// The page each benchmark opens: Bid, Ask and Info elements behind two script tags, registered as
// a page resource in World.
constexpr const char* kPage = R"HTML(<html><head><meta charset="utf-8"><script src="zidara.js"></script>
<script src="jquery.js"></script></head>
<body><table id="iTable"><tr><td id="Bid">1.2345</td><td id="Ask">1.2347</td></tr></table>
<div id="Info" style="width:200px">报价</div></body></html>)HTML";
const std::string kBase = "res://C:\\Program Files\\Pennant\\pennant.exe/";

struct World {
    World() {
        pages::registerResources();
        sys::addResource(sys::kPageResourceType, "bench.htm", kPage);
        // A real clock, so timings are wall time. It is built after the resources are added, in
        // one static World that every benchmark in the run shares.
        machine = std::make_unique<testing_support::TestMachine>([] { sys::MachineOptions o; o.virtualClock = false; return o; }());
    }
    std::unique_ptr<web::WebBrowser> open(int w = 300, int h = 200) {
        auto b = std::make_unique<web::WebBrowser>(w, h);
        b->Navigate(kBase + "bench.htm");
        // Waits up to 20 s for the page to finish. A page still busy then gives nullptr, which
        // each benchmark reports as a skip.
        if (!machine->get().runUntil([&] { return !b->Busy(); }, 20000)) return nullptr;
        return b;
    }
    std::unique_ptr<testing_support::TestMachine> machine;
};

World& world() {
    static World w;
    return w;
}

void BM_PropertyRoundTrip(benchmark::State& state) {
    auto b = world().open();
    if (!b) return state.SkipWithError("page did not load");
    auto bid = b->Document().all("bid");
    // Each iteration is one read of innerText from the page.
    for (auto _ : state) benchmark::DoNotOptimize(bid.innerText());
}
BENCHMARK(BM_PropertyRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_FiftyWritesBatched(benchmark::State& state) {
    auto b = world().open();
    if (!b) return state.SkipWithError("page did not load");
    auto doc = b->Document();
    auto bid = doc.all("bid");
    auto info = doc.all("info");
    for (auto _ : state) {
        // The batch lives for one iteration, so each measured iteration is 25 text writes plus 25
        // colour writes gathered into one batch.
        web::PageBatch batch(doc);
        for (int i = 0; i < 25; ++i) {
            bid.innerText(std::to_string(i));
            info.style().color(i % 2 ? "#FF0000" : "#007F00");
        }
    }
}
BENCHMARK(BM_FiftyWritesBatched)->Unit(benchmark::kMicrosecond);

// Reads the Pss line of the process's smaps_rollup, in kB; an unreadable file, or one with no Pss
// line, gives 0.
long pssKb(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (f >> key) {
        if (key == "Pss:") {
            f >> value;
            return value;
        }
        // Skips the rest of a line whose key is not Pss, so the next read starts at the following
        // key.
        f.ignore(1 << 20, '\n');
    }
    return 0;
}

long browserPssKb() {
    long total = 0;
    for (int pid : web::BrowserHost::of(world().machine->get()).processTree()) total += pssKb(pid);
    return total;
}

// The memory (proportional set size) of the browser's processes, and with the program's own,
// with ten page windows (aim: 300 MB in all); and what each window past the first adds.
void BM_TenPageWindowsMemory(benchmark::State& state) {
    std::vector<std::unique_ptr<web::WebBrowser>> windows;
    long one = 0;
    for (auto _ : state) {
        windows.clear();
        for (int i = 0; i < 10; ++i) {
            auto b = world().open(200 + i * 10, 150);
            if (!b) return state.SkipWithError("page did not load");
            windows.push_back(std::move(b));
            // PSS with one window open, the baseline for per_window_MB.
            if (i == 0) one = browserPssKb();
        }
    }
    auto& host = web::BrowserHost::of(world().machine->get());
    long total = 0;
    int renderers = 0;
    auto tree = host.processTree();
    for (int pid : tree) {
        total += pssKb(pid);
        std::string line = web::hostProcessFile(pid, "cmdline");
        if (line.find("--type=renderer") != std::string::npos) ++renderers;
        if (std::getenv("BENCH_VERBOSE")) {
            // cmdline separates its arguments with NUL bytes; spaces make it printable.
            for (auto& c : line) if (c == '\0') c = ' ';
            std::fprintf(stderr, "%d %ld kB %.120s\n", pid, pssKb(pid), line.c_str());
        }
    }
    state.counters["browser_MB"] = static_cast<double>(total) / 1024.0;
    // Adds this benchmark process's own PSS to the browser's.
    state.counters["total_MB"] = static_cast<double>(total + pssKb(static_cast<int>(getpid()))) / 1024.0;
    // Nine windows were added after the baseline: with one = 200000 kB and total = 290000 kB this
    // gives 90000 / 9 / 1024 ≈ 9.8 MB each.
    state.counters["per_window_MB"] = static_cast<double>(total - one) / 9.0 / 1024.0;
    state.counters["processes"] = static_cast<double>(tree.size());
    state.counters["renderers"] = renderers;
}
BENCHMARK(BM_TenPageWindowsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
