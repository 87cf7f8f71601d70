// The whole program while its page browser keeps dying: past the bound of restarts the pages
// wait and the tray says they are down; once the bound's window has passed on the machine's
// clock they come back by themselves and the tray says so.
#include "app/ProgramWindows.h"
#include "core/Program.h"
#include "core/cls_Quote.h"
#include "core/frmMain.h"
#include "notices/frmFXNotify.h"
#include "core/CommandWindows.h"
#include "platform/desktop/Window.h"
#include "platform/browser/BrowserHost.h"
#include "platform/desktop/MessageBox.h"
#include "platform/forms/Strings.h"
#include "quotes/frmFloat.h"
#include "support/ProgramMachine.h"
#include "support/ProgramPages.h"
#include "support/TestMachine.h"

#include "FixtureSites.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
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
    // Killed as soon as each new browser is up, until the restarts reach their bound and the
    // pages wait (a machine slow enough to spread them past the window only takes more kills).
    for (int kills = 0; count(kDown) == 0; ++kills) {
        ASSERT_LT(kills, 3 * web::BrowserHost::kMaxRestarts) << "the restarts were never bounded";
        const int restarts = host.restarts(), deaths = host.deaths();
        ASSERT_TRUE(host.browserIfRunning()) << "the pages are down and the user was not told";
        ::kill(host.browserIfRunning()->pid(), SIGKILL);
        ASSERT_TRUE(m.runUntilReal([&] {
            return host.deaths() > deaths && (count(kDown) > 0 || (host.restarts() > restarts && host.browserIfRunning()));
        }));
    }
    EXPECT_EQ(count(kBack), 0);
    EXPECT_FALSE(host.browserIfRunning());
    EXPECT_FALSE(quotesShown(2));
    // The oldest of the restarts that reached the bound: the pages wait until it leaves the window.
    ASSERT_EQ(host.recentRestarts().size(), static_cast<size_t>(web::BrowserHost::kMaxRestarts));
    const uint64_t oldest = host.recentRestarts().front();

    // While they wait, a site brings a new item and the user opens the settings window: neither
    // starts a browser (the notice page that raises toasts waits with the others, and the new
    // window waits on its own). The machine's clock moves on through the window, the price loop
    // ticking all the while.
    auto* notice = dynamic_cast<frmFXNotify*>(FXNotifyForm());
    ASSERT_NE(notice, nullptr);
    const std::string item = "加元随油价反弹";
    sites.setEdition(2);
    const int held = host.restarts();
    ASSERT_TRUE(m->runUntil([&] { return notice->SeenText().find(item) != std::string::npos || host.restarts() > held; },
                            web::BrowserHost::kRestartWindowMs));
    ASSERT_EQ(host.restarts(), held) << "no poll came while the pages were held";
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
    ASSERT_TRUE(m.runUntilReal([&] { return quotesShown(2) && !SettingsForm()->Busy(); }))
        << "the window opened meanwhile did not come back with the pages";
    EXPECT_EQ(count(kDown), 1);
    EXPECT_EQ(count(kBack), 1);
    EXPECT_TRUE(win::messageBoxes().empty());

    MainForm->m_frmSysTray_MenuClick("Exit");
    ASSERT_TRUE(m.runUntilReal([] { return !MainForm || !MainForm->IsLoaded(); }));
}

} // namespace
