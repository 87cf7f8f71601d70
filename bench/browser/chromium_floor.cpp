// The page browser alone, as the program starts it (the same binary and flags: it is the
// program's own Chromium class), for the figures the program is held against.
//
// Both start-up figures are timed by whoever starts this process, from its start, on the host's
// monotonic clock (the moments are printed in seconds on it), as the program is timed from outside.
//
// usage: chromium_floor start [--width W --height H]  (a quote panel's size unless given)
//          prints one line of JSON: the moment its browser's first window target was made, and
//          from then to its next one, in ms.
//        chromium_floor panels [--pages N] [--width W --height H]
//          prints one line of JSON: the moment each of N quote panels' pages (the program's own
//          page, its scripts and pictures) fired its load event, by the page's own clock, opened
//          one after another through the program's page layer as its panels open them, with
//          no window set up: what a start-up of N panels cannot go below.
//        chromium_floor pages [--pages N] [--width W --height H]
//          opens N small pages of that size as the program opens a panel's page (a window
//          target, attached, its viewport set) and changes each once a second by one
//          Runtime.evaluate that sets four texts, until SIGINT or SIGTERM; prints "ready PID"
//          (the browser's process id) once every page is loaded, and ends the browser on the way out.
//        chromium_floor board
//          the browser as the program runs it, drawing only when asked, with the quote board's
//          own page twice, opened through the program's page layer as the board opens it: once at
//          the board's size and once at the terminal window's (that window holds the terminal's
//          own panel, not a page, so a board page of its size stands in). Each gets what a board
//          tick sends, once a second, until SIGINT or SIGTERM; prints "ready PID" as above.
#include "pages/Pages.h"
#include "platform/browser/BrowserHost.h"
#include "platform/browser/Chromium.h"
#include "platform/browser/WebBrowser.h"
#include "platform/system/Clock.h"
#include "platform/system/Machine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {

using web::json;
using Clock = std::chrono::steady_clock;

int g_stopFd = -1;
std::atomic<bool> g_stop{false};

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The result of a call; a failure ends the run, the browser with it.
json must(std::variant<json, web::CdpError> r, const char* what) {
    if (auto* e = std::get_if<web::CdpError>(&r)) throw std::runtime_error(std::string(what) + ": " + e->message);
    return std::get<json>(r);
}

json windowTarget(web::Chromium& b, int width, int height, int timeoutMs = 30000) {
    return must(b.call("Target.createTarget",
                       {{"url", "about:blank"}, {"newWindow", true}, {"background", false},
                        {"width", width}, {"height", height}}, "", timeoutMs),
                "Target.createTarget");
}

double monotonicNow() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

int start(int width, int height) {
    web::Chromium b(web::Chromium::Options{});
    // The first answer comes once the browser is up: the first target is its start-up.
    windowTarget(b, width, height);
    const double first = monotonicNow();
    const auto t1 = Clock::now();
    windowTarget(b, width, height);
    const double next = msSince(t1);
    std::printf("%s\n", json{{"first_target_s", first}, {"next_target_ms", next}}.dump().c_str());
    return 0;
}

int panels(int count, int width, int height) {
    pages::registerResources();
    sys::MachineOptions options;
    options.virtualClock = false;
    sys::Machine machine(options);
    sys::MachineScope scope(machine);
    std::vector<std::unique_ptr<web::WebBrowser>> windows;
    for (int i = 0; i < count; ++i) {
        windows.push_back(std::make_unique<web::WebBrowser>(width, height));
        windows.back()->Navigate("res://C:\\Program Files\\Pennant\\pennant.exe/TS.htm");
        // One round between two, as the program's panels open: a page loaded meanwhile is seen.
        machine.pumpOnce();
    }
    const auto allLoaded = [&] {
        return std::none_of(windows.begin(), windows.end(), [](const auto& w) { return w->Busy(); });
    };
    if (!machine.runUntil(allLoaded, 60000)) {
        std::fprintf(stderr, "chromium_floor: not every panel page loaded in 60 s\n");
        return 1;
    }
    // When each page had loaded, by its own clock, as the program's pages tell when they show
    // their price: asked once all have, so that no read holds up a load.
    json loaded = json::array();
    for (const auto& w : windows)
        loaded.push_back(sys::hostMonotonicAt(
            w->Document()
                .execScript("performance.timeOrigin + performance.getEntriesByType('navigation')[0].loadEventStart")
                .get<double>()));
    std::printf("%s\n", json{{"loaded_s", loaded}, {"pages", count}}.dump().c_str());
    return 0;
}

// A panel's shape: a symbol, the two prices, the time and the day's range.
const char* kPage =
    "<html><head><meta charset=\"utf-8\"><style>body{margin:0;font:12px sans-serif}"
    "td{padding:1px 4px}#Bid,#Ask{font-size:20px;font-weight:bold}</style></head><body>"
    "<table><tr><td colspan=2 id=\"Symbol\">EURUSD</td></tr>"
    "<tr><td id=\"Bid\">1.23450</td><td id=\"Ask\">1.23470</td></tr>"
    "<tr><td colspan=2 id=\"Time\">00:00:00</td></tr>"
    "<tr><td colspan=2 id=\"Range\">1.2301 / 1.2399</td></tr></table></body></html>";

int drawnPages(int count, int width, int height) {
    // The comparison is a browser that draws what changes, as one on a screen does.
    web::Chromium::Options options;
    options.drawOnlyWhenAsked = false;
    web::Chromium b(options);
    std::vector<std::string> sessions;
    for (int i = 0; i < count; ++i) {
        const std::string target = windowTarget(b, width, height).value("targetId", "");
        const std::string session =
            must(b.call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}), "Target.attachToTarget")
                .value("sessionId", "");
        must(b.call("Page.enable", json::object(), session), "Page.enable");
        must(b.call("Runtime.enable", json::object(), session), "Runtime.enable");
        must(b.call("Emulation.setDeviceMetricsOverride",
                    {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}}, session),
             "Emulation.setDeviceMetricsOverride");
        // In base64: the page's "#" would end a plain data address.
        must(b.call("Page.navigate", {{"url", "data:text/html;charset=utf-8;base64," + web::base64(kPage)}}, session),
             "Page.navigate");
        sessions.push_back(session);
    }
    // Every page loaded before the first change.
    size_t loaded = 0;
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (loaded < sessions.size() && Clock::now() < until) {
        while (auto ev = b.popEvent())
            if (ev->value("method", "") == "Page.loadEventFired") ++loaded;
        if (loaded < sessions.size()) b.waitForEvent(1000);
    }
    if (loaded < sessions.size()) {
        std::fprintf(stderr, "chromium_floor: %zu of %zu pages loaded\n", loaded, sessions.size());
        return 1;
    }
    std::printf("ready %d\n", static_cast<int>(b.pid()));
    std::fflush(stdout);
    auto next = Clock::now();
    for (long n = 0;; ++n) {
        std::vector<int> ids;
        for (size_t i = 0; i < sessions.size(); ++i) {
            const double bid = 1.2 + ((n * 7 + i * 13) % 100) / 10000.0;
            char expr[512];
            std::snprintf(expr, sizeof expr,
                          "(function(){var t=function(id,v){document.getElementById(id).innerText=v;};"
                          "t('Bid','%.5f');t('Ask','%.5f');t('Time','%02ld:%02ld:%02ld');"
                          "t('Range','%.4f / %.4f');})()",
                          bid, bid + 0.0002, n / 3600 % 24, n / 60 % 60, n % 60, bid - 0.005, bid + 0.005);
            ids.push_back(b.ask("Runtime.evaluate", {{"expression", expr}}, sessions[i]));
        }
        for (int id : ids)
            if (must(b.answer(id, "Runtime.evaluate"), "Runtime.evaluate").contains("exceptionDetails"))
                throw std::runtime_error("a page's change failed: its texts are not there");
        next += std::chrono::seconds(1);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        pollfd p{g_stopFd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::max<long long>(0, wait))) > 0) break;
        if (!b.alive()) {
            std::fprintf(stderr, "chromium_floor: the browser ended\n");
            return 1;
        }
    }
    return 0;
}

// The board as the program sizes it on the demo machine: its client area 360 pixels wide, the
// height fitted to its table; the terminal window's client area is 632 x 177.
constexpr int kBoardWidth = 360, kTerminalWidth = 632, kTerminalHeight = 177;
const char* kBoardPage = "res://C:\\Program Files\\Pennant\\pennant.exe/Quote.htm";

// The terminal's twelve symbols, walking as its Market Watch does: two steps a second, in each a
// third of them stay put and the others move up to three points.
class Quotes {
public:
    Quotes() {
        const struct { const char* name; int digits; double price; int spread; } specs[] = {
            {"EURUSD", 5, 1.08453, 12}, {"GBPUSD", 5, 1.26712, 18}, {"USDJPY", 3, 151.286, 15},
            {"AUDUSD", 5, 0.65841, 14}, {"USDCHF", 5, 0.88127, 17}, {"XAUUSD", 2, 2031.45, 35},
            {"USDCAD", 5, 1.35476, 16}, {"NZDUSD", 5, 0.61035, 19}, {"EURJPY", 3, 164.356, 22},
            {"GBPJPY", 3, 190.722, 30}, {"EURGBP", 5, 0.85612, 15}, {"XAGUSD", 3, 23.184, 30}};
        for (const auto& s : specs) {
            const long bid = std::lround(s.price * std::pow(10.0, s.digits));
            symbols_.push_back({s.name, s.digits, s.spread, bid, bid, bid, 0});
        }
    }
    // [symbol, bid, ask, high, low]: the board's table.
    web::json rows() const {
        web::json out = web::json::array();
        for (const auto& q : symbols_)
            out.push_back({q.name, text(q, q.bid), text(q, q.bid + q.spread), text(q, q.high), text(q, q.low)});
        return out;
    }
    // A second on.
    void walk() {
        for (auto& q : symbols_) {
            const long before = q.bid;
            for (int step = 0; step < 2; ++step) {
                const uint64_t r = rng_();
                if (r % 3 == 0) continue;
                q.bid = std::max(1L, q.bid + static_cast<long>((r >> 8) % 7) - 3);
                q.high = std::max(q.high, q.bid);
                q.low = std::min(q.low, q.bid);
            }
            q.direction = q.bid > before ? 1 : q.bid < before ? -1 : 0;
        }
    }
    // What the board's tick hands a page in its horizontal layout: [symbol, direction, price] of
    // the symbols that moved or whose highlight goes, less those the page found out of reach.
    json tick(const std::set<std::string>& lit, const std::set<std::string>& beyond) const {
        json out = json::array();
        for (const auto& q : symbols_)
            if (!beyond.count(q.name) && (q.direction != 0 || lit.count(q.name)))
                out.push_back({q.name, q.direction, text(q, q.bid)});
        return out;
    }

private:
    struct Symbol {
        std::string name;
        int digits, spread;
        long bid, high, low;
        int direction;
    };
    static std::string text(const Symbol& q, long points) {
        char out[32];
        std::snprintf(out, sizeof out, "%.*f", q.digits, static_cast<double>(points) / std::pow(10.0, q.digits));
        return out;
    }
    std::vector<Symbol> symbols_;
    std::mt19937_64 rng_{1};
};

int boardPages() {
    pages::registerResources();
    sys::MachineOptions options;
    options.virtualClock = false;
    sys::Machine machine(options);
    sys::MachineScope scope(machine);
    Quotes quotes;

    struct Window {
        std::unique_ptr<web::WebBrowser> browser;
        int width, height;
        web::HTMLDocument doc;  // held, as the board holds its page's document
        std::set<std::string> lit, beyond;  // as the board keeps them from its page's answers
    };
    std::vector<Window> windows;
    // The board's design height until its table is made, as the board's window is.
    windows.push_back({std::make_unique<web::WebBrowser>(kBoardWidth, 277), kBoardWidth, 277, {}, {}, {}});
    windows.push_back({std::make_unique<web::WebBrowser>(kTerminalWidth, kTerminalHeight), kTerminalWidth,
                       kTerminalHeight, {}, {}, {}});
    for (auto& w : windows) {
        w.browser->Navigate(kBoardPage);
        machine.pumpOnce();
    }
    if (!machine.runUntil([&] { return std::none_of(windows.begin(), windows.end(),
                                                    [](const Window& w) { return w.browser->Busy(); }); },
                          60000)) {
        std::fprintf(stderr, "chromium_floor: the board pages did not load in 60 s\n");
        return 1;
    }

    const web::json rows = quotes.rows();
    for (auto& w : windows) {
        w.doc = w.browser->Document();
        const auto layers = w.doc.all({"iOverlay", "iTimeOut", "iClose", "iLoad", "mtload", "HLayout"});
        {
            // The board at rest: its veils hidden, the loading sign stopped.
            web::PageBatch batch(w.doc);
            for (int i = 0; i < 4; ++i) layers[i].style().display("none");
            layers[4].set("src", "");
        }
        w.doc.callFunction("boardMakeTable", {rows, true, true});
        if (&w == &windows.front()) {
            w.height = layers[5].offsetHeight();
            w.browser->setViewport(w.width, w.height);
        }
    }

    const auto browser = web::BrowserHost::of(machine).browserIfRunning();
    std::printf("ready %d\n", browser ? static_cast<int>(browser->pid()) : -1);
    std::fflush(stdout);
    auto next = Clock::now();
    while (!g_stop) {
        quotes.walk();
        for (auto& w : windows) {
            const json recs = quotes.tick(w.lit, w.beyond);
            if (recs.empty()) continue;
            const json out = w.doc.callFunction("boardUpdate", {recs, true, w.width, w.height});
            const json result = json::parse(out.get<std::string>());
            for (const auto& r : recs) w.lit.erase(r[0].get<std::string>());
            for (const auto& s : result[0]) w.lit.insert(s.get<std::string>());
            for (const auto& s : result[1]) w.beyond.insert(s.get<std::string>());
        }
        next += std::chrono::seconds(1);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        // Pumped meanwhile, as the program's pump runs between its ticks.
        if (wait > 0) machine.runUntil([] { return g_stop.load(); }, static_cast<uint64_t>(wait));
        if (std::none_of(windows.begin(), windows.end(), [](const Window& w) { return w.browser->alive(); })) {
            std::fprintf(stderr, "chromium_floor: the browser ended\n");
            return 1;
        }
    }
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: chromium_floor start|panels|pages|board [--pages N] [--width W] [--height H]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    // A quote panel's page as the program sizes it.
    int count = 10, width = 114, height = 139;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (value <= 0) return usage();
        if (key == "--pages") count = value;
        else if (key == "--width") width = value;
        else if (key == "--height") height = value;
        else return usage();
    }
    // Ended with whoever started it; a signal ends the loop, and the browser with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    g_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    struct sigaction stop {};
    stop.sa_handler = [](int) {
        const uint64_t one = 1;
        g_stop = true;
        [[maybe_unused]] auto n = write(g_stopFd, &one, sizeof one);
    };
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    try {
        if (mode == "start") return start(width, height);
        if (mode == "pages") return drawnPages(count, width, height);
        if (mode == "panels") return panels(count, width, height);
        if (mode == "board") return boardPages();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "chromium_floor: %s\n", e.what());
        return 1;
    }
    return usage();
}
