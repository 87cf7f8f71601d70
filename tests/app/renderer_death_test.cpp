// The whole program, with ten panels and the notice window, while the renderer of its pages is
// killed and its browser lives on: at each stage of start-up, and again and again over a run.
// Every time the program runs on with no error box and no browser ended as hung, every window
// is whole again, and Exit saves every stored panel.
#include "app/ProgramWindows.h"
#include "core/Program.h"
#include "core/frmMain.h"
#include "notices/frmFXNotify.h"
#include "platform/browser/BrowserHost.h"
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/Window.h"
#include "platform/forms/RuntimeError.h"
#include "quotes/frmFloat.h"
#include "support/ProgramMachine.h"
#include "support/ProgramPages.h"
#include "support/Renderers.h"
#include "support/TestMachine.h"
#include "terminal-sim/QuoteBook.h"
#include "toolkit/frmSplash.h"

#include "FixtureSites.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace m_Main;
using testing_support::noticeShown;
using testing_support::loadedWindows;
using testing_support::quotesShown;

constexpr size_t kPanels = 10;

class RendererDeaths : public ::testing::Test {
protected:
    void SetUp() override {
        // Before the browser host's own pump: a stage is seen before the host delivers the events
        // that end it.
        m->addPump({[this] {
                        if (stageHook) stageHook();
                    },
                    nullptr});
        testing_support::installWholeProgram(*m);
        termsim::TerminalOptions terminal;
        terminal.symbols = termsim::QuoteBook::defaultSymbols(16);
        termsim::Terminal::configure(*m, std::string(testing_support::kTerminalFolder) + "\\terminal.exe", terminal);
        // Panels of quotes whose big digits stand where the checks read them.
        for (const auto& s : terminal.symbols)
            if (symbols.size() < kPanels && (s.digits == 3 || s.digits == 5)) symbols.push_back(s.name);
        m->writeFileAtomic(testing_support::kProgramSettings, testing_support::settingsWithPanels(symbols));
        testing_support::setSettingsAttrib("Settings/LiveUpdate", "Checked", "0");
        for (const auto& [key, value] : sites.hostSettings()) m->setSetting(key, value);
    }
    void TearDown() override { EndProgram(); }

    web::BrowserHost& host() { return web::BrowserHost::of(*m); }

    // Kills every renderer and waits, without pumping, until the browser has told of it: what
    // the program does next meets pages known to be gone. False when there is none to kill.
    bool killRenderer() {
        const auto browser = host().browserIfRunning();
        const auto renderers = testing_support::rendererProcesses(host());
        if (!browser || renderers.empty()) return false;
        const size_t gone = browser->goneSessionCount();
        for (int pid : renderers) ::kill(pid, SIGKILL);
        EXPECT_TRUE(testing_support::waitOutside([&] { return browser->goneSessionCount() > gone || !browser->alive(); }))
            << "the browser never told of the renderer's end";
        ++kills;
        return true;
    }

    // The panels stored in the settings file, in order.
    static std::vector<std::string> storedPanels() {
        std::vector<std::string> out;
        cls_Config c;
        c.XmlFile(testing_support::kProgramSettings);
        if (!c.Initialize()) return out;
        for (pugi::xml_node item : c.FloatList()) out.push_back(item.attribute("Symbol").value());
        return out;
    }

    void start(std::function<void(const std::string&)> trace = {}) {
        EndProgram();
        setProgram(testing_support::kProgramFolder, "Pennant");
        InstallWindows(std::move(trace));
        win::clearMessageBoxes();
        ASSERT_TRUE(Main());
    }

    // Every window whole, the same browser, nothing told as an error; then Exit keeps the panels.
    void expectWholeAndExit(int restartsBefore) {
        SCOPED_TRACE("kills " + std::to_string(kills));
        ASSERT_TRUE(m.runUntilReal([&] {
            return host().restarts() > restartsBefore && quotesShown(kPanels) && noticeShown();
        })) << "not every window came back whole";
        EXPECT_TRUE(win::messageBoxes().empty());
        EXPECT_EQ(host().deaths(), 0) << "the browser was ended";
        ASSERT_TRUE(MainForm && MainForm->IsLoaded());
        MainForm->m_frmSysTray_MenuClick("Exit");
        ASSERT_TRUE(m.runUntilReal([] { return !MainForm || !MainForm->IsLoaded(); }));
        EXPECT_EQ(storedPanels(), symbols);
        EXPECT_FALSE(RunFaulted());
    }

    // The first page window of the kind whose page is not set up yet: its set-up then runs on a
    // renderer that has ended.
    template <class Window>
    bool killDuringSetUpOf(Window* w) {
        if (!w || !w->IsLoaded() || !w->Busy() || !w->browserControl()) return false;
        web::WebBrowser& control = *w->browserControl();
        auto setUp = control.DocumentComplete;
        if (!setUp) return false;
        control.DocumentComplete = [this, setUp, &control](const std::string& url) {
            control.DocumentComplete = setUp;
            killRenderer();
            setUp(url);
        };
        return true;
    }

    std::function<void()> stageHook;  // outlives the machine that calls it
    testing_support::TestMachine m;
    fixtures::FixtureSites sites;
    std::vector<std::string> symbols;
    int kills = 0;
};

enum class Stage { Splash, PanelSetUp, NoticeSetUp, FirstTick };

const char* name(Stage s) {
    switch (s) {
    case Stage::Splash: return "the splash shown";
    case Stage::PanelSetUp: return "a panel's set-up";
    case Stage::NoticeSetUp: return "the notice window's set-up";
    case Stage::FirstTick: return "the first price tick";
    }
    return "";
}

TEST_F(RendererDeaths, AtEachStageOfStartUpTheProgramRunsOnWhole) {
    // Outlive each run: the program's hooks hold them until the next run replaces them.
    Stage stage = Stage::Splash;
    bool armed = false;
    for (Stage each : {Stage::Splash, Stage::PanelSetUp, Stage::NoticeSetUp, Stage::FirstTick}) {
        stage = each;
        SCOPED_TRACE(name(stage));
        const int restarts = host().restarts();
        kills = 0;
        armed = true;
        stageHook = [&] {
            if (!armed) return;
            switch (stage) {
            case Stage::Splash:
                // The splash shows while the first pages are made.
                if (frmSplash::Instance() && FloatForms.Count() == 0 &&
                    !loadedWindows<frmFloat>().empty() && killRenderer())
                    armed = false;
                break;
            case Stage::PanelSetUp:
                for (frmFloat* f : loadedWindows<frmFloat>())
                    if (armed && killDuringSetUpOf(f)) armed = false;
                break;
            case Stage::NoticeSetUp:
                for (frmFXNotify* f : loadedWindows<frmFXNotify>())
                    if (armed && killDuringSetUpOf(f)) armed = false;
                break;
            case Stage::FirstTick: break;
            }
        };
        // The tick tells that it has read the quotes just before it writes them to the panels.
        start([&](const std::string& event) {
            if (stage == Stage::FirstTick && armed && event.rfind("quotes read: ", 0) == 0 && killRenderer())
                armed = false;
        });
        // A slow page finishes its set-up after start-up has stopped waiting for it: the hook
        // stays until the kill.
        const bool came = !HasFatalFailure() && m.runUntilReal([&] { return kills > 0; });
        stageHook = nullptr;
        if (HasFatalFailure()) return;
        ASSERT_TRUE(came) << "the stage never came";
        expectWholeAndExit(restarts);
        if (HasFatalFailure()) return;
        m->runFor(web::BrowserHost::kRestartWindowMs);
    }
}

// Ten kills over one run: in a tick that writes to the ten panels, and between ticks.
TEST_F(RendererDeaths, KilledTenTimesOverARunTheProgramRunsOnWhole) {
    bool inTick = false;
    start([&](const std::string& event) {
        if (inTick && event.rfind("quotes read: ", 0) == 0 && killRenderer()) inTick = false;
    });
    ASSERT_TRUE(m.runUntilReal([&] { return quotesShown(kPanels) && noticeShown(); }))
        << FloatForms.Count() << " panels, " << Quotes.Count() << " quotes, notice " << noticeShown();
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("kill " + std::to_string(i + 1));
        // Spread over the machine's clock so that the restarts never reach their bound.
        m->runFor(web::BrowserHost::kRestartWindowMs / web::BrowserHost::kMaxRestarts + 1000);
        const int restarts = host().restarts(), before = kills;
        if (i % 2 == 0) inTick = true;
        else ASSERT_TRUE(killRenderer());
        ASSERT_TRUE(m.runUntilReal([&] { return kills > before; }));
        ASSERT_TRUE(m.runUntilReal([&] {
            return host().restarts() > restarts && quotesShown(kPanels) && noticeShown();
        })) << "not every window came back whole";
        EXPECT_EQ(host().restarts(), restarts + 1) << "one renderer's end is one restart";
    }
    EXPECT_TRUE(win::messageBoxes().empty());
    EXPECT_EQ(host().deaths(), 0) << "the browser was ended";
    EXPECT_EQ(host().crashes(), 10);
    MainForm->m_frmSysTray_MenuClick("Exit");
    ASSERT_TRUE(m.runUntilReal([] { return !MainForm || !MainForm->IsLoaded(); }));
    EXPECT_EQ(storedPanels(), symbols);
}

} // namespace
