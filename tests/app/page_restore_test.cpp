// The whole program's notice window while its page browser dies: the page that comes back with
// the next browser shows what the user had (the pane, the week's day, the filter bar and its
// choices, the rows), and a poll that landed while the browser was gone still shows its rows,
// once each, when the page is back.
#include "app/ProgramWindows.h"
#include "core/Program.h"
#include "core/frmMain.h"
#include "notices/frmFXNotify.h"
#include "platform/browser/BrowserHost.h"
#include "platform/desktop/MessageBox.h"
#include "quotes/frmOrderConfirm.h"
#include "support/PageFaults.h"
#include "support/ProgramMachine.h"
#include "support/TestMachine.h"

#include "toolkit/PageWindow.h"
#include "toolkit/cls_Config.h"

#include "FixtureSites.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

namespace {

using namespace m_Main;

// Everything of the notice window's page a user sees and sets, as one text.
const char* const kFace =
    "(function () { function g(id) { return document.getElementById(id); }"
    " function shown(e) { return e ? (e.style.display == 'none' ? 'hidden' : 'shown') : 'missing'; }"
    " var out = [];"
    " var tabs = g('iUL') ? g('iUL').children : [];"
    " for (var i = 0; i < tabs.length; i++) { var a = tabs[i].getElementsByTagName('A')[0];"
    "  out.push('tab ' + (a ? a.id : '?') + ' ' + shown(tabs[i]) + ' li#' + tabs[i].id +"
    "   (a && a.hasAttribute('disabled') ? ' disabled' : '')); }"
    " for (var d = 1; d <= 5; d++) { var w = g('week' + d);"
    "  out.push('week' + d + ' li#' + (w ? w.parentElement.id : '?') + ' ' + (w ? w.title : '') +"
    "   ' ' + (w && w.getElementsByTagName('SPAN')[0] ? w.getElementsByTagName('SPAN')[0].className : '')); }"
    " ['iDivNews', 'iCalendar', 'iCalHead', 'FilterBar', 'BriskBar', 'iBriskTechCap', 'TimeOutBar', 'iFront']"
    "  .forEach(function (id) { out.push(id + ' ' + shown(g(id))); });"
    " ['iSelect', 'iBriskOpt', 'iBriskSymbol', 'iBriskTech'].forEach(function (id) { var e = g(id);"
    "  out.push(id + ' ' + (e ? e.selectedIndex + '/' + e.options.length : 'missing')); });"
    " out.push('keywords ' + (g('iFilterTxt') ? g('iFilterTxt').value : 'missing'));"
    " var cal = g('iTBody') ? g('iTBody').rows : [];"
    " for (var c = 0; c < cal.length; c++) out.push('event ' + cal[c].innerText);"
    " var rows = g('iTable') ? g('iTable').tBodies[0].rows : [];"
    " for (var r = 0; r < rows.length; r++)"
    "  out.push('row ' + rows[r].className + ' ' + shown(rows[r]) + ' ' + rows[r].getAttribute('data-text'));"
    " return out.join('\\n'); })()";

// How many rows of the news table carry the text.
std::string rowsWith(const std::string& text) {
    return "(function (t) { var n = 0, rows = document.getElementById('iTable').tBodies[0].rows;"
           " for (var i = 0; i < rows.length; i++) if ((rows[i].getAttribute('data-text') || '').indexOf(t) >= 0) n++;"
           " return n; })(" + nlohmann::json(text).dump() + ")";
}

class NoticePagePutBack : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::installWholeProgram(*m);
        testing_support::setSettingsAttrib("Settings/LiveUpdate", "Checked", "0");
        for (const auto& [key, value] : sites.hostSettings()) m->setSetting(key, value);
    }
    void TearDown() override { EndProgram(); }

    // The program with its notice window showing its first content.
    frmFXNotify* start() {
        setProgram(testing_support::kProgramFolder, "Pennant");
        InstallWindows();
        Tell = [this](const std::string& line) { told.push_back(line); };
        win::clearMessageBoxes();
        if (!Main()) return nullptr;
        auto* w = dynamic_cast<frmFXNotify*>(FXNotifyForm());
        if (!w) return nullptr;
        // The first batch comes with the program's timers.
        if (!m->runUntil([&] { return w->NewsShown() && !w->Busy() && !w->RowRecord().empty(); }, 10 * 60 * 1000))
            return nullptr;
        return w;
    }
    size_t toasts() const {
        return static_cast<size_t>(
            std::count_if(told.begin(), told.end(), [](const std::string& l) { return l.rfind("toast: ", 0) == 0; }));
    }
    std::string face(frmFXNotify& w) {
        const auto text = w.PageDocument().execScript(kFace);
        return text.is_string() ? text.get<std::string>() : "";
    }
    int shownRows(frmFXNotify& w, const std::string& text) {
        const auto n = w.PageDocument().execScript(rowsWith(text));
        return n.is_number() ? n.get<int>() : -1;
    }
    // Waits for the next browser and the notice page put back in it.
    bool restarted(frmFXNotify& w, int restartsBefore) {
        auto& host = web::BrowserHost::of(*m);
        return m.runUntilReal([&] { return host.restarts() > restartsBefore && !w.Busy(); });
    }

    testing_support::TestMachine m;
    fixtures::FixtureSites sites;
    std::vector<std::string> told;
    // A page changed so that its window cannot put it back whole, however often it is loaded.
    testing_support::ChangedPages pages;
};

// The week view on a day of the user's choosing, with the news filtered before: after the
// browser's death the page shows the same tabs, pane, day, filter and rows, and no toast comes
// twice.
TEST_F(NoticePagePutBack, TheWeekViewTheFilterAndTheRowsComeBackAsTheUserLeftThem) {
    frmFXNotify* w = start();
    ASSERT_NE(w, nullptr);
    // A filter on the news: a subject and a keyword, applied.
    w->ClickFn_All();
    {
        web::PageBatch batch(w->PageDocument());
        w->PageDocument().all("iSelect").set("selectedIndex", 1);
        w->PageDocument().all("iFilterTxt").value("美元;欧元");
    }
    w->Filter();
    // The week view on another day than today.
    w->Calendar();
    const int16_t day = static_cast<int16_t>(w->TodayIndex() >= 1 && w->TodayIndex() < 5 ? w->TodayIndex() + 1 : 2);
    w->SelectWeekTab(day);
    ASSERT_EQ(w->ShownDay(), day);
    const std::string before = face(*w);
    ASSERT_NE(before.find("row "), std::string::npos);
    ASSERT_NE(before.find("iFront hidden"), std::string::npos);
    const size_t toastsBefore = toasts();

    auto& host = web::BrowserHost::of(*m);
    const int restarts = host.restarts();
    ::kill(host.browserIfRunning()->pid(), SIGKILL);
    ASSERT_TRUE(restarted(*w, restarts));
    EXPECT_EQ(face(*w), before);
    EXPECT_EQ(w->CurrentPane(), "iFXCalendar");
    EXPECT_EQ(w->ShownDay(), day);

    // The sources are polled again over the next minutes: nothing already shown is toasted.
    m->runFor(3 * 60 * 1000);
    EXPECT_EQ(toasts(), toastsBefore);
    // Back on the news, the filter the user set is still the one applied.
    w->ClickFn_All();
    EXPECT_EQ(w->PageDocument().all("iFilterTxt").value(), "美元;欧元");
    EXPECT_TRUE(win::messageBoxes().empty());
}

// A site brings a new item while the browser no longer answers: the poll's page writes fail and
// the browser is ended. The item is shown once the page is back, once.
TEST_F(NoticePagePutBack, ARowPolledWhileTheBrowserIsGoneIsShownOnceWhenThePageIsBack) {
    // A browser that does not answer is ended after the program's own bound (real time), not
    // the test machine's longer one.
    m->setSetting("browser.callTimeoutMs", "15000");
    frmFXNotify* w = start();
    ASSERT_NE(w, nullptr);
    const std::string item = "加元随油价反弹";
    ASSERT_EQ(shownRows(*w, item), 0);

    auto& host = web::BrowserHost::of(*m);
    const int restarts = host.restarts();
    sites.setEdition(2);
    // The browser stops answering; the poll of the site finds the new item and cannot write it.
    ::kill(host.browserIfRunning()->pid(), SIGSTOP);
    ASSERT_TRUE(m->runUntil([&] { return w->SeenText().find(item) != std::string::npos; }, 10 * 60 * 1000));
    ASSERT_TRUE(restarted(*w, restarts));
    EXPECT_EQ(shownRows(*w, item), 1);
    // Later polls do not bring it again.
    m->runFor(2 * 60 * 1000);
    ASSERT_TRUE(m.runUntilReal([&] { return !w->Busy(); }));
    EXPECT_EQ(shownRows(*w, item), 1);
    const auto record = w->RowRecord();
    EXPECT_EQ(std::count_if(record.begin(), record.end(),
                            [&](const std::string& r) { return r.find(item) != std::string::npos; }),
              1);
}

// The pages come back without an element that putting them back needs, each time they are loaded
// again: the last load is taken as far as it went. The notice window shows its rows and its pane,
// its stored week kept and no fresh start's balloon; the order confirmation shows the price, the
// stops and the volume it was given.
TEST_F(NoticePagePutBack, APageThatCannotBePutBackWholeStillShowsWhatTheUserHad) {
    frmFXNotify* w = start();
    ASSERT_NE(w, nullptr);
    std::shared_ptr<frmOrderConfirm> confirm = frmOrderConfirm::Instance();
    ASSERT_TRUE(m.runUntilReal([&] { return !confirm->Busy(); }));
    confirm->SymBol("USDCHF");
    confirm->OPT(1);
    confirm->Price("0.91765");
    confirm->SL("0.91265");
    confirm->TP("0.92765");
    confirm->Volume("0.20");
    const auto confirmation = [&] {
        const auto text = confirm->browserControl()->Document().execScript(
            "['iSymbol', 'iPrice', 'iSL', 'iTP', 'iVolume'].map(function (id) {"
            " return document.getElementById(id).innerText; }).join(' ')");
        return text.is_string() ? text.get<std::string>() : "";
    };
    ASSERT_EQ(confirmation(), "USDCHF 0.91765 0.91265 0.92765 0.20");
    w->ClickFn_FX168();
    const std::string before = face(*w);
    ASSERT_NE(before.find("row "), std::string::npos);
    const size_t balloons = w->CalendarBalloons().size();
    const std::string week = Config().GetNodeAttrib("FXCalendar", "DateFrom");
    ASSERT_FALSE(week.empty());

    pages.withoutElement("iPopup.htm", "iBriskTech");
    pages.withoutElement("OrderConfirm.htm", "iMT4");
    auto& host = web::BrowserHost::of(*m);
    const int restarts = host.restarts();
    ::kill(host.browserIfRunning()->pid(), SIGKILL);
    ASSERT_TRUE(m.runUntilReal([&] { return host.restarts() > restarts; }));
    // Loaded again on the machine's clock until the tries are spent.
    for (int i = 0; i < PageWindow::kRestoreTries && (w->Busy() || confirm->Busy()); ++i) {
        ASSERT_TRUE(m.runUntilReal([&] { return !w->browserControl()->Busy() && !confirm->browserControl()->Busy(); }));
        m->runFor(PageWindow::kRestoreRetryMs);
    }
    ASSERT_TRUE(m.runUntilReal([&] { return !w->Busy() && !confirm->Busy(); }));

    // Everything but the missing list, which the filter bar only shows on the analysts' tab.
    std::string expected = before;
    const auto missing = expected.find("iBriskTech ");
    ASSERT_NE(missing, std::string::npos);
    expected.replace(missing, expected.find('\n', missing) - missing, "iBriskTech missing");
    EXPECT_EQ(face(*w), expected);
    EXPECT_EQ(w->CurrentPane(), "iFX168");
    EXPECT_EQ(w->CalendarBalloons().size(), balloons);
    EXPECT_EQ(Config().GetNodeAttrib("FXCalendar", "DateFrom"), week);
    EXPECT_EQ(confirmation(), "USDCHF 0.91765 0.91265 0.92765 0.20");
    EXPECT_TRUE(win::messageBoxes().empty());
    confirm->UNForm();
}

} // namespace
