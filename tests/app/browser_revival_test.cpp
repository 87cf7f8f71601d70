// The whole program while its page browser is killed and the new one is slow to come back:
// stopped as it starts, and again once it has answered and the pages are being opened in it. The
// price loop goes on all the while (it reads the terminal, speaks and keeps what each panel
// should show), and once the pages are back every panel shows the last price it read.
#include "app/ProgramWindows.h"
#include "core/Program.h"
#include "core/cls_Quote.h"
#include "core/frmMain.h"
#include "platform/browser/BrowserHost.h"
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/Window.h"
#include "platform/forms/Strings.h"
#include "quotes/frmFloat.h"
#include "support/PriceTicks.h"
#include "support/ProgramMachine.h"
#include "support/ProgramPages.h"
#include "support/TestMachine.h"
#include "terminal-sim/QuoteBook.h"
#include "terminal-sim/Terminal.h"

#include "FixtureSites.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <string>
#include <vector>

namespace {

using namespace m_Main;
using testing_support::floatPanels;
using testing_support::noticeShown;
using testing_support::quotesShown;

enum class Stage { Starting, Reopening };

// Stops the new browser as the restart reaches the stage, told by the host before it asks that
// browser anything there: a browser that takes its time, as a loaded machine's does.
struct Freezer {
    web::BrowserHost& host;
    Stage stage = Stage::Starting;
    int killed = 0;   // the browser that was killed
    int stopped = 0;  // the one stopped, until it goes on

    static bool back(frmFloat* p) { return p->browserControl() && p->browserControl()->alive(); }
    static bool anyPageBack() {
        const auto panels = floatPanels();
        return std::any_of(panels.begin(), panels.end(), back);
    }
    // Every panel's page back and set up again.
    static bool panelsBack() {
        const auto panels = floatPanels();
        return std::all_of(panels.begin(), panels.end(), [](frmFloat* p) { return back(p) && !p->Busy(); });
    }
    void told(web::BrowserHost::State state) {
        using State = web::BrowserHost::State;
        if (!killed || stopped) return;
        std::shared_ptr<web::Chromium> b;
        if (stage == Stage::Starting && state == State::Restarting) b = host.browserAhead();
        if (stage == Stage::Reopening && state == State::Reopening) b = host.browserIfRunning();
        if (!b || b->pid() == killed) return;
        stopped = b->pid();
        // Its group too, once it has one: what it started must not answer for it.
        ::kill(stopped, SIGSTOP);
        ::kill(-stopped, SIGSTOP);
    }
    void goOn() {
        ::kill(-stopped, SIGCONT);
        ::kill(stopped, SIGCONT);
        stopped = killed = 0;
    }
};

// The price `points` of its last digit higher, written as the terminal writes it.
std::string raised(const std::string& price, int points) {
    const size_t dot = price.find('.');
    const int decimals = dot == std::string::npos ? 0 : static_cast<int>(price.size() - dot - 1);
    const auto scaled = std::llround(std::stod(price) * std::pow(10.0, decimals));
    return termsim::QuoteBook::formatPrice(scaled + points, decimals);
}

class BrowserRevival : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::installWholeProgram(*m);
        testing_support::setSettingsAttrib("Settings/LiveUpdate", "Checked", "0");
        for (const auto& [key, value] : sites.hostSettings()) m->setSetting(key, value);
        freezer.host.onStateChanged([this](web::BrowserHost::State state) { freezer.told(state); });
    }
    void TearDown() override {
        if (freezer.stopped) freezer.goOn();
        freezer.host.onStateChanged(nullptr);
        EndProgram();
    }

    testing_support::TestMachine m;
    fixtures::FixtureSites sites;
    Freezer freezer{web::BrowserHost::of(*m)};
};

TEST_F(BrowserRevival, ThePriceLoopGoesOnWhileTheBrowserComesBackAndThePanelsShowItsLastPrices) {
    setProgram(testing_support::kProgramFolder, "Pennant");
    testing_support::PriceTicks ticks;
    std::vector<std::string> spoken;
    InstallWindows([&, count = ticks.trace()](const std::string& event) {
        count(event);
        if (event.rfind("speak: ", 0) == 0) spoken.push_back(event);
    });
    win::clearMessageBoxes();
    ASSERT_TRUE(Main());
    ASSERT_TRUE(m.runUntilReal([&] { return FloatForms.Count() >= 2 && quotesShown(2) && noticeShown(); }));
    termsim::Terminal* terminal = termsim::Terminal::ofWindow(win::FindWindow(termsim::Terminal::kMainClass, nullptr));
    ASSERT_NE(terminal, nullptr);
    // The first panel's symbol is spoken when it moves ten points or more.
    const std::string spokenSymbol = floatPanels().front()->ID();
    auto rec = *Quotes.Find(spokenSymbol);
    rec->EnableDelta(true);
    rec->VoiceDelta(10);
    rec->VoiceEnable(true);

    auto& host = web::BrowserHost::of(*m);
    for (Stage stage : {Stage::Starting, Stage::Reopening}) {
        SCOPED_TRACE(stage == Stage::Starting ? "stopped as it starts" : "stopped while the pages are opened in it");
        const int restarts = host.restarts(), deaths = host.deaths();
        freezer.stage = stage;
        freezer.killed = host.browserIfRunning()->pid();
        ::kill(freezer.killed, SIGKILL);
        ASSERT_TRUE(m.runUntilReal([&] { return freezer.stopped || (host.restarts() > restarts && quotesShown(2)); }));
        ASSERT_TRUE(freezer.stopped) << "the host never told of the stage";

        // The loop ticks on, reads prices the terminal has moved meanwhile, and speaks.
        const int stoppedAt = ticks.count;
        ASSERT_TRUE(ticks.next(m));
        std::vector<std::vector<std::string>> rows;
        const termsim::QuoteBook& book = terminal->quotes();
        for (int r = 0; r < book.rowCount(); ++r)
            rows.push_back({book.symbolAt(r), raised(book.bidText(r), 370), raised(book.askText(r), 370)});
        terminal->setRows(rows, 3);
        const auto rowOf = [&](frmFloat* p) -> const std::vector<std::string>& {
            return *std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r[0] == p->ID(); });
        };
        const size_t spokenBefore = spoken.size();
        ASSERT_TRUE(m.runUntilReal([&] { return ticks.count >= stoppedAt + 3; }));
        EXPECT_GT(spoken.size(), spokenBefore) << "nothing was spoken while the pages were down";
        for (frmFloat* p : floatPanels()) EXPECT_EQ((*Quotes.Find(p->ID()))->BID(), rowOf(p)[1]) << p->ID();
        EXPECT_FALSE(Freezer::anyPageBack()) << "a page came back from a stopped browser";

        // Back: each panel shows the price the loop read last, the terminal's rows standing still.
        freezer.goOn();
        ASSERT_TRUE(m.runUntilReal([&] { return Freezer::panelsBack() && noticeShown(); }));
        for (frmFloat* p : floatPanels())
            EXPECT_EQ(p->PageDocument().all("Bid").innerText(), forms::Mid(rowOf(p)[1], 5, 2)) << p->ID();
        EXPECT_EQ(host.restarts(), restarts + 1);
        EXPECT_EQ(host.deaths(), deaths + 1);
        EXPECT_TRUE(win::messageBoxes().empty());
    }
}

} // namespace
