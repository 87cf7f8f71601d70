// The whole program through a trading day on the machine's clock: the news sites bring a new
// item every 20 seconds and the quotes tick on the shipped panels. What the program keeps for the day stays bounded
// while the newest items keep coming in, and the settings file stays small after Exit.
#include "app/ProgramWindows.h"
#include "core/Program.h"
#include "core/frmMain.h"
#include "notices/frmFXNotify.h"
#include "platform/browser/Page.h"
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/Timer.h"
#include "platform/desktop/Tray.h"
#include "support/PageEvents.h"
#include "support/Program.h"
#include "support/ProgramMachine.h"
#include "support/TestMachine.h"
#include "toolkit/cls_Config.h"
#include "toolkit/m_Main.h"

#include "FixtureSites.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace m_Main;

// The notice window with a look at its page's browser heap.
class ProbedNotice : public frmFXNotify {
public:
    // The page's live JavaScript heap; -1 when it cannot be read.
    long long heapUsed() {
        try {
            const auto page = WebBrowser1 ? WebBrowser1->page() : nullptr;
            return page ? testing_support::liveHeapBytes(*page) : -1;
        } catch (const std::exception&) {
            return -1;
        }
    }
    // The browser's DOM nodes and event listeners, live or not yet collected; -1 when unread.
    // All pages share the browser's one renderer, so these count the panels' and the toast's too.
    std::pair<long long, long long> domCounters() {
        try {
            const auto page = WebBrowser1 ? WebBrowser1->page() : nullptr;
            if (!page) return {-1, -1};
            const auto c = page->call("Memory.getDOMCounters");
            return {c.value("nodes", -1LL), c.value("jsEventListeners", -1LL)};
        } catch (const std::exception&) {
            return {-1, -1};
        }
    }
};

// The table is full and the seen-text memory at its bound before the second hour, which the
// figures after it are weighed against; three hours are the suite's span, PENNANT_DAY_HOURS=24
// runs the whole day.
int dayHours() {
    const char* v = std::getenv("PENNANT_DAY_HOURS");
    const int h = v ? std::atoi(v) : 0;
    return h > 0 ? h : 3;
}
constexpr int kStepMs = 20000;
constexpr int kStepsAnHour = 3600000 / kStepMs;
// A site lists its newest few dozen items, as the real ones do.
constexpr int kListed = 40;

// "HH:MM" of the n-th item, the first coming at 09:00.
std::string clockOf(int n) {
    const int minutes = (9 * 60 + n * kStepMs / 60000) % (24 * 60);
    char t[8];
    std::snprintf(t, sizeof t, "%02d:%02d", minutes / 60, minutes % 60);
    return t;
}

// A news list whose items up to the n-th are out, the newest first.
struct RollingPage {
    const char* path;
    std::string head, tail;
    std::string (*item)(int n);
    std::string page(int n) const {
        std::string p = head;
        for (int k = n; k > 0 && k > n - kListed; --k) p += item(k);
        return p + tail;
    }
};

const RollingPage kPages[] = {
    {"/fx168/fxnews/news_now_html.htm", "<html><body><table id=\"DataList1\">\n", "</table></body></html>",
     [](int n) {
         const std::string k = std::to_string(n);
         return "<tr><td class=\"time\">12/10 " + clockOf(n) + "</td><td class=\"title\"><a href=\"/fxnews/roll/" + k +
                ".htm\" target=\"_blank\">滚动快讯" + k + "号</a></td></tr>\n";
     }},
    {"/dailyfx/news/",
     "<html><body><table class=\"articles_tbl\"><tr><td>栏目</td></tr></table>\n<table class=\"articles_tbl\">"
     "<tr><th>日期</th><th>时间</th><th>类别</th><th>标题</th></tr>\n",
     "</table></body></html>",
     [](int n) {
         const std::string k = std::to_string(n);
         return "<tr><td>12月10日</td><td>" + clockOf(n) + "</td><td>美元</td><td>滚动新闻" + k + "号</td></tr>\n" +
                "<tr><td></td><td>第" + k + "号摘要：市场等待数据。</td></tr>\n";
     }},
    {"/caixun/fx_information/", "<html><body><div class=\"left\">\n", "</div>\n<div class=\"right\"></div></body></html>",
     [](int n) {
         const std::string k = std::to_string(n);
         return "<div class=\"cot_block_line\"><div class=\"t\"><a href=\"/fx_information/roll/" + k +
                ".html\">滚动动态" + k + "号</a></div><div class=\"d\">12-10 " + clockOf(n) + "</div></div>\n";
     }},
    {"/member/vip.php", "<html><body><table class=\"list\" width=\"100%\">\n", "</table></body></html>",
     [](int n) {
         const std::string k = std::to_string(n);
         return "<tr><td><a href='sub/icon.php'><img src='sub/new.gif'></a> <a href='sub/vip.php?no=" + k +
                "' target=_blank> 滚动策略" + k + "号 EURUSD </a></td><td>[张分析]</td><td>12-10 " + clockOf(n) +
                "</td></tr>\n";
     }},
};

// The host's load over the last minute, to read the figures by.
double machineLoad() {
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    return load;
}

// The process's resident anonymous memory (the program's heap and stacks) in KB, with what the
// allocator keeps free given back first; -1 when unread.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

long long rssAnonKb() {
    malloc_trim(0);
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("RssAnon:", 0) == 0) return std::atoll(line.c_str() + 8);
    return -1;
}

struct Figures {
    size_t seenBytes = 0, toastBytes = 0, balloons = 0, shellBalloons = 0, timers = 0;
    long long rows = 0, heap = 0, handles = 0, nodes = 0, listeners = 0, rssAnon = 0;
};

TEST(TradingDay, TheProgramsOwnMemoryStaysBoundedThroughADayOfNewsAndQuotes) {
    testing_support::TestMachine m;
    fixtures::FixtureSites sites;
    testing_support::installWholeProgram(*m);
    testing_support::setSettingsAttrib("Settings/LiveUpdate", "Checked", "0");
    for (const auto& [key, value] : sites.hostSettings()) m->setSetting(key, value);
    m->setSetting("audio.record", "0");

    for (const auto& p : kPages) sites.setPage(p.path, p.page(0));

    size_t ticks = 0, balloonsShown = 0;
    setProgram(testing_support::kProgramFolder, "Pennant");
    InstallWindows([&](const std::string& e) { ticks += e.rfind("quotes read: ", 0) == 0; });
    Tell = [&](const std::string& line) { balloonsShown += line.rfind("balloon: ", 0) == 0; };
    NewFXNotify = [] { return std::make_shared<ProbedNotice>(); };
    win::clearMessageBoxes();
    ASSERT_TRUE(Main());
    auto* w = dynamic_cast<ProbedNotice*>(FXNotifyForm());
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(m.runUntilReal([&] { return w->NewsShown(); }));

    auto measure = [&] {
        Figures f;
        f.seenBytes = w->SeenText().size();
        f.toastBytes = w->ToastHtml().size();
        f.balloons = w->CalendarBalloons().size();
        // What the tray keeps of the balloons shown so far.
        f.shellBalloons = win::balloonHistory().size();
        f.timers = win::activeTimerCount();
        const auto rows = w->PageDocument().execScript("document.getElementById('iTable').tBodies[0].rows.length");
        f.rows = rows.is_number() ? rows.get<long long>() : -1;
        f.heap = w->heapUsed();
        std::tie(f.nodes, f.listeners) = w->domCounters();
        // The elements the page holds for the program's proxies.
        const auto handles = w->PageDocument().execScript("window.__pn ? __pn.h.size : -1");
        f.handles = handles.is_number() ? handles.get<long long>() : -1;
        f.rssAnon = rssAnonKb();
        return f;
    };
    auto print = [&](const char* at, const Figures& f) {
        std::cout << "trading day at " << at << ": seen text " << f.seenBytes << " bytes, news table " << f.rows
                  << " rows, toast " << f.toastBytes << " bytes, calendar balloons " << f.balloons
                  << ", balloons shown " << balloonsShown << ", kept by the tray " << f.shellBalloons << ", timers "
                  << f.timers << ", browser heap " << f.heap << " bytes, DOM nodes " << f.nodes << ", listeners " << f.listeners
                  << ", page handles " << f.handles << ", program anonymous " << f.rssAnon << " KB (load "
                  << machineLoad() << ")" << std::endl;
    };
    // Every figure the bounds rest on was read: an unread one (-1) would pass any bound below it.
    auto expectRead = [](const Figures& f, const std::string& at) {
        const std::pair<const char*, long long> figures[] = {
            {"news table rows", f.rows}, {"browser heap", f.heap},   {"DOM nodes", f.nodes},
            {"listeners", f.listeners},  {"page handles", f.handles}, {"program anonymous memory", f.rssAnon}};
        for (const auto& [name, v] : figures) EXPECT_GT(v, 0) << name << " unread at " << at;
    };
    const Figures first = measure();
    print("start", first);
    expectRead(first, "start");

    // A new item on each site every 20 seconds of the machine's clock; figures every hour, so that
    // a creep shows its pace. From the second hour on what the page and the program hold stays
    // where it was: the table is full, the toast shows the last poll's items only.
    const int hours = dayHours();
    Figures settled, end;
    for (int n = 1; n <= hours * kStepsAnHour; ++n) {
        for (const auto& p : kPages) sites.setPage(p.path, p.page(n));
        m->runFor(kStepMs);
        // The sites' log of requests lives in this process too and grows with every poll: it is
        // the test's record, not what the program keeps.
        sites.clearRequests();
        const bool second = n == 2 * kStepsAnHour;
        if (n % kStepsAnHour == 0) {
            const Figures f = measure();
            const std::string at = std::to_string(n / kStepsAnHour) + " h";
            print(at.c_str(), f);
            expectRead(f, at);
            // The tray keeps the balloon it shows, not every one shown through the day.
            EXPECT_EQ(f.shellBalloons, 0u) << "balloons kept by the tray at " << at;
            if (second) {
                settled = f;
                EXPECT_EQ(f.rows, static_cast<long long>(frmFXNotify::kTableRows)) << "the table is full at 2 h";
            } else if (n > 2 * kStepsAnHour) {
                // Margins for what a collection leaves and the allocator rounds, far below what one
                // more hour of items would add (some 700 rows, 6,000 nodes).
                EXPECT_LE(f.heap, settled.heap + settled.heap / 5) << "browser heap at " << at;
                EXPECT_LE(f.nodes, settled.nodes + settled.nodes / 20) << "DOM nodes at " << at;
                EXPECT_LE(f.listeners, settled.listeners + 10) << "listeners at " << at;
                EXPECT_LE(f.handles, settled.handles + 8) << "page handles at " << at;
                // The address sanitizer holds freed blocks in its quarantine and maps shadow for
                // them: there the program's resident memory is the sanitizer's, not what it keeps.
                if (!kAddressSanitizer) {
                    EXPECT_LE(f.rssAnon, settled.rssAnon + 4 * 1024) << "program anonymous memory at " << at;
                }
            }
            end = f;
        }
    }
    // The memory holds what the sites still list and little else; the table holds its newest rows,
    // and none of them came twice.
    const std::string& seen = w->SeenText();
    const int last = hours * kStepsAnHour - 1;
    for (const std::string word : {"滚动快讯", "滚动新闻", "滚动动态", "滚动策略"}) {
        for (int k : {last, last - kListed + 2}) {
            const std::string item = word + std::to_string(k) + "号";
            EXPECT_NE(seen.find(item), std::string::npos) << item;
            EXPECT_EQ(w->PageDocument().execScript(
                          "Array.prototype.filter.call(document.getElementById('iTable').tBodies[0].rows,"
                          " function (r) { return (r.getAttribute('data-text') || '').indexOf(" +
                          nlohmann::json(item).dump() + ") >= 0; }).length"),
                      1)
                << item;
        }
        EXPECT_EQ(seen.find(word + std::string("1号")), std::string::npos) << "long unlisted: " << word;
    }
    EXPECT_LE(end.seenBytes, 64u * 1024);
    EXPECT_EQ(end.rows, static_cast<long long>(frmFXNotify::kTableRows));
    EXPECT_GE(ticks, static_cast<size_t>(hours) * 3000) << "the quotes ticked through the day";
    EXPECT_GE(balloonsShown, static_cast<size_t>(hours) * 60) << "balloons were shown through the day";

    MainForm->m_frmSysTray_MenuClick("Exit");
    EXPECT_TRUE(m->runUntil([] { return !MainForm || !MainForm->IsLoaded(); }, testing_support::kOutsideWaitMs));
    const size_t saved = m->readFile(testing_support::kProgramSettings).value_or("").size();
    std::cout << "trading day: Pennant.xml after Exit " << saved << " bytes; quote ticks " << ticks << std::endl;
    EXPECT_LT(saved, 64u * 1024);
    EndProgram();
}

} // namespace
