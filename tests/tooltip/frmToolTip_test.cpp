/*
 * Tests frmToolTip, a tip whose content is a browser page hosted inside a frmBalloon. SetUp
 * registers the page resources, sets m_Main's page base, clears BalloonReturn and shows a second
 * form that clickElsewhere activates. Each new tip is Busy until its page has loaded, so ready()
 * waits for that before a test uses it. TearDown unloads the remaining tips and releases the
 * shared one, so every test starts with a fresh shared tip. The tests cover icon codes, box sizing
 * and placement, the OK button's install path through m_Main::BalloonReturn, deactivation, DelayX
 * timing, private versus shared tips, and setters made while the browser is down or restarting.
 */
#include "pages/Pages.h"
#include "platform/browser/BrowserHost.h"
#include "platform/desktop/Input.h"
#include "platform/desktop/Win.h"
#include "support/Renderers.h"
#include "support/Snapshot.h"
#include "support/TestMachine.h"
#include "toolkit/frmToolTip.h"
#include "toolkit/m_Main.h"
#include "platform/forms/RuntimeError.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csignal>
#include <functional>

namespace {

const std::string kBase = "res://C:\\Program Files\\Pennant\\pennant.exe/";

// A screen pixel of a snapshot, 0xRRGGBB.
struct Screen {
    int width = 0;
    std::vector<uint8_t> rgba;
    // The snapshot holds four bytes per pixel; the alpha byte is dropped.
    uint32_t at(int x, int y) const {
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        return (p[0] << 16) | (p[1] << 8) | p[2];
    }
};

// Returns an empty Screen (width 0) if the PNG cannot be read, which tests catch by asserting
// width > 0.
Screen screen() {
    const std::string png = web::screenSnapshotPng();
    Screen s;
    png_image pi{};
    pi.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&pi, png.data(), png.size())) return s;
    pi.format = PNG_FORMAT_RGBA;
    // Must follow setting the RGBA format, because PNG_IMAGE_SIZE uses the format to size the
    // buffer.
    s.rgba.resize(PNG_IMAGE_SIZE(pi));
    if (!png_image_finish_read(&pi, nullptr, s.rgba.data(), 0, nullptr)) return {};
    s.width = static_cast<int>(pi.width);
    return s;
}

win::RECT windowRect(win::HWND h) {
    win::RECT r;
    win::GetWindowRect(h, &r);
    return r;
}

class ToolTipTest : public ::testing::Test {
protected:
    // BalloonReturn is cleared so that no hook from an earlier test can fire here.
    void SetUp() override {
        pages::registerResources();
        m_Main::PageBase = kBase;
        m_Main::BalloonReturn = nullptr;
        other_.Show();
    }
    // ReleaseShared lets the next test's Shared() build a new tip. The short run lets queued
    // machine work finish before the machine is destroyed.
    void TearDown() override {
        m_Main::BalloonReturn = nullptr;
        for (auto& t : tips_)
            if (t->IsLoaded()) t->Unload();
        tips_.clear();
        frmToolTip::ReleaseShared();
        other_.Unload();
        machine->runFor(10);
    }

    // Returns false if pred is still false after limitMs.
    bool waitFor(const std::function<bool()>& pred, uint64_t limitMs = testing_support::kOutsideWaitMs) {
        machine->beginOutsideWork();
        const bool ok = machine->runUntil(pred, limitMs);
        machine->endOutsideWork();
        return ok;
    }
    // Records the tip so TearDown unloads it. A new tip must start Busy and stop being Busy once
    // its page is ready.
    std::shared_ptr<frmToolTip> ready(std::shared_ptr<frmToolTip> tip) {
        tips_.push_back(tip);
        EXPECT_TRUE(tip->Busy());
        EXPECT_TRUE(waitFor([&] { return !tip->Busy(); }));
        return tip;
    }
    std::shared_ptr<frmToolTip> shared() { return ready(frmToolTip::Shared()); }
    std::shared_ptr<frmToolTip> privateTip() {
        auto t = std::make_shared<frmToolTip>();
        t->Load();
        return ready(t);
    }
    static std::string icon(frmToolTip& t) { return t.PageDocument().all("iImg").getAttribute("src"); }
    static web::HTMLElement el(frmToolTip& t, const char* id) { return t.PageDocument().all(id); }
    // The user clicks another window.
    void clickElsewhere() { win::SetForegroundWindow(other_.hWnd()); }

    testing_support::TestMachine machine;
    forms::Form other_{"frmOther"};
    std::vector<std::shared_ptr<frmToolTip>> tips_;
};

TEST_F(ToolTipTest, DefaultTipShowsTheWorkingIconInA225By60Box) {
    auto tip = shared();
    // Defaults of a new shared tip: the working icon, closing when the balloon closes, and no
    // button area.
    EXPECT_EQ(icon(*tip), "orderx.gif");
    EXPECT_TRUE(tip->CloseOnBalloonClose());
    EXPECT_EQ(el(*tip, "ButtonArea").style().display(), "none");
    tip->TIPIcon(2);
    tip->Info("定单窗口打开失败!");
    tip->Balloon(400, 300);

    frmBalloon* balloon = tip->BalloonForm();
    ASSERT_TRUE(balloon);
    EXPECT_TRUE(tip->Shown());
    // Default 225 x 60 content makes a 231 x 85 balloon. (400,300) is in the upper-left quadrant,
    // so the window's top-left corner sits on the point.
    EXPECT_EQ(windowRect(balloon->hWnd()), (win::RECT{400, 300, 631, 385}));
    EXPECT_EQ(win::GetParent(tip->Layout()), balloon->Layout());
    win::RECT lr;
    win::GetClientRect(tip->Layout(), &lr);
    EXPECT_EQ(lr, (win::RECT{0, 0, 225, 60}));
    // The tip's own window stays hidden; only its layout moves into the balloon's layout.
    EXPECT_FALSE(win::IsWindowVisible(tip->hWnd()));
    EXPECT_EQ(el(*tip, "iInfo").innerText(), "定单窗口打开失败!");
    testing_support::writeSnapshot("tooltip_error");
    // On screen the balloon has its shape: the desktop shows beside the pointer, the body has
    // its border and fill, and the page's background matches the fill.
    const Screen shot = screen();
    ASSERT_GT(shot.width, 0);
    // (600,305) lies in row 5, above the body that starts at row 19, so the desktop shows through.
    // Row 84 is the body's bottom border and row 83 is fill.
    EXPECT_EQ(shot.at(600, 305), 0x3A6EA5u);
    EXPECT_EQ(shot.at(400, 300 + 19), 0x3A6EA5u);  // a rounded corner
    EXPECT_EQ(shot.at(515, 300 + 84), 0x000000u);
    EXPECT_EQ(shot.at(515, 300 + 83), frmBalloon::kFillColour);
    EXPECT_EQ(shot.at(600, 300 + 40), frmBalloon::kFillColour);
}

TEST_F(ToolTipTest, IconCodesOutsideTheTableChangeNothing) {
    auto tip = shared();
    // The order matters. Code 5 follows 1 and -1 follows 2, so an unchanged image shows that a
    // code outside the table is ignored.
    const std::pair<int, const char*> codes[] = {
        {0, "iINFO.gif"}, {1, "alert2.gif"}, {5, "alert2.gif"}, {2, "Error.gif"},
        {-1, "Error.gif"}, {3, "OK.gif"}, {4, "orderx.gif"},
    };
    for (auto [code, image] : codes) {
        tip->TIPIcon(code);
        EXPECT_EQ(icon(*tip), image) << code;
    }
}

TEST_F(ToolTipTest, WidthAndTextGrowTheBoxAndAlignmentsReachTheCells) {
    auto tip = shared();
    tip->TIPIcon(0);
    tip->BalloonWidth(350);
    tip->IconVAlign("top");
    tip->InfoVAlign("top");
    tip->ClickOK(1);
    // The text wraps enough to make the box taller than its set height, hence a window taller than
    // 85.
    tip->Info("安装脚本会关闭正在运行的交易终端, 复制所选的脚本并写入热键设置, 然后再次启动终端。"
              "是否继续? 这段文字足够长, 会换行好几次, 所以提示框会比设定的高度更高。");
    EXPECT_EQ(el(*tip, "iIcon").getAttribute("vAlign"), "top");
    EXPECT_EQ(el(*tip, "iInfo").getAttribute("vAlign"), "top");
    EXPECT_EQ(el(*tip, "ButtonArea").style().display(), "");
    win::SetCursorPos(900, 600);
    // Zero coordinates use the cursor at (900,600), which is in the lower-right quadrant. The
    // width is 350 + 6 = 356.
    tip->Balloon(0, 0);
    frmBalloon* balloon = tip->BalloonForm();
    ASSERT_TRUE(balloon);
    const win::RECT r = windowRect(balloon->hWnd());
    EXPECT_EQ(r.right - r.left, 356);
    EXPECT_GT(r.bottom - r.top, 85);
    EXPECT_EQ((win::POINT{r.right, r.bottom}), (win::POINT{900, 600}));  // lower right: tip at the cursor
    testing_support::writeSnapshot("tooltip_question");
}

TEST_F(ToolTipTest, OkButtonActsOnlyForTheInstallCode) {
    auto tip = shared();
    tip->ClickOK(0);
    tip->Info("没有动作");
    tip->Balloon(300, 300);
    // With code 0 the click neither unloads the tip nor changes its icon.
    el(*tip, "iOK").click();
    machine->runFor(200);
    EXPECT_TRUE(tip->IsLoaded());
    EXPECT_EQ(icon(*tip), "orderx.gif");

    tip->ClickOK(1);
    int installs = 0;
    m_Main::BalloonReturn = [&] {
        ++installs;
        // While the installation runs the tip shows it is working and refuses a second click.
        EXPECT_EQ(icon(*tip), "orderx.gif");
        EXPECT_TRUE(el(*tip, "iOK").disabled());
        EXPECT_EQ(el(*tip, "iInfo").innerText(), "正在安装...");
    };
    tip->TIPIcon(0);
    // A failed installation says so and leaves the tip usable for another try.
    bool fail = true;
    // Keeps the counting hook and wraps it, so its checks run on every click and the first attempt
    // then throws RuntimeError 75.
    auto installer = m_Main::BalloonReturn;
    m_Main::BalloonReturn = [&] {
        installer();
        if (fail) throw forms::RuntimeError(75, "路径/文件访问错误", "frmInsScript");
    };
    el(*tip, "iOK").click();
    ASSERT_TRUE(waitFor([&] { return installs == 1; }));
    machine->runFor(200);
    EXPECT_TRUE(tip->IsLoaded());
    EXPECT_EQ(icon(*tip), "Error.gif");
    // The failure text is built from the error's description, and the button is enabled again for
    // a retry.
    EXPECT_EQ(el(*tip, "iInfo").innerText(), "安装失败: 路径/文件访问错误");
    EXPECT_FALSE(el(*tip, "iOK").disabled());

    fail = false;
    el(*tip, "iOK").click();
    // A successful install unloads the tip and drops its balloon.
    ASSERT_TRUE(waitFor([&] { return !tip->IsLoaded(); }));
    EXPECT_EQ(installs, 2);
    EXPECT_FALSE(tip->BalloonForm());
    // The next use of the shared tip loads a new page.
    auto next = frmToolTip::Shared();
    tips_.push_back(next);
    EXPECT_NE(next, tip);
    EXPECT_TRUE(next->Busy());
}

TEST_F(ToolTipTest, ClickingElsewhereClosesOrOnlyHidesByCloseX) {
    auto closing = shared();
    closing->Info("关闭");
    closing->Balloon(300, 300);
    // Without CloseX(false), losing activation unloads the tip.
    clickElsewhere();
    EXPECT_FALSE(closing->IsLoaded());
    machine->runFor(10);

    auto keeping = shared();
    EXPECT_NE(keeping, closing);
    keeping->CloseX(false);
    keeping->Balloon(300, 300);
    frmBalloon* balloon = keeping->BalloonForm();
    const win::RECT before = windowRect(balloon->hWnd());
    clickElsewhere();
    EXPECT_TRUE(keeping->IsLoaded());
    EXPECT_FALSE(win::IsWindowVisible(balloon->hWnd()));
    // Info on a tip that has only been hidden shows the same balloon again, in the same place.
    keeping->Info("定单已成交");
    EXPECT_TRUE(win::IsWindowVisible(balloon->hWnd()));
    EXPECT_EQ(windowRect(balloon->hWnd()), before);
    EXPECT_EQ(el(*keeping, "iInfo").innerText(), "定单已成交");
}

TEST_F(ToolTipTest, LastDelayCountsFromItsCallAndZeroCancels) {
    auto tip = shared();
    tip->Balloon(300, 300);
    tip->DelayX(15000);
    // The second DelayX at 10 s restarts the count. At 14 s after it the tip is still loaded; by
    // 15.5 s it is gone.
    machine->runFor(10000);
    tip->DelayX(15000);
    machine->runFor(14000);
    EXPECT_TRUE(tip->IsLoaded());
    machine->runFor(1500);
    EXPECT_FALSE(tip->IsLoaded());

    auto other = privateTip();
    other->Balloon(300, 300);
    other->DelayX(15000);
    // A delay of 0 cancels the earlier 15 s one, so the tip survives 30 s.
    other->DelayX(0);
    machine->runFor(30000);
    EXPECT_TRUE(other->IsLoaded());
    // A delay of 3e9 raises RuntimeError.
    EXPECT_THROW(other->DelayX(3e9), forms::RuntimeError);
}

TEST_F(ToolTipTest, PrivateTipsLeaveTheSharedOneAlone) {
    auto shared1 = shared();
    auto mine = privateTip();
    mine->TIPIcon(3);
    mine->Info("MT4脚本安装完成!");
    mine->Balloon(900, 600);
    shared1->Balloon(300, 300);
    // Unloading a private tip must leave Shared() returning the same shared instance.
    mine->UnloadME();
    EXPECT_EQ(frmToolTip::Shared(), shared1);
    // A second Balloon moves the content to a new balloon instead of leaving an empty one open.
    frmBalloon* first = shared1->BalloonForm();
    const win::HWND firstWindow = first->hWnd();
    // The first balloon's window must be destroyed, and the layout reparented into the new
    // balloon's layout.
    shared1->Balloon(500, 500);
    EXPECT_FALSE(win::IsWindow(firstWindow));
    EXPECT_EQ(win::GetParent(shared1->Layout()), shared1->BalloonForm()->Layout());
}

TEST_F(ToolTipTest, MainWindowClosingUnderAnOpenTipLeavesItClosable) {
    forms::Form main("frmMain");
    main.design.caption = m_Main::kMainCaption;
    main.Show();
    auto tip = shared();
    tip->Info("退出");
    tip->Balloon(300, 300);
    EXPECT_EQ(win::GetWindow(tip->BalloonForm()->hWnd(), win::GW_OWNER), main.hWnd());
    // The balloon is destroyed with its owner, yet UnloadME afterwards must still finish unloading
    // the tip.
    main.Unload();  // takes the owned balloon with it
    machine->runFor(100);
    tip->UnloadME();
    machine->runFor(100);
    EXPECT_FALSE(tip->IsLoaded());
}

// The tip's page put back after the browser's restart shows what its owner set last, each in
// its place, and its button still reaches the owner.
TEST_F(ToolTipTest, APagePutBackAfterARestartShowsWhatItsOwnerSet) {
    auto tip = shared();
    // The icon is set twice; only the last value, 3 (OK.gif), must show.
    tip->TIPIcon(1);
    tip->BalloonWidth(350);
    tip->BalloonHeight(90);
    tip->IconVAlign("top");
    tip->InfoVAlign("bottom");
    tip->ClickOK(1);
    tip->TIPIcon(3);
    tip->Info("新的脚本已下载, 现在安装吗?");
    tip->Balloon(400, 300);
    // Collects every value the owner set into one JSON string, so the page before and after the
    // restart can be compared whole.
    const char* const kFace =
        "(function () { function g(id) { return document.getElementById(id); }"
        " return JSON.stringify([g('iImg').getAttribute('src'), g('iBox').style.width, g('iBox').style.height,"
        "  g('iIcon').getAttribute('valign'), g('iInfo').getAttribute('valign'), g('ButtonArea').style.display,"
        "  g('iInfo').innerText]); })()";
    const auto before = tip->PageDocument().execScript(kFace);
    EXPECT_EQ(before, R"(["OK.gif","350px","90px","top","bottom","","新的脚本已下载, 现在安装吗?"])");

    auto& host = web::BrowserHost::of(*machine);
    const int restarts = host.restarts();
    ::kill(host.browserIfRunning()->pid(), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return host.restarts() > restarts && !tip->Busy(); }));
    EXPECT_EQ(tip->PageDocument().execScript(kFace), before);

    int installs = 0;
    m_Main::BalloonReturn = [&] { ++installs; };
    // After the restart the button must still reach the owner's hook.
    el(*tip, "iOK").click();
    ASSERT_TRUE(waitFor([&] { return installs == 1; }));
}

// What the tip's owner sets while the browser is down (the order watch's timer, an installer's
// report): no call fails, the tip goes up, and the page that comes back shows it all, the
// balloon sized to it.
TEST_F(ToolTipTest, EverySetterWithThePageAwayHoldsItsValueAndThePageShowsItOnceBack) {
    // Each row pairs a setter with a check on the tip while the page is away and a check on the
    // page once it is back. Where the tip exposes no state of its own, held just returns true.
    auto tip = shared();
    struct Row {
        const char* name;
        std::function<void()> set;
        std::function<bool()> held;
        std::function<bool()> shownOnPage;
    };
    const std::string text = "安装脚本会关闭正在运行的交易终端, 复制所选的脚本并写入热键设置, 然后再次启动终端。"
                             "是否继续? 这段文字足够长, 会换行好几次, 所以提示框会比设定的高度更高。";
    const Row rows[] = {
        {"TIPIcon", [&] { tip->TIPIcon(frmToolTip::kIconError); }, [] { return true; }, [&] { return icon(*tip) == "Error.gif"; }},
        {"BalloonWidth", [&] { tip->BalloonWidth(350); }, [] { return true; },
         [&] { return el(*tip, "iBox").style().get("width") == "350px"; }},
        {"BalloonHeight", [&] { tip->BalloonHeight(90); }, [] { return true; },
         [&] { return el(*tip, "iBox").style().get("height") == "90px"; }},
        {"IconVAlign", [&] { tip->IconVAlign("top"); }, [] { return true; },
         [&] { return el(*tip, "iIcon").getAttribute("vAlign") == "top"; }},
        {"InfoVAlign", [&] { tip->InfoVAlign("bottom"); }, [] { return true; },
         [&] { return el(*tip, "iInfo").getAttribute("vAlign") == "bottom"; }},
        {"ClickOK", [&] { tip->ClickOK(1); }, [&] { return tip->ClickOKCode() == 1; },
         [&] { return el(*tip, "ButtonArea").style().display().empty(); }},
        {"Info", [&] { tip->Info(text); }, [] { return true; }, [&] { return el(*tip, "iInfo").innerText() == text; }},
        {"Balloon", [&] { tip->Balloon(400, 300); }, [&] { return tip->Shown() && tip->BalloonForm(); },
         [&] {
             // The balloon holds the page's box whole.
             const int width = el(*tip, "iBox").offsetWidth(), height = el(*tip, "iBox").offsetHeight();
             win::RECT lr;
             win::GetClientRect(tip->Layout(), &lr);
             // The width of 350 comes from BalloonWidth. The height exceeds 90 because the text
             // wraps past BalloonHeight. The layout's client area must equal the box's offset
             // size.
             return width == 350 && height > 90 && lr == (win::RECT{0, 0, width, height}) &&
                    win::GetParent(tip->Layout()) == tip->BalloonForm()->Layout() &&
                    win::IsWindowVisible(tip->BalloonForm()->hWnd());
         }},
    };
    auto& host = web::BrowserHost::of(*machine);
    const int restarts = host.restarts();
    // Every setter below runs with the browser stopped.
    ASSERT_TRUE(testing_support::endBrowser(host));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NO_THROW(row.set()) << "the page being away was the caller's error";
        EXPECT_TRUE(row.held()) << "not held while the page is away";
    }
    // Then the page must come back and show what the setters left.
    ASSERT_TRUE(waitFor([&] { return host.restarts() > restarts && !tip->Busy(); }));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(row.shownOnPage()) << "not shown by the page once back";
    }
}

// What the tip is given before its page has come raises nothing, and the page shows it once it has.
TEST_F(ToolTipTest, PageMembersBeforeThePageRaiseNothingAndShowOnceItComes) {
    // Loaded but not waited for, so the page is still coming when Info is called.
    auto tip = std::make_shared<frmToolTip>();
    tip->Load();
    tips_.push_back(tip);
    EXPECT_TRUE(tip->Busy());
    EXPECT_NO_THROW(tip->Info("x"));
    tip->CloseX(false);  // needs no page
    ASSERT_TRUE(waitFor([&] { return !tip->Busy(); }));
    // Info given before the page existed appears once the page has loaded.
    EXPECT_EQ(tip->PageDocument().all("iInfo").innerText(), "x");
}

} // namespace
