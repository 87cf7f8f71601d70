// The whole program while its page browser keeps dying: past the bound of restarts the pages
// wait and the tray says they are down; once the bound's window has passed on the machine's
// clock they come back by themselves and the tray says so.
#include "app/ProgramWindows.h"
#include "core/Program.h"
#include "core/cls_Quote.h"
#include "core/frmMain.h"
#include "platform/browser/BrowserHost.h"
#include "platform/desktop/MessageBox.h"
#include "platform/forms/Strings.h"
#include "quotes/frmFloat.h"
#include "support/ProgramMachine.h"
#include "support/TestMachine.h"

#include "FixtureSites.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

namespace {

using namespace m_Main;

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

    // Every panel's page is complete and shows its symbol's quote as the price loop has it.
    bool quotesShown() {
        bool any = false;
        for (const auto& p : FloatForms) {
            auto* f = dynamic_cast<frmFloat*>(p.get());
            if (!f) continue;
            any = true;
            auto* rec = Quotes.Find(f->ID());
            if (f->Busy() || !rec || (*rec)->BID().size() < 7) return false;
            try {
                if (f->PageDocument().all("Bid").innerText() != forms::Mid((*rec)->BID(), 5, 2)) return false;
            } catch (const std::exception&) {
                return false;  // a page between browsers
            }
        }
        return any;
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
    ASSERT_TRUE(m.runUntilReal([&] { return FloatForms.Count() >= 2 && quotesShown(); }));

    // Killed as soon as each new browser is up, until the restarts reach their bound and the
    // pages wait (a machine slow enough to spread them past the window only takes more kills).
    auto& host = web::BrowserHost::of(*m);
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
    EXPECT_FALSE(quotesShown());

    // The machine's clock moves on through the window, the price loop ticking all the while.
    const int held = host.restarts();
    ASSERT_TRUE(m->runUntil([&] { return host.restarts() > held; }, web::BrowserHost::kRestartWindowMs))
        << "the pages were forgotten";
    ASSERT_TRUE(m.runUntilReal([&] { return quotesShown(); }));
    EXPECT_EQ(count(kDown), 1);
    EXPECT_EQ(count(kBack), 1);
    EXPECT_TRUE(win::messageBoxes().empty());

    MainForm->m_frmSysTray_MenuClick("Exit");
    ASSERT_TRUE(m.runUntilReal([] { return !MainForm || !MainForm->IsLoaded(); }));
}

} // namespace
