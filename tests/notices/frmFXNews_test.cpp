// The news viewer showing the fixture sites' articles on the virtual clock.
#include "app/ProgramWindows.h"
#include "FixtureSites.h"
#include "core/Program.h"
#include "notices/frmFXNews.h"
#include "notices/frmFXNotify.h"
#include "pages/Pages.h"
#include "platform/desktop/Clipboard.h"
#include "platform/desktop/Menu.h"
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/Win.h"
#include "platform/browser/BrowserHost.h"
#include "platform/forms/Form.h"
#include "platform/forms/ShellExecute.h"
#include "platform/system/Resources.h"
#include "support/PageEvents.h"
#include "support/PageFaults.h"
#include "support/Program.h"
#include "support/Renderers.h"
#include "support/Snapshot.h"
#include "support/TestMachine.h"
#include "toolkit/PageWindow.h"
#include "toolkit/cls_Config.h"
#include "toolkit/m_Main.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

// Page base assigned to m_Main::PageBase in the fixture's constructor, before any form loads.
const std::string kBase = "res://C:\\Program Files\\Pennant\\pennant.exe/";
// Settings node that holds the viewer's place and style. store() removes attributes through the
// absolute path /App/Window/FXNews_Content, so the two paths must name the same node.
const char* const kNode = "Window/FXNews_Content";
// Articles served by the fixture sites. They are used as links from the notice window and as URLs
// handed straight to the viewer.
const std::string kFX168Article = "http://www.fx168.example/fxnews/2026/1210/0912.htm";
const std::string kCaiXunArticle = "http://forex.caixun.example/fx_information/20261210/1.html";
const std::string kServiceArticle = "http://bbs.kestrel.example/news/show.php?id=7";
// Same service path as kServiceArticle with another id. AHostileArticleIsShownInert expects none
// of its markup's scripts, handlers, ids or non-http links to survive.
const std::string kHostileArticle = "http://bbs.kestrel.example/news/show.php?id=666";

// Fixture pairing a test machine with the fixture sites. The constructor resets and installs the
// program. The destructor unloads any open viewer and ends the program, so no viewer outlives a
// test.
struct ViewerProgram {
    testing_support::TestMachine m;
    fixtures::FixtureSites sites;

    // Order matters: end any program state left by an earlier test, install, register page
    // resources, set the page base, lead the machine's hosts to the fixture sites, install the
    // viewer factory, and only then load the settings file.
    ViewerProgram() {
        m_Main::EndProgram();
        testing_support::installProgram(*m);
        pages::registerResources();
        m_Main::PageBase = kBase;
        // Each host setting the fixture sites give is copied onto the machine, so requests to the
        // example hosts reach the fixture sites.
        for (const auto& [key, value] : sites.hostSettings()) m->setSetting(key, value);
        // Factory used by load() here and by the notice window when it opens a link.
        m_Main::NewFXNews = [] { return std::make_shared<frmFXNews>(); };
        Config().XmlFile(testing_support::kProgramSettings);
        // A failed Initialize is recorded, but the test goes on.
        EXPECT_TRUE(Config().Initialize());
    }
    ~ViewerProgram() {
        // Tests that close the viewer themselves leave FXNewsForm null, so Unload runs only for a
        // viewer still open.
        if (m_Main::FXNewsForm) m_Main::FXNewsForm->Unload();
        m_Main::EndProgram();
    }
    // Yields null when no form is open. Callers assert on it before dereferencing.
    frmFXNews* viewer() { return dynamic_cast<frmFXNews*>(m_Main::FXNewsForm.get()); }
    // The browser's waits get real time.
    bool pageWait(const std::function<bool()>& pred, uint64_t ms = testing_support::kOutsideWaitMs) { return m.runUntilReal(pred, ms); }
    // Runs script in the viewer's page. A string result is returned as is; any other value comes
    // back as JSON text, so a boolean reads "true" or "false" either way.
    std::string js(const std::string& code) {
        const auto v = viewer()->PageDocument().execScript(code);
        return v.is_string() ? v.get<std::string>() : v.dump();
    }
    // Opens the link as the notice window does and waits for the article or the fallback.
    void open(const std::string& url) {
        // The open is bracketed by the machine's outside-work markers, as the notice-link test
        // does with OpenItem.
        m->beginOutsideWork();
        frmFXNotify::OpenInViewer(url);
        m->endOutsideWork();
        ASSERT_NE(viewer(), nullptr);
        // iLoad hides for an article and for the address fallback alike, so this wait ends in both
        // cases. FxNews must then be shown.
        ASSERT_TRUE(pageWait([&] { return js("document.getElementById('iLoad').style.display") == "none"; }));
        EXPECT_EQ(js("document.getElementById('FxNews').style.display"), "");
    }
    // Loads the viewer with its stored place, without an article.
    void load() {
        // Replaces the program's variable with a fresh form from the factory. Busy turning false
        // marks its page as ready.
        m_Main::FXNewsForm = m_Main::NewFXNews();
        m_Main::FXNewsForm->Load();
        ASSERT_TRUE(pageWait([&] { return !m_Main::FXNewsForm->Busy(); }));
    }
    // Writes each of the five attributes present in values and removes each absent one. This keeps
    // a case's leftovers out of the next: "below the bottom" has no PopupStyle, so the "7" from
    // the case before is removed and the viewer reads dialog style.
    void store(const std::map<std::string, std::string>& values) {
        for (const char* a : {"Left", "Top", "Width", "Height", "PopupStyle"}) {
            auto it = values.find(a);
            if (it != values.end()) ASSERT_TRUE(Config().CreateAttrib(kNode, a, it->second));
            else Config().document().select_node("/App/Window/FXNews_Content").node().remove_attribute(a);
        }
    }
    // Viewer window's screen rectangle in pixels.
    win::RECT rect() {
        win::RECT r{};
        win::GetWindowRect(viewer()->hWnd(), &r);
        return r;
    }
    // Style bits read as unsigned so tests can mask them.
    uint32_t style() { return static_cast<uint32_t>(win::GetWindowLong(viewer()->hWnd(), win::GWL_STYLE)); }
};

TEST(NewsViewer, StoredPlaceIsClampedToTheScreen) {
    // The screen is 1280 x 800.
    const struct {
        const char* name;
        std::map<std::string, std::string> stored;
        // Expected place after load, in pixels. Left 1000 with Width 640 on the 1280-wide screen
        // gives left 1280-640=640. Top 700 with Height 300 gives top 800-300=500. Sizes under 300
        // x 200 rise to it. Width 3000 shrinks to 1280 with left 0.
        long left, top, width, height;
        // A nonzero stored number (1 or 7) reads as pop-up. An absent or non-numeric value reads
        // as dialog.
        bool popup;
    } cases[] = {
        {"as stored", {{"Left", "200"}, {"Top", "120"}, {"Width", "640"}, {"Height", "480"}, {"PopupStyle", "0"}},
         200, 120, 640, 480, false},
        {"beyond the right edge", {{"Left", "1000"}, {"Top", "100"}, {"Width", "640"}, {"Height", "480"}, {"PopupStyle", "1"}},
         640, 100, 640, 480, true},
        {"above and left of the screen", {{"Left", "-40"}, {"Top", "-30"}, {"Width", "400"}, {"Height", "300"}, {"PopupStyle", "7"}},
         0, 0, 400, 300, true},
        {"below the bottom", {{"Left", "10"}, {"Top", "700"}, {"Width", "400"}, {"Height", "300"}}, 10, 500, 400, 300, false},
        {"too small", {{"Left", "50"}, {"Top", "60"}, {"Width", "120"}, {"Height", "80"}, {"PopupStyle", "0"}},
         50, 60, 300, 200, false},
        {"nothing stored", {}, 0, 0, 300, 200, false},
        {"not numbers", {{"Left", "abc"}, {"Top", "1e400"}, {"Width", "wide"}, {"Height", "-5"}, {"PopupStyle", "x"}},
         0, 0, 300, 200, false},
        {"wider than the screen", {{"Left", "-100"}, {"Top", "0"}, {"Width", "3000"}, {"Height", "480"}}, 0, 0, 1280, 480, false},
    };
    // One program serves every case. Each pass unloads the viewer, so the next load() builds a new
    // form that reads the freshly stored values.
    ViewerProgram p;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        p.store(c.stored);
        p.load();
        const win::RECT r = p.rect();
        EXPECT_EQ(r.left, c.left);
        EXPECT_EQ(r.top, c.top);
        EXPECT_EQ(r.right - r.left, c.width);
        EXPECT_EQ(r.bottom - r.top, c.height);
        EXPECT_EQ(p.viewer()->PopupStyle(), c.popup);
        // Load alone leaves the window hidden.
        EXPECT_FALSE(win::IsWindowVisible(p.viewer()->hWnd())) << "the opener shows it";
        m_Main::FXNewsForm->Unload();
        // A null variable is what lets the next open or load start a new form.
        EXPECT_EQ(m_Main::FXNewsForm, nullptr) << "its unload empties the program's variable";
    }
}

TEST(NewsViewer, TheStyleButtonSwapsTheWindowStyle) {
    ViewerProgram p;
    // Stored as dialog style, so the first swap goes to pop-up.
    p.store({{"Left", "200"}, {"Top", "100"}, {"Width", "620"}, {"Height", "520"}, {"PopupStyle", "0"}});
    p.open(kFX168Article);
    frmFXNews* w = p.viewer();
    // Dialog style: captioned and sizable; the tip names the other style.
    EXPECT_TRUE(win::IsWindowVisible(w->hWnd()));
    // In dialog style the caption, sizing frame and system menu bits must all be set.
    EXPECT_EQ(p.style() & (win::WS_CAPTION | win::WS_THICKFRAME | win::WS_SYSMENU),
              win::WS_CAPTION | win::WS_THICKFRAME | win::WS_SYSMENU);
    EXPECT_EQ(w->Caption(), "新闻");
    EXPECT_EQ(p.js("document.getElementById('Style').title"), "切换到弹出式窗口");
    EXPECT_NE(p.js("document.getElementById('StyleImg').src").find("popup.gif"), std::string::npos);
    // Waits for the page's pictures so the snapshot is not taken half drawn.
    ASSERT_TRUE(p.pageWait([&] { return p.js(testing_support::kImagesDone) == "true"; }));
    EXPECT_FALSE(testing_support::writeSnapshot("newsview_dialog").empty());

    // The page's button: pop-up style, the whole style replaced, shown again by the size event.
    p.js("document.getElementById('Style').click()");
    // Both conditions are awaited: the flag flips first, and the window is visible again only
    // after its size event.
    ASSERT_TRUE(p.pageWait([&] { return w->PopupStyle() && win::IsWindowVisible(w->hWnd()); }));
    // In pop-up style no style bit other than visible and clip-siblings may remain.
    EXPECT_EQ(p.style() & ~(win::WS_VISIBLE | win::WS_CLIPSIBLINGS), 0u);
    EXPECT_EQ(p.js("document.getElementById('Style').title"), "切换到对话式窗口");
    EXPECT_NE(p.js("document.getElementById('StyleImg').src").find("window.gif"), std::string::npos);
    // The page fills the whole window.
    win::RECT page{};
    // The browser control's rectangle equals the window's, so the pop-up has no frame or caption
    // around the page.
    win::GetWindowRect(w->Browser()->hWnd(), &page);
    EXPECT_EQ(page, p.rect());
    ASSERT_TRUE(p.pageWait([&] { return p.js(testing_support::kImagesDone) == "true"; }));
    EXPECT_FALSE(testing_support::writeSnapshot("newsview_popup").empty());

    // And back.
    w->StyleON();
    // StyleON toggles back. Masking the same two bits, the style must equal kDialogStyle exactly.
    ASSERT_TRUE(p.pageWait([&] { return !w->PopupStyle() && win::IsWindowVisible(w->hWnd()); }));
    EXPECT_EQ(p.style() & ~(win::WS_VISIBLE | win::WS_CLIPSIBLINGS), frmFXNews::kDialogStyle);
    EXPECT_EQ(p.js("document.getElementById('Style').title"), "切换到弹出式窗口");

    // Closing by its button keeps place and style.
    p.js("document.getElementById('Close').click()");
    // The Close button unloads asynchronously, so the test waits for the program's variable to
    // empty.
    ASSERT_TRUE(p.pageWait([] { return m_Main::FXNewsForm == nullptr; }));
    // Nothing moved the window, so the saved values are the stored 200, 620 and 0.
    EXPECT_EQ(Config().GetNodeAttrib(kNode, "Left"), "200");
    EXPECT_EQ(Config().GetNodeAttrib(kNode, "Width"), "620");
    EXPECT_EQ(Config().GetNodeAttrib(kNode, "PopupStyle"), "0");
}

// What the viewer is given while its browser is down holds and raises nothing; the page that
// comes back shows it, and the exit saves the place and style the user gave it, also when that
// page cannot be put back whole.
TEST(NewsViewer, EverySetterWithThePageAwayHoldsItsValueAndThePageShowsItOnceBack) {
    ViewerProgram p;
    p.store({{"Left", "200"}, {"Top", "100"}, {"Width", "620"}, {"Height", "520"}, {"PopupStyle", "0"}});
    p.open(kFX168Article);
    frmFXNews* w = p.viewer();
    // True when the window sits at the given pixel origin with a 500 x 400 size. This matches the
    // Move row's 500*15 by 400*15 twips at 15 twips a pixel.
    const auto placed = [&](long left, long top) {
        const win::RECT r = p.rect();
        return r.left == left && r.top == top && r.right - r.left == 500 && r.bottom - r.top == 400;
    };
    // Each row pairs a setter with a check on the window's own state (held) and a check on what
    // the restarted page shows.
    struct Row {
        const char* name;
        std::function<void()> set;
        std::function<bool()> held, shownOnPage;
    };
    // The rows run in order: StyleON takes the dialog-style viewer to pop-up, Move places it, and
    // the URL row points it at the CaiXun article.
    const Row rows[] = {
        {"StyleON", [&] { w->StyleON(); },
         [&] { return w->PopupStyle() && (p.style() & win::WS_CAPTION) == 0; },
         [&] { return p.js("document.getElementById('Style').title") == "切换到对话式窗口"; }},
        {"Move", [&] { w->Move(300 * 15, 150 * 15, 500 * 15, 400 * 15); }, [&] { return placed(300, 150); },
         [&] { return placed(300, 150); }},
        {"URL and GETData", [&] { w->URL(kCaiXunArticle), w->GETData(); }, [&] { return w->URL() == kCaiXunArticle; },
         [&] { return p.js("document.getElementById('FxNews').innerText").find("人民币短期或延续双向波动格局") != std::string::npos; }},
    };
    // Host for the machine's browser process. It gives the restart count and the running browser.
    auto& host = web::BrowserHost::of(*p.m);
    // Records the restart count, kills the browser process outright and waits until it is gone. It
    // returns the count from before the kill, so callers wait for a greater one.
    const auto killBrowser = [&] {
        const int restarts = host.restarts();
        const auto browser = host.browserIfRunning();
        EXPECT_TRUE(browser);
        if (browser) ::kill(browser->pid(), SIGKILL);
        EXPECT_TRUE(testing_support::waitOutside([&] { return !browser || !browser->alive(); }));
        return restarts;
    };
    const int restarts = killBrowser();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every setter must return normally while the page is gone.
        EXPECT_NO_THROW(row.set()) << "the page being away was the caller's error";
        EXPECT_TRUE(row.held()) << "not held while the page is away";
    }
    // The browser has come back and the viewer has finished restoring its page.
    ASSERT_TRUE(p.pageWait([&] { return host.restarts() > restarts && !w->Busy(); }));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Polled because the restarted page may apply held values a little after the viewer stops
        // being busy.
        EXPECT_TRUE(p.pageWait(row.shownOnPage)) << "not shown by the page once back";
        EXPECT_TRUE(row.held()) << "not held once the page is back";
    }

    // A page that comes back without one of its controls is not the viewer's, however often it
    // is loaded; the window keeps what the user gave it meanwhile.
    testing_support::ChangedPages pages;
    // The changed FXNews.htm lacks the Close button. Pages loaded from here on are missing it.
    pages.withoutElement("FXNews.htm", "Close");
    // Killed only after the page is changed, so the restart loads the changed page.
    const int again = killBrowser();
    // Moved while the browser is down: 320,170 in pixels.
    w->Move(320 * 15, 170 * 15, 500 * 15, 400 * 15);
    // Waits on the browser control, not the viewer, since the viewer's restore keeps failing on
    // the changed page.
    ASSERT_TRUE(p.pageWait([&] { return host.restarts() > again && !w->Browser()->Busy(); }));
    // Runs the full number of restore retry periods, settling the browser after each, so every
    // restore attempt has happened before the checks.
    for (int i = 0; i < PageWindow::kRestoreTries; ++i) {
        p.m->runFor(PageWindow::kRestoreRetryMs);
        ASSERT_TRUE(p.pageWait([&] { return !w->Browser()->Busy(); }));
    }
    // Retried loads of the page must not move the window from the place given while it was down.
    EXPECT_TRUE(placed(320, 170)) << "moved by a page put back";
    // Pop-up style from the StyleON row is still held after all the retries.
    EXPECT_TRUE(w->PopupStyle());
    // Unload writes the window's place and style, including 500 x 400 and pop-up "1".
    w->Unload();
    EXPECT_EQ(Config().GetNodeAttrib(kNode, "Left"), "320");
    EXPECT_EQ(Config().GetNodeAttrib(kNode, "Top"), "170");
    EXPECT_EQ(Config().GetNodeAttrib(kNode, "Width"), "500");
    EXPECT_EQ(Config().GetNodeAttrib(kNode, "PopupStyle"), "1");
}

// A page put back without one of its controls, once it has been loaded again as often as it
// is, is the viewer's without that control: the next link shows its article at once, with no
// wait for a page that will not change and no message.
TEST(NewsViewer, APagePutBackWithoutAControlServesTheNextLink) {
    ViewerProgram p;
    p.open(kFX168Article);
    frmFXNews* w = p.viewer();
    testing_support::ChangedPages pages;
    // Changed only after the first article showed, so the viewer starts with a whole page.
    pages.withoutElement("FXNews.htm", "Close");
    auto& host = web::BrowserHost::of(*p.m);
    const int restarts = host.restarts();
    // Ends the browser through the helper rather than a signal.
    ASSERT_TRUE(testing_support::endBrowser(host));
    ASSERT_TRUE(p.pageWait([&] { return host.restarts() > restarts && !w->Browser()->Busy(); }));
    // Lets every restore attempt pass, as in the test before, so the viewer has settled on the
    // page without Close.
    for (int i = 0; i < PageWindow::kRestoreTries; ++i) {
        p.m->runFor(PageWindow::kRestoreRetryMs);
        ASSERT_TRUE(p.pageWait([&] { return !w->Browser()->Busy(); }));
    }
    // Cleared so the later check sees only boxes raised by the next open.
    win::clearMessageBoxes();
    p.open(kCaiXunArticle);
    EXPECT_TRUE(win::messageBoxes().empty());
    // The same form object serves the next link.
    EXPECT_EQ(p.viewer(), w);
    EXPECT_NE(p.js("document.getElementById('FxNews').innerText").find("人民币短期或延续双向波动格局"), std::string::npos);
}

TEST(NewsViewer, DraggedAndSizedThroughTheWindowSystemNoSmallerThanItsMinimum) {
    ViewerProgram p;
    // Stored as pop-up, so the window is frameless and moves only through the page's own controls.
    p.store({{"Left", "200"}, {"Top", "100"}, {"Width", "600"}, {"Height", "500"}, {"PopupStyle", "1"}});
    p.open(kServiceArticle);
    frmFXNews* w = p.viewer();
    ASSERT_TRUE(p.pageWait([&] { return win::IsWindowVisible(w->hWnd()); }));
    const win::RECT start = p.rect();
    // The picture at the top left drags the frameless window.
    win::SetCursorPos(start.left + 30, start.top + 30);
    // Scripts where the cursor goes during the move loop. From (left+30, top+30) to (left+70,
    // top+55), the window should shift by 40 and 25.
    win::queueMoveSize({{start.left + 70, start.top + 55}});
    // A mousedown on the iMove picture starts the drag.
    p.js("document.getElementById('iMove').dispatchEvent(new MouseEvent('mousedown', {bubbles: true}))");
    ASSERT_TRUE(p.pageWait([&] { return p.rect().left != start.left; }));
    win::RECT r = p.rect();
    EXPECT_EQ(r.left - start.left, 40);
    EXPECT_EQ(r.top - start.top, 25);
    // Dragging keeps the width.
    EXPECT_EQ(r.right - r.left, 600);
    // The grip sizes it from its bottom-right corner, down to 300 x 200 and no further.
    win::SetCursorPos(r.right - 5, r.bottom - 5);
    // The first step shrinks 600 x 500 to 500 x 450. The second asks for about 25 x 25, which
    // stops at the 300 x 200 minimum.
    win::queueMoveSize({{r.right - 105, r.bottom - 55}, {r.left + 20, r.top + 20}});
    p.js("document.getElementById('SizeGrip').dispatchEvent(new MouseEvent('mousedown', {bubbles: true}))");
    // Waits for the width to reach its minimum of 300.
    ASSERT_TRUE(p.pageWait([&] { return p.rect().right - p.rect().left == 300; }));
    r = p.rect();
    EXPECT_EQ(r.bottom - r.top, 200);
    // Sizing from the bottom-right corner leaves the left edge where the drag put it.
    EXPECT_EQ(r.left, start.left + 40);
    // The page follows the window.
    win::RECT page{};
    win::GetWindowRect(w->Browser()->hWnd(), &page);
    EXPECT_EQ(page, r);
}

TEST(NewsViewer, PopupClosesWhenItLosesActivationAndDialogStays) {
    ViewerProgram p;
    // A second form that takes activation away from the viewer.
    forms::Form other("frmOther");
    // Dialog style first, then pop-up. The dialog pass unloads its viewer itself, so the pop-up
    // pass opens a new one.
    for (const char* popup : {"0", "1"}) {
        SCOPED_TRACE(popup);
        p.store({{"Left", "300"}, {"Top", "150"}, {"Width", "500"}, {"Height", "400"}, {"PopupStyle", popup}});
        p.open(kCaiXunArticle);
        ASSERT_TRUE(p.pageWait([&] { return win::IsWindowVisible(p.viewer()->hWnd()); }));
        EXPECT_EQ(win::GetActiveWindow(), p.viewer()->hWnd());
        // The user moves it, then clicks another window.
        win::SetWindowPos(p.viewer()->hWnd(), 0, 340, 170, 0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER);
        other.Show();
        // 50 ms of virtual time for the deactivation to be handled.
        p.m->runFor(50);
        if (popup[0] == '0') {
            ASSERT_NE(p.viewer(), nullptr);
            EXPECT_TRUE(win::IsWindowVisible(p.viewer()->hWnd()));
            p.viewer()->Unload();
        } else {
            EXPECT_EQ(m_Main::FXNewsForm, nullptr);
        }
        // Either way the settings hold the moved place and the style as stored.
        EXPECT_EQ(Config().GetNodeAttrib(kNode, "Left"), "340");
        EXPECT_EQ(Config().GetNodeAttrib(kNode, "Top"), "170");
        EXPECT_EQ(Config().GetNodeAttrib(kNode, "PopupStyle"), popup);
    }
}

TEST(NewsViewer, EachSiteRuleShowsItsArticleFromTheSite) {
    ViewerProgram p;
    p.store({{"Left", "100"}, {"Top", "50"}, {"Width", "700"}, {"Height", "600"}, {"PopupStyle", "0"}});
    // Each case gives the article, its expected title, a text fragment and the picture paths the
    // window must fetch from that site.
    const struct {
        std::string url, title, text;
        std::vector<std::string> images;
    } cases[] = {
        {kFX168Article, "美元指数早盘窄幅震荡 市场静待非农数据", "非农就业数据将决定美元短线方向",
         {"/fx168/fxnews/2026/1210/img/dxy.gif", "/fx168/images/logo.gif"}},
        {kCaiXunArticle, "美元兑人民币中间价报7.0650", "人民币短期或延续双向波动格局",
         {"/caixun/fx_information/images/cny.gif"}},
        {kServiceArticle, "Kestrel 策略服务 12月10日交易提示", "目标 1.1750", {"/service/images/kestrel.gif"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        p.open(c.url);
        // Title taken from the NewsTitle element inside the article and trimmed.
        EXPECT_EQ(p.js("document.querySelector('#FxNews .NewsTitle').innerText.trim()"), c.title);
        EXPECT_NE(p.js("document.getElementById('FxNews').innerText").find(c.text), std::string::npos);
        EXPECT_EQ(p.js("String(document.querySelectorAll('#FxNews script').length)"), "0");
        // Pictures are asked of the article's site by the window and handed to the page as data.
        EXPECT_EQ(p.js("String(document.querySelectorAll('#FxNews img').length)"), std::to_string(c.images.size()));
        // Every picture must be a gif data URL that has finished decoding with a nonzero width.
        EXPECT_TRUE(p.pageWait([&] {
            return p.js("String(Array.prototype.every.call(document.querySelectorAll('#FxNews img'),"
                        " function (i) { return /^data:image\\/gif;base64,/.test(i.src) && i.complete && i.naturalWidth > 0; }))") == "true";
        }));
        // Each picture is fetched exactly once from the fixture site.
        for (const auto& path : c.images) EXPECT_EQ(p.sites.hits(path), 1) << path;
        // Every link opens a new window.
        EXPECT_EQ(p.js("String(Array.prototype.every.call(document.querySelectorAll('#FxNews a'),"
                       " function (a) { return a.target == '_blank' && /^http:/.test(a.href); }))"),
                  "true");
    }
    // A click on a link asks the user's browser, not the viewer, for it.
    const size_t before = win::shellOpened().size();
    // Clicks the first link of the last case shown, the service article.
    p.js("document.querySelector('#FxNews a').click()");
    ASSERT_TRUE(p.pageWait([&] { return win::shellOpened().size() > before; }));
    // The shell was asked for the link's address.
    EXPECT_EQ(win::shellOpened().back().file, "http://bbs.kestrel.example/vip/");
    // The viewer's own page did not navigate away.
    EXPECT_NE(p.js("location.href").find("FXNews.htm"), std::string::npos);
    // The service's advertisement shows, rebuilt, in its sandboxed frame.
    EXPECT_EQ(p.js("document.getElementById('iAd').getAttribute('sandbox')"), "");
    EXPECT_NE(p.js("document.getElementById('iAd').srcdoc").find("Kestrel 会员策略服务"), std::string::npos);
    // The rebuilt advertisement holds no "script" text at all.
    EXPECT_EQ(p.js("document.getElementById('iAd').srcdoc").find("script"), std::string::npos);
}

TEST(NewsViewer, ANoticeLinkReusesTheOpenViewer) {
    ViewerProgram p;
    // Installing the program's windows is what sets OpenItem, checked next.
    m_Main::InstallWindows();
    ASSERT_TRUE(frmFXNotify::OpenItem);
    // Stored as pop-up, so the reuse below must keep that style.
    p.store({{"Left", "100"}, {"Top", "50"}, {"Width", "640"}, {"Height", "480"}, {"PopupStyle", "1"}});
    p.m->beginOutsideWork();
    frmFXNotify::OpenItem(kFX168Article);
    p.m->endOutsideWork();
    ASSERT_NE(p.viewer(), nullptr);
    frmFXNews* first = p.viewer();
    ASSERT_TRUE(p.pageWait([&] { return p.js("document.getElementById('FxNews').style.display") == ""; }));
    // The opened viewer stays above other windows.
    EXPECT_TRUE(win::GetWindowLong(first->hWnd(), win::GWL_EXSTYLE) & win::WS_EX_TOPMOST);
    // The next link: the same window hides the article and shows the busy image until it arrives.
    p.sites.setDelay("/caixun/fx_information/20261210/1.html", 1500);
    p.m->beginOutsideWork();
    frmFXNotify::OpenItem(kCaiXunArticle);
    p.m->endOutsideWork();
    EXPECT_EQ(p.viewer(), first);
    // Right after the second link, the old article is hidden and the busy image shown.
    EXPECT_EQ(p.js("document.getElementById('FxNews').style.display"), "none");
    EXPECT_EQ(p.js("document.getElementById('iLoad').style.display"), "");
    ASSERT_TRUE(p.pageWait([&] { return p.js("document.getElementById('iLoad').style.display") == "none"; }));
    EXPECT_NE(p.js("document.getElementById('FxNews').innerText").find("美元兑人民币中间价报7.0650"), std::string::npos);
    // The second link kept the viewer's pop-up style.
    EXPECT_TRUE(first->PopupStyle());
    EXPECT_TRUE(p.pageWait([&] { return win::IsWindowVisible(first->hWnd()); })) << "shown again in its style";
}

TEST(NewsViewer, AFailedDownloadOrAnUnknownSiteShowsTheAddress) {
    ViewerProgram p;
    // The FX168 article answers 404, so its link falls back to showing the address.
    p.sites.setStatus("/fx168/fxnews/2026/1210/0912.htm", 404);
    const struct {
        std::string url;
        // Whether the address is expected as a link rather than plain text.
        bool link;
    } cases[] = {
        {kFX168Article, true},
        {"http://www.elsewhere.example/a.htm?x=1&y=2", true},
        // An address that would break out of the link is shown as text.
        {"http://www.elsewhere.example/a.htm?y='><img src=x onerror=alert(1)>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        p.open(c.url);
        // Each child node of FxNews as [node name, text, target, href]. A text node gives empty
        // target and href.
        const auto shown = nlohmann::json::parse(p.js(
            "JSON.stringify(Array.prototype.map.call(document.getElementById('FxNews').childNodes,"
            " function (n) { return [n.nodeName, n.textContent, n.target || '', n.href || '']; }))"));
        // The fallback is a single node holding the address.
        ASSERT_EQ(shown.size(), 1u);
        // A plain address becomes an A element. The one with quotes and angle brackets becomes a
        // text node, yet its text still equals the URL.
        EXPECT_EQ(shown[0][0], c.link ? "A" : "#text");
        EXPECT_EQ(shown[0][1], c.url);
        EXPECT_EQ(shown[0][2], c.link ? "_blank" : "");
        EXPECT_EQ(shown[0][3], c.link ? c.url : "");
    }
}

TEST(NewsViewer, AHostileArticleIsShownInert) {
    ViewerProgram p;
    p.open(kHostileArticle);
    ASSERT_TRUE(p.pageWait([&] { return p.js(testing_support::kImagesDone) == "true"; }));
    // The page global __pwned must stay undefined, both before and after the events dispatched
    // below.
    EXPECT_EQ(p.js("typeof window.__pwned"), "undefined");
    // None of these elements may remain in the article, nor any element carrying an id or name.
    // Such names could otherwise shadow the page's own, checked below.
    EXPECT_EQ(p.js("String(document.querySelectorAll('#FxNews script, #FxNews iframe, #FxNews object, #FxNews embed,"
                   " #FxNews svg, #FxNews form, #FxNews style, #FxNews [id], #FxNews [name]').length)"),
              "0");
    // No element in the article keeps an attribute whose name starts with "on", in any case.
    EXPECT_EQ(p.js("String(Array.prototype.some.call(document.querySelectorAll('#FxNews *'), function (e) {"
                   " return Array.prototype.some.call(e.attributes, function (a) { return /^on/i.test(a.name); }); }))"),
              "false");
    // Every remaining link must be http or https.
    EXPECT_EQ(p.js("String(Array.prototype.some.call(document.querySelectorAll('#FxNews a'), function (a) {"
                   " return !/^https?:/.test(a.href); }))"),
              "false");
    // The page's own elements are still what their ids name.
    EXPECT_EQ(p.js("document.all('Close').tagName"), "BUTTON");
    EXPECT_EQ(p.js("document.all('Style').tagName"), "BUTTON");
    // On failure the article's markup is printed to show what was kept.
    EXPECT_NE(p.js("document.getElementById('FxNews').innerText").find("正文仍然可读。"), std::string::npos)
        << p.js("document.getElementById('FxNews').innerHTML");
    // Hovering and clicking what had handlers runs nothing.
    p.js("Array.prototype.forEach.call(document.querySelectorAll('#FxNews *'), function (e) {"
         " e.dispatchEvent(new MouseEvent('mouseover', {bubbles: true})); e.dispatchEvent(new MouseEvent('click', {bubbles: true})); })");
    // Handlers run as their events are dispatched.
    EXPECT_EQ(p.js("typeof window.__pwned"), "undefined");
}

TEST(NewsViewer, ContextMenuCopiesTheArticleOnlyInsideIt) {
    ViewerProgram p;
    p.open(kServiceArticle);
    frmFXNews* w = p.viewer();
    // Dispatches a right-button (button 2) mousedown on the selected element, so the context-menu
    // handler sees where the click came from.
    auto press = [&](const std::string& selector) {
        p.js("document.querySelector(\"" + selector + "\").dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 2}))");
    };
    // Cleared so the checks count only menus tracked from here on.
    win::clearTrackedMenus();
    // Outside the article no menu shows (an unanswered one would fail the test).
    press("#iMove");
    // The handler returns false whether or not it tracked a menu.
    EXPECT_FALSE(w->WebDoc_oncontextmenu());
    EXPECT_TRUE(win::trackedMenus().empty());
    // Inside, from a cell of its table: one item, which copies the article's text.
    press("#FxNews td");
    // The choice is queued before the handler runs, because the handler tracks the menu and waits
    // for an answer.
    win::queueMenuChoice(1);
    EXPECT_FALSE(w->WebDoc_oncontextmenu());
    const auto menus = win::trackedMenus();
    // Exactly one menu with one item, whose id 1 is the queued choice.
    ASSERT_EQ(menus.size(), 1u);
    ASSERT_EQ(menus[0].items.size(), 1u);
    EXPECT_EQ(menus[0].items[0].text, "复制新闻内容(&C)");
    EXPECT_EQ(menus[0].items[0].id, 1u);
    // The copied text equals the article's innerText exactly.
    EXPECT_EQ(win::GetClipboardText(), p.js("document.getElementById('FxNews').innerText"));
    EXPECT_NE(win::GetClipboardText().find("Kestrel 策略服务"), std::string::npos);
}

TEST(NewsViewer, APageThatNeverCompletesEndsTheWaitWithAMessage) {
    ViewerProgram p;
    // A page without its controls never completes its set-up.
    const std::string_view page = *sys::findResource(sys::kPageResourceType, "FXNews.htm");
    // The page keeps FxNews but none of the viewer's controls.
    static const std::string broken = "<html><body><div id='FxNews'></div></body></html>";
    // Replaces the resource before the open, so the viewer loads the page without its controls.
    sys::addResource(sys::kPageResourceType, "FXNews.htm", broken);
    win::clearMessageBoxes();
    // Answers the single message box the wait ends with.
    win::queueMessageBoxAnswer(1);
    // Start time on the virtual clock, to measure how long the open blocked.
    const uint64_t start = p.m->clock().tickMs();
    // Returns only after the viewer wait ends unfinished.
    frmFXNotify::OpenInViewer(kFX168Article);
    sys::addResource(sys::kPageResourceType, "FXNews.htm", page);
    // The open took at least the full viewer wait on the virtual clock.
    EXPECT_GE(p.m->clock().tickMs() - start, frmFXNotify::kViewerWaitMs);
    const auto boxes = win::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, frmFXNotify::kViewerNotReady);
    // No half-made viewer is left behind.
    EXPECT_EQ(m_Main::FXNewsForm, nullptr) << "the next link starts afresh";
    // The article itself was never requested.
    EXPECT_EQ(p.sites.hits("/fx168/fxnews/2026/1210/0912.htm"), 0);
    // This test stores nothing, so these are the settings file's values from before the open, left
    // unchanged.
    EXPECT_EQ(Config().GetNodeAttrib(kNode, "Left"), "200") << "the user's place is kept";
    EXPECT_EQ(Config().GetNodeAttrib(kNode, "Width"), "640");
}

} // namespace
