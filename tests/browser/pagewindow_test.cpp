#include "TestPage.h"
#include "pages/Pages.h"
#include "platform/browser/BrowserHost.h"
#include "platform/desktop/Win.h"
#include "platform/forms/Interaction.h"
#include "platform/system/Resources.h"
#include "support/PageFaults.h"
#include "support/Renderers.h"
#include "support/TestMachine.h"
#include "toolkit/PageWindow.h"
#include "toolkit/clsForward.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

namespace {

// A page window as the program's windows are: a member table, its window and its page.
class frmTest : public forms::Dispatch, public PageWindow, public std::enable_shared_from_this<frmTest> {
public:
    void Load(int width, int height) {
        win::WNDCLASS wc;
        wc.lpszClassName = "ThunderForm";
        win::RegisterClass(wc);
        hWnd = win::CreateWindowEx(0, "ThunderForm", "Test", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 50, 60,
                                   width, height, 0);
        loadPage(hWnd, kBase + "test.htm");
    }
    void Unload() {
        unloadPage();
        win::DestroyWindow(hWnd);
    }
    void iClickOK() { ++okCalls; }
    void Failing() { throw forms::RuntimeError(5, "member failed"); }

    const forms::MemberTable& memberTable() const override {
        static const auto table = forms::Members<frmTest>()
                                      .method("iClickOK", [](frmTest& f) { f.iClickOK(); })
                                      .method("Failing", [](frmTest& f) { f.Failing(); });
        return table;
    }

    win::HWND hWnd = 0;
    int okCalls = 0;
    web::HTMLDocument& doc() { return Document; }
    void write(const std::string& id, const std::string& property, const web::json& value) {
        setKept(id, property, value);
    }
    web::json written(const std::string& id, const std::string& property) const { return kept(id, property); }
    void writeNow(const std::function<void()>& write) { writePage(write); }
    web::WebBrowser& browser() { return *WebBrowser1; }

protected:
    void pageComplete() override {
        bindEvent("IOK", "onclick", "iClickOK");
        bindEvent("Tick", "onclick", "iClickOK");
        bindEvent("HeadBid", "onmousedown", "Failing");
        // A forwarder that was never given its destination.
        Document.all("Volume").setEvent("onclick", std::make_shared<clsForward>());
    }
    std::shared_ptr<forms::Dispatch> forwardTarget() override { return shared_from_this(); }
};

class PageWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        pages::registerResources();
        sys::addResource(sys::kPageResourceType, "test.htm", kTestPage);
    }
    bool waitFor(const std::function<bool()>& pred) {
        machine->beginOutsideWork();
        bool ok = machine->runUntil(pred, testing_support::kOutsideWaitMs);
        machine->endOutsideWork();
        return ok;
    }
    void clickClient(win::HWND h, int x, int y) {
        win::SendMessage(h, win::WM_LBUTTONDOWN, win::MK_LBUTTON, win::MAKELPARAM(x, y));
        win::SendMessage(h, win::WM_LBUTTONUP, 0, win::MAKELPARAM(x, y));
    }
    testing_support::TestMachine machine;
};

TEST_F(PageWindowTest, ClicksReachNamedMembersThroughForwarders) {
    auto form = std::make_shared<frmTest>();
    form->Load(320, 240);
    EXPECT_TRUE(form->Busy());
    ASSERT_TRUE(machine->runUntil([&] { return !form->Busy(); }, testing_support::kOutsideWaitMs));

    // The page's inner window fills the client area, and so does the viewport.
    win::HWND server = form->browser().serverHwnd();
    ASSERT_NE(server, 0);
    char cls[64];
    win::GetClassName(server, cls, sizeof cls);
    EXPECT_STREQ(cls, "Internet Explorer_Server");
    win::RECT client, inner;
    win::GetClientRect(form->hWnd, &client);
    win::GetClientRect(server, &inner);
    EXPECT_EQ(inner, client);
    EXPECT_EQ(form->doc().execScript("innerWidth + 'x' + innerHeight"),
              std::to_string(client.right) + "x" + std::to_string(client.bottom));

    // A user's click on the button: through the window, the page, the binding, the forwarder.
    auto ok = form->doc().all("iOK");
    clickClient(server, 10 + ok.offsetLeft() + 5, 20 + ok.offsetTop() + 5);
    ASSERT_TRUE(waitFor([&] { return form->okCalls == 1; }));
    // Two forwarders with one member name both call it.
    form->doc().all("tick").FireEvent("onclick");
    ASSERT_TRUE(waitFor([&] { return form->okCalls == 2; }));
    // A forwarder never armed, and a failing member, leave the window working; the member's
    // error goes to the last resort.
    std::vector<std::string> errors;
    machine->setPumpErrorHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            errors.push_back(x.what());
        }
    });
    form->doc().all("volume").FireEvent("onclick");
    form->doc().all("HeadBid").FireEvent("onmousedown");
    ok.FireEvent("onclick");
    const bool handled = waitFor([&] { return form->okCalls == 3 && errors.size() == 1; });
    machine->setPumpErrorHandler(nullptr);
    ASSERT_TRUE(handled);
    EXPECT_EQ(errors[0], "member failed");

    // The viewport follows the window's size.
    win::MoveWindow(form->hWnd, 50, 60, 420, 300, win::TRUE);
    win::GetClientRect(form->hWnd, &client);
    ASSERT_TRUE(waitFor([&] {
        return form->doc().execScript("innerWidth") == client.right &&
               form->doc().execScript("innerHeight") == client.bottom;
    }));

    // The user clicks into the volume field and types: the page's key filter and text input.
    auto volume = form->doc().all("Volume");
    win::POINT at{volume.offsetLeft() + 20, volume.offsetTop() + 5};
    win::ClientToScreen(server, &at);
    win::mouseClick(at.x, at.y);
    ASSERT_TRUE(waitFor([&] { return form->doc().activeElement() == volume; }));
    EXPECT_EQ(win::GetFocus(), server);
    volume.value("");
    forms::SendKeys("12.5", true);
    ASSERT_TRUE(waitFor([&] { return volume.value() == "12.5"; }));
    // The shared page script's key filter lets digits through and nothing else.
    auto secs = form->doc().all("Secs");
    secs.focus();
    forms::SendKeys("4x2{LEFT}7", true);
    ASSERT_TRUE(waitFor([&] { return secs.value() == "472"; }));

    form->Unload();
    EXPECT_FALSE(win::IsWindow(server));
    // The page held the window through its forwarders; unloading let go of them.
    EXPECT_EQ(form.use_count(), 1);
}

TEST_F(PageWindowTest, BusyFromTheLoadStepUntilTheDocumentIsComplete) {
    auto form = std::make_shared<frmTest>();
    form->Load(200, 150);
    // Not even started loading yet: busy all the same.
    EXPECT_TRUE(form->Busy());
    EXPECT_EQ(form->browser().serverHwnd(), 0);
    ASSERT_TRUE(machine->runUntil([&] { return !form->Busy(); }, testing_support::kOutsideWaitMs));
    EXPECT_NE(form->browser().serverHwnd(), 0);
    form->Unload();
}

// A window that says how to put its page back, and fails to as often as it is told.
class frmRestoring : public frmTest {
public:
    int completes = 0, restores = 0, failures = 0;

protected:
    void pageComplete() override {
        ++completes;
        frmTest::pageComplete();
    }
    bool pageRestore() override {
        ++restores;
        frmTest::pageComplete();
        if (failures == 0) return true;
        --failures;
        return false;
    }
};

// After the browser's restart the window's page is put back by the window's own restore, not
// set up afresh. A restore that fails leaves the page on a plain face of the window's own, and
// the page is loaded again on the machine's clock a few times; then it is set up afresh.
TEST_F(PageWindowTest, APageBackAfterARestartIsPutBackAndOneThatFailsShowsItsFaceAndIsTriedAgain) {
    auto form = std::make_shared<frmRestoring>();
    form->Load(320, 240);
    ASSERT_TRUE(waitFor([&] { return !form->Busy(); }));
    EXPECT_EQ(form->completes, 1);
    auto& host = web::BrowserHost::of(*machine);
    const auto face = [&] {
        try {
            return form->doc().execScript("(function (d) { return d ? d.innerText : ''; })"
                                          "(document.getElementById('pennantUnavailable'))");
        } catch (const std::exception&) {
            return web::json();
        }
    };
    const auto restart = [&] {
        const int restarts = host.restarts();
        ::kill(host.browserIfRunning()->pid(), SIGKILL);
        return waitFor([&] { return host.restarts() > restarts && !form->browser().Busy(); });
    };

    // Put back by the window.
    ASSERT_TRUE(restart());
    ASSERT_TRUE(waitFor([&] { return !form->Busy(); }));
    EXPECT_EQ(form->restores, 1);
    EXPECT_EQ(form->completes, 1);

    // A restore that fails once: the face, then the page whole after one more load.
    form->failures = 1;
    ASSERT_TRUE(restart());
    ASSERT_TRUE(waitFor([&] { return form->restores == 2; }));
    EXPECT_EQ(face(), "页面暂不可用, 正在重新连接…");
    EXPECT_TRUE(form->Busy());
    machine->runFor(PageWindow::kRestoreRetryMs);
    ASSERT_TRUE(waitFor([&] { return !form->Busy(); }));
    EXPECT_EQ(form->restores, 3);
    EXPECT_EQ(face(), "");

    // One that keeps failing is loaded again kRestoreTries times; the last of those is taken as
    // far as the window put it back, with no face and no fresh set-up, and no more loads come.
    form->failures = 1000;
    ASSERT_TRUE(restart());
    int expected = 4;
    ASSERT_TRUE(waitFor([&] { return form->restores == expected; }));
    for (int i = 0; i < PageWindow::kRestoreTries; ++i) {
        EXPECT_TRUE(form->Busy());
        machine->runFor(PageWindow::kRestoreRetryMs);
        ++expected;
        ASSERT_TRUE(waitFor([&] { return form->restores == expected && !form->browser().Busy(); }));
    }
    EXPECT_FALSE(form->Busy());
    EXPECT_EQ(form->completes, 1);
    EXPECT_EQ(face(), "");
    machine->runFor(5 * PageWindow::kRestoreRetryMs);
    EXPECT_EQ(form->restores, expected);
    EXPECT_EQ(form->completes, 1);
    // The next restart puts it back again.
    form->failures = 0;
    ASSERT_TRUE(restart());
    ASSERT_TRUE(waitFor([&] { return !form->Busy(); }));
    EXPECT_EQ(form->restores, expected + 1);
    EXPECT_EQ(form->completes, 1);
    form->Unload();
}

// A window that writes through the elements it looked up, and whose set-up looks none up again.
class frmLookingUp : public frmTest {
public:
    void lookUp(const std::vector<std::string>& ids) { lookUpElements(ids); }
    web::HTMLElement& el(const std::string& id) { return element(id); }
};

// Once a new document comes (a reload, the page back after its browser ended), the window is
// handed none of the old one's elements, neither as the new one arrives nor once it is complete.
TEST_F(PageWindowTest, AfterANewDocumentNoElementOfTheOldOneIsHandedOut) {
    auto form = std::make_shared<frmLookingUp>();
    form->Load(320, 240);
    ASSERT_TRUE(waitFor([&] { return !form->Busy(); }));
    auto& host = web::BrowserHost::of(*machine);
    int restarts = 0;
    const struct {
        const char* what;
        std::function<void()> newDocument;
        std::function<bool()> done;
    } ways[] = {
        {"a reload", [&] { form->browser().Navigate(kBase + "test.htm"); }, [] { return true; }},
        {"the page back after its browser ended",
         [&] {
             restarts = host.restarts();
             ::kill(host.browserIfRunning()->pid(), SIGKILL);
         },
         [&] { return host.restarts() > restarts; }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        form->lookUp({"HeadBid"});
        const web::HTMLElement old = form->el("HeadBid");
        std::optional<web::HTMLElement> arriving;
        const auto arrived = form->browser().NavigateComplete2;
        form->browser().NavigateComplete2 = [&](const std::string& url) {
            arrived(url);
            try {
                arriving = form->el("HeadBid");
            } catch (const forms::RuntimeError&) {
                arriving = web::HTMLElement();  // not in the new document yet
            }
        };
        way.newDocument();
        ASSERT_TRUE(waitFor([&] { return way.done() && arriving && !form->Busy(); }));
        form->browser().NavigateComplete2 = arrived;
        EXPECT_FALSE(*arriving == old);
        EXPECT_NO_THROW(form->el("HeadBid").innerText("1.25"));
        EXPECT_EQ(form->doc().all("HeadBid").innerText(), "1.25");
    }
    form->Unload();
}

// A window whose set-up looks up the elements it writes to, as the program's windows do.
class frmSettingUp : public frmLookingUp {
protected:
    void pageComplete() override { lookUp({"HeadBid", "Counter"}); }
};

// How often the text is in what the program told.
size_t timesTold(const std::string& told, const std::string& text) {
    size_t n = 0;
    for (size_t at = told.find(text); at != std::string::npos; at = told.find(text, at + 1)) ++n;
    return n;
}

// An element a document lacks is told once in it, and again in a later document that lacks it
// too: a document that had none of the window's elements (a blank page, an error page) does not
// keep a real page's omission quiet.
TEST_F(PageWindowTest, AnElementIsToldMissingOncePerDocumentThatLacksIt) {
    static const std::string lacking = [] {
        std::string page = kTestPage;
        page.replace(page.find("id=\"Counter\""), 12, "data-was=\"Counter\"");
        return page;
    }();
    sys::addResource(sys::kPageResourceType, "blank.htm", "<html><body></body></html>");
    sys::addResource(sys::kPageResourceType, "lacking.htm", lacking);
    for (const char* first : {"blank.htm", "nosuch.htm"}) {
        SCOPED_TRACE(first);
        auto form = std::make_shared<frmSettingUp>();
        form->Load(320, 240);
        ASSERT_TRUE(waitFor([&] { return !form->Busy(); }));
        testing::internal::CaptureStderr();
        for (const char* page : {first, "lacking.htm"}) {
            form->browser().Navigate(kBase + page);
            ASSERT_TRUE(waitFor([&] { return !form->Busy(); }));
            // Asked for again in the same document, they are not told again.
            form->lookUp({"HeadBid", "Counter"});
        }
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(timesTold(told, "\"Counter\""), 2u) << told;
        EXPECT_EQ(timesTold(told, "\"HeadBid\""), 1u) << told;
        EXPECT_NO_THROW(form->el("HeadBid").innerText("1.25"));
        EXPECT_THROW(form->el("Counter"), forms::RuntimeError);
        form->Unload();
    }
}

// A window that shows the bid as the program's windows show what they write each tick.
class frmShowing : public frmLookingUp {
public:
    bool showBid(const std::string& text) {
        collectWrites();
        return show("HeadBid.innerText", text, [&] { el("HeadBid").innerText(text); });
    }
};

// Whatever makes the page's record of what it shows go, the window's next show of the same
// value is written again, and the page shows it.
TEST_F(PageWindowTest, AShowAfterThePageMayHaveChangedIsWrittenAgain) {
    auto form = std::make_shared<frmShowing>();
    form->Load(320, 240);
    ASSERT_TRUE(waitFor([&] { return !form->Busy(); }));
    const auto bid = [&] { return form->doc().all("HeadBid").innerText(); };
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"the page refused the write, and the read it went along with failed",
         [&] {
             testing_support::refuseNextWrite(form->doc(), "HeadBid", "innerText");
             ASSERT_TRUE(form->showBid("7"));
             EXPECT_THROW(form->doc().named({"NoSuchElement"})[0].innerText(), forms::RuntimeError);
         }},
        {"the page's own code changed it",
         [&] {
             form->showBid("7");
             form->doc().execScript("document.getElementById('HeadBid').innerText = 'page'");
         }},
        {"a new document",
         [&] {
             form->showBid("7");
             form->browser().Navigate(kBase + "test.htm");
             ASSERT_TRUE(waitFor([&] { return !form->Busy(); }));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(form->showBid("1"));
        ASSERT_EQ(bid(), "1");
        c.change();
        EXPECT_TRUE(form->showBid("7"));
        EXPECT_EQ(bid(), "7");
        // Shown, it is not written again.
        EXPECT_FALSE(form->showBid("7"));
    }
    form->Unload();
}

// What a window writes before its page has come (the page is slow, or held back while the browser
// keeps ending) raises nothing, and the page shows it once it is complete.
TEST_F(PageWindowTest, WhatAWindowWritesBeforeItsPageIsCompleteShowsOnceItIs) {
    auto form = std::make_shared<frmTest>();
    form->Load(320, 240);
    EXPECT_NO_THROW(form->write("HeadBid", "innerText", "9.99"));
    ASSERT_TRUE(waitFor([&] { return !form->Busy(); }));
    EXPECT_EQ(form->doc().all("HeadBid").innerText(), "9.99");
    form->Unload();
}

// What a window writes into its page is kept for a page put back; a style takes text only, and
// any other value is the window's run-time error, kept nowhere.
TEST_F(PageWindowTest, AKeptStyleThatIsNotTextIsAWindowError) {
    auto form = std::make_shared<frmTest>();
    form->Load(320, 240);
    ASSERT_TRUE(waitFor([&] { return !form->Busy(); }));
    form->write("HeadBid", "style.color", "red");
    EXPECT_EQ(form->doc().execScript("document.getElementById('HeadBid').style.color"), "red");
    try {
        form->write("HeadBid", "style.width", 12);
        ADD_FAILURE() << "a number was taken for a style";
    } catch (const forms::RuntimeError& e) {
        EXPECT_EQ(e.Number, forms::err::TypeMismatch);
    }
    EXPECT_EQ(form->written("HeadBid", "style.color"), "red");
    EXPECT_TRUE(form->written("HeadBid", "style.width").is_null());
    form->Unload();
}

// A write while the page is away drops the page's going, and only that: the window's own error
// reaches the caller as it would with the page there.
TEST_F(PageWindowTest, AWriteWithThePageAwayDropsOnlyThePageGoing) {
    auto form = std::make_shared<frmTest>();
    form->Load(320, 240);
    ASSERT_TRUE(waitFor([&] { return !form->Busy(); }));
    ASSERT_TRUE(testing_support::endBrowser(web::BrowserHost::of(*machine)));
    const struct {
        const char* name;
        std::function<void()> write;
        long raised;  // 0: dropped
    } cases[] = {
        {"a write to the page", [&] { form->doc().all("HeadBid").innerText("1.25"); }, 0},
        {"the document replaced",
         [] { throw forms::RuntimeError(web::kErrDocumentReplaced, "The document has been replaced (test)", "WebBrowser"); },
         0},
        {"the window's own error", [] { forms::raise(forms::err::TypeMismatch, "frmTest"); }, forms::err::TypeMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        long raised = 0;
        try {
            form->writeNow(c.write);
        } catch (const forms::RuntimeError& e) {
            raised = e.Number;
        }
        EXPECT_EQ(raised, c.raised);
    }
    form->Unload();
}

} // namespace
