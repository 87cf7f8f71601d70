// The program's start with its real panels: stopped at any moment it keeps what the user had, a
// command given meanwhile holds, and every panel is placed whatever its page does.
#include "PanelProgram.h"
#include "core/frmMain.h"
#include "core/frmSysTray.h"
#include "pages/Pages.h"
#include "platform/desktop/Menu.h"
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/Win.h"
#include "platform/browser/BrowserHost.h"
#include "platform/browser/Chromium.h"
#include "platform/browser/Page.h"
#include "platform/browser/WebBrowser.h"
#include "support/PageFaults.h"
#include "support/Renderers.h"
#include "toolkit/cls_Config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace m_Main;
using Program = quotes_testing::PanelProgram;
using Record = std::map<std::string, std::string>;

// Each panel with a place, border, mode, voice, quick order and icon event of its own; the last
// one's symbol is not in the terminal's list this run.
const std::vector<Record> kStored = {
    {{"Symbol", "EURUSD"}, {"Left", "31"}, {"Top", "47"}, {"Style", "1"}, {"Border", "0"}, {"QuickOrder", "1"}, {"Voice", "1"}, {"IconEvent", "2"}},
    {{"Symbol", "GBPUSD"}, {"Left", "300"}, {"Top", "60"}, {"Style", "0"}, {"Border", "1"}, {"QuickOrder", "0"}, {"Voice", "0"}, {"IconEvent", "1"}},
    {{"Symbol", "USDJPY"}, {"Left", "520"}, {"Top", "660"}, {"Style", "-1"}, {"Border", "0"}, {"QuickOrder", "1"}, {"Voice", "0"}, {"IconEvent", "3"}},
    {{"Symbol", "NOSUCH"}, {"Left", "5"}, {"Top", "6"}, {"Style", "1"}, {"Border", "1"}, {"QuickOrder", "0"}, {"Voice", "1"}, {"IconEvent", "0"}},
};

void storePanels(Program& p) {
    std::string items;
    for (const Record& r : kStored) {
        items += "<Item";
        for (const auto& [name, value] : r) items += " " + name + "=\"" + value + "\"";
        items += "/>";
    }
    ASSERT_TRUE(p.m->writeFileAtomic(testing_support::kProgramSettings, testing_support::settingsWithPanelItems(items)));
}

std::vector<Record> savedPanels() {
    std::vector<Record> saved;
    if (!Config().Initialize()) return saved;
    for (pugi::xml_node item : Config().FloatList()) {
        Record r;
        for (pugi::xml_attribute a : item.attributes()) r[a.name()] = a.value();
        saved.push_back(std::move(r));
    }
    return saved;
}

// A real panel whose placing the test can hold back: the program's step that places it once its
// page has answered the layout read is handed to the test instead of run.
struct HeldPanel : frmFloat {
    std::function<void(std::function<void()>)> holdPlacing;
    void layOut(std::function<void()> then) override {
        if (then && holdPlacing) return frmFloat::layOut([hold = holdPlacing, then] { hold(then); });
        frmFloat::layOut(std::move(then));
    }
};

void exitNow() { MainForm->m_frmSysTray_MenuClick("Exit"); }

} // namespace

// Stopped at each stage of a panel's start, the program saves every panel as the file had it:
// a panel not placed yet from its record, not from its window's defaults.
TEST(StartUp, StoppedAtEachStageOfAPanelsStartKeepsEveryRecord) {
    enum class Stage { PageLoading, LayoutNotAnswered, FirstPlaced };
    for (const Stage stage : {Stage::PageLoading, Stage::LayoutNotAnswered, Stage::FirstPlaced}) {
        SCOPED_TRACE(static_cast<int>(stage));
        Program p;
        storePanels(p);
        std::vector<std::function<void()>> held;
        size_t made = 0;
        NewFloatPanel = [&] {
            auto panel = std::make_shared<HeldPanel>();
            ++made;
            if (stage == Stage::LayoutNotAnswered) {
                panel->holdPlacing = [&](std::function<void()> place) {
                    held.push_back(std::move(place));
                    if (held.size() == 3) exitNow();  // every panel set up, none placed
                };
            }
            if (stage == Stage::PageLoading && made == 1) exitNow();
            return panel;
        };
        p.onEvent = [&](const std::string& event) {
            if (stage == Stage::FirstPlaced && event == "panel opened: EURUSD") exitNow();
        };
        ASSERT_TRUE(Main());
        ASSERT_TRUE(p.runUntil([] { return MainForm == nullptr; }));
        EXPECT_EQ(FloatForms.Count(), 0);
        // A placing step that comes after the exit places nothing.
        for (auto& place : held) place();
        EXPECT_EQ(FloatForms.Count(), 0);
        EXPECT_EQ(savedPanels(), kStored);
        win::clearMessageBoxes();
    }
}

// The browser ends while the panels are being placed: each is placed while its page is away,
// as its record says, and the exit, at once or once every page is back, saves every record as
// the file had it.
TEST(StartUp, TheBrowserEndingWhileThePanelsArePlacedKeepsEveryRecord) {
    for (const bool pagesBack : {false, true}) {
        SCOPED_TRACE(pagesBack ? "exit once every page is back" : "exit at once");
        Program p;
        storePanels(p);
        auto& host = web::BrowserHost::of(*p.m);
        std::vector<std::pair<HeldPanel*, std::function<void()>>> held;
        int placedAway = 0;
        bool lost = false;
        // The listener reads this case's locals: it goes before they do, on every way out.
        const std::shared_ptr<void> unlisten(nullptr, [&host](void*) { host.onStateChanged(nullptr); });
        NewFloatPanel = [&] {
            auto panel = std::make_shared<HeldPanel>();
            panel->holdPlacing = [&, panel = panel.get()](std::function<void()> place) {
                held.emplace_back(panel, std::move(place));
                if (held.size() < 3) return;
                // Every panel set up, none placed: the browser ends, and the panels are placed
                // while the host brings their pages back: through its own restart, or in a
                // browser that a window opening meanwhile started, which goes by Reopening and
                // not by Restarting.
                host.onStateChanged([&](web::BrowserHost::State state) {
                    using enum web::BrowserHost::State;
                    if ((state != Restarting && state != Reopening) || std::exchange(lost, true)) return;
                    for (const auto& [which, step] : held) {
                        sys::Machine::current().post([&placedAway, which = which, step = step] {
                            placedAway += which->Busy() ? 1 : 0;
                            step();
                        });
                    }
                    if (!pagesBack) sys::Machine::current().post(exitNow);
                });
                const auto browser = host.browserIfRunning();
                ASSERT_TRUE(browser);
                ::kill(browser->pid(), SIGKILL);
            };
            return panel;
        };
        ASSERT_TRUE(Main());
        ASSERT_TRUE(p.runUntil([&] { return MainForm == nullptr || FloatForms.Count() == 3; }));
        EXPECT_EQ(placedAway, 3) << "a panel was not placed while its page was away";
        if (pagesBack) {
            ASSERT_TRUE(p.runUntil([&] {
                return std::none_of(held.begin(), held.end(), [](const auto& h) { return h.first->Busy(); });
            }));
            exitNow();
        }
        ASSERT_TRUE(p.runUntil([] { return MainForm == nullptr; }));
        EXPECT_EQ(savedPanels(), kStored);
        win::clearMessageBoxes();
    }
}

// The browser ends each time it starts until the pages are held at the bound of its restarts, and
// the program starts: each panel is set up and placed before its page ever came, as its record
// says. The exit, while the pages are held or once they have come, saves every record as the file
// had it; once they come, a borderless panel loses its frame and keeps its place.
TEST(StartUp, PanelsPlacedBeforeTheirPagesCameKeepEveryRecord) {
    pages::registerResources();
    for (const bool pagesCame : {false, true}) {
        SCOPED_TRACE(pagesCame ? "exit once the pages came" : "exit while they are held");
        Program p;
        storePanels(p);
        auto& host = web::BrowserHost::of(*p.m);
        web::WebBrowser other(200, 100);
        other.Navigate(std::string("res://") + testing_support::kProgramFolder + "\\Pennant.exe/TS.htm");
        ASSERT_TRUE(testing_support::holdPages(host, p.m));
        ASSERT_TRUE(Main());
        ASSERT_TRUE(p.m->runUntil([] { return FloatForms.Count() == 3; }, 30000));
        ASSERT_TRUE(host.pagesHeld());
        const auto placedAsStored = [&](bool pagesThere) {
            for (const Record& r : kStored) {
                frmFloat* panel = p.panel(r.at("Symbol"));
                if (r.at("Symbol") == "NOSUCH") continue;
                SCOPED_TRACE(r.at("Symbol"));
                ASSERT_NE(panel, nullptr);
                const bool border = r.at("Border") == "1";
                EXPECT_EQ(panel->Border(), border);
                EXPECT_EQ(border ? panel->Left() : panel->NB_Left(), std::stol(r.at("Left")) * 15);
                EXPECT_EQ(border ? panel->Top() : panel->NB_Top(), std::stol(r.at("Top")) * 15);
                // Framed until its page has a window.
                const bool framed = (win::GetWindowLong(panel->hWnd(), win::GWL_STYLE) & win::WS_BORDER) != 0;
                EXPECT_EQ(framed, border || !pagesThere);
            }
        };
        placedAsStored(false);
        if (pagesCame) {
            ASSERT_TRUE(p.m->runUntil([&] { return !host.pagesHeld(); }, web::BrowserHost::kRestartWindowMs));
            ASSERT_TRUE(p.runUntil([&] {
                return std::none_of(FloatForms.begin(), FloatForms.end(), [](const auto& f) { return f->Busy(); });
            }));
            placedAsStored(true);
        }
        exitNow();
        ASSERT_TRUE(p.runUntil([] { return MainForm == nullptr; }));
        EXPECT_EQ(savedPanels(), kStored);
        win::clearMessageBoxes();
    }
}

// "Hide floating panels" given while the panels are being set up holds for a panel placed
// afterwards; a panel asked for by name meanwhile is shown all the same, as a placed one is.
TEST(StartUp, HidingThePanelsDuringStartUpHoldsForThoseNotPlacedYet) {
    Program p;
    storePanels(p);
    std::vector<std::function<void()>> held;
    bool commands = false;
    NewFloatPanel = [&] {
        auto panel = std::make_shared<HeldPanel>();
        panel->holdPlacing = [&](std::function<void()> place) {
            held.push_back(std::move(place));
            if (held.size() < 3) return;
            // Every panel set up, none placed: the user hides them and asks for one by name.
            MainForm->m_frmSysTray_MenuClick("HideFloat");
            MainForm->m_frmSysTray_MenuClick("Symbol_GBPUSD");
            commands = true;
            EXPECT_EQ(FloatForms.Count(), 0);
            for (auto& step : held) sys::Machine::current().post(step);
        };
        return panel;
    };
    ASSERT_TRUE(Main());
    ASSERT_TRUE(commands);
    ASSERT_EQ(FloatForms.Count(), 3);
    EXPECT_FALSE(p.panel("EURUSD")->Visible());
    EXPECT_TRUE(p.panel("GBPUSD")->Visible());
    EXPECT_FALSE(p.panel("USDJPY")->Visible());
    // Placed all the same, and owned by the main window as a shown panel is.
    EXPECT_EQ(p.panel("USDJPY")->NB_Left(), 520 * 15);
    EXPECT_EQ(win::GetWindow(p.panel("USDJPY")->hWnd(), win::GW_OWNER), MainForm->hWnd());
    MainForm->m_frmSysTray_MenuClick("HideFloat");
    for (const char* symbol : {"EURUSD", "GBPUSD", "USDJPY"}) EXPECT_TRUE(p.panel(symbol)->Visible()) << symbol;
    win::clearMessageBoxes();
}

// A panel whose layout read fails is placed and shown at its saved place with the size it has,
// and start-up goes on without waiting out its bound: every panel is placed when it is done.
TEST(StartUp, APanelWhoseLayoutReadFailsIsPlacedAndShown) {
    Program p;
    storePanels(p);
    testing_support::ChangedPages pages;
    pages.withoutElement("TS.htm", "PriceBox");
    std::string opened;
    p.onEvent = [&](const std::string& event) {
        if (event.rfind("panels opened: ", 0) == 0) opened = event;
    };
    ASSERT_TRUE(Main());
    ASSERT_TRUE(p.runUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, "panels opened: 3");
    for (const Record& r : kStored) {
        frmFloat* panel = p.panel(r.at("Symbol"));
        if (r.at("Symbol") == "NOSUCH") {
            EXPECT_EQ(panel, nullptr);
            continue;
        }
        ASSERT_NE(panel, nullptr) << r.at("Symbol");
        EXPECT_TRUE(panel->Visible()) << r.at("Symbol");
        EXPECT_EQ(panel->Border(), r.at("Border") == "1") << r.at("Symbol");
        const long left = r.at("Border") == "1" ? panel->Left() : panel->NB_Left();
        EXPECT_EQ(left, std::stol(r.at("Left")) * 15) << r.at("Symbol");
    }
    win::clearMessageBoxes();
}

// The renderer and then the browser end while a panel's layout read is under way, and the
// browser is gone before the pump has taken the answer the renderer's end left for the read: the
// read fails all the same, the panel is placed and shown at its saved place, start-up goes on,
// and once its page is back the panel is laid out to it.
TEST(StartUp, APanelWhosePageIsLostBeforeItsLayoutAnswersIsPlacedAndLaidOutOnceBack) {
    Program p;
    storePanels(p);
    std::string opened;
    p.onEvent = [&](const std::string& event) {
        if (event.rfind("panels opened: ", 0) == 0) opened = event;
    };
    struct LosingPanel : HeldPanel {
        std::function<void(LosingPanel&)> onAsked;
        void layOut(std::function<void()> then) override {
            HeldPanel::layOut(std::move(then));
            if (onAsked) std::exchange(onAsked, nullptr)(*this);
        }
    };
    std::unique_ptr<web::WebBrowser> other;
    bool lost = false;
    NewFloatPanel = [&]() -> std::shared_ptr<FloatPanel> {
        auto panel = std::make_shared<LosingPanel>();
        if (lost) return panel;
        panel->onAsked = [&](LosingPanel& asked) {
            lost = true;
            // The read is under way. Another page is made in the renderer; as the browser has
            // made its window, the renderer ends, and the host takes its pages as lost before
            // the pump runs again. Then the browser ends too.
            auto& host = web::BrowserHost::of(*p.m);
            const auto browser = host.browserIfRunning();
            ASSERT_TRUE(browser);
            const std::string readSession = asked.browserControl()->page()->sessionId();
            host.onTargetMade([&](const web::Page& page) {
                host.onTargetMade(nullptr);
                for (int pid : testing_support::rendererProcesses(host)) ::kill(pid, SIGKILL);
                EXPECT_TRUE(testing_support::waitOutside([&] {
                    return browser->sessionGone(readSession) && browser->sessionOfTarget(page.targetId()).empty();
                }));
            });
            other = std::make_unique<web::WebBrowser>(320, 200);
            other->Navigate(PageBase + "TS.htm");
            ASSERT_TRUE(asked.browserControl()->page()->dead) << "the page was not taken as lost";
            ::kill(browser->pid(), SIGKILL);
            ASSERT_TRUE(testing_support::waitOutside([&] { return !browser->alive(); }));
        };
        return panel;
    };
    ASSERT_TRUE(Main());
    ASSERT_TRUE(p.runUntil([&] { return !opened.empty(); }));
    ASSERT_TRUE(lost);
    EXPECT_EQ(opened, "panels opened: 3");
    frmFloat* eur = p.panel("EURUSD");
    ASSERT_NE(eur, nullptr);
    EXPECT_TRUE(eur->Visible());
    EXPECT_EQ(eur->NB_Left(), 31 * 15);
    // Back in a new browser, the panel is fitted to its page.
    ASSERT_TRUE(p.runUntil([&] {
        if (eur->Busy()) return false;
        win::RECT client{};
        win::GetClientRect(eur->hWnd(), &client);
        int32_t left = 0, top = 0, width = 0, height = 0;
        try {
            eur->GetElementRect("PriceBox", left, top, width, height);
        } catch (const forms::RuntimeError&) {
            return false;
        }
        return client.right == width && client.bottom == top + height;
    }));
    other.reset();
    win::clearMessageBoxes();
}

// A right click on a panel while an exit is owed (asked during start-up, run once start-up has
// ended) shows no menu; one shown before the exit was asked runs nothing the user picks after
// it. Either way nothing is made after the exit: the file keeps the panels it had.
TEST(StartUp, APanelsMenuWhileAnExitIsOwedRunsNothing) {
    for (const bool exitFirst : {true, false}) {
        SCOPED_TRACE(exitFirst ? "the exit, then the right click" : "the right click, then the exit in its menu");
        Program p;
        // The user picks "switch to USDJPY".
        struct Answered {
            ~Answered() { win::answerMenus(nullptr); }
        } answered;
        std::vector<win::TrackedMenu> shown;
        bool owed = false, clicked = false;
        win::answerMenus([&](const win::TrackedMenu& menu) -> win::UINT {
            shown.push_back(menu);
            if (!exitFirst) {
                exitNow();
                owed = ExitAsked && MainForm && MainForm->IsLoaded();
            }
            for (const win::MenuItemView& item : menu.items)
                if (item.text.rfind("转换货币对", 0) == 0)
                    for (const win::MenuItemView& sub : item.submenu)
                        if (sub.text.substr(0, sub.text.find('\t')) == "USDJPY") return sub.id;
            ADD_FAILURE() << "no switch to USDJPY in the menu";
            return 0;
        });
        p.onEvent = [&](const std::string& event) {
            if (event != "panel opened: EURUSD") return;
            if (exitFirst) exitNow();
            p.m->post([&] {
                frmFloat* eur = p.panel("EURUSD");
                if (!eur || !MainForm) return;
                if (exitFirst) owed = ExitAsked && MainForm->IsLoaded();
                clicked = true;
                eur->WebDoc_oncontextmenu();
            });
        };
        ASSERT_TRUE(Main());
        ASSERT_TRUE(p.runUntil([] { return MainForm == nullptr; }));
        ASSERT_TRUE(clicked) << "the right click never came";
        EXPECT_TRUE(owed) << "the exit was not owed to the start-up";
        EXPECT_EQ(shown.size(), exitFirst ? 0u : 1u);
        EXPECT_EQ(FloatForms.Count(), 0);
        std::vector<std::string> symbols;
        for (const Record& r : savedPanels()) symbols.push_back(r.at("Symbol"));
        EXPECT_EQ(symbols, (std::vector<std::string>{"EURUSD", "GBPUSD"}));
        win::clearMessageBoxes();
    }
}
