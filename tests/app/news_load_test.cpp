// The whole program on the machine's real clock, as the executable runs, while a news site
// serves a page far larger than any real one: the price loop keeps the rhythm it has without the
// page through the polls that read it, the news table takes only a poll's share of it, and Exit
// still saves.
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
#include <iostream>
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

// A stretch of a run on the machine's clock.
struct Span {
    uint64_t from = 0, to = 0;
};

// The loop's longest pause within the span, counting the stretch before its first tick and after
// its last; and the ticks in it.
std::pair<uint64_t, size_t> longestPause(const std::vector<uint64_t>& ticks, Span span) {
    size_t during = 0;
    uint64_t longest = 0, previous = span.from;
    for (const uint64_t at : ticks) {
        if (at < span.from || at > span.to) continue;
        ++during;
        longest = std::max(longest, at - previous);
        previous = at;
    }
    return {std::max(longest, span.to - previous), during};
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
    std::vector<uint64_t> ticks;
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
            if (e.rfind("quotes read: ", 0) == 0) ticks.push_back(m->clock().tickMs());
        });
        Tell = [&](const std::string& line) { told.emplace_back(m->clock().tickMs(), line); };
        win::clearMessageBoxes();
        ASSERT_TRUE(Main());
        w = dynamic_cast<frmFXNotify*>(FXNotifyForm());
        ASSERT_NE(w, nullptr);
        const int before = sites.hits(path);
        uint64_t from = 0;
        const bool polled = m->runUntil(
            [&] {
                const uint64_t now = m->clock().tickMs();
                if (!from && sites.hits(path) > before) from = now;
                return sites.hits(path) >= before + 2 && !w->Source(2).InProgress && w->NewsShown() &&
                       now >= from + atLeastMs;
            },
            1200000 + atLeastMs);
        ASSERT_TRUE(polled);
        polls = {from, m->clock().tickMs()};
    };

    // The loop pauses on a loaded machine whatever the page, and showing a poll's share of items
    // takes its time: the same run with a page of only that share, before the big page and after
    // it for at least as long, is what the big page's pauses are held against, so a moment of
    // load costs neither run alone.
    Span baseBefore, big, baseAfter;
    sites.setPage(path, share);
    run(0, baseBefore);
    if (HasFatalFailure()) return;
    const auto [longestBefore, ticksBefore] = longestPause(ticks, baseBefore);

    sites.setPage(path, page);
    run(0, big);
    if (HasFatalFailure()) return;
    const auto [longest, during] = longestPause(ticks, big);
    std::cout << "big news page: " << page.size() << " bytes; " << during << " quote ticks in " << (big.to - big.from)
              << " ms of polls; longest pause between ticks " << longest << " ms\n";
    for (const auto& [at, line] : told)
        if (line.rfind("downloads done", 0) == 0) std::cout << "  at " << at - big.from << " ms: " << line << "\n";
    EXPECT_GT(during, 0u);
    // And the loop goes on after them.
    const size_t before = ticks.size();
    EXPECT_TRUE(m->runUntil([&] { return ticks.size() > before; }, testing_support::kOutsideWaitMs));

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
    run(big.to - big.from, baseAfter);
    if (HasFatalFailure()) return;
    const auto [longestAfter, ticksAfter] = longestPause(ticks, baseAfter);
    const uint64_t baseline = std::max(longestBefore, longestAfter);
    std::cout << "a page of " << share.size() << " bytes: longest pause " << longestBefore << " ms in " << ticksBefore
              << " ticks over " << (baseBefore.to - baseBefore.from) << " ms before the big page, " << longestAfter
              << " ms in " << ticksAfter << " ticks over " << (baseAfter.to - baseAfter.from) << " ms after it\n";
    // The baseline's pause is a tick and what a poll of a poll's worth of items costs; reading the
    // big page itself (its megabytes decoded and cut) may cost as much again, which grows with the
    // machine's load as the baseline does. A stall beyond that is the fault.
    EXPECT_LE(longest, 2 * baseline) << "the big page paused the price loop " << longest
                                           << " ms; without it the loop paused at most " << baseline << " ms";
}

} // namespace
