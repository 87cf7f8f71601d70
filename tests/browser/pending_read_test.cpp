// A read nobody waits on (runThen, execScriptThen) is answered from the pump, once, whatever
// happens to its page, its control or its browser meanwhile.
#include "platform/browser/BrowserHost.h"
#include "platform/browser/Chromium.h"
#include "platform/browser/Page.h"
#include "platform/browser/WebBrowser.h"
#include "platform/forms/RuntimeError.h"
#include "platform/system/Resources.h"
#include "pages/Pages.h"
#include "support/Renderers.h"
#include "support/TestMachine.h"
#include "TestPageFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

using namespace web;

namespace {

class PendingRead : public TestPageFixture {
protected:
    // What a read's `done` heard.
    struct Heard {
        int calls = 0;
        bool result = false;
        long number = 0;
    };
    static HTMLDocument::Result into(Heard& heard) {
        return [&heard](const json* result, const forms::RuntimeError* error) {
            ++heard.calls;
            heard.result = result != nullptr;
            if (error) heard.number = error->Number;
        };
    }

    // Runs the pump until everything posted so far has run.
    void runPosted() {
        bool ran = false;
        machine->post([&] { ran = true; });
        ASSERT_TRUE(machine.runUntilReal([&] { return ran; }));
    }
};

// `done` comes from the pump, never inside the call, and not once the control has let go of the
// page: for a page that is away when asked (not sent anywhere yet), and for one whose browser
// ends under the read (the control goes as the host tells the browser's end).
TEST_F(PendingRead, DoneComesFromThePumpAndNotOnceTheControlHasGone) {
    {
        SCOPED_TRACE("away when asked");
        auto kept = std::make_unique<WebBrowser>(320, 200);
        auto dropped = std::make_unique<WebBrowser>(320, 200);
        Heard keptHeard, droppedHeard;
        kept->Document().execScriptThen("1 + 1", into(keptHeard));
        dropped->Document().execScriptThen("1 + 1", into(droppedHeard));
        EXPECT_EQ(keptHeard.calls, 0) << "called inside the call";
        EXPECT_EQ(droppedHeard.calls, 0) << "called inside the call";
        dropped.reset();
        runPosted();
        EXPECT_EQ(keptHeard.calls, 1);
        EXPECT_FALSE(keptHeard.result);
        EXPECT_TRUE(pageWentError(keptHeard.number)) << keptHeard.number;
        EXPECT_EQ(droppedHeard.calls, 0) << "heard after its control had gone";
    }
    {
        SCOPED_TRACE("its browser ends under it");
        auto b = openTestPage();
        const auto browser = host.browserIfRunning();
        ASSERT_TRUE(browser);
        // Stopped, it cannot answer before it is killed.
        ::kill(browser->pid(), SIGSTOP);
        Heard heard;
        b->Document().execScriptThen("1 + 1", into(heard));
        bool dropped = false;
        host.onStateChanged([&](BrowserHost::State state) {
            if (state == BrowserHost::State::NoBrowser && !dropped) {
                dropped = true;
                b.reset();
            }
        });
        ::kill(browser->pid(), SIGKILL);
        ASSERT_TRUE(machine.runUntilReal([&] { return dropped; }));
        host.onStateChanged(nullptr);
        runPosted();
        EXPECT_EQ(heard.calls, 0) << "heard after its control had gone";
    }
}

// A read under way when its page's renderer ends, the host takes the page as lost (here as it
// makes another page's window in that renderer), and the browser ends before the pump has taken
// the answer the renderer's end left for the read: the read fails all the same, from the pump,
// and the pages come back.
TEST_F(PendingRead, AReadOnALostPageFailsThoughTheBrowserEndsBeforeItsAnswerIsTaken) {
    auto read = openTestPage();
    const auto browser = host.browserIfRunning();
    ASSERT_TRUE(browser);
    const std::string readSession = read->page()->sessionId();
    auto made = std::make_unique<WebBrowser>(320, 200);
    Heard heard;
    bool killed = false;
    // Told as the browser has answered the making of the other page's window target: the read
    // is sent (one that never answers), then the renderer both pages share is ended, and the
    // browser has told of both pages' ends before the host goes on making the other one.
    host.onTargetMade([&](const Page& page) {
        if (killed) return;
        killed = true;
        read->Document().execScriptThen("for (;;) {}", into(heard));
        for (int pid : testing_support::rendererProcesses(host)) ::kill(pid, SIGKILL);
        EXPECT_TRUE(testing_support::waitOutside([&] {
            return browser->sessionGone(readSession) && browser->sessionOfTarget(page.targetId()).empty();
        })) << "the browser never told of the renderer's end";
    });
    made->Navigate(kBase + "test.htm");
    host.onTargetMade(nullptr);
    ASSERT_TRUE(killed);
    // The host found the other page's target gone and took the renderer's pages as lost, the
    // read's among them; the pump has run nothing since.
    ASSERT_TRUE(read->page()->dead) << "the read's page was not taken as lost";
    ASSERT_EQ(heard.calls, 0) << "called inside the call";

    ::kill(browser->pid(), SIGKILL);
    ASSERT_TRUE(testing_support::waitOutside([&] { return !browser->alive(); }));
    ASSERT_TRUE(machine.runUntilReal([&] { return heard.calls > 0 || showsTestPage(*read); }));
    EXPECT_EQ(heard.calls, 1) << "the read was never answered";
    EXPECT_FALSE(heard.result);
    EXPECT_TRUE(pageWentError(heard.number)) << heard.number;
    EXPECT_TRUE(machine.runUntilReal([&] { return showsTestPage(*read) && showsTestPage(*made); }));
    EXPECT_EQ(heard.calls, 1);
    EXPECT_EQ(host.deaths(), 1);
}

} // namespace
