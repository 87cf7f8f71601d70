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
#include "FaultyBrowser.h"
#include "TestPageFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

#include <unistd.h>

using namespace web;

namespace {

class RendererCrash : public TestPageFixture {};

TEST_F(RendererCrash, ThePagesComeBackInTheBrowserThatLives) {
    std::vector<std::unique_ptr<WebBrowser>> views;
    for (int i = 0; i < 2; ++i) {
        views.push_back(std::make_unique<WebBrowser>(320, 200));
        views.back()->Navigate(kBase + "test.htm");
    }
    // Shown afresh: the page's own text, and not the mark the old document was given.
    const auto shownAfresh = [](WebBrowser& b) {
        try {
            return showsTestPage(b) && b.Document().execScript("typeof window.oldDocument") == "undefined";
        } catch (const forms::RuntimeError&) {
            return false;
        }
    };
    ASSERT_TRUE(machine.runUntilReal([&] { return shownAfresh(*views[0]) && shownAfresh(*views[1]); }));
    for (auto& v : views) v->Document().execScript("window.oldDocument = true");
    const auto browser = host.browserIfRunning();
    ASSERT_TRUE(browser);
    const int restarts = host.restarts();

    // The first page's renderer crashes; the second shares it or not, as the browser chose.
    const auto crashed = views[0]->page();
    browser->send("Page.crash", json::object(), crashed->sessionId());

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

// Each window target loads its page as its first document, as made and as made again after its
// renderer or its browser ended: the renderer commits one document per page, and the browser
// records it as the address the window was made at, not as one sent to a blank window after.
TEST_F(RendererCrash, EachWindowLoadsItsAddressAsItsFirstDocument) {
    auto b = openTestPage();
    const std::string address = std::string(BrowserHost::kOrigin) + "test.htm";
    const auto madeThere = [&] {
        const json history = b->page()->call("Page.getNavigationHistory");
        const json entries = history.value("entries", json::array());
        return entries.size() == 1 && entries[0].value("url", "") == address &&
               entries[0].value("userTypedURL", "") == address;
    };
    EXPECT_TRUE(madeThere());
    const auto comesBack = [&](const std::function<void()>& end) {
        const int restarts = host.restarts();
        end();
        return machine.runUntilReal([&] { return host.restarts() > restarts && showsTestPage(*b); });
    };
    ASSERT_TRUE(comesBack([&] { host.browserIfRunning()->send("Page.crash", json::object(), b->page()->sessionId()); }));
    EXPECT_TRUE(madeThere()) << "after its renderer ended";
    ASSERT_TRUE(comesBack([&] { ::kill(host.browserIfRunning()->pid(), SIGKILL); }));
    EXPECT_EQ(host.deaths(), 1);
    EXPECT_TRUE(madeThere()) << "in a new browser";
}

int rendererOf(BrowserHost& host) {
    const auto all = testing_support::rendererProcesses(host);
    return all.size() == 1 ? all[0] : 0;
}

// The renderer is killed before a call is sent, and again while one is under way: each call
// fails at once with the page-gone error, not when its bound runs out (which would end the
// healthy browser as hung), and the page comes back in the same browser.
TEST_F(RendererCrash, CallsOnAPageWhoseRendererEndedFailAtOnceAndThePageComesBack) {
    auto b = openTestPage();
    const auto shown = [&] { return showsTestPage(*b); };
    const auto pageGoneError = [](const std::function<void()>& call) -> long {
        try {
            call();
        } catch (const forms::RuntimeError& e) {
            return e.Number;
        }
        return 0;
    };
    const auto browser = host.browserIfRunning();
    ASSERT_TRUE(browser);
    // Longer than any wait for the crash: a call that waited it out would end the browser.
    host.callTimeoutMs = static_cast<int>(testing_support::kOutsideWaitMs);

    // Before: the browser has told of the crash, the pump has not yet handled it.
    int renderer = rendererOf(host);
    ASSERT_NE(renderer, 0) << "not one renderer for the page";
    std::string session = b->page()->sessionId();
    ::kill(renderer, SIGKILL);
    ASSERT_TRUE(testing_support::waitOutside([&] { return browser->sessionGone(session); }));
    EXPECT_EQ(pageGoneError([&] { b->Document().execScript("1 + 1"); }), kErrPageGone);
    ASSERT_TRUE(machine.runUntilReal(shown));
    EXPECT_EQ(b->Document().execScript("1 + 1"), 2);

    // Under way: the call is sent (a loop that never answers) and then the renderer is killed.
    renderer = rendererOf(host);
    ASSERT_NE(renderer, 0);
    session = b->page()->sessionId();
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

// The renderer ends before a new window sends its page anywhere: the size and address it was
// given meanwhile are kept, and the page is made there.
TEST_F(RendererCrash, APageWhoseRendererEndedBeforeItsFirstDocumentComesBackWhereItWasSent) {
    const auto shownBefore = openTestPage();
    auto b = std::make_unique<WebBrowser>(320, 200);
    const auto browser = host.browserIfRunning();
    ASSERT_TRUE(browser);
    host.callTimeoutMs = static_cast<int>(testing_support::kOutsideWaitMs);

    const int renderer = rendererOf(host);
    ASSERT_NE(renderer, 0);
    const std::string session = shownBefore->page()->sessionId();
    ::kill(renderer, SIGKILL);
    ASSERT_TRUE(testing_support::waitOutside([&] { return browser->sessionGone(session); }));
    // Told by the browser, not yet by the pump: neither order is the window's fault.
    b->Move(0, 0, 280, 150);
    b->Navigate(kBase + "test.htm");

    ASSERT_TRUE(machine.runUntilReal([&] { return showsTestPage(*b); })) << "the page did not come back where it was sent";
    EXPECT_EQ(b->Document().execScript("window.innerWidth + 'x' + window.innerHeight"), "280x150");
    EXPECT_EQ(host.browserIfRunning(), browser);
    EXPECT_EQ(host.deaths(), 0);
}

// A target whose renderer ended before we attached to it: the browser tells of the crash before
// the attachment, and calls on the new session must not wait for an answer that never comes.
TEST_F(RendererCrash, ATargetThatCrashedBeforeItWasAttachedFailsItsCallsAtOnce) {
    const auto b = openTestPage();
    const auto browser = host.browserIfRunning();
    ASSERT_TRUE(browser);
    const auto timeout = static_cast<int>(testing_support::kOutsideWaitMs);

    const auto created = browser->call("Target.createTarget", {{"url", "about:blank"}, {"newWindow", true}}, "", timeout);
    ASSERT_TRUE(std::holds_alternative<json>(created));
    const std::string target = std::get<json>(created).value("targetId", "");
    const int renderer = rendererOf(host);
    ASSERT_NE(renderer, 0);
    ::kill(renderer, SIGKILL);
    ASSERT_TRUE(testing_support::waitOutside([&] { return browser->sessionGone(b->page()->sessionId()); }));
    // The browser tells every crash of that renderer before it answers this.
    ASSERT_TRUE(std::holds_alternative<json>(browser->call("Target.getTargets", json::object(), "", timeout)));

    const auto attached = browser->call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, "", timeout);
    ASSERT_TRUE(std::holds_alternative<json>(attached)) << "the browser would not attach to the crashed target";
    const std::string session = std::get<json>(attached).value("sessionId", "");
    const auto r = browser->call("Runtime.evaluate", {{"expression", "1 + 1"}}, session, timeout);
    ASSERT_TRUE(std::holds_alternative<CdpError>(r)) << "a crashed target answered";
    EXPECT_EQ(std::get<CdpError>(r).kind, CdpError::Gone);
    EXPECT_TRUE(browser->alive());
}

// The renderer ends while a page is being made: its window target is there, the browser has
// answered its making, and the session it was attached with has gone before the page took it up.
// The host attaches to the target itself, finds it gone, and the page comes back in the same
// browser where its window sent it: one crash, and the target it found gone closed once. A target
// that closes is no crash either.
TEST_F(RendererCrash, ARendererThatEndsUnderAPageBeingMadeIsOneCrash) {
    // The browser notes the commands it is sent.
    const std::string commands = ::testing::TempDir() + "pennant-commands-" + std::to_string(::getpid());
    std::filesystem::remove(commands);
    const std::string executable = faultyBrowser("", Fault::Refuse, false, commands);
    machine->setSetting("browser.executable", executable);
    host.browser();
    const auto browser = host.browserIfRunning();
    ASSERT_TRUE(browser);
    const auto timeout = static_cast<int>(testing_support::kOutsideWaitMs);
    host.callTimeoutMs = timeout;
    int killed = 0;
    std::string target;
    host.onTargetMade([&](const Page& page) {
        if (killed) return;
        target = page.targetId();
        // The browser's first renderer may still be on its way for this window.
        std::vector<int> renderers;
        EXPECT_TRUE(testing_support::waitOutside([&] { return !(renderers = testing_support::rendererProcesses(host)).empty(); }));
        for (int pid : renderers) ::kill(pid, SIGKILL), ++killed;
        EXPECT_TRUE(testing_support::waitOutside([&] { return browser->sessionOfTarget(target).empty(); }))
            << "the browser never told of the renderer's end";
    });
    auto b = std::make_unique<WebBrowser>(320, 200);
    b->Navigate(kBase + "test.htm");
    host.onTargetMade(nullptr);
    ASSERT_GT(killed, 0);
    ASSERT_TRUE(machine.runUntilReal([&] { return showsTestPage(*b); }));
    EXPECT_EQ(host.browserIfRunning(), browser);
    EXPECT_EQ(host.deaths(), 0);
    EXPECT_EQ(host.crashes(), 1);
    EXPECT_EQ(host.restarts(), 1);
    std::ifstream noted(commands);
    int closes = 0;
    for (std::string line; std::getline(noted, line);) closes += line == "Target.closeTarget " + target;
    EXPECT_EQ(closes, 1) << "the target found gone was closed " << closes << " times";
    std::filesystem::remove(executable);
    std::filesystem::remove(commands);

    // The page's target is closed, not by the host (as a page closes its own window): the page
    // is lost and comes back, and no renderer ended.
    browser->send("Target.closeTarget", {{"targetId", b->page()->targetId()}});
    ASSERT_TRUE(machine.runUntilReal([&] { return host.restarts() == 2 && showsTestPage(*b); }));
    EXPECT_EQ(host.crashes(), 1);
}

// A window target the browser does not tell of before it answers its making (here it holds none
// for its page: it was told not to) is attached by the host, readied as ours are and sent to its
// address again: the page shows, and nothing is counted as a crash or a restart.
TEST_F(RendererCrash, AWindowTheBrowserDidNotTellOfIsAttachedByTheHost) {
    host.browser();
    const auto browser = host.browserIfRunning();
    ASSERT_TRUE(browser);
    const auto timeout = static_cast<int>(testing_support::kOutsideWaitMs);
    ASSERT_TRUE(std::holds_alternative<json>(browser->call(
        "Target.setAutoAttach", {{"autoAttach", false}, {"waitForDebuggerOnStart", false}, {"flatten", true}}, "",
        timeout)));
    auto b = std::make_unique<WebBrowser>(320, 200);
    b->Navigate(kBase + "test.htm");
    ASSERT_TRUE(machine.runUntilReal([&] { return showsTestPage(*b); }));
    EXPECT_EQ(host.crashes(), 0);
    EXPECT_EQ(host.restarts(), 0);
    EXPECT_EQ(host.deaths(), 0);
}

// The same, when the page comes back after its renderer ended: the host takes the window up in
// steps, each answered to the pump. Here the browser never answers the attaching; the pump goes
// on meanwhile, and the page comes back once the browser, killed, is started again.
TEST_F(RendererCrash, AWindowTheBrowserDidNotTellOfOnItsReturnIsTakenUpWithoutWaiting) {
    const std::string executable = faultyBrowser("Target.attachToTarget", Fault::Silent, true, "", 1);
    machine->setSetting("browser.executable", executable);
    const auto b = openTestPage();
    const auto browser = host.browserIfRunning();
    ASSERT_TRUE(browser);
    bool wentOn = false;
    int deathsThen = -1;
    host.onTargetMade([&](const Page&) {
        host.onTargetMade(nullptr);
        machine->post([&] {
            wentOn = true;
            deathsThen = host.deaths();
        });
    });
    for (int pid : testing_support::rendererProcesses(host)) ::kill(pid, SIGKILL);
    ASSERT_TRUE(machine.runUntilReal([&] { return wentOn; }));
    EXPECT_EQ(deathsThen, 0) << "the pump waited for the attaching until the browser was given up";
    EXPECT_FALSE(b->alive());
    ::kill(browser->pid(), SIGKILL);
    EXPECT_TRUE(machine.runUntilReal([&] { return showsTestPage(*b); }));
    EXPECT_EQ(host.deaths(), 1);
    std::filesystem::remove(executable);
}

// A frame the browser never finishes: its caller waits no longer than the frame's bound and the
// page is not taken as lost there and then; the pump takes it up, and the page comes back while
// the browser, which answers everything else, goes on.
TEST_F(RendererCrash, AFrameThatNeverComesIsThePagesLossNotTheBrowsers) {
    const std::string executable = faultyBrowser("HeadlessExperimental.beginFrame", Fault::Silent);
    machine->setSetting("browser.executable", executable);
    const auto b = openTestPage();
    const auto browser = host.browserIfRunning();
    ASSERT_TRUE(browser);
    // Given up on in real time; the browser's other answers come well within it.
    host.callTimeoutMs = 5000;
    testing::internal::CaptureStderr();
    long number = 0;
    try {
        b->page()->frame(true);
    } catch (const forms::RuntimeError& e) {
        number = e.Number;
    }
    EXPECT_EQ(number, kErrPageGone);
    // No second wait in the call: what the browser says of the page is the pump's to hear.
    EXPECT_EQ(b->restarts(), 0);
    EXPECT_TRUE(b->alive());
    // Another frame while the first is under way is not waited for.
    EXPECT_EQ(b->capturePng(), "");
    const bool back = machine.runUntilReal([&] { return b->restarts() == 1 && showsTestPage(*b); });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(back) << "the page did not come back";
    EXPECT_NE(log.find("a page's frame did not come"), std::string::npos) << log;
    EXPECT_EQ(host.browserIfRunning().get(), browser.get());
    EXPECT_TRUE(browser->alive());
    EXPECT_EQ(host.deaths(), 0);
    std::filesystem::remove(executable);
}

// The frame a resize asks ahead for a page that listens for its size is waited for, at the
// page's next round trip, no longer than any frame: that round trip goes on, and the browser is
// not taken for one that does not answer.
TEST_F(RendererCrash, AResizesFrameThatNeverComesIsThePagesLossNotTheBrowsers) {
    const std::string executable = faultyBrowser("HeadlessExperimental.beginFrame", Fault::Silent);
    machine->setSetting("browser.executable", executable);
    const auto b = openTestPage();
    const auto browser = host.browserIfRunning();
    ASSERT_TRUE(browser);
    host.callTimeoutMs = 5000;
    auto doc = b->Document();
    doc.execScript("onresize = function () { window.resizedTo = innerWidth; }");
    testing::internal::CaptureStderr();
    b->setViewport(240, 100);
    long number = 0;
    try {
        EXPECT_EQ(doc.execScript("innerWidth"), 240);
    } catch (const forms::RuntimeError& e) {
        number = e.Number;
    }
    EXPECT_EQ(number, 0) << "the round trip after the resize failed";
    const bool back = machine.runUntilReal([&] { return b->restarts() == 1 && showsTestPage(*b); });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(back) << log;
    EXPECT_NE(log.find("a page's frame did not come"), std::string::npos) << log;
    EXPECT_EQ(host.deaths(), 0);
    EXPECT_EQ(host.browserIfRunning().get(), browser.get());
    EXPECT_TRUE(browser->alive());
    std::filesystem::remove(executable);
}

// A renderer that draws no page (it finishes no frame for any) is ended once, as a hung renderer
// is: every page it showed comes back together, once, not each as its own frame fails.
TEST_F(RendererCrash, ARendererThatDrawsNoPageIsEndedOnceAndItsPagesReloadOnce) {
    const std::string executable = faultyBrowser("HeadlessExperimental.beginFrame", Fault::Silent);
    machine->setSetting("browser.executable", executable);
    std::vector<std::unique_ptr<WebBrowser>> views;
    for (int i = 0; i < 3; ++i) views.push_back(openTestPage());
    const auto browser = host.browserIfRunning();
    ASSERT_TRUE(browser);
    host.callTimeoutMs = 5000;
    testing::internal::CaptureStderr();
    EXPECT_EQ(views[0]->capturePng(), "");
    const bool back = machine.runUntilReal([&] {
        return std::all_of(views.begin(), views.end(), [](const auto& v) { return v->restarts() == 1 && showsTestPage(*v); });
    });
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(back) << log;
    EXPECT_EQ(host.crashes(), 1);
    EXPECT_EQ(host.restarts(), 1);
    EXPECT_EQ(host.deaths(), 0);
    EXPECT_EQ(host.browserIfRunning().get(), browser.get());
    std::filesystem::remove(executable);
}

// A frame given up on (its page drew nothing within the frame's bound) waits on the browser it was
// asked of, and goes with it: once that browser has ended, however it ends, the page back in the
// next one draws, takes the mouse and hears of its size.
class FrameGivenUp : public RendererCrash {
protected:
    void thenTheBrowserEnds(const std::function<void(WebBrowser&)>& end) {
        const std::string executable = faultyBrowser("HeadlessExperimental.beginFrame", Fault::Silent);
        machine->setSetting("browser.executable", executable);
        const auto b = openTestPage();
        ASSERT_TRUE(host.browserIfRunning());
        // Its answer is still awaited when the browser ends: the call bound is far longer.
        EXPECT_EQ(b->capturePng(), "");
        // The next browser draws.
        machine->setSetting("browser.executable", "");
        std::filesystem::remove(executable);
        const int restarts = host.restarts();
        end(*b);
        ASSERT_TRUE(machine.runUntilReal([&] { return host.restarts() > restarts && showsTestPage(*b); }));

        EXPECT_NE(b->capturePng(), "");
        auto doc = b->Document();
        auto tick = doc.all("Tick");
        b->clickAt(tick.offsetLeft() + 3, tick.offsetTop() + 3);
        EXPECT_TRUE(machine.runUntilReal([&] { return doc.all("Counter").innerText() == "1"; }));
        doc.execScript("onresize = function () { window.resizedTo = innerWidth; }");
        b->setViewport(240, 100);
        EXPECT_EQ(doc.execScript("window.resizedTo"), 240);
    }
};

TEST_F(FrameGivenUp, ThenTheBrowserIsKilled) {
    thenTheBrowserEnds([&](WebBrowser&) { ASSERT_TRUE(testing_support::endBrowser(host)); });
}

TEST_F(FrameGivenUp, ThenTheBrowserIsEndedAsHungByAnotherCallsBound) {
    thenTheBrowserEnds([&](WebBrowser& b) {
        host.callTimeoutMs = 1000;
        long number = 0;
        try {
            b.page()->call("Runtime.evaluate", {{"expression", "new Promise(function () {})"}, {"awaitPromise", true}});
        } catch (const forms::RuntimeError& e) {
            number = e.Number;
        }
        host.callTimeoutMs = static_cast<int>(testing_support::kOutsideWaitMs);
        EXPECT_EQ(number, kErrBrowserTimeout);
    });
}

// The browser's words for a call that met its page between two documents (as a write does while
// the page is made again after a restart) name a navigation: the window's write waits for the
// new document instead of ending the program. Its words for a page that is no more, or for a
// fault of the call itself, do not.
TEST(ChromiumAnswers, ACallBetweenTwoDocumentsIsANavigation) {
    struct Case {
        const char* message;
        bool navigation;
    };
    for (const Case c : {Case{"Inspected target navigated or closed", true}, {"Cannot find default execution context", true},
                         {"Execution context was destroyed.", true}, {"Session with given id not found.", false},
                         {"Cannot find context with specified id", false}, {"Invalid parameters", false}})
        EXPECT_EQ(Chromium::navigationError(c.message), c.navigation) << c.message;
}

// A call under way when its page navigates: the browser answers that the inspected target
// navigated, and the page lives on in its new document; it is neither taken for dead nor opened
// again. Only what a target that is no more answers ends the page.
TEST_F(RendererCrash, ACallCutShortByItsPagesNavigationLeavesThePageAlive) {
    const auto b = openTestPage();
    const auto browser = host.browserIfRunning();
    ASSERT_TRUE(browser);
    const auto timeout = static_cast<int>(testing_support::kOutsideWaitMs);
    host.callTimeoutMs = timeout;
    const std::string session = b->page()->sessionId();
    const json waitsForever = {{"expression", "new Promise(function () {})"}, {"awaitPromise", true}};
    const json again = {{"url", std::string(BrowserHost::kOrigin) + "test.htm"}};

    // The browser's own answer.
    const int id = browser->ask("Runtime.evaluate", waitsForever, session);
    browser->send("Page.navigate", again, session);
    const auto answer = browser->answer(id, "Runtime.evaluate", timeout);
    ASSERT_TRUE(std::holds_alternative<CdpError>(answer));
    EXPECT_EQ(std::get<CdpError>(answer).kind, CdpError::Navigated);
    EXPECT_EQ(std::get<CdpError>(answer).message.rfind("Inspected target navigated or closed", 0), 0u);
    EXPECT_FALSE(browser->sessionGone(session));
    ASSERT_TRUE(machine.runUntilReal([&] { return showsTestPage(*b); }));

    // Through the page: the call fails as one to a document the page has left. The call itself
    // sends the page on, so the page has it before it navigates.
    const json navigatesAndWaits = {
        {"expression", "new Promise(function () { location.href = 'test.htm'; })"}, {"awaitPromise", true}};
    long number = 0;
    try {
        b->page()->call("Runtime.evaluate", navigatesAndWaits);
    } catch (const forms::RuntimeError& e) {
        number = e.Number;
    }
    EXPECT_EQ(number, kErrDocumentReplaced);
    ASSERT_TRUE(machine.runUntilReal([&] { return showsTestPage(*b); }));
    EXPECT_EQ(b->Document().execScript("1 + 1"), 2);
    EXPECT_EQ(b->page()->sessionId(), session);
    EXPECT_EQ(host.crashes(), 0);
    EXPECT_EQ(host.restarts(), 0);

    // A session that is no more.
    const auto none =
        browser->call("Runtime.evaluate", {{"expression", "1"}}, "0123456789ABCDEF0123456789ABCDEF", timeout);
    ASSERT_TRUE(std::holds_alternative<CdpError>(none));
    EXPECT_EQ(std::get<CdpError>(none).kind, CdpError::Gone);
    EXPECT_TRUE(browser->alive());
}

} // namespace
