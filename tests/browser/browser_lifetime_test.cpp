// A browser the host has moved on from is gone at once: its process, reader and descriptors, and
// nothing of it can reach the host or the machine afterwards.
#include "platform/browser/BrowserHost.h"
#include "platform/browser/Chromium.h"
#include "platform/browser/WebBrowser.h"
#include "platform/forms/RuntimeError.h"
#include "platform/system/Resources.h"
#include "pages/Pages.h"
#include "support/TestMachine.h"
#include "TestPage.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

    // Runs after the host's step in each round: a browser the host has just taken for the pages.
    int toKill = 2, killedWhileReopening = 0;
    int lastKilled = host.browserIfRunning()->pid();
    const int killer = machine->addPump({[&] {
        const auto b = host.browserIfRunning();
        if (toKill == 0 || !b || b->pid() == lastKilled || windows.front()->alive()) return;
        lastKilled = b->pid();
        --toKill;
        ++killedWhileReopening;
        ::kill(lastKilled, SIGKILL);
    }, nullptr});
    ::kill(lastKilled, SIGKILL);
    ASSERT_TRUE(machine.runUntilReal([&] { return toKill == 0 && host.deaths() == 3 && allShown(); }));
    machine->removePump(killer);
    EXPECT_EQ(killedWhileReopening, 2);

    EXPECT_EQ(Chromium::instances(), 1) << "a browser that died is still held";
    EXPECT_TRUE(testing_support::waitOutside([&] { return descriptors() == fds && threads() == tasks; }))
        << "descriptors " << descriptors() << " (were " << fds << "), threads " << threads() << " (were " << tasks
        << ")";
}

// The machine ends while the browser started for the pages of a dead one has not answered yet:
// that browser ends with it, and no thread of it is left to call into the machine.
TEST_F(BrowserLifetime, AMachineEndedWhileARestartsBrowserStartsLeavesNoBrowser) {
    const size_t tasks = threads();
    int pid = 0;
    {
        testing_support::TestMachine machine;
        auto& host = BrowserHost::of(machine.get());
        auto window = std::make_unique<WebBrowser>(320, 200);
        window->Navigate(kBase + "test.htm");
        ASSERT_TRUE(machine.runUntilReal([&] { return shows(window); }));
        ::kill(host.browserIfRunning()->pid(), SIGKILL);
        ASSERT_TRUE(machine.runUntilReal([&] { return !host.browserIfRunning() && host.browserAhead(); }));
        pid = host.browserAhead()->pid();
        // Stopped, it cannot answer before the machine ends.
        ::kill(pid, SIGSTOP);
    }
    EXPECT_EQ(Chromium::instances(), 0) << "the restart's browser outlived the machine";
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << "its process was not ended and reaped";
    EXPECT_TRUE(testing_support::waitOutside([&] { return threads() == tasks; }))
        << "threads " << threads() << " (were " << tasks << ")";
    if (std::filesystem::exists("/proc/" + std::to_string(pid))) ::kill(pid, SIGKILL);
}

} // namespace
