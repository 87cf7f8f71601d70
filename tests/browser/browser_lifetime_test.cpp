// A browser the host has moved on from is gone at once: its process, reader and descriptors, and
// nothing of it can reach the host or the machine afterwards.
#include "platform/browser/BrowserHost.h"
#include "platform/browser/Chromium.h"
#include "platform/browser/Page.h"
#include "platform/browser/WebBrowser.h"
#include "platform/forms/RuntimeError.h"
#include "platform/system/Resources.h"
#include "pages/Pages.h"
#include "support/TestMachine.h"
#include "FaultyBrowser.h"
#include "TestPage.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include <unistd.h>

using namespace web;

namespace {

size_t entries(const char* folder) {
    std::error_code ec;
    size_t n = 0;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}
size_t descriptors() { return entries("/proc/self/fd"); }
size_t threads() { return entries("/proc/self/task"); }

bool shows(const std::unique_ptr<WebBrowser>& b) {
    try {
        return !b->Busy() && b->alive() && b->Document().all("HeadBid").innerText() == "1.23";
    } catch (const forms::RuntimeError&) {
        return false;  // between browsers
    }
}

class BrowserLifetime : public ::testing::Test {
protected:
    void SetUp() override {
        pages::registerResources();
        sys::addResource(sys::kPageResourceType, "test.htm", kTestPage);
    }
};

// A window may be held by nothing but its page's event sinks (a forwarder holds its window).
// When the page lets go of them, the window goes, and its control lets go of the page's sinks
// once more from inside that: nothing is freed twice, whichever way the sinks went.
TEST_F(BrowserLifetime, AControlHeldOnlyByItsPagesSinksGoesWithThem) {
    testing_support::TestMachine machine;
    struct HoldsItsControl : EventSink {
        std::unique_ptr<WebBrowser> control;
        void Invoke() override {}
    };
    for (const bool browserEnds : {true, false}) {
        SCOPED_TRACE(browserEnds ? "the browser ends" : "a new document");
        auto w = std::make_unique<WebBrowser>(320, 200);
        w->Navigate(kBase + "test.htm");
        ASSERT_TRUE(machine.runUntilReal([&] { return shows(w); }));
        auto sinks = std::make_shared<HoldsItsControl>();
        w->Document().body().setEvent("onclick", sinks);
        sinks->control = std::move(w);
        WebBrowser& control = *sinks->control;
        const std::weak_ptr<HoldsItsControl> held = sinks;
        sinks.reset();
        if (browserEnds) {
            const auto browser = BrowserHost::of(machine.get()).browserIfRunning();
            ASSERT_TRUE(browser);
            ::kill(browser->pid(), SIGKILL);
        } else {
            control.Navigate(kBase + "test.htm");
        }
        EXPECT_TRUE(machine.runUntilReal([&] { return held.expired(); }));
    }
}

// Each restart's browser is killed as soon as the host has taken it and is opening the pages in
// it, cycle after cycle; once the pages are back, only the browser that shows them is left.
TEST_F(BrowserLifetime, ABrowserKilledWhileItsPagesAreReopenedLeavesNothingBehind) {
    testing_support::TestMachine machine;
    auto& host = BrowserHost::of(machine.get());
    std::vector<std::unique_ptr<WebBrowser>> windows;
    for (int i = 0; i < 2; ++i) {
        windows.push_back(std::make_unique<WebBrowser>(320, 200));
        windows.back()->Navigate(kBase + "test.htm");
    }
    const auto allShown = [&] {
        for (const auto& w : windows)
            if (!shows(w)) return false;
        return true;
    };
    ASSERT_TRUE(machine.runUntilReal(allShown));
    ASSERT_EQ(Chromium::instances(), 1);
    const size_t fds = descriptors(), tasks = threads();

    // Told as the host has taken a restart's browser and is about to open the pages in it.
    int toKill = 2, killedWhileReopening = 0;
    host.onStateChanged([&](BrowserHost::State state) {
        const auto b = host.browserIfRunning();
        if (toKill == 0 || state != BrowserHost::State::Reopening || !b) return;
        --toKill;
        ++killedWhileReopening;
        ::kill(b->pid(), SIGKILL);
    });
    ::kill(host.browserIfRunning()->pid(), SIGKILL);
    ASSERT_TRUE(machine.runUntilReal([&] { return toKill == 0 && host.deaths() == 3 && allShown(); }));
    host.onStateChanged(nullptr);
    EXPECT_EQ(killedWhileReopening, 2);

    EXPECT_EQ(Chromium::instances(), 1) << "a browser that died is still held";
    EXPECT_TRUE(testing_support::waitOutside([&] { return descriptors() == fds && threads() == tasks; }))
        << "descriptors " << descriptors() << " (were " << fds << "), threads " << threads() << " (were " << tasks
        << ")";
}

// The machine ends while the browser started for the pages of a dead one has not answered yet:
// that browser is ended with it at once, not asked to close and waited for, and no thread of it
// is left to call into the machine.
TEST_F(BrowserLifetime, AMachineEndedWhileARestartsBrowserStartsLeavesNoBrowser) {
    const size_t tasks = threads();
    int pid = 0;
    int closes = 0;
    {
        testing_support::TestMachine machine;
        auto& host = BrowserHost::of(machine.get());
        auto window = std::make_unique<WebBrowser>(320, 200);
        window->Navigate(kBase + "test.htm");
        ASSERT_TRUE(machine.runUntilReal([&] { return shows(window); }));
        // Stopped as it starts, it cannot answer before the machine ends.
        host.onStateChanged([&](BrowserHost::State state) {
            if (state != BrowserHost::State::Restarting || pid) return;
            pid = host.browserAhead()->pid();
            ::kill(pid, SIGSTOP);
        });
        ::kill(host.browserIfRunning()->pid(), SIGKILL);
        ASSERT_TRUE(machine.runUntilReal([&] { return pid != 0; }));
        host.onStateChanged(nullptr);
        closes = Chromium::closesAsked();
    }
    EXPECT_EQ(Chromium::closesAsked(), closes) << "the restart's browser was asked to close, not ended";
    EXPECT_EQ(Chromium::instances(), 0) << "the restart's browser outlived the machine";
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << "its process was not ended and reaped";
    EXPECT_TRUE(testing_support::waitOutside([&] { return threads() == tasks; }))
        << "threads " << threads() << " (were " << tasks << ")";
    if (std::filesystem::exists("/proc/" + std::to_string(pid))) ::kill(pid, SIGKILL);
}

// A window made while a restart's browser starts, and not sent anywhere yet, waits for it with the
// pages it brings back, and is not busy once they are back.
TEST_F(BrowserLifetime, AWindowMadeWhileARestartsBrowserStartsIsNotBusyOnceThePagesAreBack) {
    testing_support::TestMachine machine;
    auto& host = BrowserHost::of(machine.get());
    auto shown = std::make_unique<WebBrowser>(320, 200);
    shown->Navigate(kBase + "test.htm");
    ASSERT_TRUE(machine.runUntilReal([&] { return shows(shown); }));
    std::unique_ptr<WebBrowser> made;
    host.onStateChanged([&](BrowserHost::State state) {
        if (state == BrowserHost::State::Restarting && !made) made = std::make_unique<WebBrowser>(320, 200);
    });
    ::kill(host.browserIfRunning()->pid(), SIGKILL);
    ASSERT_TRUE(machine.runUntilReal([&] { return made && shows(shown); }));
    host.onStateChanged(nullptr);
    EXPECT_FALSE(made->Busy()) << "still waiting for the restart that brought the pages back";
    made->Navigate(kBase + "test.htm");
    EXPECT_TRUE(machine.runUntilReal([&] { return shows(made); }));
}

// A read nobody waits on hears of its browser's end as a call would, though the answers of a
// browser that ended go with it: a window that goes on once it is answered is never left waiting.
TEST_F(BrowserLifetime, AReadNobodyWaitsOnFailsWhenItsBrowserEnds) {
    testing_support::TestMachine machine;
    auto& host = BrowserHost::of(machine.get());
    auto b = std::make_unique<WebBrowser>(320, 200);
    b->Navigate(kBase + "test.htm");
    ASSERT_TRUE(machine.runUntilReal([&] { return shows(b); }));
    const pid_t pid = host.browserIfRunning()->pid();
    // Stopped, it cannot answer before it is killed.
    ::kill(pid, SIGSTOP);
    bool answered = false;
    long number = 0;
    b->Document().execScriptThen("1 + 1", [&](const json* result, const forms::RuntimeError* error) {
        answered = true;
        EXPECT_EQ(result, nullptr);
        if (error) number = error->Number;
    });
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(machine.runUntilReal([&] { return answered; }));
    EXPECT_TRUE(pageWentError(number)) << number;
    // The page comes back, and a read of it is answered.
    ASSERT_TRUE(machine.runUntilReal([&] { return shows(b); }));
    json two;
    b->Document().execScriptThen("1 + 1", [&](const json* result, const forms::RuntimeError*) {
        if (result) two = *result;
    });
    EXPECT_TRUE(machine.runUntilReal([&] { return two == 2; }));
}

// A browser that will not hold the windows it makes for their pages, or ready a page of ours
// (one it holds or one the host attaches itself), or that ends or does not answer as it is asked
// to, cannot show any of them: its start fails, with the reason in the log, and is no crash or
// death; the pages wait out the bound of restarts.
TEST_F(BrowserLifetime, ABrowserThatRefusesWhatOurPagesNeedIsAFailedStart) {
    struct Case {
        std::string method;
        Fault fault;
        bool noAutoAttach;
        std::string told;
    };
    const Case cases[] = {
        {"Target.setAutoAttach", Fault::Refuse, false, "refused Target.setAutoAttach"},
        {"Fetch.enable", Fault::Refuse, false, "refused Fetch.enable"},
        {"Fetch.enable", Fault::Refuse, true, "refused Fetch.enable"},
        // Told by the first start, or by a later one where a loaded machine made the real browser
        // miss the short bound before the fault was reached.
        {"Target.setAutoAttach", Fault::Silent, false, "it did not answer Target.setAutoAttach"},
        {"Target.setAutoAttach", Fault::End, false, "it ended"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " fault " + std::to_string(static_cast<int>(c.fault)) +
                     (c.noAutoAttach ? ", attached by the host" : ""));
        const std::string executable = faultyBrowser(c.method, c.fault, c.noAutoAttach);
        testing_support::TestMachine machine;
        machine->setSetting("browser.executable", executable);
        // A command it never answers is given up on soon, in real time as that bound is.
        if (c.fault == Fault::Silent) machine->setSetting("browser.callTimeoutMs", "2000");
        auto& host = BrowserHost::of(machine.get());
        std::unique_ptr<WebBrowser> window;
        bool held = false;
        host.onPagesChanged([&](bool back) { held = held || (!back && window->held()); });
        testing::internal::CaptureStderr();
        window = std::make_unique<WebBrowser>(320, 200);
        window->Navigate(kBase + "test.htm");
        const bool told = machine.runUntilReal([&] { return held; });
        const std::string log = testing::internal::GetCapturedStderr();
        host.onPagesChanged(nullptr);
        std::filesystem::remove(executable);
        ASSERT_TRUE(told) << "the pages were never held back";
        EXPECT_NE(log.find(c.told), std::string::npos) << log;
        if (c.fault != Fault::Refuse) {
            EXPECT_EQ(log.find("refused"), std::string::npos) << log;
        }
        EXPECT_EQ(host.crashes(), 0);
        EXPECT_EQ(host.deaths(), 0);
    }
}

// The browser started ahead ends before its first use, and then the first use cannot start one:
// each time the host tells that it has no browser, and the pump did not have to be asked.
TEST_F(BrowserLifetime, ABrowserStartedAheadThatEndsOrCannotBeUsedIsToldGone) {
    using State = BrowserHost::State;
    testing_support::TestMachine machine;
    auto& host = BrowserHost::of(machine.get());
    std::vector<State> told;
    host.onStateChanged([&](State state) { told.push_back(state); });
    host.launch();
    ASSERT_TRUE(host.browserAhead());
    ::kill(host.browserAhead()->pid(), SIGKILL);
    ASSERT_TRUE(machine.runUntilReal([&] { return !told.empty() && told.back() == State::NoBrowser; }))
        << "an ended browser still reads as starting";
    EXPECT_EQ(told, (std::vector<State>{State::Starting, State::NoBrowser}));
    EXPECT_EQ(host.state(), State::NoBrowser);

    const std::string executable = faultyBrowser("Target.setDiscoverTargets", Fault::End);
    machine->setSetting("browser.executable", executable);
    host.launch();
    testing::internal::CaptureStderr();
    EXPECT_THROW(host.browser(), forms::RuntimeError);
    const std::string log = testing::internal::GetCapturedStderr();
    host.onStateChanged(nullptr);
    std::filesystem::remove(executable);
    EXPECT_EQ(told, (std::vector<State>{State::Starting, State::NoBrowser, State::Starting, State::NoBrowser}));
    EXPECT_EQ(host.state(), State::NoBrowser);
    EXPECT_NE(log.find("cannot be started: it ended"), std::string::npos) << log;
}

// Every move the table lists is taken, each by what its row names, and none other (one the
// table does not list ends the test at once): the browser started ahead and let go, started by
// the first use, a renderer's end and the browser's, each at every stage of its restart, and the
// bound of restarts holding the pages and letting them back, with and without a browser.
TEST_F(BrowserLifetime, EveryMoveOfTheTableIsTaken) {
    using State = BrowserHost::State;
    testing_support::TestMachine machine;
    auto& host = BrowserHost::of(machine.get());
    std::set<std::pair<State, State>> seen;
    State at = host.state();
    // What a step does at a move, once.
    std::function<void(State from, State to)> then;
    host.onStateChanged([&](State to) {
        const State from = std::exchange(at, to);
        seen.insert({from, to});
        if (auto act = then) act(from, to);
    });
    std::vector<std::unique_ptr<WebBrowser>> windows;
    std::vector<std::unique_ptr<WebBrowser>> unsent;  // made, never sent anywhere
    const auto open = [&] {
        windows.push_back(std::make_unique<WebBrowser>(320, 200));
        windows.back()->Navigate(kBase + "test.htm");
    };
    const auto up = [&] {
        return host.state() == State::Up && std::all_of(windows.begin(), windows.end(), shows);
    };
    const auto killBrowser = [&] { ::kill(host.browserIfRunning()->pid(), SIGKILL); };
    const auto crashRenderer = [&] {
        host.browserIfRunning()->send("Page.crash", json::object(), windows.front()->page()->sessionId());
    };
    const auto held = [&] { return host.pagesHeld(); };
    // The bound lets the held pages back.
    const auto passBound = [&] {
        return machine->runUntil([&] { return !host.pagesHeld(); }, BrowserHost::kRestartWindowMs);
    };
    // A restart's browser ends as it starts; once the pump has taken up its failure, a window is
    // made, which starts a browser ahead of the pages' next restart.
    const auto failTheRestart = [&] {
        then = [&](State from, State to) {
            if (to == State::Restarting) {
                ::kill(host.browserAhead()->pid(), SIGKILL);
            } else if (from == State::Restarting && to == State::NoBrowser) {
                then = nullptr;
                unsent.push_back(std::make_unique<WebBrowser>(320, 200));
            }
        };
    };

    // Started ahead, it ends unused; the first use starts one.
    host.launch();
    ASSERT_TRUE(host.browserAhead());
    ::kill(host.browserAhead()->pid(), SIGKILL);
    ASSERT_TRUE(machine.runUntilReal([&] { return host.state() == State::NoBrowser; }));
    host.browser();
    open();
    ASSERT_TRUE(machine.runUntilReal(up));

    // A renderer ends; then the browser, and again as its pages are made anew.
    crashRenderer();
    ASSERT_TRUE(machine.runUntilReal([&] { return host.restarts() == 1 && up(); }));
    then = [&](State, State to) {
        if (to != State::Reopening) return;
        then = nullptr;
        killBrowser();
    };
    killBrowser();
    ASSERT_TRUE(machine.runUntilReal([&] { return host.restarts() == 3 && up(); }));

    // A restart that fails; the next uses the browser a new window started.
    ASSERT_LT(host.recentRestarts().size() + 2, static_cast<size_t>(BrowserHost::kMaxRestarts) + 1);
    while (host.recentRestarts().size() + 2 < static_cast<size_t>(BrowserHost::kMaxRestarts)) {
        const int restarts = host.restarts();
        crashRenderer();
        ASSERT_TRUE(machine.runUntilReal([&] { return host.restarts() > restarts && up(); }));
    }
    failTheRestart();
    killBrowser();
    ASSERT_TRUE(machine.runUntilReal([&] { return !then && up(); }));

    // Past the bound: a renderer's end holds the pages while the browser lives; the bound lets
    // them back into it.
    ASSERT_EQ(host.recentRestarts().size(), static_cast<size_t>(BrowserHost::kMaxRestarts));
    crashRenderer();
    ASSERT_TRUE(machine.runUntilReal(held));
    ASSERT_TRUE(passBound());
    ASSERT_TRUE(machine.runUntilReal(up));

    // The restart that uses up the bound fails: the browser the new window started ahead is let
    // go, and the pages held. Every held window goes: no browser is left.
    machine->runFor(BrowserHost::kRestartWindowMs);
    do {
        const int restarts = host.restarts();
        crashRenderer();
        ASSERT_TRUE(machine.runUntilReal([&] { return host.restarts() > restarts && up(); }));
    } while (host.recentRestarts().size() + 1 < static_cast<size_t>(BrowserHost::kMaxRestarts));
    failTheRestart();
    killBrowser();
    ASSERT_TRUE(machine.runUntilReal([&] { return !then && held(); }));
    windows.clear();
    ASSERT_TRUE(machine.runUntilReal([&] { return host.state() == State::NoBrowser; }));

    // Held while the browser lives, every held window goes: the browser stays up.
    host.launch();
    windows.push_back(std::move(unsent.back()));
    unsent.pop_back();
    windows.back()->Navigate(kBase + "test.htm");
    ASSERT_TRUE(machine.runUntilReal(up));
    crashRenderer();
    ASSERT_TRUE(machine.runUntilReal(held));
    windows.clear();
    ASSERT_TRUE(machine.runUntilReal([&] { return host.state() == State::Up; }));

    // The browser ends past the bound; the bound lets the pages back into a new one.
    windows.push_back(std::move(unsent.back()));
    unsent.pop_back();
    windows.back()->Navigate(kBase + "test.htm");
    ASSERT_TRUE(machine.runUntilReal(up));
    killBrowser();
    ASSERT_TRUE(machine.runUntilReal(held));
    ASSERT_TRUE(passBound());
    ASSERT_TRUE(machine.runUntilReal(up));

    // Every window a restart brings back goes as its browser starts: none is left to make.
    machine->runFor(BrowserHost::kRestartWindowMs);
    then = [&](State, State to) {
        if (to != State::Restarting) return;
        then = nullptr;
        windows.clear();
    };
    killBrowser();
    ASSERT_TRUE(machine.runUntilReal([&] { return !then && host.state() == State::Up; }));
    host.onStateChanged(nullptr);

    // A renderer ends past the bound while a page is still being made anew: a browser that makes
    // the second of two windows' targets no more keeps it being made.
    {
        const int made = 2 * BrowserHost::kMaxRestarts + 1;
        const std::string executable = faultyBrowser("Target.createTarget", Fault::Silent, false, "", made);
        testing_support::TestMachine faulty;
        faulty->setSetting("browser.executable", executable);
        auto& other = BrowserHost::of(faulty.get());
        at = other.state();
        other.onStateChanged([&](State to) { seen.insert({std::exchange(at, to), to}); });
        std::vector<std::unique_ptr<WebBrowser>> two;
        for (int i = 0; i < 2; ++i) {
            two.push_back(std::make_unique<WebBrowser>(320, 200));
            two.back()->Navigate(kBase + "test.htm");
        }
        const auto both = [&] { return shows(two[0]) && shows(two[1]) && other.state() == State::Up; };
        ASSERT_TRUE(faulty.runUntilReal(both));
        while (other.recentRestarts().size() + 1 < static_cast<size_t>(BrowserHost::kMaxRestarts)) {
            const int restarts = other.restarts();
            other.browserIfRunning()->send("Page.crash", json::object(), two[0]->page()->sessionId());
            ASSERT_TRUE(faulty.runUntilReal([&] { return other.restarts() > restarts && both(); }));
        }
        other.browserIfRunning()->send("Page.crash", json::object(), two[0]->page()->sessionId());
        ASSERT_TRUE(faulty.runUntilReal([&] { return shows(two[0]) && other.state() == State::Reopening; }));
        other.browserIfRunning()->send("Page.crash", json::object(), two[0]->page()->sessionId());
        ASSERT_TRUE(faulty.runUntilReal([&] { return other.pagesHeld(); }));
        other.onStateChanged(nullptr);
        std::filesystem::remove(executable);
    }

    for (State from : {State::NoBrowser, State::Starting, State::Up, State::Reopening, State::Restarting, State::PagesHeld})
        for (State to : {State::NoBrowser, State::Starting, State::Up, State::Reopening, State::Restarting, State::PagesHeld})
            if (BrowserHost::listed(from, to)) {
                EXPECT_TRUE(seen.count({from, to}))
                    << BrowserHost::nameOf(from) << " -> " << BrowserHost::nameOf(to) << " was never taken";
            }
}

} // namespace
