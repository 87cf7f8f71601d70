// A browser the host has moved on from is gone at once: its process, reader and descriptors, and
// nothing of it can reach the host or the machine afterwards.
#include "platform/browser/BrowserHost.h"
#include "platform/browser/Chromium.h"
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

} // namespace
