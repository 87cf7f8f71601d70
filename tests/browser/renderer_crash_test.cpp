// A page's renderer that crashes while the browser lives: the pages it rendered come back in the
// same browser, as the pages of a dead browser come back in a new one.
#include "platform/browser/BrowserHost.h"
#include "platform/browser/Chromium.h"
#include "platform/browser/Page.h"
#include "platform/browser/WebBrowser.h"
#include "platform/forms/RuntimeError.h"
#include "platform/system/Resources.h"
#include "pages/Pages.h"
#include "support/TestMachine.h"
#include "TestPage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace web;

namespace {

TEST(RendererCrash, ThePagesComeBackInTheBrowserThatLives) {
    pages::registerResources();
    sys::addResource(sys::kPageResourceType, "test.htm", kTestPage);
    testing_support::TestMachine machine;
    auto& host = BrowserHost::of(machine.get());
    std::vector<std::unique_ptr<WebBrowser>> views;
    for (int i = 0; i < 2; ++i) {
        views.push_back(std::make_unique<WebBrowser>(320, 200));
        views.back()->Navigate(kBase + "test.htm");
    }
    // Shown afresh: the page's own text, and not the mark the old document was given.
    const auto shownAfresh = [](WebBrowser& b) {
        try {
            return !b.Busy() && b.alive() && b.Document().all("HeadBid").innerText() == "1.23" &&
                   b.Document().execScript("typeof window.oldDocument") == "undefined";
        } catch (const forms::RuntimeError&) {
            return false;  // between documents
        }
    };
    ASSERT_TRUE(machine.runUntilReal([&] { return shownAfresh(*views[0]) && shownAfresh(*views[1]); }));
    for (auto& v : views) v->Document().execScript("window.oldDocument = true");
    const auto browser = host.browserIfRunning();
    ASSERT_TRUE(browser);
    const int restarts = host.restarts();

    // The first page's renderer crashes; the second shares it or not, as the browser chose.
    const auto crashed = views[0]->page();
    browser->send("Page.crash", json::object(), crashed->sessionId);

    ASSERT_TRUE(machine.runUntilReal([&] { return host.restarts() > restarts; })) << "the page was not opened again";
    ASSERT_TRUE(machine.runUntilReal([&] { return shownAfresh(*views[0]) && shownAfresh(*views[1]); }));
    // The same browser, which did not die.
    EXPECT_EQ(host.browserIfRunning(), browser);
    EXPECT_EQ(host.deaths(), 0);
    EXPECT_TRUE(views[0]->page() == crashed);
}

// The renderer is killed while a call waits on the page: the call fails when the browser tells
// of the crash, not when the call's bound runs out (which would end the browser as hung).
TEST(RendererCrash, ACallUnderWayFailsAndThePageComesBack) {
    pages::registerResources();
    sys::addResource(sys::kPageResourceType, "test.htm", kTestPage);
    testing_support::TestMachine machine;
    auto& host = BrowserHost::of(machine.get());
    auto b = std::make_unique<WebBrowser>(320, 200);
    b->Navigate(kBase + "test.htm");
    const auto shown = [&] {
        try {
            return !b->Busy() && b->alive() && b->Document().all("HeadBid").innerText() == "1.23";
        } catch (const forms::RuntimeError&) {
            return false;
        }
    };
    ASSERT_TRUE(machine.runUntilReal(shown));
    int renderer = 0;
    for (int pid : host.processTree()) {
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (args.find("--type=renderer") != std::string::npos) renderer = pid;
    }
    ASSERT_NE(renderer, 0) << "no renderer process of its own";
    const auto cpuTicks = [renderer] {
        const auto f = hostProcessStat(renderer);
        return f.size() > 12 ? std::atoll(f[11].c_str()) + std::atoll(f[12].c_str()) : 0LL;
    };
    // Killed once the page spins in its endless loop, which only the call starts.
    const long long idle = cpuTicks();
    std::thread killer([&cpuTicks, idle, renderer] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(testing_support::kOutsideWaitMs);
        while (cpuTicks() < idle + sysconf(_SC_CLK_TCK) / 4 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(renderer, SIGKILL);
    });
    // Longer than any wait for the crash: a call that waits it out ends the browser.
    host.callTimeoutMs = static_cast<int>(testing_support::kOutsideWaitMs);
    EXPECT_THROW(b->Document().execScript("for (;;) {}"), forms::RuntimeError);
    killer.join();
    ASSERT_TRUE(machine.runUntilReal(shown));
    EXPECT_EQ(host.deaths(), 0);
    EXPECT_EQ(host.restarts(), 1);
}

} // namespace
