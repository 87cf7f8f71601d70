// The whole program on the machine's real clock, as the executable runs, while a news site
// serves a page far larger than any real one: the polls that read it hold the price loop up no
// more than polls of a page of only a poll's share do, the news table takes only that share, and
// Exit still saves.
#include "app/ProgramWindows.h"
#include "core/Program.h"
#include "core/frmMain.h"
#include "notices/frmFXNotify.h"
#include "platform/desktop/MessageBox.h"
#include "support/Program.h"
#include "support/ProgramMachine.h"
#include "support/TestMachine.h"
#include "toolkit/m_Main.h"

#include "FixtureSites.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace m_Main;

// A DailyFX news page of the given number of items, each a row and its summary's row.
std::string newsPage(int items) {
    std::string p = "<html><body><table class=\"articles_tbl\"><tr><td>栏目</td></tr></table>\n"
                    "<table class=\"articles_tbl\"><tr><th>日期</th><th>时间</th><th>类别</th><th>标题</th></tr>\n";
    char row[256];
    for (int i = 1; i <= items; ++i) {
        std::snprintf(row, sizeof row,
                      "<tr><td>12月10日</td><td>10:00</td><td>美元</td><td>生成新闻%05d号</td></tr>\n"
                      "<tr><td></td><td>第%05d号摘要：等待数据。</td></tr>\n",
                      i, i);
        p += row;
    }
    return p + "</table></body></html>";
}

sys::MachineOptions realClock() {
    sys::MachineOptions o;
    o.virtualClock = false;
    return o;
}

// The CPU time of the thread that pumps, in ms: what the program's own work on the pump costs.
// A loaded machine changes it far less than the pauses between ticks on the clock, which grow
// with every process that waits for a core, the browser's among them.
double pumpCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A moment of a run: the machine's clock and the pump's CPU time.
struct Mark {
    uint64_t ms = 0;
    double cpuMs = 0;
};
Mark now(sys::Machine& m) { return {m.clock().tickMs(), pumpCpuMs()}; }

// A stretch of a run.
struct Span {
    Mark from, to;
};

// The price loop within a span, counting the stretch before its first tick and after its last:
// its ticks, its longest pause on the clock, and the pump's costliest stretch between two ticks.
struct Rhythm {
    size_t ticks = 0;
    uint64_t longestPauseMs = 0;
    double costliestMs = 0;
};
Rhythm rhythm(const std::vector<Mark>& ticks, Span span) {
    Rhythm r;
    Mark previous = span.from;
    const auto stretch = [&](const Mark& next) {
        r.longestPauseMs = std::max(r.longestPauseMs, next.ms - previous.ms);
        r.costliestMs = std::max(r.costliestMs, next.cpuMs - previous.cpuMs);
        previous = next;
    };
    for (const Mark& tick : ticks) {
        if (tick.ms < span.from.ms || tick.ms > span.to.ms) continue;
        ++r.ticks;
        stretch(tick);
    }
    stretch(span.to);
    return r;
}

TEST(BigNewsPage, ThePriceLoopKeepsItsRhythmTheTableTakesItsShareAndExitSaves) {
    testing_support::TestMachine m(realClock());
    fixtures::FixtureSites sites;
    testing_support::installWholeProgram(*m);
    for (const auto& [key, value] : sites.hostSettings()) m->setSetting(key, value);
    // The page takes its time to come through the machine's pump on a loaded machine (a batch
    // that read it has taken three and a half minutes beside a CPU burner); the download's limit
    // is not what is tested here.
    m->setSetting("net.timeoutMs", "600000");
    // 100,000 rows, under the download cap; and a page of the items a poll takes, no more.
    const std::string page = newsPage(50000);
    ASSERT_LT(page.size(), 8u << 20);
    const std::string share = newsPage(static_cast<int>(frmFXNotify::kItemsPerSource));
    const std::string path = "/dailyfx/news/";

    // Each quote tick, and each line the notice window tells, at the machine's time.
    std::vector<Mark> ticks;
    std::vector<std::pair<uint64_t, std::string>> told;
    // The hooks point at this test's locals: the program ends before they go, however the test ends.
    struct EndsTheProgram {
        ~EndsTheProgram() { EndProgram(); }
    } endsTheProgram;

    // A run of the program on its shipped settings, from its first request for the news page to
    // the end of the second poll that read it, the second made once the first content is shown,
    // and on until at least `atLeastMs` have passed since that request.
    frmFXNotify* w = nullptr;
    const auto run = [&](uint64_t atLeastMs, Span& polls) {
        EndProgram();
        testing_support::installProgram(*m);
        testing_support::setSettingsAttrib("Settings/LiveUpdate", "Checked", "0");
        ticks.clear();
        told.clear();
        InstallWindows([&](const std::string& e) {
            if (e.rfind("quotes read: ", 0) == 0) ticks.push_back(now(*m));
        });
        Tell = [&](const std::string& line) { told.emplace_back(m->clock().tickMs(), line); };
        win::clearMessageBoxes();
        ASSERT_TRUE(Main());
        w = dynamic_cast<frmFXNotify*>(FXNotifyForm());
        ASSERT_NE(w, nullptr);
        const int before = sites.hits(path);
        std::optional<Mark> from;
        const bool polled = m->runUntil(
            [&] {
                const uint64_t ms = m->clock().tickMs();
                if (!from && sites.hits(path) > before) from = now(*m);
                return from && sites.hits(path) >= before + 2 && !w->Source(2).InProgress && w->NewsShown() &&
                       ms >= from->ms + atLeastMs;
            },
            1200000 + atLeastMs);
        ASSERT_TRUE(polled);
        polls = {*from, now(*m)};
    };

    // Showing a poll's share of items costs the pump what it costs whatever the page: the same
    // run with a page of only that share, before the big page and after it for at least as long,
    // is what the big page's polls are held against.
    Span baseBefore, big, baseAfter;
    sites.setPage(path, share);
    run(0, baseBefore);
    if (HasFatalFailure()) return;
    const Rhythm before = rhythm(ticks, baseBefore);

    sites.setPage(path, page);
    run(0, big);
    if (HasFatalFailure()) return;
    const Rhythm withBig = rhythm(ticks, big);
    std::cout << "big news page: " << page.size() << " bytes; " << withBig.ticks << " quote ticks in "
              << (big.to.ms - big.from.ms) << " ms of polls; longest pause between ticks " << withBig.longestPauseMs
              << " ms, the pump's costliest " << withBig.costliestMs << " ms\n";
    for (const auto& [at, line] : told)
        if (line.rfind("downloads done", 0) == 0) std::cout << "  at " << at - big.from.ms << " ms: " << line << "\n";
    EXPECT_GT(withBig.ticks, 0u);
    // And the loop goes on after them.
    const size_t ticked = ticks.size();
    EXPECT_TRUE(m->runUntil([&] { return ticks.size() > ticked; }, testing_support::kOutsideWaitMs));

    // Only the first items of the page are shown, once each.
    const auto shown = w->PageDocument().execScript(
        "(function () { var n = 0, rows = document.getElementById('iTable').tBodies[0].rows;"
        " for (var i = 0; i < rows.length; i++) if (rows[i].innerText.indexOf('生成新闻') >= 0) n++; return n; })()");
    EXPECT_EQ(shown, static_cast<int>(frmFXNotify::kItemsPerSource));
    const std::string seen = w->SeenText();
    char last[32], next[32];
    std::snprintf(last, sizeof last, "生成新闻%05zu号", frmFXNotify::kItemsPerSource);
    std::snprintf(next, sizeof next, "生成新闻%05zu号", frmFXNotify::kItemsPerSource + 1);
    EXPECT_NE(seen.find(last), std::string::npos);
    EXPECT_EQ(seen.find(next), std::string::npos);

    // Exit leaves, and saves the settings the run changed.
    MainForm->m_frmSysTray_MenuClick("Exit");
    EXPECT_TRUE(m->runUntil([] { return !MainForm || !MainForm->IsLoaded(); }, testing_support::kOutsideWaitMs));
    const std::string saved = m->readFile(testing_support::kProgramSettings).value_or("");
    EXPECT_NE(saved.find("<FXCalendar Update=\"0\""), std::string::npos);

    sites.setPage(path, share);
    run(big.to.ms - big.from.ms, baseAfter);
    if (HasFatalFailure()) return;
    const Rhythm after = rhythm(ticks, baseAfter);
    const double baseline = std::max(before.costliestMs, after.costliestMs);
    std::cout << "a page of " << share.size() << " bytes: longest pause " << before.longestPauseMs
              << " ms, the pump's costliest " << before.costliestMs << " ms, in " << before.ticks << " ticks over "
              << (baseBefore.to.ms - baseBefore.from.ms) << " ms before the big page; " << after.longestPauseMs
              << " ms, " << after.costliestMs << " ms, in " << after.ticks << " ticks over "
              << (baseAfter.to.ms - baseAfter.from.ms) << " ms after it\n";
    // Taking a poll's share of the big page costs the pump the megabytes' checking, copying and
    // cutting besides what a poll of the share costs, which a loaded machine makes up to four
    // times as much in all; a poll that parsed the page whole costs it twelve times and more.
    EXPECT_LE(withBig.costliestMs, 7 * baseline)
        << "between two ticks the pump spent " << withBig.costliestMs << " ms on the big page's polls, at most "
        << baseline << " ms on those of a poll's share";
}

} // namespace
