#include "platform/browser/BrowserHost.h"
#include "platform/browser/Chromium.h"
#include "platform/browser/Page.h"
#include "platform/browser/WebBrowser.h"
#include "platform/forms/RuntimeError.h"
#include "platform/gdi/ImageCodec.h"
#include "platform/system/Resources.h"
#include "pages/Pages.h"
#include "support/PageEvents.h"
#include "support/TestMachine.h"
#include "FaultyBrowser.h"
#include "TestPage.h"
#include "TestPageFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iterator>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace web;

namespace {


class Browser : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pages::registerResources();
        sys::addResource(sys::kPageResourceType, "test.htm", kTestPage);
        machine_ = new testing_support::TestMachine();
    }
    static void TearDownTestSuite() {
        delete machine_;
        machine_ = nullptr;
    }
    sys::Machine& m() { return machine_->get(); }

    // Loads the test page into a control and waits (bounded) until it is complete.
    std::unique_ptr<WebBrowser> load(int w = 320, int h = 200) {
        auto b = std::make_unique<WebBrowser>(w, h);
        b->Navigate(kBase + "test.htm");
        EXPECT_TRUE(b->Busy());
        EXPECT_TRUE(m().runUntil([&] { return !b->Busy(); }, testing_support::kOutsideWaitMs));
        return b;
    }
    // Pumps with real time given to the browser until pred holds (bounded).
    bool waitFor(const std::function<bool()>& pred) {
        m().beginOutsideWork();
        bool ok = m().runUntil(pred, testing_support::kOutsideWaitMs);
        m().endOutsideWork();
        return ok;
    }
    static testing_support::TestMachine* machine_;
};
testing_support::TestMachine* Browser::machine_ = nullptr;

TEST_F(Browser, LoadsAPageFromResourcesAndRaisesItsEvents) {
    std::vector<std::string> seen;
    auto b = std::make_unique<WebBrowser>(320, 200);
    b->NavigateComplete2 = [&](const std::string& url) { seen.push_back("nav " + url); };
    b->DocumentComplete = [&](const std::string& url) { seen.push_back("doc " + url); };
    b->Navigate(kBase + "test.htm");
    ASSERT_TRUE(m().runUntil([&] { return !b->Busy(); }, testing_support::kOutsideWaitMs));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "nav " + kBase + "test.htm");
    EXPECT_EQ(seen[1], "doc " + kBase + "test.htm");
    auto doc = b->Document();
    EXPECT_EQ(doc.title(), "测试");
    EXPECT_EQ(doc.location(), kBase + "test.htm");
    // The shared page script and the library came from the resources too.
    EXPECT_EQ(doc.execScript("typeof GetObj + typeof jQuery"), "functionfunction");
}

// A window keeps the document as it commits: that costs it no wait on the page, which is still
// loading, and the document it kept is refused once the page has left it, never taken for the next.
TEST_F(Browser, ADocumentKeptAtItsCommitCostsNoWaitAndIsNeverTakenForTheNext) {
    auto b = std::make_unique<WebBrowser>(320, 200);
    std::vector<HTMLDocument> kept;
    uint64_t waitedAtCommits = 0;
    b->NavigateComplete2 = [&](const std::string&) {
        const uint64_t waited = b->page()->waitedCount();
        kept.push_back(b->Document());
        waitedAtCommits += b->page()->waitedCount() - waited;
    };
    for (int round = 0; round < 2; ++round) {
        b->Navigate(kBase + "test.htm");
        ASSERT_TRUE(m().runUntil([&] { return !b->Busy(); }, testing_support::kOutsideWaitMs));
        ASSERT_EQ(kept.size(), static_cast<size_t>(round + 1));
        // Written before anything told the page's token, then read.
        kept.back().all("HeadBid").innerText("round " + std::to_string(round));
        EXPECT_EQ(kept.back().all("HeadBid").innerText(), "round " + std::to_string(round));
        EXPECT_EQ(kept.back().title(), "测试");
    }
    EXPECT_EQ(waitedAtCommits, 0u);
    // The first document is gone: its handle fails as replaced, and the page keeps what the
    // second one was told.
    try {
        kept.front().all("HeadBid").innerText("stale");
        ADD_FAILURE() << "a document the page left was written to";
    } catch (const forms::RuntimeError& e) {
        EXPECT_NE(e.Description.find("has been replaced"), std::string::npos) << e.Description;
    }
    EXPECT_EQ(b->Document().all("HeadBid").innerText(), "round 1");
}

TEST_F(Browser, WritesElementsAndReadsLayout) {
    auto b = load();
    auto doc = b->Document();
    // The windows ask for ids in another case than the pages have.
    auto bid = doc.all("HEADBID");
    ASSERT_TRUE(bid);
    EXPECT_EQ(bid.id(), "HeadBid");
    EXPECT_FALSE(doc.all("NoSuchThing"));
    EXPECT_THROW(doc.all("NoSuchThing").innerText("x"), forms::RuntimeError);

    bid.innerText("1.2345 <b>");
    EXPECT_EQ(bid.innerText(), "1.2345 <b>");
    EXPECT_EQ(bid.innerHTML(), "1.2345 &lt;b&gt;");
    bid.style().color("#FF0000");
    EXPECT_EQ(bid.style().color(), "rgb(255, 0, 0)");
    bid.setAttribute("title", "买价");
    EXPECT_EQ(bid.getAttribute("title"), "买价");
    EXPECT_EQ(bid.tagName(), "SPAN");

    auto box = doc.all("box");
    EXPECT_EQ(box.offsetLeft(), 10);
    EXPECT_EQ(box.offsetTop(), 20);
    EXPECT_EQ(box.offsetWidth(), 120);
    EXPECT_EQ(box.offsetHeight(), 30);
    EXPECT_EQ(doc.all("iOK").offsetParent(), box);
    EXPECT_EQ(doc.all("iOK").offsetWidth(), 60);
    box.style().set("width", "200px");
    EXPECT_EQ(box.clientWidth(), 200);

    auto volume = doc.all("volume");
    EXPECT_EQ(volume.value(), "0.1");
    volume.value("0.5");
    volume.disabled(true);
    EXPECT_EQ(volume.value(), "0.5");
    EXPECT_TRUE(volume.disabled());

    // Rows and cells.
    auto table = doc.all("iTable");
    auto row = table.insertRow(0);
    row.insertCell().innerText("new");
    ASSERT_EQ(table.rows().size(), 2u);
    EXPECT_EQ(table.rows()[0].cells()[0].innerText(), "new");
    table.deleteRow(1);
    ASSERT_EQ(table.rows().size(), 1u);
    EXPECT_EQ(doc.getElementsByTagName("td").size(), 1u);
    table.rows()[0].deleteCell(0);
    EXPECT_EQ(doc.getElementsByTagName("TD").size(), 0u);

    // The image came from the resources (it has its size) or, missing, did not hang the page.
    EXPECT_NO_THROW(doc.all("Logo").offsetWidth());
}

TEST_F(Browser, BatchesWritesIntoOneCall) {
    auto b = load();
    auto doc = b->Document();
    auto bid = doc.all("HeadBid");
    {
        PageBatch batch(doc);
        for (int i = 0; i < 50; ++i) bid.innerText(std::to_string(i));
        bid.style().display("none");
        // A read inside the batch sees the writes before it.
        EXPECT_EQ(bid.innerText(), "49");
        bid.style().display("");
    }
    EXPECT_EQ(bid.style().display(), "");
}

// A write of what the page already shows is not sent; anything that may have changed the page
// since makes the next write go again. Reads take the writes collected before them along.
TEST_F(Browser, AValueThePageShowsIsNotWrittenAgain) {
    auto b = load();
    auto doc = b->Document();
    auto page = b->page();
    auto bid = doc.all("HeadBid");
    auto volume = doc.all("Volume");
    struct Case {
        const char* what;
        std::function<void()> step;
        uint64_t sent;  // messages to the browser
    } cases[] = {
        {"a new text", [&] { bid.innerText("7"); }, 1},
        {"the same text", [&] { bid.innerText("7"); }, 0},
        {"the same style and attribute twice", [&] {
             for (int i = 0; i < 2; ++i) bid.style().display("none"), bid.setAttribute("title", "x");
         }, 2},
        {"another text", [&] { bid.innerText("8"); }, 1},
        {"the page's own code ran", [&] { doc.execScript("HeadBid.innerText = 'page'"); }, 1},
        {"so the same text goes again", [&] { bid.innerText("8"); }, 1},
        {"the user typed", [&] {
             volume.value("1");
             volume.focus();
             b->page()->call("Input.insertText", {{"text", "2"}});
         }, 3},
        {"so the same value goes again", [&] { volume.value("1"); }, 1},
        {"writes of a batch, then a read", [&] {
             PageBatch batch(doc);
             bid.innerText("9");
             bid.innerText("9");
             volume.value("1");
             EXPECT_EQ(bid.innerText(), "9");
         }, 1},
    };
    for (const Case& c : cases) {
        const uint64_t before = page->sentCount();
        c.step();
        EXPECT_EQ(page->sentCount() - before, c.sent) << c.what;
    }
    EXPECT_EQ(bid.innerText(), "9");
    EXPECT_EQ(volume.value(), "1");
    // A new document is written afresh.
    b->Navigate(kBase + "test.htm");
    ASSERT_TRUE(m().runUntil([&] { return !b->Busy(); }, testing_support::kOutsideWaitMs));
    auto again = b->Document().all("HeadBid");
    again.innerText("9");
    EXPECT_EQ(again.innerText(), "9");
}

// A write of a pump round's collected writes that fails in the page, sent without waiting or
// along with a read, is told to its window, and is not taken as shown: the same write goes again.
TEST_F(Browser, AFailedCollectedWriteReachesItsWindowAndGoesAgain) {
    auto b = load();
    auto page = b->page();
    std::vector<std::string> failures;
    b->WriteFailed = [&](const forms::RuntimeError& e) { failures.push_back(e.Description); };
    auto bid = b->Document().all("HeadBid");
    const auto round = [&] {
        page->collectRound();
        bid.setAttribute("bad name", "x");
        bid.innerText("5");
        const uint64_t before = page->sentCount();
        m().pumpOnce();  // the round ends: its writes go in one message
        return page->sentCount() - before;
    };
    EXPECT_EQ(round(), 1u);
    ASSERT_TRUE(waitFor([&] { return !failures.empty(); })) << "the failure never reached the window";
    EXPECT_NE(failures[0].find("bad name"), std::string::npos) << failures[0];
    EXPECT_EQ(bid.innerText(), "5") << "a failed write kept the next one from the page";
    EXPECT_EQ(round(), 1u) << "the failed write was taken as shown";
    EXPECT_TRUE(waitFor([&] { return failures.size() == 2; }));
    // Along with a read, the failure comes with its answer, and the writes after it and the read
    // are made.
    for (const char* text : {"6", "6"}) {
        const size_t before = failures.size();
        page->collectRound();
        bid.setAttribute("bad name", "x");
        bid.innerText(text);
        EXPECT_EQ(bid.innerText(), text);
        EXPECT_EQ(failures.size(), before + 1) << "the failed write was taken as shown";
    }
    b->WriteFailed = nullptr;
}

TEST_F(Browser, PageEventsReachSinksThroughThePump) {
    auto b = load();
    auto doc = b->Document();
    int okClicks = 0, docClicks = 0, focusIns = 0;
    doc.all("iok").setEvent("onclick", std::make_shared<FunctionSink>([&] { ++okClicks; }));
    doc.setEvent("onclick", std::make_shared<FunctionSink>([&] { ++docClicks; }));
    doc.all("Volume").setEvent("onfocusin", std::make_shared<FunctionSink>([&] { ++focusIns; }));

    auto ok = doc.all("iOK");
    int x = ok.offsetLeft() + 10 + 5, y = ok.offsetTop() + 20 + 5;
    b->clickAt(x, y);
    // A round trip does not dispatch page events; the pump does.
    EXPECT_EQ(okClicks, 0);
    EXPECT_EQ(ok.innerText(), "OK");
    EXPECT_EQ(okClicks, 0);
    ASSERT_TRUE(waitFor([&] { return okClicks == 1 && docClicks == 1; }));
    // The element last pressed is the active element, as the old browser had it.
    EXPECT_EQ(doc.activeElement(), ok);

    doc.all("Volume").focus();
    ASSERT_TRUE(waitFor([&] { return focusIns == 1; }));

    // Unbinding stops the calls; an element without a sink calls nothing.
    ok.setEvent("onclick", nullptr);
    b->clickAt(x, y);
    ASSERT_TRUE(waitFor([&] { return docClicks == 2; }));
    EXPECT_EQ(okClicks, 1);
}

// What reaches the program's last resort (the pump's error handler), as text.
void collectPumpErrors(sys::Machine& machine, std::vector<std::string>& errors) {
    machine.setPumpErrorHandler([&errors](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            errors.push_back(x.what());
        }
    });
}

// A handler's error has no caller to go back to (the page called it): it goes to the machine's
// pump error handler, the program's last resort for work of the pump; the next event still comes.
// A page that went under the handler (a renderer's death) is no fault of the program's: that one
// stays a console line.
TEST_F(Browser, APageEventHandlersErrorReachesThePumpsErrorHandler) {
    auto b = load();
    auto doc = b->Document();
    std::vector<std::string> errors;
    collectPumpErrors(m(), errors);
    int clicks = 0;
    doc.all("iok").setEvent("onclick", std::make_shared<FunctionSink>([&] {
        if (++clicks == 1) throw forms::RuntimeError(web::kErrPageGone, "The page has gone (its renderer ended)", "WebBrowser");
        throw std::runtime_error("handler failed");
    }));
    auto ok = doc.all("iOK");
    const int x = ok.offsetLeft() + 10 + 5, y = ok.offsetTop() + 20 + 5;
    for (int i = 0; i < 3; ++i) b->clickAt(x, y);
    const bool told = waitFor([&] { return clicks == 3 && errors.size() == 2; });
    m().setPumpErrorHandler(nullptr);
    ASSERT_TRUE(told) << clicks << " clicks handled, " << errors.size() << " errors told";
    EXPECT_EQ(errors, (std::vector<std::string>{"handler failed", "handler failed"}));
}

// A handler that reads an element of the document the page has left (a window that has not taken
// the page's new document yet) loses its click: the page went from under it, which is told on the
// console and is never the program's last resort, and the next click is handled.
TEST_F(Browser, AHandlerThatReadsAReplacedDocumentLosesOnlyItsClick) {
    auto b = load();
    const HTMLElement left = b->Document().all("HeadBid");
    b->Navigate(kBase + "test.htm");
    ASSERT_TRUE(m().runUntil([&] { return !b->Busy(); }, testing_support::kOutsideWaitMs));
    auto doc = b->Document();
    std::vector<std::string> errors;
    collectPumpErrors(m(), errors);
    int clicks = 0;
    std::string read;
    doc.all("iok").setEvent("onclick", std::make_shared<FunctionSink>([&] {
        if (++clicks == 1) read = left.innerText();
    }));
    auto ok = doc.all("iOK");
    const int x = ok.offsetLeft() + 10 + 5, y = ok.offsetTop() + 20 + 5;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) b->clickAt(x, y);
    // What the pump hands its error handler comes in a later round: one more round after the
    // clicks.
    bool after = false;
    const bool handled = waitFor([&] { return clicks == 2; }) && (m().post([&] { after = true; }), waitFor([&] { return after; }));
    const std::string told = testing::internal::GetCapturedStderr();
    m().setPumpErrorHandler(nullptr);
    ASSERT_TRUE(handled) << clicks << " clicks handled";
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(read, "");
    EXPECT_NE(told.find("page event click failed"), std::string::npos) << told;
}

// A page whose content is replaced for each item (a toast) through a trading day.
TEST_F(Browser, ContentReplacedAgainAndAgainLeavesOnlyWhatIsShownHeld) {
    auto b = load();
    auto doc = b->Document();
    auto page = b->page();
    auto box = doc.all("Box");
    // Made by the program and not placed yet: it is the program's to place later.
    auto spare = doc.createElement("span");
    spare.innerText("spare");
    int clicked = -1;
    constexpr int kItems = 1500;
    for (int n = 0; n < kItems; ++n) {
        box.innerHTML("<span id='Item' style='display:block;width:100px;height:20px'>" + std::to_string(n) + "</span>");
        doc.all("Item").setEvent("onclick", std::make_shared<FunctionSink>([&clicked, n] { clicked = n; }));
    }
    const int held = doc.execScript("__pn.h.size").get<int>();
    EXPECT_LT(held, 600);
    EXPECT_LT(page->sinkCount(), 600u);
    // Bound anew in writes nobody waits on, the old forwarders go with the next answered call.
    const size_t sinks = page->sinkCount();
    auto item = doc.all("Item");
    page->beginBatch();
    for (int n = 0; n < 3; ++n) item.setEvent("onclick", std::make_shared<FunctionSink>([&clicked] { clicked = kItems - 1; }));
    page->endBatchNoWait();
    EXPECT_EQ(box.innerText(), std::to_string(kItems - 1));
    EXPECT_EQ(page->sinkCount(), sinks);

    // What is still shown, and what the program made, keep working.
    EXPECT_EQ(box.innerText(), std::to_string(kItems - 1));
    b->clickAt(15, 25);
    ASSERT_TRUE(waitFor([&] { return clicked == kItems - 1; }));
    EXPECT_EQ(spare.innerText(), "spare");
}

// A panel's prices written every second all day: each text goes into the node the element shows,
// so the page leaves no node behind for a renderer that draws only when asked to collect; and the
// page shows what the browser's own setter makes of each text.
TEST_F(Browser, TextWrittenAgainAndAgainKeepsThePagesNodes) {
    auto b = load();
    auto doc = b->Document();
    struct Case {
        const char* what;
        const char* markup;  // the element's content before the write
        const char* text;
    } cases[] = {
        {"one text node", "1.2345", "1.2346"},
        {"one text node, spaces and a tab kept", "1.2345", " 1.2\t346 "},
        {"emptied", "1.2345", ""},
        {"an empty element", "", "1.2"},
        {"a line break", "1.2345", "最高价: 1.3\nlow"},
        {"a line break of two characters", "1.2345", "最高价: 1.3\r\n最低价: 1.2"},
        {"a carriage return alone", "1.2345", "a\rb"},
        {"child elements", "<b>1.23</b>45", "1.2346"},
        {"an element alone", "<img src='x.gif'>", "1.2346"},
        {"a comment alone", "<!--x-->", "1.2346"},
    };
    // Each case twice: one element written through the page layer, its twin by the page's own
    // script, with the browser's setter.
    std::string setUp;
    for (size_t i = 0; i < std::size(cases); ++i)
        for (const char* twin : {"W", "N"})
            setUp += "<div id='" + std::string(twin) + std::to_string(i) + "'>" + cases[i].markup + "</div>";
    doc.body().call("insertAdjacentHTML", {"beforeend", setUp});
    doc.execScript("window.keptNode = document.getElementById('W0').firstChild");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string n = std::to_string(i);
        doc.all("W" + n).innerText(cases[i].text);
        doc.execScript("document.getElementById('N" + n + "').innerText = " + json(cases[i].text).dump());
        const json shown = json::parse(doc.execScript(
            "JSON.stringify(['W', 'N'].map(function (twin) { var e = document.getElementById(twin + '" + n +
            "'); return [e.innerHTML, e.innerText]; }))").get<std::string>());
        EXPECT_EQ(shown[0][0], shown[1][0]) << "markup";
        EXPECT_EQ(shown[0][1], shown[1][1]) << "text read back";
    }
    EXPECT_EQ(doc.execScript("keptNode === document.getElementById('W0').firstChild"), true)
        << "the text node was replaced";

    // A panel's tick, a thousand times: three prices written, sent without waiting as the
    // panels send theirs. The renderer's nodes, live or not yet collected, are what they were.
    const auto nodes = [&] { return b->page()->call("Memory.getDOMCounters").value("nodes", -1LL); };
    auto panel = doc.named({"W0", "W1", "HeadBid"});
    const long long before = nodes();
    constexpr int kTicks = 1000;
    for (int t = 0; t < kTicks; ++t) {
        b->page()->beginBatch();
        for (size_t k = 0; k < panel.size(); ++k) panel[k].innerText("1." + std::to_string(10000 + t * 3 + k));
        b->page()->endBatchNoWait();
    }
    EXPECT_EQ(panel[2].innerText(), "1." + std::to_string(10000 + (kTicks - 1) * 3 + 2));
    const long long after = nodes();
    ASSERT_GT(before, 0);
    // A margin for what the page's own script makes meanwhile; each tick would leave three.
    EXPECT_LT(after - before, 100) << before << " nodes before " << kTicks << " ticks, " << after << " after";
}

// A call the page refuses leaves nothing of its error behind in the browser.
TEST_F(Browser, FailedCallsLeaveNothingBehindInThePage) {
    auto b = load();
    auto doc = b->Document();
    auto page = b->page();
    const long long before = testing_support::liveHeapBytes(*page);
    for (int n = 0; n < 2000; ++n)
        EXPECT_THROW(doc.execScript("throw new Error('refused " + std::to_string(n) + "')"), forms::RuntimeError);
    // Each error kept would weigh some 800 bytes.
    EXPECT_LT(testing_support::liveHeapBytes(*page) - before, 512 * 1024);
}

TEST_F(Browser, FireEventRunsPageHandlersOnly) {
    auto b = load();
    auto doc = b->Document();
    auto tick = doc.all("tick");
    EXPECT_TRUE(tick.FireEvent("onclick"));
    EXPECT_EQ(doc.all("Counter").innerText(), "1");
    // As the old browser: the handler ran, the box was not toggled.
    EXPECT_FALSE(tick.checked());
    // The shared page script's image click toggles, focuses and fires.
    doc.callFunction("imgClick", json::array({"TICK"}));
    EXPECT_TRUE(tick.checked());
    EXPECT_EQ(doc.all("Counter").innerText(), "2");
    tick.disabled(true);
    doc.callFunction("imgClick", json::array({"Tick"}));
    EXPECT_TRUE(tick.checked());
    EXPECT_EQ(doc.all("Counter").innerText(), "2");
}

TEST_F(Browser, WindowsKeepTheirOwnViewports) {
    auto a = load(200, 100);
    auto b = load(400, 300);
    EXPECT_EQ(a->Document().execScript("innerWidth + 'x' + innerHeight"), "200x100");
    EXPECT_EQ(b->Document().execScript("innerWidth + 'x' + innerHeight"), "400x300");
    a->setViewport(250, 120);
    EXPECT_EQ(a->Document().execScript("innerWidth + 'x' + innerHeight"), "250x120");
    EXPECT_EQ(b->Document().body().clientWidth(), 400);
    // Both render: their captures are PNGs of their sizes.
    std::string pa = a->capturePng(), pb = b->capturePng();
    ASSERT_GT(pa.size(), 24u);
    ASSERT_GT(pb.size(), 24u);
    auto be32 = [](const std::string& s, size_t at) {
        return (uint8_t(s[at]) << 24) | (uint8_t(s[at + 1]) << 16) | (uint8_t(s[at + 2]) << 8) | uint8_t(s[at + 3]);
    };
    EXPECT_EQ(be32(pa, 16), 250u);
    EXPECT_EQ(be32(pa, 20), 120u);
    EXPECT_EQ(be32(pb, 16), 400u);
}

// The browser draws a page only when asked: what reads a page still finds it as it is now.
TEST_F(Browser, APageDrawsWhenAskedAndShowsWhatItIsNow) {
    auto b = load(200, 100);
    auto doc = b->Document();
    const auto pixel = [&] {
        auto image = gdi::decodeImage(b->capturePng());
        if (!image || image->width < 150 || image->height < 80) return 0u;
        const uint8_t* p = &image->bgra[(static_cast<size_t>(80) * image->width + 150) * 4];
        return static_cast<unsigned>((p[2] << 16) | (p[1] << 8) | p[0]);
    };
    for (const auto& [colour, rgb] : {std::pair{"#FF0000", 0xFF0000u}, {"#0000FF", 0x0000FFu}, {"#00FF00", 0x00FF00u}}) {
        doc.body().style().backgroundColor(colour);
        EXPECT_EQ(pixel(), rgb) << colour;
    }
    // What a frame runs besides drawing: the page's resize handler, a mouse move's handlers.
    doc.execScript("onresize = function () { window.resizedTo = innerWidth; };"
                   "document.onmousemove = function (e) { window.movedTo = e.clientX; }");
    b->setViewport(240, 100);
    EXPECT_EQ(doc.execScript("window.resizedTo"), 240);
    // A move is the page's in a frame, as a user's is (the browser would otherwise hold it for
    // seconds before giving it without one).
    doc.execScript("requestAnimationFrame(function () { window.framed = true; })");
    b->page()->call("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", 33}, {"y", 44}});
    EXPECT_EQ(doc.execScript("window.movedTo + ' ' + window.framed"), "33 true");
}

// A resize asks for a frame only of a page that listens for its size, whichever way it
// listens; every page is laid out at its new size all the same, and the pump goes on meanwhile.
TEST_F(Browser, OnlyAPageThatListensForItsSizeHasAFrameOnAResize) {
    for (const char* listen : {"", "onresize = function () { window.resizedTo = innerWidth; }",
                               "addEventListener('resize', function () { window.resizedTo = innerWidth; })"}) {
        SCOPED_TRACE(*listen ? listen : "not listening");
        auto b = load(200, 100);
        auto doc = b->Document();
        doc.execScript(*listen ? listen : "0");
        const uint64_t sent = b->page()->sentCount(), waited = b->page()->waitedCount();
        b->setViewport(240, 100);
        EXPECT_EQ(b->page()->sentCount() - sent, *listen ? 2u : 1u);
        // Only a frame waits for the browser to take the size; nothing waits for the frame.
        EXPECT_EQ(b->page()->waitedCount() - waited, *listen ? 1u : 0u);
        EXPECT_EQ(doc.execScript("innerWidth + ' ' + window.resizedTo"), *listen ? "240 240" : "240 undefined");
    }
}

// Elements named by id take writes before the page has found them: the naming and the writes
// go in one round trip. One the page lacks fails each use, not its naming, with its id; a write
// to it sent along with others fails alone and is told to the window.
TEST_F(Browser, NamedElementsAreWrittenInTheRoundTripThatFindsThem) {
    auto b = load();
    auto doc = b->Document();
    const uint64_t waited = b->page()->waitedCount();
    std::vector<HTMLElement> named;
    {
        PageBatch batch(doc);
        named = doc.named({"HeadBid", "NoSuchElement"});
        named[0].innerText("1.25");
        EXPECT_EQ(b->page()->waitedCount(), waited);
    }
    EXPECT_EQ(b->page()->waitedCount() - waited, 1u);
    EXPECT_EQ(doc.all("HeadBid").innerText(), "1.25");
    EXPECT_FALSE(named[1].isNull());
    try {
        named[1].innerText("1.30");
        ADD_FAILURE() << "a write to a missing element was taken";
    } catch (const forms::RuntimeError& e) {
        EXPECT_NE(e.Description.find("\"NoSuchElement\""), std::string::npos) << e.Description;
    }
    EXPECT_NO_THROW(named[0].innerText("1.30"));
    EXPECT_EQ(doc.all("HeadBid").innerText(), "1.30");

    // Written again and again, the missing element is told once, and once the page has said it
    // lacks the element, its writes are not sent again.
    std::vector<std::string> failures;
    b->WriteFailed = [&](const forms::RuntimeError& e) { failures.push_back(e.Description); };
    testing::internal::CaptureStderr();
    for (const char* value : {"1.35", "1.40"}) {
        PageBatch batch(doc);
        named[1].innerText(value);
        named[1].style().display("");
        named[0].innerText(value);
        EXPECT_EQ(doc.all("HeadBid").innerText(), value);
    }
    const std::string told = testing::internal::GetCapturedStderr();
    b->WriteFailed = nullptr;
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("\"NoSuchElement\""), std::string::npos) << failures[0];
    const size_t first = told.find("\"NoSuchElement\"");
    EXPECT_NE(first, std::string::npos) << told;
    EXPECT_EQ(told.find("\"NoSuchElement\"", first + 1), std::string::npos) << told;
}

TEST_F(Browser, ProxiesOfAReplacedDocumentFail) {
    auto b = load();
    auto old = b->Document().all("HeadBid");
    b->Navigate(kBase + "test.htm");
    ASSERT_TRUE(m().runUntil([&] { return !b->Busy(); }, testing_support::kOutsideWaitMs));
    try {
        old.innerText("stale");
        FAIL() << "a handle of the old document was used";
    } catch (const forms::RuntimeError& e) {
        EXPECT_EQ(e.Number, kErrDocumentReplaced);
        EXPECT_TRUE(pageWentError(e.Number));
    }
    EXPECT_EQ(b->Document().all("HeadBid").innerText(), "1.23");
}

TEST_F(Browser, CreatePopupIsAHostWindowThatReachesItsPage) {
    auto b = load();
    std::vector<WebBrowser::PopupRequest> requests;
    b->PopupChanged = [&](const WebBrowser::PopupRequest& r) { requests.push_back(r); };
    auto doc = b->Document();
    doc.callFunction("iPopup");
    ASSERT_TRUE(waitFor([&] { return requests.size() == 1; }));
    const auto& shown = requests[0];
    EXPECT_TRUE(shown.show);
    // Placed relative to the element it was shown against.
    EXPECT_EQ(shown.x, 15);
    EXPECT_EQ(shown.y, 26);
    EXPECT_EQ(shown.w, 120);
    EXPECT_EQ(shown.h, 50);
    std::string png = b->capturePng(shown.id);
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png[19], 120);
    // A click in the pop-up runs the opener page's script.
    b->clickAt(20, 20, 1, shown.id);
    ASSERT_TRUE(waitFor([&] { return doc.all("Counter").innerText() == "新闻"; }));
    // A window the page opens otherwise is offered to the control and not shown.
    std::vector<std::string> opened;
    b->NewWindow2 = [&](const std::string& url, bool& cancel) {
        opened.push_back(url);
        cancel = true;
    };
    doc.execScript("window.open('http://news.invalid/a.htm', '_blank')");
    ASSERT_TRUE(waitFor([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0], "http://news.invalid/a.htm");
    doc.callFunction("PopupClose");
    ASSERT_TRUE(waitFor([&] { return requests.size() == 2; }));
    EXPECT_FALSE(requests[1].show);
}

// The page may ask for its pop-up before the browser tells of the pop-up's window (here it always
// does): the window is shown once the pop-up can draw into it, never blank.
using PopupNews = TestPageFixture;
TEST_F(PopupNews, APopupAskedForBeforeItsWindowIsToldOfIsShownOnceItIsThere) {
    const std::string executable = faultyBrowser("", Fault::Refuse, false, "", 0, true);
    machine->setSetting("browser.executable", executable);
    const auto b = openTestPage();
    std::vector<std::string> drawn;
    b->PopupChanged = [&](const WebBrowser::PopupRequest& r) { drawn.push_back(r.show ? b->capturePng(r.id) : ""); };
    auto doc = b->Document();
    doc.callFunction("iPopup");
    ASSERT_TRUE(machine.runUntilReal([&] { return drawn.size() == 1; }));
    ASSERT_GT(drawn[0].size(), 24u) << "shown before the pop-up could draw";
    EXPECT_EQ(drawn[0][19], 120);
    doc.callFunction("PopupClose");
    ASSERT_TRUE(machine.runUntilReal([&] { return drawn.size() == 2; }));
    std::filesystem::remove(executable);
}

// A renderer that draws only when asked has no idle time to collect in: it is asked for a
// collection after each kScriptsBetweenCollections scripts of the page layer, and for nothing
// while the pages change nothing.
using Collection = TestPageFixture;
TEST_F(Collection, TheRendererIsAskedToCollectAfterEnoughScriptsAndOnlyThen) {
    const std::string commands = ::testing::TempDir() + "pennant-commands-" + std::to_string(::getpid());
    std::filesystem::remove(commands);
    const std::string executable = faultyBrowser("", Fault::Refuse, false, commands);
    machine->setSetting("browser.executable", executable);
    const auto b = openTestPage();
    auto doc = b->Document();
    auto price = doc.named({"HeadBid"})[0];
    // The scripts before each collection, and after the last, as the browser was sent them.
    const auto between = [&] {
        std::vector<uint64_t> counts{0};
        std::ifstream noted(commands);
        for (std::string line; std::getline(noted, line);) {
            if (line.rfind("Runtime.evaluate", 0) == 0) ++counts.back();
            if (line.rfind("HeapProfiler.collectGarbage", 0) == 0) counts.push_back(0);
        }
        return counts;
    };
    constexpr uint64_t kEach = BrowserHost::kScriptsBetweenCollections;
    const uint64_t before = between().back();
    ASSERT_LT(before, kEach);
    // Two collections' worth and a half, each tick's write sent without waiting, then one read.
    for (uint64_t t = 0; t < 2 * kEach + kEach / 2 - before - 1; ++t) {
        b->page()->beginBatch();
        price.innerText(std::to_string(t));
        b->page()->endBatchNoWait();
    }
    EXPECT_EQ(price.innerText(), std::to_string(2 * kEach + kEach / 2 - before - 2));
    EXPECT_EQ(between(), (std::vector<uint64_t>{kEach, kEach, kEach / 2}));
    // At rest nothing is asked, however long.
    machine->runFor(10 * 60 * 1000);
    EXPECT_EQ(doc.execScript("1"), 1);
    EXPECT_EQ(between(), (std::vector<uint64_t>{kEach, kEach, kEach / 2 + 1}));
    std::filesystem::remove(executable);
    std::filesystem::remove(commands);
}

// A page whose window is closed from outside while its browser lives is lost: its pop-ups go
// with it in the browser, not left open there, and the page comes back.
TEST_F(PopupNews, APageLostWhileItsBrowserLivesClosesItsPopups) {
    const auto b = openTestPage();
    int shown = 0;
    b->PopupChanged = [&](const WebBrowser::PopupRequest& r) { shown += r.show; };
    b->Document().callFunction("iPopup");
    ASSERT_TRUE(machine.runUntilReal([&] { return shown == 1; }));
    const auto page = b->page();
    ASSERT_EQ(page->popups.size(), 1u);
    const std::string popup = page->popups.begin()->second->targetId();
    const auto browser = host.browserIfRunning();
    const auto targets = [&] {
        std::set<std::string> ids;
        const json listed = host.call(browser, "Target.getTargets", json::object(), "");
        for (const auto& info : listed["targetInfos"])
            ids.insert(info.value("targetId", ""));
        return ids;
    };
    ASSERT_TRUE(targets().count(popup));
    const int restarts = b->restarts();
    browser->send("Target.closeTarget", {{"targetId", page->targetId()}});
    ASSERT_TRUE(machine.runUntilReal([&] { return b->restarts() > restarts && showsTestPage(*b); }));
    EXPECT_EQ(host.browserIfRunning(), browser);
    EXPECT_TRUE(page->popups.empty());
    EXPECT_FALSE(targets().count(popup)) << "the lost page's pop-up is still open in the browser";
}

// In real time a wait for a page sleeps until the browser tells something: its rounds follow the
// page's events, where a poll every millisecond would make hundreds while the browser starts and
// loads. Counted in rounds, which no load changes.
TEST(BrowserPump, AWaitForAPageIsWokenByItsEventsNotByAPeriod) {
    pages::registerResources();
    sys::addResource(sys::kPageResourceType, "test.htm", kTestPage);
    sys::MachineOptions options;
    options.virtualClock = false;
    testing_support::TestMachine machine(options);
    auto b = std::make_unique<WebBrowser>(320, 200);
    b->Navigate(kBase + "test.htm");
    const uint64_t before = machine->rounds();
    ASSERT_TRUE(machine->runUntil([&] { return !b->Busy(); }, testing_support::kOutsideWaitMs));
    EXPECT_LE(machine->rounds() - before, 25u);
    EXPECT_GT(machine->sleeps(), 0u);
    EXPECT_EQ(b->Document().all("HeadBid").innerText(), "1.23");
}

// A window takes up a new document of its page, and sets it up once complete, in round trips that
// take a while on a busy machine: the program's other work, such as its price loop's tick, comes
// between two pages' even when the browser has told of them all at once (pages reloading together).
TEST_F(Browser, PagesThatLoadTogetherAreTakenUpOneARound) {
    int round = 0;
    const int counter = m().addPump({[&] { ++round; }, nullptr});
    std::vector<int> rounds;
    std::vector<std::unique_ptr<WebBrowser>> controls;
    for (int i = 0; i < 3; ++i) {
        auto& b = controls.emplace_back(std::make_unique<WebBrowser>(320, 200));
        b->NavigateComplete2 = [&](const std::string&) { rounds.push_back(round); };
        b->DocumentComplete = [&](const std::string&) { rounds.push_back(round); };
        b->Navigate(kBase + "test.htm");
    }
    // Every page loaded, and told so, before the pump takes any of them up.
    for (auto& b : controls)
        ASSERT_TRUE(testing_support::waitOutside([&] {
            const json r = b->page()->call("Runtime.evaluate", {{"expression", "document.readyState"}, {"returnByValue", true}});
            return r["result"].value("value", "") == "complete";
        }));
    ASSERT_TRUE(waitFor([&] { return rounds.size() == 2 * controls.size(); }));
    m().removePump(counter);
    std::sort(rounds.begin(), rounds.end());
    EXPECT_EQ(std::adjacent_find(rounds.begin(), rounds.end()), rounds.end()) << "two pages were taken up in one round";
}

// A command asked with a completion fails at its deadline though the browser never writes again
// (stopped, not ended): the reader, asleep until the browser writes or ends, counts the deadline.
TEST(BrowserDeath, AnAskedCommandFailsAtItsDeadlineWhenTheBrowserFallsSilent) {
    Chromium b(Chromium::Options{});
    ASSERT_TRUE(std::holds_alternative<json>(b.call("Target.setDiscoverTargets", {{"discover", true}})));
    while (b.popEvent()) {
    }
    ::kill(b.pid(), SIGSTOP);
    std::optional<Chromium::Answer> answer;
    b.ask("Target.getTargets", json::object(), "", 300, [&](Chromium::Answer a) { answer = std::move(a); });
    const bool told = b.waitForEvent(testing_support::kOutsideWaitMs);
    ::kill(b.pid(), SIGCONT);
    ASSERT_TRUE(told);
    while (auto ev = b.popEvent()) b.runAnswer(*ev);
    ASSERT_TRUE(answer.has_value());
    const auto* error = std::get_if<CdpError>(&*answer);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, CdpError::Timeout);
}

// A browser of its own, killed while a call waits on it.
TEST(BrowserDeath, ChromiumKilledMidCallIsReportedNotAHang) {
    pages::registerResources();
    sys::addResource(sys::kPageResourceType, "test.htm", kTestPage);
    testing_support::TestMachine machine;
    auto b = std::make_unique<WebBrowser>(320, 200);
    b->Navigate(kBase + "test.htm");
    ASSERT_TRUE(machine->runUntil([&] { return !b->Busy(); }, testing_support::kOutsideWaitMs));
    auto doc = b->Document();
    const auto browser = BrowserHost::of(machine.get()).browserIfRunning();
    const int pid = browser->pid();
    const std::string session = b->page()->sessionId();
    // Killed once the call that never ends is under way.
    std::thread killer([browser, pid, session] {
        testing_support::waitOutside([&] { return browser->callsUnderWay(session) > 0; });
        kill(pid, SIGKILL);
    });
    try {
        // The page hangs; only the browser's death ends the call.
        doc.execScript("for (;;) {}");
        FAIL() << "the call returned";
    } catch (const forms::RuntimeError& e) {
        EXPECT_EQ(e.Number, kErrBrowserGone);
    }
    killer.join();
    EXPECT_FALSE(b->alive());
    EXPECT_FALSE(b->Busy());
    EXPECT_THROW(doc.all("HeadBid"), forms::RuntimeError);
    EXPECT_EQ(BrowserHost::of(machine.get()).deaths(), 1);
    // A new page starts a new browser.
    auto again = std::make_unique<WebBrowser>(100, 100);
    again->Navigate(kBase + "test.htm");
    ASSERT_TRUE(machine->runUntil([&] { return !again->Busy(); }, testing_support::kOutsideWaitMs));
    EXPECT_EQ(again->Document().all("HeadBid").innerText(), "1.23");
}

// Started ahead and killed just before its first page, while its reader may not have seen it end:
// the page is made in a fresh browser, and the death costs the program nothing.
TEST(BrowserDeath, ABrowserStartedAheadThatDiesBeforeItsFirstPageIsReplacedForIt) {
    pages::registerResources();
    sys::addResource(sys::kPageResourceType, "test.htm", kTestPage);
    testing_support::TestMachine machine;
    auto& host = BrowserHost::of(machine.get());
    host.launch();
    const auto ahead = host.browserAhead();
    ASSERT_TRUE(ahead);
    ::kill(ahead->pid(), SIGKILL);
    std::unique_ptr<WebBrowser> b;
    ASSERT_NO_THROW(b = std::make_unique<WebBrowser>(320, 200));
    b->Navigate(kBase + "test.htm");
    ASSERT_TRUE(machine->runUntil([&] { return !b->Busy(); }, testing_support::kOutsideWaitMs));
    EXPECT_TRUE(b->alive());
    EXPECT_EQ(b->Document().all("HeadBid").innerText(), "1.23");
    EXPECT_NE(host.browserIfRunning(), ahead);
    EXPECT_EQ(host.deaths(), 0);
}

// Killed just before a window acts on its page, before the program has seen it end: the window
// goes on as if nothing had happened, and its page comes back with the others in the next
// browser, where it was sent and at the size it was given.
TEST(BrowserDeath, ABrowserThatEndsUnheardOfCostsTheWindowsActingOnTheirPagesNothing) {
    pages::registerResources();
    sys::addResource(sys::kPageResourceType, "test.htm", kTestPage);
    struct Case {
        const char* what;
        bool newWindow;  // or the shown one is sent elsewhere and resized
    };
    for (const Case& c : {Case{"a new window's page is made", true}, Case{"a page is sent and resized", false}}) {
        SCOPED_TRACE(c.what);
        testing_support::TestMachine machine;
        auto& host = BrowserHost::of(machine.get());
        const auto shows = [&](const std::unique_ptr<WebBrowser>& b) {
            try {
                return !b->Busy() && b->alive() && b->Document().all("HeadBid").innerText() == "1.23";
            } catch (const forms::RuntimeError&) {
                return false;  // between browsers
            }
        };
        auto first = std::make_unique<WebBrowser>(320, 200);
        first->Navigate(kBase + "test.htm");
        ASSERT_TRUE(machine->runUntil([&] { return shows(first); }, testing_support::kOutsideWaitMs));
        ::kill(host.browserIfRunning()->pid(), SIGKILL);
        std::unique_ptr<WebBrowser> second;
        if (c.newWindow) {
            ASSERT_NO_THROW(second = std::make_unique<WebBrowser>(200, 100));
            second->Navigate(kBase + "test.htm");
        } else {
            ASSERT_NO_THROW(first->Navigate(kBase + "test.htm?again"));
            ASSERT_NO_THROW(first->setViewport(200, 100));
        }
        auto& moved = c.newWindow ? second : first;
        machine->beginOutsideWork();
        EXPECT_TRUE(machine->runUntil([&] { return shows(first) && shows(moved); }, testing_support::kOutsideWaitMs));
        machine->endOutsideWork();
        EXPECT_EQ(host.deaths(), 1);
        EXPECT_EQ(moved->viewportWidth(), 200);
        EXPECT_EQ(moved->Document().execScript("innerWidth"), 200);
        if (!c.newWindow) {
            EXPECT_NE(first->LocationURL().find("again"), std::string::npos) << first->LocationURL();
        }
    }
}

TEST(BrowserDeath, AHungPageEndsTheBrowserWithinTheBound) {
    pages::registerResources();
    sys::addResource(sys::kPageResourceType, "test.htm", kTestPage);
    testing_support::TestMachine machine;
    auto b = std::make_unique<WebBrowser>(320, 200);
    b->Navigate(kBase + "test.htm");
    ASSERT_TRUE(machine->runUntil([&] { return !b->Busy(); }, testing_support::kOutsideWaitMs));
    // Short only for the hung call: a loaded machine may take longer than this to start a page.
    BrowserHost::of(machine.get()).callTimeoutMs = 1500;
    auto doc = b->Document();
    try {
        doc.execScript("for (;;) {}");
        FAIL() << "the call returned";
    } catch (const forms::RuntimeError& e) {
        EXPECT_EQ(e.Number, kErrBrowserTimeout);
    }
    EXPECT_FALSE(b->alive());
    // Later calls fail at once instead of waiting again.
    EXPECT_THROW(doc.all("HeadBid"), forms::RuntimeError);
    EXPECT_EQ(BrowserHost::of(machine.get()).deaths(), 1);
}

// A browser that keeps dying is started again only so many times within a while of the
// machine's clock, and its pages wait, told down, until that while has passed for the oldest
// restart; one that dies now and then comes back each time, however often in all.
TEST(BrowserDeath, RestartsCloseTogetherAreBoundedByTheMachinesClock) {
    pages::registerResources();
    sys::addResource(sys::kPageResourceType, "test.htm", kTestPage);
    testing_support::TestMachine machine;
    auto& host = BrowserHost::of(machine.get());
    std::vector<bool> told;  // back or not, as the listener heard it
    host.onPagesChanged([&](bool back) { told.push_back(back); });
    auto b = std::make_unique<WebBrowser>(320, 200);
    b->Navigate(kBase + "test.htm");
    const auto shown = [&] {
        try {
            return !b->Busy() && b->alive() && b->Document().all("HeadBid").innerText() == "1.23";
        } catch (const forms::RuntimeError&) {
            return false;  // between browsers
        }
    };
    const auto waitFor = [&](const std::function<bool()>& done) {
        machine->beginOutsideWork();
        const bool ok = machine->runUntil(done, testing_support::kOutsideWaitMs);
        machine->endOutsideWork();
        return ok;
    };
    ASSERT_TRUE(waitFor(shown));
    // Kills the browser; true when a new one shows the page again.
    const auto killed = [&] {
        const int deaths = host.deaths(), restarts = host.restarts();
        kill(host.browserIfRunning()->pid(), SIGKILL);
        if (!waitFor([&] { return host.deaths() > deaths; })) return false;
        machine->runFor(10);
        return host.restarts() > restarts && waitFor(shown);
    };

    // The bound's worth of deaths, a minute apart.
    const uint64_t gapMs = 60000;
    ASSERT_LT(gapMs * (BrowserHost::kMaxRestarts - 1), BrowserHost::kRestartWindowMs);
    uint64_t firstRestart = 0;
    for (int i = 0; i < BrowserHost::kMaxRestarts; ++i) {
        ASSERT_TRUE(killed()) << "death " << i + 1;
        if (i == 0) firstRestart = machine->clock().tickMs();
        machine->runFor(gapMs);
    }
    // Once the first restart is out of the window, one more comes back; the next does not.
    machine->runFor(firstRestart + BrowserHost::kRestartWindowMs - machine->clock().tickMs());
    ASSERT_TRUE(killed());
    EXPECT_TRUE(told.empty());
    EXPECT_FALSE(killed());
    EXPECT_FALSE(b->alive());
    EXPECT_FALSE(b->Busy());
    EXPECT_EQ(host.restarts(), BrowserHost::kMaxRestarts + 1);
    EXPECT_EQ(told, std::vector<bool>{false});

    // The page is not forgotten: once the window has passed for the oldest restart in it, the
    // page comes back by itself, and not before.
    const uint64_t oldest = host.recentRestarts().front();
    ASSERT_TRUE(machine->runUntil([&] { return host.restarts() > BrowserHost::kMaxRestarts + 1; },
                                  BrowserHost::kRestartWindowMs));
    EXPECT_GE(host.recentRestarts().back(), oldest + BrowserHost::kRestartWindowMs);
    EXPECT_LE(host.recentRestarts().back(), oldest + BrowserHost::kRestartWindowMs + 1000);
    ASSERT_TRUE(waitFor(shown));
    EXPECT_EQ(told, (std::vector<bool>{false, true}));
    host.onPagesChanged(nullptr);
}

} // namespace

// The browser is the program's own to the end: it holds no descriptor of ours but its two pipe
// ends, and once it dies it is reaped and its profile folder removed at once, while its pages
// still wait to come back.
TEST(BrowserProcess, HoldsOnlyItsPipesAndIsReapedWithItsProfileWhenItDies) {
    pages::registerResources();
    sys::addResource(sys::kPageResourceType, "test.htm", kTestPage);
    testing_support::TestMachine machine;
    // A file of ours, open without close-on-exec as a library's might be.
    const auto marker = std::filesystem::temp_directory_path() / ("pennant-fd-marker-" + std::to_string(getpid()));
    const int fd = ::open(marker.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    auto& host = BrowserHost::of(machine.get());
    auto b = std::make_unique<WebBrowser>(320, 200);
    b->Navigate(kBase + "test.htm");
    ASSERT_TRUE(machine->runUntil([&] { return !b->Busy(); }, testing_support::kOutsideWaitMs));
    const auto browser = host.browserIfRunning();
    const int pid = browser->pid();
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", ec))
        EXPECT_NE(std::filesystem::read_symlink(entry.path(), ec), marker) << "the browser holds our file";
    ::close(fd);
    std::filesystem::remove(marker);
    std::ifstream cmdline(proc + "/cmdline");
    const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    const auto at = args.find("--user-data-dir=");
    ASSERT_NE(at, std::string::npos);
    const std::filesystem::path profile = args.substr(at + 16, args.find('\0', at) - at - 16);
    ASSERT_TRUE(std::filesystem::is_directory(profile));

    // Killed and not pumped: the program has not yet handled its death, the pages wait.
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(testing_support::waitOutside([&] { return !std::filesystem::exists(proc); }))
        << "the dead browser was not reaped";
    EXPECT_TRUE(testing_support::waitOutside([&] { return !std::filesystem::exists(profile); }))
        << "the dead browser's profile folder stayed";
    EXPECT_EQ(host.deaths(), 0);
    // The page comes back in a new browser all the same.
    ASSERT_TRUE(machine->runUntil([&] { return host.deaths() == 1 && b->alive() && !b->Busy(); },
                                  testing_support::kOutsideWaitMs));
}

TEST(BrowserProfiles, FoldersOfKilledRunsGoAndLiveOnesStay) {
    namespace fs = std::filesystem;
    const fs::path tmp = fs::temp_directory_path() / ("pennant-profiles-" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    auto folder = [&](const std::string& name, const std::string& note) {
        fs::create_directories(tmp / name / "Default");
        if (!note.empty()) std::ofstream(tmp / name / "pennant-owner") << note;
        return tmp / name;
    };
    // A process that has ended: its id names nobody now (or somebody started later).
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    std::ifstream self("/proc/self/stat");
    std::string stat;
    std::getline(self, stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    for (int i = 3; i < 22; ++i) fields >> f;
    std::string myStart;
    fields >> myStart;

    const fs::path dead = folder("pennant-chromium-dead01", std::to_string(child) + " 12345\n");
    const fs::path reused = folder("pennant-chromium-reuse1", std::to_string(::getpid()) + " 1\n");
    const fs::path live = folder("pennant-chromium-live01", std::to_string(::getpid()) + " " + myStart + "\n");
    const fs::path unnoted = folder("pennant-chromium-young1", "");
    const fs::path oldUnnoted = folder("pennant-chromium-old001", "");
    fs::last_write_time(oldUnnoted, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    const fs::path foreign = folder("someone-else", "1 1\n");

    Chromium::removeStaleProfiles(tmp);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_FALSE(fs::exists(reused));
    EXPECT_FALSE(fs::exists(oldUnnoted));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(unnoted));
    EXPECT_TRUE(fs::exists(foreign));
    fs::remove_all(tmp);
}

// The pages are held, and every window that waited for them goes: nothing is down any more, and
// whoever heard that the pages were down hears that they are back.
TEST(BrowserDeath, HeldPagesWhoseWindowsAllWentAreToldBack) {
    pages::registerResources();
    sys::addResource(sys::kPageResourceType, "test.htm", kTestPage);
    testing_support::TestMachine machine;
    auto& host = BrowserHost::of(machine.get());
    std::vector<bool> told;
    host.onPagesChanged([&](bool back) { told.push_back(back); });
    auto b = std::make_unique<WebBrowser>(320, 200);
    b->Navigate(kBase + "test.htm");
    for (int kills = 0; told.empty(); ++kills) {
        ASSERT_LT(kills, 3 * BrowserHost::kMaxRestarts) << "the restarts were never bounded";
        const int deaths = host.deaths(), restarts = host.restarts();
        ASSERT_TRUE(host.browserIfRunning());
        kill(host.browserIfRunning()->pid(), SIGKILL);
        ASSERT_TRUE(machine.runUntilReal([&] {
            return host.deaths() > deaths && (!told.empty() || (host.restarts() > restarts && host.browserIfRunning()));
        }));
    }
    ASSERT_EQ(told, std::vector<bool>{false});
    ASSERT_TRUE(host.pagesHeld());

    std::vector<BrowserHost::State> moves;
    host.onStateChanged([&](BrowserHost::State state) { moves.push_back(state); });
    b.reset();
    machine->runFor(10);
    EXPECT_EQ(told, (std::vector<bool>{false, true}));
    EXPECT_FALSE(host.pagesHeld());
    EXPECT_EQ(moves, std::vector<BrowserHost::State>{BrowserHost::State::NoBrowser}) << "the hold went untold";
    // The next window starts a browser from there.
    b = std::make_unique<WebBrowser>(320, 200);
    b->Navigate(kBase + "test.htm");
    EXPECT_TRUE(machine.runUntilReal([&] { return !b->Busy() && b->alive(); }));
    host.onStateChanged(nullptr);
    host.onPagesChanged(nullptr);
}
