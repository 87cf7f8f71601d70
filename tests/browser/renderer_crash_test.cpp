// A page's renderer that crashes while the browser lives: the pages it rendered come back in the
// same browser, as the pages of a dead browser come back in a new one.
#include "platform/browser/BrowserHost.h"
#include "platform/browser/Chromium.h"
#include "platform/browser/Page.h"
#include "platform/browser/WebBrowser.h"
#include "platform/forms/RuntimeError.h"
#include "platform/system/Resources.h"
#include "pages/Pages.h"
#include "support/Renderers.h"
#include "support/TestMachine.h"
#include "TestPage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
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
    // The same browser, which did not die; one renderer's end is one restart, however many
    // pages it took with it.
    EXPECT_EQ(host.browserIfRunning(), browser);
    EXPECT_EQ(host.deaths(), 0);
    EXPECT_EQ(host.crashes(), 1);
    EXPECT_EQ(host.restarts(), restarts + 1);
    EXPECT_TRUE(views[0]->page() == crashed);
}

int rendererOf(BrowserHost& host) {
    const auto all = testing_support::rendererProcesses(host);
    return all.size() == 1 ? all[0] : 0;
}

// The renderer is killed before a call is sent, and again while one is under way: each call
// fails at once with the page-gone error, not when its bound runs out (which would end the
// healthy browser as hung), and the page comes back in the same browser.
TEST(RendererCrash, CallsOnAPageWhoseRendererEndedFailAtOnceAndThePageComesBack) {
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
    const auto pageGoneError = [](const std::function<void()>& call) -> long {
        try {
            call();
        } catch (const forms::RuntimeError& e) {
            return e.Number;
        }
        return 0;
    };
    ASSERT_TRUE(machine.runUntilReal(shown));
    const auto browser = host.browserIfRunning();
    ASSERT_TRUE(browser);
    // Longer than any wait for the crash: a call that waited it out would end the browser.
    host.callTimeoutMs = static_cast<int>(testing_support::kOutsideWaitMs);

    // Before: the browser has told of the crash, the pump has not yet handled it.
    int renderer = rendererOf(host);
    ASSERT_NE(renderer, 0) << "not one renderer for the page";
    std::string session = b->page()->sessionId;
    ::kill(renderer, SIGKILL);
    ASSERT_TRUE(testing_support::waitOutside([&] { return browser->sessionGone(session); }));
    EXPECT_EQ(pageGoneError([&] { b->Document().execScript("1 + 1"); }), kErrPageGone);
    ASSERT_TRUE(machine.runUntilReal(shown));
    EXPECT_EQ(b->Document().execScript("1 + 1"), 2);

    // Under way: the call is sent (a loop that never answers) and then the renderer is killed.
    renderer = rendererOf(host);
    ASSERT_NE(renderer, 0);
    session = b->page()->sessionId;
    const HTMLDocument doc = b->Document();
    std::thread killer([&] {
        testing_support::waitOutside([&] { return browser->callsUnderWay(session) > 0; });
        ::kill(renderer, SIGKILL);
    });
    EXPECT_EQ(pageGoneError([&] { doc.execScript("for (;;) {}"); }), kErrPageGone);
    killer.join();
    ASSERT_TRUE(machine.runUntilReal(shown));
    EXPECT_EQ(b->Document().execScript("2 + 2"), 4);

    EXPECT_EQ(host.browserIfRunning(), browser);
    EXPECT_EQ(host.deaths(), 0);
    EXPECT_EQ(host.crashes(), 2);
    EXPECT_EQ(host.restarts(), 2);
}

} // namespace
