// The whole program while its page browser keeps dying: past the bound of restarts the pages
// wait and the tray says they are down; once the bound's window has passed on the machine's
// clock they come back by themselves and the tray says so.
#include "app/ProgramWindows.h"
#include "core/CommandWindows.h"
#include "core/Program.h"
#include "core/cls_Quote.h"
#include "core/frmMain.h"
#include "notices/frmFXNotify.h"
#include "notices/frmToast.h"
#include "pages/Pages.h"
#include "platform/browser/BrowserHost.h"
#include "platform/browser/WebBrowser.h"
#include "platform/desktop/Input.h"
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/Paint.h"
#include "platform/desktop/Window.h"
#include "platform/forms/Strings.h"
#include "quotes/frmFloat.h"
#include "quotes/frmQuote.h"
#include "support/ProgramMachine.h"
#include "support/ProgramPages.h"
#include "support/Renderers.h"
#include "support/TestMachine.h"

#include "FixtureSites.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace m_Main;
using testing_support::quotesShown;

const std::string kDown = "balloon: Pennant / 页面组件接连意外退出, 漂浮窗口和资讯窗口暂时无法显示! 几分钟后将自动重新加载.";
const std::string kBack = "balloon: Pennant / 页面组件已恢复, 漂浮窗口和资讯窗口已重新加载.";

class BrowserRestartBound : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::installWholeProgram(*m);
        testing_support::setSettingsAttrib("Settings/LiveUpdate", "Checked", "0");
        for (const auto& [key, value] : sites.hostSettings()) m->setSetting(key, value);
    }
    void TearDown() override { EndProgram(); }

    // Starts the program; its board, made whether shown or not (null when the start failed).
    frmQuote* startProgram() {
        setProgram(testing_support::kProgramFolder, "Pennant");
        InstallWindows();
        win::clearMessageBoxes();
        return Main() ? dynamic_cast<frmQuote*>(QuoteBoardForm()) : nullptr;
    }
    // The pages held at the bound of the browser's restarts.
    void holdThePages() {
        ASSERT_TRUE(testing_support::holdPages(web::BrowserHost::of(*m), m)) << "the restarts were never bounded";
    }
    // The words the control of a page window paints while its page is away.
    static std::string faceOf(web::WebBrowser* control) {
        std::string text;
        if (control)
            for (const auto& item : win::paintedItems(control->hWnd()))
                if (item.kind == win::PaintedItem::Text) text += item.text;
        return text;
    }

    testing_support::TestMachine m;
    fixtures::FixtureSites sites;
};

TEST_F(BrowserRestartBound, PagesDownAreToldAndComeBackOnceTheWindowHasPassed) {
    setProgram(testing_support::kProgramFolder, "Pennant");
    InstallWindows();
    std::vector<std::string> told;
    Tell = [&](const std::string& line) { told.push_back(line); };
    const auto count = [&](const std::string& line) { return std::count(told.begin(), told.end(), line); };
    win::clearMessageBoxes();
    ASSERT_TRUE(Main());
    ASSERT_TRUE(m.runUntilReal([&] { return FloatForms.Count() >= 2 && quotesShown(2); }));

    auto& host = web::BrowserHost::of(*m);
    holdThePages();
    if (HasFatalFailure()) return;
    EXPECT_EQ(count(kDown), 1) << "the pages are down and the user was not told";
    EXPECT_EQ(count(kBack), 0);
    EXPECT_FALSE(host.browserIfRunning());
    EXPECT_FALSE(quotesShown(2));
    // The oldest of the restarts that reached the bound: the pages wait until it leaves the window.
    ASSERT_EQ(host.recentRestarts().size(), static_cast<size_t>(web::BrowserHost::kMaxRestarts));
    const uint64_t oldest = host.recentRestarts().front();

    // While they wait, a site brings a new item, the toast's window is opened and the user opens
    // the settings window: none of them starts a browser, each new window waits with the others.
    // The machine's clock moves on through the window, the price loop ticking all the while.
    auto* notice = dynamic_cast<frmFXNotify*>(FXNotifyForm());
    ASSERT_NE(notice, nullptr);
    const std::string item = "加元随油价反弹";
    sites.setEdition(2);
    const int held = host.restarts();
    ASSERT_TRUE(m->runUntil([&] { return notice->SeenText().find(item) != std::string::npos || host.restarts() > held; },
                            web::BrowserHost::kRestartWindowMs));
    ASSERT_EQ(host.restarts(), held) << "no poll came while the pages were held";
    // The notice page that asks for the toast is away, and so asks for none: the window is opened
    // as the toast opens it afresh when its page has gone.
    frmToast* toast = notice->Toast();
    ASSERT_NE(toast, nullptr);
    if (toast->IsLoaded()) toast->Unload();
    toast->Load();
    EXPECT_TRUE(host.pagesHeld());
    EXPECT_FALSE(host.browserIfRunning()) << "the toast opened while the pages were held started the browser";
    m->post([] { MainForm->m_frmSysTray_MenuClick("Settings"); });
    ASSERT_TRUE(m->runUntil([] { return SettingsForm()->IsLoaded() && win::IsWindowVisible(SettingsForm()->hWnd()); },
                            web::BrowserHost::kRestartWindowMs));
    EXPECT_TRUE(host.pagesHeld());
    EXPECT_FALSE(host.browserIfRunning()) << "a window opened while the pages were held started the browser";
    ASSERT_TRUE(m->runUntil([&] { return host.restarts() > held; }, web::BrowserHost::kRestartWindowMs))
        << "the pages were forgotten";
    // The machine's clock when they came back.
    const uint64_t back = host.recentRestarts().back();
    EXPECT_GE(back, oldest + web::BrowserHost::kRestartWindowMs) << "the pages came back before the window had passed";
    EXPECT_LE(back, oldest + web::BrowserHost::kRestartWindowMs + 2000) << "the pages waited longer than the window";
    ASSERT_TRUE(m.runUntilReal([&] { return quotesShown(2) && !SettingsForm()->Busy() && !toast->Busy(); }))
        << "the windows opened meanwhile did not come back with the pages";
    EXPECT_EQ(count(kDown), 1);
    EXPECT_EQ(count(kBack), 1);
    EXPECT_TRUE(win::messageBoxes().empty());

    MainForm->m_frmSysTray_MenuClick("Exit");
    ASSERT_TRUE(m.runUntilReal([] { return !MainForm || !MainForm->IsLoaded(); }));
}

// The program starts while the pages are held: it waits for none of them and starts no browser.
// Each page window shows its words for a page that is away until the pages come back, and then
// what it holds.
TEST_F(BrowserRestartBound, AStartUpWhileThePagesAreHeldWaitsForNoPage) {
    pages::registerResources();
    auto& host = web::BrowserHost::of(*m);
    // A page of the machine whose browser keeps dying.
    web::WebBrowser before(200, 100);
    before.Navigate(std::string("res://") + testing_support::kProgramFolder + "\\Pennant.exe/TS.htm");
    holdThePages();
    if (HasFatalFailure()) return;
    // The pages come back two of start-up's page waits from now, more than start-up would take
    // if it waited for each of its windows' pages in turn.
    const uint64_t back = host.recentRestarts().front() + web::BrowserHost::kRestartWindowMs;
    const uint64_t left = 2 * 30000;
    ASSERT_GT(back, m->clock().tickMs() + left);
    m->runFor(back - left - m->clock().tickMs());
    ASSERT_TRUE(host.pagesHeld());

    // The user has one news site off: its tab goes, whenever the notice page comes.
    testing_support::setSettingsAttrib("Settings/FXNews/Source/CaiXun_1", "Checked", "0");
    setProgram(testing_support::kProgramFolder, "Pennant");
    InstallWindows();
    win::clearMessageBoxes();
    ASSERT_TRUE(Main());
    EXPECT_TRUE(host.pagesHeld()) << "start-up waited for the held pages";
    EXPECT_FALSE(host.browserIfRunning());
    EXPECT_FALSE(host.browserAhead());
    const auto panels = testing_support::floatPanels();
    ASSERT_EQ(panels.size(), 2u);
    auto* notice = dynamic_cast<frmFXNotify*>(FXNotifyForm());
    ASSERT_NE(notice, nullptr);
    m->runFor(10);
    for (frmFloat* p : panels) {
        EXPECT_FALSE(p->Busy());
        EXPECT_EQ(faceOf(p->browserControl()), "页面暂不可用, 正在重新连接…");
    }
    EXPECT_FALSE(notice->Busy());
    EXPECT_EQ(faceOf(notice->browserControl()), "资讯暂不可用, 正在重新连接…");

    ASSERT_TRUE(m->runUntil([&] { return !host.pagesHeld(); }, web::BrowserHost::kRestartWindowMs));
    ASSERT_TRUE(m.runUntilReal([&] { return quotesShown(2) && testing_support::noticeShown(); }))
        << "the windows did not come back with the pages";
    for (frmFloat* p : panels) {
        EXPECT_EQ(p->PageDocument().all("Symbol").innerText(), p->ID());
        EXPECT_EQ(faceOf(p->browserControl()), "");
    }
    EXPECT_EQ(notice->PageDocument().execScript("document.getElementById('iCaiXun').parentElement.style.display"),
              "none");
    EXPECT_EQ(faceOf(notice->browserControl()), "");
    EXPECT_TRUE(win::messageBoxes().empty());

    MainForm->m_frmSysTray_MenuClick("Exit");
    ASSERT_TRUE(m.runUntilReal([] { return !MainForm || !MainForm->IsLoaded(); }));
}

// The panels and the quote board open while the pages are held, the terminal still loading: each
// page comes only once its window was told so, and then shows the loading sign over its quotes,
// as it would have on time.
TEST_F(BrowserRestartBound, AWindowWhosePageComesLateShowsTheTerminalLoading) {
    pages::registerResources();
    termsim::TerminalOptions slow;
    slow.connectDelayMs = 3600 * 1000;  // no server time: the program keeps the terminal loading
    termsim::Terminal::configure(*m, std::string(testing_support::kTerminalFolder) + "\\terminal.exe", slow);
    testing_support::setSettingsAttrib("Window/FXQuote", "Status", "1");
    auto& host = web::BrowserHost::of(*m);
    web::WebBrowser before(200, 100);
    before.Navigate(std::string("res://") + testing_support::kProgramFolder + "\\Pennant.exe/TS.htm");
    holdThePages();
    if (HasFatalFailure()) return;
    // The pages come back a minute from now, long after start-up.
    const uint64_t back = host.recentRestarts().front() + web::BrowserHost::kRestartWindowMs;
    ASSERT_GT(back, m->clock().tickMs() + 60000);
    m->runFor(back - 60000 - m->clock().tickMs());

    frmQuote* board = startProgram();
    ASSERT_NE(board, nullptr);
    ASSERT_TRUE(m->runUntil([&] { return FloatForms.Count() >= 2 && QuoteBoardOpen; }, 30000));
    ASSERT_TRUE(host.pagesHeld()) << "the pages came back before the windows were told";

    ASSERT_TRUE(m->runUntil([&] { return !host.pagesHeld(); }, web::BrowserHost::kRestartWindowMs));
    struct Window {
        std::string name;
        PageWindow* window;
        std::function<web::HTMLDocument()> document;
    };
    std::vector<Window> windows = {{"board", board, [board] { return board->PageDocument(); }}};
    for (frmFloat* p : testing_support::floatPanels())
        windows.push_back({"panel " + p->ID(), p, [p] { return p->PageDocument(); }});
    ASSERT_TRUE(m.runUntilReal([&] {
        return std::none_of(windows.begin(), windows.end(), [](const Window& w) { return w.window->Busy(); });
    })) << "the windows did not come back with the pages";
    for (const Window& w : windows) {
        SCOPED_TRACE(w.name);
        const web::HTMLDocument doc = w.document();
        const auto shown = [&](const char* id) {
            return doc.execScript("getComputedStyle(document.getElementById('" + std::string(id) + "')).display") !=
                   "none";
        };
        EXPECT_TRUE(shown("iOverlay"));
        EXPECT_TRUE(shown("iLoad"));
        EXPECT_EQ(doc.all("mtload").getAttribute("src"), "loadx.gif");
    }
    EXPECT_TRUE(win::messageBoxes().empty());

    MainForm->m_frmSysTray_MenuClick("Exit");
    ASSERT_TRUE(m.runUntilReal([] { return !MainForm || !MainForm->IsLoaded(); }));
}

// The user sizes the upright board while its page is away: the board cannot measure its page and
// keeps the width it was fitted to, instead of the error ending the program.
TEST_F(BrowserRestartBound, TheBoardSizedWhileItsPageIsAwayKeepsItsWidth) {
    testing_support::setSettingsAttrib("Window/FXQuote", "Status", "1");
    testing_support::setSettingsAttrib("Window/FXQuote", "Style", "|");
    frmQuote* board = startProgram();
    ASSERT_NE(board, nullptr);
    ASSERT_TRUE(m.runUntilReal([&] { return quotesShown(2) && QuoteBoardOpen && !board->Busy(); }));
    ASSERT_FALSE(board->Horizontal());
    const long width = board->Width();
    holdThePages();
    if (HasFatalFailure()) return;

    // The user drags its lower right corner; an error the sizing raised would reach the pump.
    win::RECT r{};
    win::GetWindowRect(board->hWnd(), &r);
    win::queueMoveSize({{r.right + 200, r.bottom + 100}});
    bool sized = false;
    m->post([&] {
        win::mouseDown(r.right - 1, r.bottom - 1);
        win::mouseUp(r.right + 200, r.bottom + 100);
        sized = true;
    });
    ASSERT_TRUE(m->runUntil([&] { return sized || !MainForm || !MainForm->IsLoaded(); }, 5000));
    EXPECT_TRUE(win::messageBoxes().empty());
    ASSERT_TRUE(sized && MainForm && MainForm->IsLoaded()) << "sizing the board ended the program";
    EXPECT_EQ(board->Width(), width);

    MainForm->m_frmSysTray_MenuClick("Exit");
    ASSERT_TRUE(m.runUntilReal([] { return !MainForm || !MainForm->IsLoaded(); }));
}

} // namespace
