// The whole program on the machine's real clock, as the executable runs, while a news site
// serves a page far larger than any real one: the polls that read it take in no more of it than
// a page of only a poll's share holds, the news table takes only that share, the price loop goes
// on, and Exit still saves.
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
#include <libxml/HTMLparser.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The marker of the generated items: markup that holds it is the news page's.
const std::string kItemWord = "生成新闻";

// The news page's markup each parse took in. Every downloaded page is parsed by libxml2's
// htmlReadMemory, and this executable is linked with the call wrapped (--wrap), so the count is
// the parser's own, with no hook in the program.
class NewsParses {
public:
    void seen(std::string_view markup) {
        if (markup.find(kItemWord) == std::string_view::npos) return;
        std::lock_guard lock(mutex_);
        ++count_;
        largest_ = std::max(largest_, markup.size());
    }
    void reset() {
        std::lock_guard lock(mutex_);
        count_ = largest_ = 0;
    }
    size_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    size_t largest() {
        std::lock_guard lock(mutex_);
        return largest_;
    }

private:
    std::mutex mutex_;
    size_t count_ = 0, largest_ = 0;
};
NewsParses newsParses;

} // namespace

extern "C" htmlDocPtr __real_htmlReadMemory(const char* buffer, int size, const char* url, const char* encoding,
                                            int options);
extern "C" htmlDocPtr __wrap_htmlReadMemory(const char* buffer, int size, const char* url, const char* encoding,
                                            int options) {
    if (buffer && size > 0) newsParses.seen(std::string_view(buffer, static_cast<size_t>(size)));
    return __real_htmlReadMemory(buffer, size, url, encoding, options);
}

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

TEST(BigNewsPage, ItsPollsTakeInOnlyTheirShareThePriceLoopGoesOnAndExitSaves) {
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

    // The quote ticks, the lines the notice window tells, and the news page's markup each parse
    // took in (newsParses): the work of a poll, which no load on the machine changes.
    size_t ticks = 0;
    std::vector<std::string> told;
    // The hooks point at this test's locals: the program ends before they go, however the test ends.
    struct EndsTheProgram {
        ~EndsTheProgram() { EndProgram(); }
    } endsTheProgram;

    // A run of the program on its shipped settings until the second poll that read the news page
    // has ended, the second made once the first content is shown.
    frmFXNotify* w = nullptr;
    const auto run = [&] {
        EndProgram();
        testing_support::installProgram(*m);
        testing_support::setSettingsAttrib("Settings/LiveUpdate", "Checked", "0");
        ticks = 0;
        told.clear();
        newsParses.reset();
        InstallWindows([&](const std::string& e) { ticks += e.rfind("quotes read: ", 0) == 0; });
        Tell = [&](const std::string& line) { told.push_back(line); };
        win::clearMessageBoxes();
        ASSERT_TRUE(Main());
        w = dynamic_cast<frmFXNotify*>(FXNotifyForm());
        ASSERT_NE(w, nullptr);
        const int before = sites.hits(path);
        const bool polled = m->runUntil(
            [&] { return sites.hits(path) >= before + 2 && !w->Source(2).InProgress && w->NewsShown(); }, 1200000);
        ASSERT_TRUE(polled);
        // Each poll parsed the page once.
        EXPECT_GE(newsParses.count(), 2u);
    };

    // What a poll of a page of only its share takes in.
    sites.setPage(path, share);
    run();
    if (HasFatalFailure()) return;
    const size_t shareParse = newsParses.largest();
    ASSERT_GT(shareParse, 0u);

    sites.setPage(path, page);
    run();
    if (HasFatalFailure()) return;
    const size_t parses = newsParses.count(), largestParse = newsParses.largest();
    std::cout << "big news page: " << page.size() << " bytes; its polls parsed " << parses
              << " times, at most " << largestParse << " bytes of it at once; a page of a poll's share, "
              << share.size() << " bytes, parsed " << shareParse << " bytes at once; " << ticks
              << " quote ticks meanwhile\n";
    for (const std::string& line : told)
        if (line.rfind("downloads done", 0) == 0) std::cout << "  " << line << "\n";
    // A poll reads the big page only as far as its share of items and the row after them:
    // parsing it whole would take in two hundred and fifty times as much, and hold the price
    // loop up while it did.
    const size_t anItem = share.size() / frmFXNotify::kItemsPerSource;
    EXPECT_LE(largestParse, shareParse + anItem);
    // The price loop went on through the polls, and goes on after them.
    EXPECT_GT(ticks, 0u);
    const size_t ticked = ticks;
    EXPECT_TRUE(m->runUntil([&] { return ticks > ticked; }, testing_support::kOutsideWaitMs));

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
}

} // namespace
