// Quick orders from real panels through the simulated terminal's order dialog: what is typed
// into the dialog, what the tool tip shows, every scripted failure of the dialog, the
// confirmation balloon, the defaults balloon and the panel's own context menu.
#include "app/ProgramWindows.h"
#include "core/QuoteWindows.h"
#include "core/cls_MT4.h"
#include "core/cls_Quote.h"
#include "core/Program.h"
#include "core/frmMain.h"
#include "platform/browser/BrowserHost.h"
#include "platform/browser/Page.h"
#include "platform/desktop/Menu.h"
#include "platform/desktop/Message.h"
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/Window.h"
#include "platform/speech/SpVoice.h"
#include "quotes/frmFloat.h"
#include "quotes/frmOrderConfirm.h"
#include "quotes/frmOrderSet.h"
#include "quotes/frmQuote.h"
#include "quotes/frmTerminal.h"
#include "platform/desktop/Paint.h"
#include "support/PageEvents.h"
#include "support/PriceTicks.h"
#include "support/Program.h"
#include "support/Renderers.h"
#include "support/Snapshot.h"
#include "support/TestMachine.h"
#include "terminal-sim/Terminal.h"
#include "toolkit/cls_Config.h"
#include "toolkit/frmToolTip.h"
#include "toolkit/mWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>

using namespace m_Main;

namespace {

struct Program {
    testing_support::TestMachine m;
    testing_support::PriceTicks ticks;

    Program() {
        EndProgram();
        speech::installSpeechService(*m);
        termsim::Terminal::install(*m, "C:\\Program Files\\MetaTrader 4");
        testing_support::installProgram(*m);
        InstallWindows(ticks.trace());
        EXPECT_TRUE(Main());
        EXPECT_TRUE(runUntil([&] { return FloatForms.Count() == 2; }));
        terminal().setRows({{"EURUSD", "1.23436", "1.23456"}, {"GBPUSD", "1.26712", "1.26730"},
                            {"USDJPY", "108.25", "108.27"}},
                           3);
        EXPECT_TRUE(ticks.next(m));
        // Frozen rows keep the server time still, which would read as a terminal still loading.
        MainForm->TerminalLoading = false;
        MainForm->PopMenu("USDJPY", "Float");
        EXPECT_TRUE(runUntil([&] { return panel("USDJPY") && !panel("USDJPY")->Busy(); }));
        EXPECT_TRUE(ticks.next(m));
        auto tip = frmToolTip::Shared();
        EXPECT_TRUE(runUntil([&] { return !tip->Busy(); }));
    }
    ~Program() {
        if (auto* b = frmOrderConfirm::Open()) b->UNForm();
        if (auto tip = frmToolTip::Shared()) tip->UnloadME();
        win::clearMessageBoxes();
        EndProgram();
        // What the windows keep until the pump is idle goes before the machine does.
        m->runFor(50);
    }
    // Runs the program, giving the browser its real time.
    bool runUntil(const std::function<bool()>& pred, uint64_t ms = testing_support::kOutsideWaitMs) { return m.runUntilReal(pred, ms); }
    void runFor(uint64_t ms) { m.runForReal(ms); }
    // A step of the program that talks to pages while it waits on the terminal.
    void act(const std::function<void()>& f) {
        m->beginOutsideWork();
        f();
        m->endOutsideWork();
    }
    termsim::Terminal& terminal() { return *termsim::Terminal::ofWindow(MT4().Mt4Hwnd()); }
    frmFloat* panel(const std::string& symbol) {
        auto* p = FloatForms.Find(symbol);
        return p ? dynamic_cast<frmFloat*>(p->get()) : nullptr;
    }
    web::HTMLElement el(frmFloat& p, const std::string& id) { return p.PageDocument().all(id); }
    bool shown(frmFloat& p, const std::string& id) { return el(p, id).style().display().empty(); }
    std::string tipText() { return frmToolTip::Shared()->PageDocument().all("iInfo").innerText(); }
    std::string tipIcon() { return frmToolTip::Shared()->PageDocument().all("iImg").getAttribute("src"); }
    // The panel's buttons are back as they were before the order.
    void expectIdle(frmFloat& p) {
        EXPECT_TRUE(shown(p, "iBuy"));
        EXPECT_TRUE(shown(p, "iSell"));
        EXPECT_FALSE(shown(p, "iBuyAni"));
        EXPECT_FALSE(shown(p, "iSellAni"));
        EXPECT_FALSE(el(p, "iBuy").disabled());
        EXPECT_FALSE(el(p, "iSell").disabled());
        EXPECT_FALSE(OrderRunning);
    }
    void closeDialog() {
        if (const win::HWND d = MT4().OrderDialog()) win::SendMessage(d, win::WM_CLOSE, 0, 0);
    }
};

// The windows of the program's own process.
int programWindowCount() { return static_cast<int>(testing_support::programWindows().size()); }

} // namespace

TEST(OrderFigures, PricesTypedAndShownAgree) {
    // A price without a point has no decimals: 1234 less 30 is 1204, typed and shown.
    EXPECT_EQ(orderLevelText(orderLevel("1234", 1, 30, false, -1)), "1204");
    EXPECT_EQ(orderFigures("1234", "1234", 1, 30, 0, false).sl, "1204 (30点)");
    EXPECT_EQ(orderLevelText(orderLevel("1.23456", 1, 30, true, -1)), "1.23156");
    EXPECT_EQ(orderLevelText(orderLevel("1.23456", 1, 30, false, -1)), "1.23426");
    EXPECT_EQ(orderLevelText(orderLevel("108.25", -1, 50, false, 1)), "107.75");
    EXPECT_EQ(orderFigures("108.25", "108.27", -1, 0, 50, false).tp, "107.75 (50点)");
    // Prices the terminal must not get: none, below zero, or only with an exponent.
    for (double bad : {0.0, -0.5, 0.00001, 1e15}) EXPECT_EQ(orderLevelText(bad), "") << bad;
    EXPECT_EQ(orderLevelText(0.0001), "0.0001");
}

TEST(QuickOrders, BuyAndSellFillTheTerminalsDialogAndShowItsResult) {
    Program p;
    // A dialog of another program titled the same is neither closed nor used.
    const win::HWND stranger =
        win::CreateWindowEx(0, "#32770", "定单", win::WS_POPUP | win::WS_VISIBLE, 0, 0, 80, 60, 0);
    struct Case {
        const char* symbol;
        int side;
        int16_t sl, tp;
        bool fractional;
        const char* stopLoss;
        const char* takeProfit;
    };
    const Case cases[] = {
        {"EURUSD", 1, 30, 0, true, "1.23156", ""},
        {"EURUSD", 1, 30, 0, false, "1.23426", ""},
        {"USDJPY", -1, 0, 50, false, "", "107.75"},
        {"EURUSD", -1, 20, 40, true, "1.23636", "1.23036"},
    };
    // Each result waits until the watch has been seen, however long the program took to start it.
    termsim::OrderOutcome held;
    held.finishes = false;
    p.terminal().setOutcome(held);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.symbol) + " " + std::to_string(c.side) + " " + std::to_string(c.fractional));
        frmFloat& f = *p.panel(c.symbol);
        f.Confirm(false);
        f.SL(c.sl);
        f.TP(c.tp);
        f.Volume("0.3");
        f.iSUB(c.fractional, true);
        const size_t before = p.terminal().orders().size();
        p.act([&] { c.side == 1 ? f.Buy() : f.Sell(); });
        EXPECT_TRUE(f.OrderWatching());
        EXPECT_NE(f.OrderDialog(), 0);
        EXPECT_NE(f.OrderDialog(), stranger);
        p.terminal().finishPendingOrder();
        ASSERT_TRUE(p.runUntil([&] { return !f.OrderWatching(); }));
        ASSERT_EQ(p.terminal().orders().size(), before + 1);
        const termsim::PlacedOrder& o = p.terminal().orders().back();
        EXPECT_EQ(o.symbol, c.symbol);
        EXPECT_EQ(o.side, c.side);
        EXPECT_EQ(o.volume, "0.3");
        EXPECT_EQ(o.stopLoss, c.stopLoss);
        EXPECT_EQ(o.takeProfit, c.takeProfit);
        EXPECT_EQ(o.comment.rfind("Pennant (", 0), 0u) << o.comment;
        EXPECT_EQ(o.comment.back(), ')');
        // The button got a space pressed and let go, with the key's scan code.
        const auto& keys = p.terminal().orderButtonKeys();
        ASSERT_GE(keys.size(), 2u);
        EXPECT_EQ(keys[keys.size() - 2].msg, win::WM_KEYDOWN);
        EXPECT_EQ(keys[keys.size() - 2].key, 0x20u);
        EXPECT_EQ(static_cast<uint32_t>(keys[keys.size() - 2].lParam), 0x00390001u);
        EXPECT_EQ(keys.back().msg, win::WM_KEYUP);
        EXPECT_EQ(static_cast<uint32_t>(keys.back().lParam), 0xC0390001u);
        // The result page's text, on one line, with the OK icon; the dialog is closed.
        EXPECT_NE(p.tipText().find("成功"), std::string::npos) << p.tipText();
        EXPECT_EQ(p.tipText().find('\n'), std::string::npos);
        EXPECT_EQ(p.tipIcon(), "OK.gif");
        EXPECT_EQ(MT4().OrderDialog(), 0);
        p.expectIdle(f);
    }
    EXPECT_TRUE(win::IsWindow(stranger));
    win::DestroyWindow(stranger);
}

TEST(QuickOrders, EveryFailureOfTheDialogEndsInAClearMessageAndNothingTwice) {
    Program p;
    struct Case {
        const char* name;
        std::function<void(termsim::OrderOutcome&)> script;
        std::string text, icon;
        size_t placed;
    };
    const Case cases[] = {
        {"opens late", [](auto& o) { o.openDelayMs = 1500; }, "定单窗口打开失败!", "Error.gif", 0},
        {"never opens", [](auto& o) { o.opens = false; }, "定单窗口打开失败!", "Error.gif", 0},
        {"no instant page", [](auto& o) { o.instantPage = false; }, "定单窗口打开失败!", "Error.gif", 0},
        {"refused", [](auto& o) { o.text = "交易被拒绝 (134)\r\n无足够资金"; }, "交易被拒绝 (134) 无足够资金",
         "alert2.gif", 1},
        {"closed while watched", [](auto& o) { o.finishes = false, o.closeAfterMs = 400; }, "定单窗口关闭!",
         "alert2.gif", 1},
        {"no result page", [](auto& o) { o.resultPage = false; },
         "定单已送出, 结果未知! 请在MT4终端中查看, 勿重复下单.", "alert2.gif", 1},
    };
    frmFloat& f = *p.panel("EURUSD");
    f.Confirm(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        termsim::OrderOutcome outcome;
        c.script(outcome);
        p.terminal().setOutcome(outcome);
        const size_t before = p.terminal().orders().size();
        p.act([&] { f.Buy(); });
        ASSERT_TRUE(p.runUntil([&] { return !f.OrderWatching(); }));
        EXPECT_EQ(p.tipText(), c.text);
        EXPECT_EQ(p.tipIcon(), c.icon);
        EXPECT_EQ(p.terminal().orders().size(), before + c.placed);
        p.expectIdle(f);
        p.runFor(700);  // a late dialog appears meanwhile and is left to the user
        p.closeDialog();
    }
}

TEST(QuickOrders, APriceTheTerminalMustNotGetStopsTheOrderBeforeItStarts) {
    Program p;
    frmFloat& f = *p.panel("EURUSD");
    f.Confirm(false);
    f.SL(20000);  // 1.23456 less 2.0
    p.act([&] { f.Buy(); });
    EXPECT_EQ(p.tipText(), "止损价无效, 定单未送出!");
    EXPECT_EQ(p.tipIcon(), "Error.gif");
    EXPECT_EQ(MT4().OrderDialog(), 0);
    EXPECT_TRUE(p.terminal().orders().empty());
    p.expectIdle(f);
}

TEST(QuickOrders, OneOrderAtATimeInTheWholeProgram) {
    Program p;
    termsim::OrderOutcome outcome;
    outcome.finishes = false;
    p.terminal().setOutcome(outcome);
    frmFloat& eur = *p.panel("EURUSD");
    frmFloat& jpy = *p.panel("USDJPY");
    eur.Confirm(false);
    jpy.Confirm(false);
    p.act([&] { eur.Buy(); });
    ASSERT_TRUE(eur.OrderWatching());
    const win::HWND dialog = MT4().OrderDialog();
    EXPECT_FALSE(p.shown(eur, "iBuy"));
    EXPECT_TRUE(p.el(eur, "iSell").disabled());

    p.act([&] { jpy.Sell(); });
    EXPECT_EQ(p.tipText(), "另一定单正在执行, 请稍候!");
    EXPECT_EQ(MT4().OrderDialog(), dialog);
    EXPECT_EQ(p.terminal().orders().size(), 1u);
    EXPECT_TRUE(eur.OrderWatching());

    // The user closes the terminal's dialog: the watch says so and the next order may go.
    win::SendMessage(dialog, win::WM_CLOSE, 0, 0);
    ASSERT_TRUE(p.runUntil([&] { return !eur.OrderWatching(); }));
    EXPECT_EQ(p.tipText(), "定单窗口关闭!");
    p.expectIdle(eur);
    p.terminal().setOutcome({});
    p.act([&] { jpy.Sell(); });
    ASSERT_TRUE(p.runUntil([&] { return !jpy.OrderWatching(); }));
    EXPECT_EQ(p.terminal().orders().size(), 2u);
}

TEST(QuickOrders, TheConfirmationBalloonShowsTheOrderAndSendsItOnlyOnItsButton) {
    Program p;
    frmFloat& f = *p.panel("EURUSD");
    ASSERT_TRUE(f.Confirm());  // the shipped default
    f.SL(30);
    f.TP(0);
    f.Volume("0.2");
    p.act([&] { f.Buy(); });
    frmOrderConfirm* b = frmOrderConfirm::Open();
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(OrderConfirmOpen);
    EXPECT_EQ(MT4().OrderDialog(), 0);  // the terminal is not touched yet
    const auto& doc = b->PageDocument();
    auto text = [&](const char* id) { return doc.all(id).innerText(); };
    EXPECT_EQ(doc.all("iOpt").innerHTML(), "买进");
    EXPECT_EQ(text("iMT4"), TerminalTitle);
    EXPECT_EQ(text("iSymbol"), "EURUSD");
    EXPECT_EQ(text("iPrice"), "1.23456");
    EXPECT_EQ(text("iVolume"), "0.2");
    EXPECT_EQ(text("iSL"), "1.23156 (300点)");
    EXPECT_EQ(text("iTP"), "无");
    ASSERT_NE(b->BalloonForm(), nullptr);
    EXPECT_TRUE(b->BalloonForm()->Visible());
    EXPECT_FALSE(testing_support::writeSnapshot("orders_confirm_balloon").empty());

    // The stop-loss menu: its title greyed, then 100 to 1000 for the five-digit price.
    win::clearTrackedMenus();
    win::queueMenuChoice(40);
    p.act([&] { b->PICKSL(); });
    const auto menus = win::trackedMenus();
    ASSERT_EQ(menus.size(), 1u);
    const auto& items = menus[0].items;
    ASSERT_EQ(items.size(), 21u);
    EXPECT_EQ(items[0].text, "止损价距开仓价点差");
    EXPECT_TRUE(items[0].flags & win::MF_GRAYED);
    EXPECT_TRUE(items[1].flags & win::MF_SEPARATOR);
    EXPECT_EQ(items[2].text, "100");
    EXPECT_EQ(items[2].id, 10u);
    EXPECT_EQ(items[20].text, "1000");
    EXPECT_EQ(f.SL(), 40);
    EXPECT_EQ(text("iSL"), "1.23056 (400点)");
    EXPECT_EQ(doc.all("iDiv").style().get("overflow"), "auto");
    EXPECT_EQ(doc.all("iSL").className(), "moveout");
    EXPECT_FALSE(b->PickMenuOpen());

    // Closing the balloon drops the order.
    p.act([&] { b->BalloonForm()->BalloonClose(); });
    EXPECT_FALSE(OrderConfirmOpen);
    EXPECT_EQ(frmOrderConfirm::Open(), nullptr);
    EXPECT_EQ(MT4().OrderDialog(), 0);
    EXPECT_TRUE(p.terminal().orders().empty());

    // A sell this time, sent with the balloon's button.
    p.runFor(100);
    p.act([&] { f.Sell(); });
    b = frmOrderConfirm::Open();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->PageDocument().all("iOpt").innerHTML(), "卖出");
    EXPECT_EQ(b->PageDocument().all("iPrice").innerText(), "1.23436");
    p.act([&] { b->PageDocument().all("ConfirmOrder").click(); });
    ASSERT_TRUE(p.runUntil([&] { return !p.terminal().orders().empty() && !f.OrderWatching(); }));
    EXPECT_FALSE(OrderConfirmOpen);
    EXPECT_EQ(p.terminal().orders()[0].side, -1);
    EXPECT_EQ(p.terminal().orders()[0].stopLoss, "1.23836");
    EXPECT_EQ(p.terminal().orders()[0].volume, "0.2");
}

TEST(QuickOrders, TheFilledDialogOfTheTerminal) {
    Program p;
    termsim::OrderOutcome outcome;
    outcome.finishes = false;  // the dialog says it is sending until the test has looked
    p.terminal().setOutcome(outcome);
    frmFloat& f = *p.panel("EURUSD");
    f.Confirm(false);
    f.SL(30);
    f.TP(50);
    p.act([&] { f.Buy(); });
    ASSERT_TRUE(f.OrderWatching());
    EXPECT_TRUE(p.runUntil([&] { return p.tipText() == "正在发送定单..."; })) << p.tipText();
    EXPECT_FALSE(testing_support::writeSnapshot("orders_terminal_dialog").empty());
    p.terminal().finishPendingOrder();
    ASSERT_TRUE(p.runUntil([&] { return !f.OrderWatching(); }));
    EXPECT_EQ(p.terminal().orders()[0].takeProfit, "1.23956");
}

TEST(QuickOrders, TheDefaultsBalloonSpinsInPointsAndStoresOnlyAChange) {
    Program p;
    struct Case {
        const char* symbol;
        int factor;
    };
    for (const Case& c : {Case{"EURUSD", 10}, Case{"USDJPY", 1}}) {
        SCOPED_TRACE(c.symbol);
        frmFloat& f = *p.panel(c.symbol);
        f.SL(30);
        f.TP(50);
        f.Confirm(true);
        // Closing without a change stores nothing.
        p.act([&] { f.OrderSet(); });
        auto w = frmOrderSet::Instance();
        ASSERT_FALSE(w->Busy());
        cUpDown& sl = *w->SLUD();
        EXPECT_EQ(sl.Position(), 30 * c.factor);
        EXPECT_EQ(sl.SmallChange(), c.factor);
        EXPECT_EQ(sl.LargeChange(), 10 * c.factor);
        EXPECT_EQ(sl.Upper(), 1000 * c.factor);
        EXPECT_EQ(w->TPUD()->Position(), 50 * c.factor);
        EXPECT_EQ(sl.BuddyhWnd(), w->SLValue());
        EXPECT_TRUE(w->PageDocument().all("Confirm").checked());
        ASSERT_NE(w->BalloonForm(), nullptr);
        p.act([&] { w->BalloonForm()->BalloonClose(); });
        EXPECT_FALSE(Config().isExist("QuickOrder", c.symbol));

        // A changed distance is applied at once and stored with all four values.
        p.act([&] { f.OrderSet(); });
        w = frmOrderSet::Instance();
        w->SLUD()->Position(45 * c.factor);
        w->PageDocument().all("Confirm").checked(false);
        p.act([&] { w->BalloonForm()->BalloonClose(); });
        EXPECT_EQ(f.SL(), 45);
        EXPECT_EQ(f.TP(), 50);
        EXPECT_FALSE(f.Confirm());
        ASSERT_TRUE(Config().isExist("QuickOrder", c.symbol));
        const std::string node = std::string("QuickOrder/") + c.symbol;
        EXPECT_EQ(Config().GetNodeAttrib(node, "SL"), "45");
        EXPECT_EQ(Config().GetNodeAttrib(node, "TP"), "50");
        EXPECT_EQ(Config().GetNodeAttrib(node, "Confirm"), "0");
        EXPECT_EQ(Config().GetNodeAttrib(node, "Volume"), f.Volume());
    }
}

// Left open at an exit that took no activation from it (a hot key's, a stop signal's), the
// defaults balloon hands its change to the panel before the panel goes, and it reaches the file.
TEST(QuickOrders, TheDefaultsBalloonLeftOpenAtTheExitStoresItsChange) {
    Program p;
    frmFloat& f = *p.panel("EURUSD");
    f.SL(30);
    p.act([&] { f.OrderSet(); });
    auto w = frmOrderSet::Instance();
    ASSERT_FALSE(w->Busy());
    w->SLUD()->Position(450);
    w.reset();
    p.act([] { MainForm->cHotKey_HotKeyPress("Exit"); });
    ASSERT_TRUE(p.runUntil([] { return !MainForm; }));

    cls_Config saved;
    saved.XmlFile(testing_support::kProgramSettings);
    ASSERT_TRUE(saved.Initialize());
    ASSERT_TRUE(saved.isExist("QuickOrder", "EURUSD"));
    EXPECT_EQ(saved.GetNodeAttrib("QuickOrder/EURUSD", "SL"), "45");
}

namespace {

// Kills the page browser and waits for the next one, with the windows' pages back in it and
// every panel's among them.
bool restartBrowser(Program& p, const std::function<bool()>& back) {
    auto& host = web::BrowserHost::of(*p.m);
    const auto browser = host.browserIfRunning();
    if (!browser) return false;
    const int restarts = host.restarts();
    ::kill(browser->pid(), SIGKILL);
    return p.runUntil([&] {
        return host.restarts() > restarts && back() && std::none_of(FloatForms.begin(), FloatForms.end(), [](const auto& f) {
                   auto* panel = dynamic_cast<frmFloat*>(f.get());
                   return panel && panel->Busy();
               });
    });
}

} // namespace

// The balloon's confirm reaching a panel whose page went (its renderer or the browser ended):
// the order could not show itself under way, so nothing is sent, and the user is told so beside
// the panel rather than nothing.
TEST(QuickOrders, AConfirmedOrderForAPanelWhosePageWentIsNotSentAndIsTold) {
    Program p;
    frmFloat& f = *p.panel("EURUSD");
    ASSERT_TRUE(f.Confirm());
    p.act([&] { f.Buy(); });
    ASSERT_NE(frmOrderConfirm::Open(), nullptr);
    ASSERT_TRUE(testing_support::endBrowser(web::BrowserHost::of(*p.m)));
    EXPECT_NO_THROW(p.act([&] { f.OrderConfirmOK(); }));
    EXPECT_EQ(MT4().OrderDialog(), 0);
    EXPECT_FALSE(OrderRunning);
    ASSERT_TRUE(p.runUntil([&] { return !frmToolTip::Shared()->Busy(); }));
    EXPECT_EQ(p.tipText(), "报价窗口暂时不可用, 定单未送出, 请稍后再试!");
    EXPECT_TRUE(p.terminal().orders().empty());
}

// The confirmation balloon's page put back after the browser's restart shows the order as
// before, and its button still sends it.
TEST(QuickOrders, TheConfirmationBalloonPutBackAfterARestartShowsTheOrderAndSendsIt) {
    Program p;
    frmFloat& f = *p.panel("EURUSD");
    ASSERT_TRUE(f.Confirm());
    f.SL(30);
    f.TP(50);
    f.Volume("0.2");
    p.act([&] { f.Buy(); });
    frmOrderConfirm* b = frmOrderConfirm::Open();
    ASSERT_NE(b, nullptr);
    const char* const kTexts =
        "JSON.stringify(['iOpt', 'iMT4', 'iSymbol', 'iPrice', 'iVolume', 'iSL', 'iTP'].map(function (id) {"
        " return document.getElementById(id).innerHTML; }))";
    const auto before = b->PageDocument().execScript(kTexts);
    ASSERT_NE(before.dump().find("EURUSD"), std::string::npos);

    ASSERT_TRUE(restartBrowser(p, [&] { return !b->Busy(); }));
    ASSERT_EQ(frmOrderConfirm::Open(), b);
    EXPECT_EQ(b->PageDocument().execScript(kTexts), before);
    p.act([&] { b->PageDocument().all("ConfirmOrder").click(); });
    ASSERT_TRUE(p.runUntil([&] { return !p.terminal().orders().empty() && !f.OrderWatching(); }));
    EXPECT_EQ(p.terminal().orders()[0].side, 1);
    EXPECT_EQ(p.terminal().orders()[0].volume, "0.2");
}

namespace {

struct SetterRow {
    const char* name;
    std::function<void()> set;
    std::function<bool()> held;
    std::function<bool()> shownOnPage;
};

// Kills the page browser, calls each setter while it is down, then checks each once the pages
// are back.
void setWithThePageAway(Program& p, const std::vector<SetterRow>& rows, const std::function<bool()>& back) {
    auto& host = web::BrowserHost::of(*p.m);
    const auto browser = host.browserIfRunning();
    ASSERT_TRUE(browser);
    const int restarts = host.restarts();
    ::kill(browser->pid(), SIGKILL);
    ASSERT_TRUE(testing_support::waitOutside([&] { return !browser->alive(); }));
    for (const SetterRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NO_THROW(p.act(row.set)) << "the page being away was the caller's error";
        EXPECT_TRUE(row.held()) << "not held while the page is away";
    }
    ASSERT_TRUE(p.runUntil([&] { return host.restarts() > restarts && back(); }));
    for (const SetterRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(row.shownOnPage()) << "not shown by the page once back";
    }
}

} // namespace

// What the order balloons are told while the browser is down (a panel filling them, a price
// tick): no call fails, each balloon holds what it was given and goes up, and the pages that
// come back show it, the confirmation balloon sized to its page; the defaults balloon closed
// then hands the panel what it was given.
TEST(QuickOrders, EveryOrderBalloonSetterWithThePageAwayHoldsItsValueAndThePageShowsItOnceBack) {
    Program p;
    frmFloat& f = *p.panel("EURUSD");
    ASSERT_TRUE(f.Confirm());
    p.act([&] { f.Buy(); });
    frmOrderConfirm* b = frmOrderConfirm::Open();
    ASSERT_NE(b, nullptr);
    auto text = [&](const char* id) { return b->PageDocument().all(id).innerHTML(); };
    setWithThePageAway(
        p,
        {
            {"OPT", [&] { b->OPT(-1); }, [] { return true; }, [&] { return text("iOpt") == "卖出"; }},
            // A symbol without a panel: no panel's price tick writes the figures below.
            {"SymBol", [&] { b->SymBol("AUDUSD"); }, [&] { return b->SymBol() == "AUDUSD"; },
             [&] { return text("iSymBol") == "AUDUSD"; }},
            {"Volume", [&] { b->Volume("0.7"); }, [] { return true; }, [&] { return text("iVolume") == "0.7"; }},
            {"Price", [&] { b->Price("1.26712"); }, [] { return true; }, [&] { return text("iPrice") == "1.26712"; }},
            {"SL", [&] { b->SL("1.26412 (30点)"); }, [] { return true; }, [&] { return text("isl") == "1.26412 (30点)"; }},
            {"TP", [&] { b->TP("1.26212 (50点)"); }, [] { return true; }, [&] { return text("itp") == "1.26212 (50点)"; }},
            {"Balloon", [&] { b->Balloon(500, 400); },
             [&] { return b->BalloonForm() && win::IsWindowVisible(b->BalloonForm()->hWnd()); },
             [&] {
                 const auto box = b->PageDocument().all("iBox");
                 win::RECT lr;
                 win::GetClientRect(b->browserControl()->hWnd(), &lr);
                 return lr == (win::RECT{0, 0, box.offsetWidth(), box.offsetHeight()});
             }},
        },
        [&] { return frmOrderConfirm::Open() == b && !b->Busy(); });
    b->UNForm();

    frmFloat& g = *p.panel("GBPUSD");
    g.SL(30);
    g.TP(50);
    g.Confirm(true);
    p.act([&] { g.OrderSet(); });
    auto w = frmOrderSet::Instance();
    ASSERT_FALSE(w->Busy());
    setWithThePageAway(
        p,
        {
            {"defaults Confirm", [&] { w->Confirm(false); }, [] { return true; },
             [&] { return !w->PageDocument().all("Confirm").checked(); }},
            {"defaults iSUB", [&] { w->iSUB(false); }, [] { return true; }, [] { return true; }},
            {"defaults SL", [&] { w->SL(40); }, [&] { return w->SLUD()->Position() == 40; }, [] { return true; }},
            {"defaults Balloon", [&] { w->Balloon(300, 300); },
             [&] { return win::IsWindowVisible(w->BalloonForm()->hWnd()); }, [] { return true; }},
        },
        [&] { return !w->Busy(); });
    p.act([&] { w->BalloonForm()->BalloonClose(); });
    EXPECT_FALSE(g.Confirm());
    EXPECT_EQ(g.SL(), 40);
}

// A distance picked from the stop-loss or take-profit menu as the balloon's page goes raises
// nothing: the panel takes it, and the page that comes back shows it.
TEST(QuickOrders, ADistancePickedAsTheBalloonsPageGoesHoldsAndThePageShowsItOnceBack) {
    Program p;
    frmFloat& f = *p.panel("EURUSD");
    ASSERT_TRUE(f.Confirm());
    f.SL(30);
    f.TP(0);
    p.act([&] { f.Buy(); });
    frmOrderConfirm* b = frmOrderConfirm::Open();
    ASSERT_NE(b, nullptr);
    const struct {
        const char* name;
        std::function<void()> pick;
        std::function<int()> taken;
        const char* id;
        const char* shown;
    } cases[] = {
        {"stop loss", [&] { b->PICKSL(); }, [&] { return f.SL(); }, "iSL", "1.23056 (400点)"},
        {"take profit", [&] { b->PICKTP(); }, [&] { return f.TP(); }, "iTP", "1.23856 (400点)"},
    };
    auto& host = web::BrowserHost::of(*p.m);
    const int restarts = host.restarts();
    ASSERT_TRUE(testing_support::endBrowser(host));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        win::queueMenuChoice(40);
        EXPECT_NO_THROW(p.act(c.pick));
        EXPECT_EQ(c.taken(), 40);
        EXPECT_FALSE(b->PickMenuOpen());
    }
    ASSERT_TRUE(p.runUntil([&] { return host.restarts() > restarts && frmOrderConfirm::Open() == b && !b->Busy(); }));
    const auto& doc = b->PageDocument();
    for (const auto& c : cases) EXPECT_EQ(doc.all(c.id).innerText(), c.shown) << c.name;
    EXPECT_EQ(doc.all("iDiv").style().get("overflow"), "auto");
}

// The defaults balloon's page put back after the browser's restart shows the confirmation box
// as the opener set it and as the user's clicks left it (on the box or on its picture), so that
// closing applies and stores what the user chose, not the page's default.
TEST(QuickOrders, TheDefaultsBalloonPutBackAfterARestartKeepsTheConfirmBoxTheUserLeft) {
    Program p;
    const char* const box = "document.getElementById('Confirm').click()";
    const char* const picture = "document.querySelector('#ConfirmRow img').click()";
    struct Case {
        const char* symbol;
        bool given;
        std::vector<const char*> clicks;
        bool chosen;
    };
    const Case cases[] = {
        {"EURUSD", true, {}, true},
        {"GBPUSD", false, {picture}, true},
        {"USDJPY", true, {box, picture, box}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        ASSERT_FALSE(Config().isExist("QuickOrder", c.symbol));
        frmFloat& f = *p.panel(c.symbol);
        f.Confirm(c.given);
        p.act([&] { f.OrderSet(); });
        auto w = frmOrderSet::Instance();
        ASSERT_FALSE(w->Busy());
        for (const char* click : c.clicks) w->PageDocument().execScript(click);
        ASSERT_TRUE(testing_support::settlePage(p.m, w->PageDocument()));
        ASSERT_EQ(w->PageDocument().all("Confirm").checked(), c.chosen);

        ASSERT_TRUE(restartBrowser(p, [&] { return !w->Busy(); }));
        EXPECT_EQ(w->PageDocument().all("Confirm").checked(), c.chosen);
        ASSERT_NE(w->BalloonForm(), nullptr);
        p.act([&] { w->BalloonForm()->BalloonClose(); });
        EXPECT_EQ(f.Confirm(), c.chosen);
        EXPECT_EQ(Config().isExist("QuickOrder", c.symbol), c.chosen != c.given);
    }
}

// The defaults balloon closed while the browser is down: the panel takes, and the file keeps,
// what the user chose in it, the box the user unticked and the distance spun.
TEST(QuickOrders, TheDefaultsBalloonClosedWhileItsPageIsAwayAppliesAndStoresTheUsersChoice) {
    Program p;
    frmFloat& f = *p.panel("EURUSD");
    f.SL(30);
    f.TP(50);
    f.Confirm(true);
    p.act([&] { f.OrderSet(); });
    auto w = frmOrderSet::Instance();
    ASSERT_FALSE(w->Busy());
    w->PageDocument().execScript("document.getElementById('Confirm').click()");
    ASSERT_TRUE(testing_support::settlePage(p.m, w->PageDocument()));
    w->SLUD()->Position(45 * 10);

    auto& host = web::BrowserHost::of(*p.m);
    ASSERT_TRUE(testing_support::endBrowser(host));
    ASSERT_NE(w->BalloonForm(), nullptr);
    p.act([&] { w->BalloonForm()->BalloonClose(); });
    EXPECT_FALSE(w->IsLoaded());
    EXPECT_EQ(f.SL(), 45);
    EXPECT_EQ(f.TP(), 50);
    EXPECT_FALSE(f.Confirm());
    EXPECT_EQ(Config().GetNodeAttrib("QuickOrder/EURUSD", "SL"), "45");
    EXPECT_EQ(Config().GetNodeAttrib("QuickOrder/EURUSD", "Confirm"), "0");
}

namespace {

// Ends every renderer and waits, without pumping, until the browser has told of each window's
// page going: the program has not heard of it yet, so the pages count as there and a call to one
// fails as the page gone.
bool endRenderersUnheard(Program& p, std::initializer_list<const PageWindow*> windows) {
    auto& host = web::BrowserHost::of(*p.m);
    const auto browser = host.browserIfRunning();
    if (!browser) return false;
    std::vector<std::string> sessions;
    for (const PageWindow* w : windows) sessions.push_back(w->browserControl()->page()->sessionId());
    const auto renderers = testing_support::rendererProcesses(host);
    if (renderers.empty()) return false;
    for (int pid : renderers) ::kill(pid, SIGKILL);
    return testing_support::waitOutside([&] {
        return std::all_of(sessions.begin(), sessions.end(), [&](const std::string& s) { return browser->sessionGone(s); });
    });
}

// The defaults balloon up for a panel, its stop loss spun from 30 to 45.
std::shared_ptr<frmOrderSet> balloonSpunTo45(Program& p, frmFloat& f) {
    f.SL(30);
    f.TP(50);
    f.Confirm(true);
    f.Volume("0.4");
    p.act([&] { f.OrderSet(); });
    auto w = frmOrderSet::Instance();
    EXPECT_FALSE(w->Busy());
    w->SLUD()->Position(45 * 10);
    return w;
}

} // namespace

// The defaults balloon closed by a click beside it as its renderer and its panel's ended, before
// the program heard: neither page can be read, so the balloon hands the panel what it kept and
// the panel stores it with the volume it kept. The click loses nothing and raises nothing.
TEST(QuickOrders, TheDefaultsBalloonClosedBesideItAsItsRendererEndsAppliesAndStoresWhatItKept) {
    Program p;
    frmFloat& f = *p.panel("EURUSD");
    auto w = balloonSpunTo45(p, f);
    ASSERT_TRUE(endRenderersUnheard(p, {&f, w.get()}));
    win::clearMessageBoxes();
    EXPECT_NO_THROW(p.act([&] { win::SetActiveWindow(MainForm->hWnd()); }));
    EXPECT_FALSE(w->IsLoaded());
    EXPECT_EQ(f.SL(), 45);
    EXPECT_EQ(f.TP(), 50);
    EXPECT_TRUE(f.Confirm());
    EXPECT_EQ(Config().GetNodeAttrib("QuickOrder/EURUSD", "SL"), "45");
    EXPECT_EQ(Config().GetNodeAttrib("QuickOrder/EURUSD", "Volume"), "0.4");
    ASSERT_TRUE(p.runUntil([&] { return !f.Busy(); }));
    EXPECT_TRUE(win::messageBoxes().empty());
    EXPECT_FALSE(RunFaulted());
}

// The exit by its hot key (it takes no activation from the balloon) with the defaults balloon up
// while its panel's page is lost: the exit ends, every panel is saved, and the stop loss the user
// spun reaches the file.
TEST(QuickOrders, AnExitWithTheDefaultsBalloonUpWhileThePanelsPageIsLostEndsAndSavesTheBalloon) {
    Program p;
    frmFloat& f = *p.panel("EURUSD");
    auto w = balloonSpunTo45(p, f);
    std::vector<std::string> open;
    for (const auto& panel : FloatForms) open.push_back(panel->ID());
    ASSERT_TRUE(endRenderersUnheard(p, {&f, w.get()}));
    win::clearMessageBoxes();
    EXPECT_NO_THROW(p.act([] { MainForm->cHotKey_HotKeyPress("Exit"); }));
    EXPECT_FALSE(MainForm) << "the exit was called off";
    EXPECT_TRUE(win::messageBoxes().empty());
    EXPECT_EQ(programWindowCount(), 0);

    cls_Config saved;
    saved.XmlFile(testing_support::kProgramSettings);
    ASSERT_TRUE(saved.Initialize());
    EXPECT_EQ(saved.GetNodeAttrib("QuickOrder/EURUSD", "SL"), "45");
    std::vector<std::string> listed;
    for (pugi::xml_node item : saved.FloatList()) listed.push_back(item.attribute("Symbol").value());
    EXPECT_EQ(listed, open);
}

TEST(QuickOrders, ThePanelsContextMenu) {
    Program p;
    frmFloat& f = *p.panel("GBPUSD");
    auto rightClickOn = [&](const char* id, win::UINT choice) {
        p.act([&] {
            f.PageDocument().execScript(std::string("document.getElementById('") + id +
                                        "').dispatchEvent(new MouseEvent('mousedown', {bubbles: true}))");
        });
        win::clearTrackedMenus();
        if (choice) win::queueMenuChoice(choice);
        else win::queueMenuDismiss();
        bool result = true;
        p.act([&] { result = f.WebDoc_oncontextmenu(); });
        EXPECT_FALSE(result);
        const auto menus = win::trackedMenus();
        return menus.empty() ? win::TrackedMenu{} : menus.back();
    };
    // On a head icon: the four actions of the centre icons, the current one marked.
    f.IconEvent(2);
    win::TrackedMenu head = rightClickOn("iBid", 4);
    ASSERT_EQ(head.items.size(), 5u);
    EXPECT_EQ(head.owner, f.hWnd());
    EXPECT_EQ(head.items[3].text, "启用快捷下单");
    EXPECT_TRUE(head.items[3].flags & win::MF_CHECKED);
    EXPECT_EQ(f.IconEvent(), 3);
    EXPECT_EQ(p.el(f, "iBid").title(), "下MT4新定单");
    // Anywhere else: the main window's whole menu.
    win::TrackedMenu whole = rightClickOn("Price", 0);
    EXPECT_EQ(whole.owner, MainForm->hWnd());
    EXPECT_GE(whole.items.size(), 18u);
    // The terminal-closed overlay up: no menu at all.
    f.MT4Loading(false);
    f.MT4Close(true);
    ASSERT_TRUE(p.shown(f, "iClose"));
    win::clearTrackedMenus();
    p.act([&] { EXPECT_FALSE(f.WebDoc_oncontextmenu()); });
    EXPECT_TRUE(win::trackedMenus().empty());
}

// Two quick orders are the terminal's trades in the program's terminal window: under the column
// titles, valued at the moved prices, with the account line below the list.
TEST(QuickOrders, TheTerminalWindowShowsTheOrdersAndTheAccount) {
    Program p;
    struct Placed {
        const char* symbol;
        int side;
        const char* volume;
    };
    for (const Placed& o : {Placed{"EURUSD", 1, "0.3"}, Placed{"USDJPY", -1, "0.5"}}) {
        frmFloat& f = *p.panel(o.symbol);
        f.Confirm(false);
        f.Volume(o.volume);
        p.act([&] { o.side > 0 ? f.Buy() : f.Sell(); });
        ASSERT_TRUE(p.runUntil([&] { return !f.OrderWatching(); }));
    }
    ASSERT_EQ(p.terminal().orders().size(), 2u);
    p.terminal().setRows({{"EURUSD", "1.23556", "1.23576"}, {"GBPUSD", "1.26712", "1.26730"}, {"USDJPY", "108.05", "108.07"}},
                         3);
    frmToolTip::Shared()->UnloadME();  // the last order's result is read

    MainForm->m_frmSysTray_MenuClick("Terminal");
    ASSERT_TRUE(TerminalWindowOpen);
    auto* w = dynamic_cast<frmTerminal*>(TerminalForm());
    ASSERT_NE(w, nullptr);
    const std::string account = "余额: 10 000.00 USD   净值: 10 113.28   预付款: 870.67   可用预付款: 9 242.61";
    ASSERT_TRUE(p.runUntil([&] {
        for (const auto& item : win::paintedItems(w->PanelHwnd()))
            if (item.text == account) return true;
        return false;
    }));
    const auto shot = testing_support::takeSnapshot("terminal_window_trades");
    ASSERT_TRUE(shot);

    // The window's texts, line by line.
    win::RECT r{};
    win::GetWindowRect(w->hWnd(), &r);
    std::map<int, std::vector<std::string>> lines;
    for (const auto& t : shot->textsIn(r)) lines[t.rect.top].push_back(t.text);
    auto lineWith = [&](const std::string& text) -> std::vector<std::string> {
        for (const auto& [top, line] : lines)
            if (std::find(line.begin(), line.end(), text) != line.end()) return line;
        return {};
    };
    EXPECT_EQ(lineWith("定单"), (std::vector<std::string>{"定单", "时间", "类型", "手数", "交易品种", "价格", "获利"}));
    const std::vector<std::string> trades[] = {{"buy", "0.3", "EURUSD", "1.23456", "30.00"},
                                               {"sell", "0.5", "USDJPY", "108.25", "83.28"}};
    for (const auto& trade : trades) {
        const auto line = lineWith(trade[2]);
        ASSERT_EQ(line.size(), 7u) << trade[2];
        EXPECT_EQ(std::vector<std::string>(line.begin() + 2, line.end()), trade);
    }
    EXPECT_EQ(lineWith(account), std::vector<std::string>{account});
    // Below the list's rows.
    int accountTop = 0, lastRow = 0;
    for (const auto& [top, line] : lines) {
        if (line == std::vector<std::string>{account}) accountTop = top;
        if (line.size() == 7u && line[2] != "类型") lastRow = std::max(lastRow, top);
    }
    EXPECT_GT(accountTop, lastRow);
}

// The tray's Exit while a quick order waits, on the confirmation balloon's page or on the
// terminal's dialog: the order is not sent (nothing is typed into the dialog), nothing raises,
// and no window of the program comes up after the exit.
TEST(QuickOrders, AnExitWhileAnOrderWaitsSendsNothingAndLeavesNothingUp) {
    for (const bool confirm : {true, false}) {
        SCOPED_TRACE(confirm ? "the confirmation balloon's page loads" : "the terminal's dialog is awaited");
        Program p;
        termsim::Terminal& terminal = p.terminal();
        // The panel's storage stays with the test, whatever the order does after the exit.
        const std::shared_ptr<FloatPanel> kept = *FloatForms.Find("EURUSD");
        frmFloat& f = dynamic_cast<frmFloat&>(*kept);
        f.Confirm(confirm);
        f.SL(30);
        p.m->post([] {
            if (MainForm) MainForm->m_frmSysTray_MenuClick("Exit");
        });
        EXPECT_NO_THROW(p.act([&] { f.Buy(); }));
        EXPECT_FALSE(MainForm);
        EXPECT_FALSE(OrderRunning);
        EXPECT_EQ(programWindowCount(), 0) << "a window came up after the exit";
        p.runFor(500);
        EXPECT_EQ(programWindowCount(), 0);
        EXPECT_TRUE(terminal.orders().empty());
        if (const win::HWND d = MT4().OrderDialog()) {
            const win::HWND sl = win::GetWindow(FindOrderControl(d, -100), win::GW_HWNDNEXT);
            EXPECT_EQ(mWindow::GetWindowTextString(sl), "") << "the order was half typed";
        }
    }
}

// The exit while a quick order waits for its tool tip's page: the order was pressed and its
// result is the terminal's. After the exit no tip, nor any other window, is made, nothing of ours
// watches the order, and the terminal's dialog stays up with the result for the user to see.
TEST(QuickOrders, AnExitWhileTheOrdersTipLoadsMakesNothingAfterAndLeavesTheTerminalsDialog) {
    Program p;
    termsim::Terminal& terminal = p.terminal();
    // The panel's storage stays with the test, whatever the order does after the exit.
    const std::shared_ptr<FloatPanel> kept = *FloatForms.Find("EURUSD");
    frmFloat& f = dynamic_cast<frmFloat&>(*kept);
    f.Confirm(false);
    // Without a tip the order's result makes one, and waits for its page: the exit comes then.
    frmToolTip::Shared()->UnloadME();
    auto& host = web::BrowserHost::of(*p.m);
    bool tipMade = false;
    host.onTargetMade([&](const web::Page& page) {
        if (page.address().find("ToolTip.htm") == std::string::npos) return;
        tipMade = true;
        p.m->post([] {
            if (MainForm) MainForm->m_frmSysTray_MenuClick("Exit");
        });
    });
    EXPECT_NO_THROW(p.act([&] { f.Buy(); }));
    host.onTargetMade(nullptr);
    ASSERT_TRUE(tipMade) << "the order never came to its tip";
    EXPECT_FALSE(MainForm);
    EXPECT_FALSE(OrderRunning);
    EXPECT_FALSE(f.OrderWatching());
    EXPECT_EQ(programWindowCount(), 0) << "a window came up after the exit";
    const win::HWND dialog = MT4().OrderDialog();
    ASSERT_NE(dialog, 0) << "the terminal's dialog was closed";
    // The terminal shows the order's result; a watch of ours would read it and close the dialog.
    const win::HWND resultPage = FindOrderControl(dialog, 2);
    ASSERT_TRUE(p.m->runUntil([&] { return win::IsWindowVisible(FindOrderControl(resultPage, 4)); }, 5000));
    p.m->runFor(1000);
    EXPECT_EQ(programWindowCount(), 0) << "a window came up after the exit";
    EXPECT_TRUE(win::IsWindow(dialog)) << "the terminal's dialog was closed after the exit";
    EXPECT_EQ(MT4().OrderDialog(), dialog);
    EXPECT_EQ(terminal.orders().size(), 1u);
}

// Once an exit is asked no command starts from a page: the panels', the board's and the
// confirmation balloon's clicks. The exit is asked inside a tick, so it is owed to the tick's end
// and every window is still there; each click below, given then, changes nothing, shows no menu,
// opens no window and sends nothing to the terminal.
TEST(QuickOrders, NoCommandStartsFromAPageOnceAnExitIsAsked) {
    Program p;
    const std::shared_ptr<FloatPanel> kept = *FloatForms.Find("EURUSD");
    frmFloat& f = dynamic_cast<frmFloat&>(*kept);
    // The confirmation balloon is up for the panel, the board shows with a symbol pressed.
    f.Confirm(true);
    p.act([&] { f.Buy(); });
    ASSERT_NE(frmOrderConfirm::Open(), nullptr);
    // Held, as its page holds it while a click runs: the exit lets the balloon go.
    const std::shared_ptr<frmOrderConfirm> balloon = frmOrderConfirm::Instance();
    p.act([] { MainForm->m_frmSysTray_MenuClick("FXQuote"); });
    auto* board = dynamic_cast<frmQuote*>(QuoteBoardForm());
    ASSERT_TRUE(board && QuoteBoardOpen);
    p.act([&] {
        board->PageDocument().execScript(
            "document.getElementById('fx_bid_EURUSD').dispatchEvent(new MouseEvent('mousedown', {bubbles: true}))");
    });
    const win::HWND terminal = MT4().Mt4Hwnd();
    // A menu that comes anyway is dismissed, and counted.
    win::answerMenus([](const win::TrackedMenu&) { return 0u; });
    win::clearTrackedMenus();

    struct Seen {
        bool orderBar, balloonUp, terminalShown, orderDialog;
        size_t menus, orders;
        long panels;
        int windows;
        bool operator==(const Seen&) const = default;
    };
    const auto seen = [&] {
        return Seen{f.OrderBAR(),
                    frmOrderConfirm::Open() != nullptr,
                    win::IsWindowVisible(terminal) != 0,
                    MT4().OrderDialog() != 0,
                    win::trackedMenus().size(),
                    p.terminal().orders().size(),
                    FloatForms.Count(),
                    programWindowCount()};
    };
    struct Entry {
        const char* name;
        std::function<void()> give;
    };
    const Entry entries[] = {
        {"the panel's buy", [&] { f.Buy(); }},
        {"the panel's order-bar icon",
         [&] {
             f.IconEvent(2);
             f.iIconEvent();
         }},
        {"the panel's menu icon",
         [&] {
             f.IconEvent(0);
             f.iIconEvent();
         }},
        {"the panel's right click", [&] { f.WebDoc_oncontextmenu(); }},
        {"the panel's voice icon", [&] { f.iVoiceSet(); }},
        {"the panel's quick-order defaults", [&] { f.OrderSet(); }},
        {"the balloon's pick", [&] { balloon->PICKSL(); }},
        {"the balloon's OK", [&] { balloon->ConfirmOrder(); }},
        {"the board's double click", [&] { board->dbClick(); }},
        {"the board's right click", [&] { board->WebDoc_oncontextmenu(); }},
    };

    bool asked = false, owed = false;
    std::vector<std::string> acted;
    const auto traced = MainForm->Trace;
    MainForm->Trace = [&, traced](const std::string& event) {
        if (traced) traced(event);
        if (asked || event.rfind("quotes read: ", 0) != 0) return;
        asked = true;
        MainForm->cHotKey_HotKeyPress("Exit");
        owed = MainForm && MainForm->IsLoaded() && ExitAsked;
        for (const Entry& e : entries) {
            const Seen before = seen();
            e.give();
            if (!(seen() == before)) acted.push_back(e.name);
        }
    };
    const bool ended = p.runUntil([&] { return asked && !MainForm; });
    win::answerMenus(nullptr);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(owed) << "the exit was not owed to the tick";
    EXPECT_TRUE(acted.empty()) << "acted after the exit: " << ::testing::PrintToString(acted);
    EXPECT_EQ(programWindowCount(), 0);
    EXPECT_TRUE(p.terminal().orders().empty());
    EXPECT_EQ(MT4().OrderDialog(), 0);
}
