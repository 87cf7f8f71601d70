// The script installer against the simulated terminal's folder: its rows, the hot-key file it
// writes, the keys it hands out, and what it reports.
#include "AuxProgram.h"
#include "platform/browser/BrowserHost.h"
#include "platform/system/Process.h"
#include "settings/frmInsScript.h"
#include "support/PageEvents.h"
#include "support/Renderers.h"
#include "support/Snapshot.h"
#include "support/TestMachine.h"
#include "toolkit/frmToolTip.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using aux_test::kTerminalFolder;
using aux_test::Program;

const std::string kIni = std::string(kTerminalFolder) + "profiles\\hotkeys.ini";
const std::string kScripts = std::string(kTerminalFolder) + "experts\\scripts\\";

frmInsScript* openInstaller(Program& p) {
    m_Main::MainForm->m_frmSysTray_MenuClick("InsScript");
    auto* w = dynamic_cast<frmInsScript*>(m_Main::InsScriptForm());
    if (!w || !p.runUntil([&] { return !w->Busy() && w->Visible(); })) return nullptr;
    return w;
}

void tickAll(frmInsScript& w) {
    for (size_t i = 1; i <= w.ListedScripts().size(); ++i) {
        auto e = w.PageDocument().all("ST" + std::to_string(i));
        if (e.getAttribute("type") == "checkbox") e.checked(true);
    }
}

struct Row {
    std::string type, text;
    bool checked, disabled;
};
Row row(frmInsScript& w, int n) {
    auto e = w.PageDocument().all("ST" + std::to_string(n));
    return {e.getAttribute("type"), e.parentElement().innerText(), e.checked(), e.disabled()};
}

TEST(ScriptInstaller, RowsShowWhatIsInstalledAndTheTipInstallsTheTickedOnes) {
    Program p;
    ASSERT_TRUE(p.start());
    // BreakEven is copied and keyed, CloseAll copied only (its entry differs in case), HalfClose new.
    p.m->writeFileAtomic(kScripts + "BreakEven.ex4", "x");
    p.m->writeFileAtomic(kScripts + "CloseAll.ex4", "x");
    p.m->writeFileAtomic(kIni, "<scripts>\r\nBreakEven=Ctrl+3\r\ncloseall=Ctrl+4\r\n</scripts>\r\n");
    frmInsScript* w = openInstaller(p);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(win::windowText(w->hWnd()), "安装MT4脚本");
    ASSERT_EQ(w->ListedScripts(), (std::vector<std::string>{"BreakEven", "CloseAll", "HalfClose"}));
    const Row keyed = row(*w, 1), copied = row(*w, 2), fresh = row(*w, 3);
    EXPECT_EQ(keyed.type, "radio");
    EXPECT_TRUE(keyed.checked && keyed.disabled);
    EXPECT_NE(keyed.text.find("BreakEven - 已安装 - 可执行"), std::string::npos) << keyed.text;
    EXPECT_EQ(copied.type, "checkbox");
    EXPECT_FALSE(copied.checked || copied.disabled);
    EXPECT_NE(copied.text.find("CloseAll - 已安装"), std::string::npos);
    EXPECT_EQ(copied.text.find("可执行"), std::string::npos);
    EXPECT_EQ(fresh.text.find("已安装"), std::string::npos);
    EXPECT_FALSE(w->PageDocument().all("iOk").disabled());
    // The window ends at the bottom of its button bar and is as wide as its page, as the page
    // is laid out once its images have come.
    ASSERT_TRUE(p.runUntil([&] { return w->PageDocument().execScript(testing_support::kImagesDone) == "true"; }));
    auto bar = w->PageDocument().all("ButtonLayout");
    EXPECT_EQ(w->ScaleWidth() / 15, w->PageDocument().all("iLayoutDiv").offsetWidth());
    EXPECT_EQ(w->ScaleHeight() / 15, bar.offsetTop() + bar.offsetHeight());
    testing_support::writeSnapshot("script_installer");

    const uint32_t before = m_Main::TerminalPid;
    w->PageDocument().all("ST3").checked(true);
    w->ClickOK();
    auto tip = frmToolTip::Shared();
    ASSERT_FALSE(tip->Busy());
    EXPECT_NE(tip->PageDocument().all("iInfo").innerText().find("在安装前,我们将会关闭当前运行的MT4平台("), std::string::npos);
    tip->iClickOK();

    EXPECT_EQ(w->Report(), "MT4脚本安装完成!");
    EXPECT_FALSE(w->IsLoaded());
    // Only the ticked row: the copied-only one stays as it was; the case-different entry is kept.
    EXPECT_EQ(p.read(kIni), "<scripts>\r\nHalfClose=Ctrl+0\r\nBreakEven=Ctrl+3\r\ncloseall=Ctrl+4\r\n</scripts>\r\n");
    EXPECT_EQ(p.read(kScripts + "HalfClose.ex4"), p.read(std::string(testing_support::kProgramFolder) + "\\Scripts\\HalfClose.ex4"));
    EXPECT_EQ(p.read(kScripts + "CloseAll.ex4"), "x");
    ASSERT_TRUE(p.runUntil([&] { return m_Main::TerminalPid != before && MT4().Mt4Hwnd() != 0; }));

    // Opened again: HalfClose is keyed now.
    w = openInstaller(p);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(row(*w, 3).type, "radio");
    EXPECT_EQ(row(*w, 2).type, "checkbox");
}

TEST(ScriptInstaller, HotKeyFileCases) {
    struct Case {
        const char* name;
        std::optional<std::string> ini;
        std::string expected;
    };
    const std::string all3 = "BreakEven=Ctrl+0\r\nCloseAll=Ctrl+1\r\nHalfClose=Ctrl+2\r\n";
    const std::vector<Case> cases = {
        {"no file", std::nullopt, "<scripts>\r\n" + all3 + "</scripts>\r\n"},
        {"no section, blank lines", "[main]\r\n\r\n  \r\nx=1\r\n", "[main]\r\nx=1\r\n<scripts>\r\n" + all3 + "</scripts>\r\n"},
        {"opening line last", "<charts>\r\n</charts>\r\n<scripts>",
         "<charts>\r\n</charts>\r\n<scripts>\r\n" + all3 + "</scripts>\r\n"},
        {"section never closed", "<scripts>\r\nOld=Ctrl+5\r\n[main]\r\n",
         "<scripts>\r\n" + all3 + "Old=Ctrl+5\r\n</scripts>\r\n"},
        // Kept: Old (its .mq4 is there, the lower-case key still holds Ctrl+0). Dropped: a line
        // without "=", an entry whose script is gone, and names reaching out of the folder.
        {"kept and dropped entries",
         "<scripts>\r\nOld=ctrl+0\r\njunk\r\nGone=Ctrl+1\r\n..\\evil=Ctrl+5\r\n../evil=Ctrl+6\r\n</scripts>\r\n",
         "<scripts>\r\nBreakEven=Ctrl+1\r\nCloseAll=Ctrl+2\r\nHalfClose=Ctrl+3\r\nOld=ctrl+0\r\n</scripts>\r\n"},
    };
    Program p;
    ASSERT_TRUE(p.start());
    p.m->writeFileAtomic(kScripts + "Old.mq4", "x");
    p.m->writeFileAtomic(std::string(kTerminalFolder) + "experts\\evil.ex4", "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(p.m->hostPath(kScripts + "BreakEven.ex4"));
        std::filesystem::remove(p.m->hostPath(kScripts + "CloseAll.ex4"));
        std::filesystem::remove(p.m->hostPath(kScripts + "HalfClose.ex4"));
        if (c.ini) p.m->writeFileAtomic(kIni, *c.ini);
        else std::filesystem::remove(p.m->hostPath(kIni));
        frmInsScript* w = openInstaller(p);
        ASSERT_NE(w, nullptr);
        tickAll(*w);
        const uint32_t before = m_Main::TerminalPid;
        w->Install();
        EXPECT_EQ(w->Report(), "MT4脚本安装完成!");
        EXPECT_EQ(p.read(kIni), c.expected);
        for (const char* s : {"BreakEven", "CloseAll", "HalfClose"}) EXPECT_TRUE(p.m->fileExists(kScripts + s + ".ex4")) << s;
        ASSERT_TRUE(p.runUntil([&] { return m_Main::TerminalPid != before && MT4().Mt4Hwnd() != 0; }));
    }
}

TEST(ScriptInstaller, SixteenKeysAtMostAndAFailedCopyIsToldAfterTheRestart) {
    Program p;
    for (int i = 1; i <= 15; ++i) p.addScript((i < 10 ? "S0" : "S") + std::to_string(i));
    ASSERT_TRUE(p.start());
    // CloseAll cannot be copied: a folder stands where its file would go.
    p.m->makeDirs(kScripts + "CloseAll.ex4");
    frmInsScript* w = openInstaller(p);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->ListedScripts().size(), 18u);
    tickAll(*w);
    const uint32_t before = m_Main::TerminalPid;
    w->Install();

    // BreakEven, HalfClose, S01..S08 get Ctrl+0..9; S09..S14 get Alt+4..9; S15 is copied without
    // a key; CloseAll failed to copy and got none.
    std::string expected = "<charts>\r\nCtrl+F6=NextChart\r\n</charts>\r\n<scripts>\r\nBreakEven=Ctrl+0\r\nHalfClose=Ctrl+1\r\n";
    for (int i = 1; i <= 8; ++i) expected += "S0" + std::to_string(i) + "=Ctrl+" + std::to_string(i + 1) + "\r\n";
    expected += "S09=Alt+4\r\n";
    for (int i = 10; i <= 14; ++i) expected += "S" + std::to_string(i) + "=Alt+" + std::to_string(i - 5) + "\r\n";
    expected += "</scripts>\r\n";
    EXPECT_EQ(p.read(kIni), expected);
    EXPECT_TRUE(p.m->fileExists(kScripts + "S14.ex4"));
    EXPECT_TRUE(p.m->fileExists(kScripts + "S15.ex4"));
    EXPECT_NE(w->Report().find("没有全部安装"), std::string::npos) << w->Report();
    EXPECT_NE(w->Report().find("CloseAll (复制失败)"), std::string::npos);
    EXPECT_NE(w->Report().find("S15 (没有空闲的热键)"), std::string::npos);
    EXPECT_EQ(w->Report().find("完成"), std::string::npos);
    ASSERT_TRUE(p.runUntil([&] { return m_Main::TerminalPid != before && MT4().Mt4Hwnd() != 0; }));
}

TEST(ScriptInstaller, EighteenthScriptIsNotCopiedOnceTheKeysRunOut) {
    Program p;
    for (int i = 1; i <= 15; ++i) p.addScript((i < 10 ? "S0" : "S") + std::to_string(i));
    ASSERT_TRUE(p.start());
    frmInsScript* w = openInstaller(p);
    ASSERT_NE(w, nullptr);
    tickAll(*w);
    w->Install();
    // 18 ticked: 16 keyed, the 17th (S14) copied without a key, the 18th (S15) not copied.
    EXPECT_TRUE(p.m->fileExists(kScripts + "S14.ex4"));
    EXPECT_FALSE(p.m->fileExists(kScripts + "S15.ex4"));
    EXPECT_EQ(p.read(kIni).find("S14="), std::string::npos);
    EXPECT_NE(p.read(kIni).find("S13=Alt+9"), std::string::npos);
}

// The installer open on a started program with every script ticked, and the terminal and its
// hot-key file as they were before anything was clicked.
class TickedInstaller : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(p.start());
        w = openInstaller(p);
        ASSERT_NE(w, nullptr);
        tickAll(*w);
        ini = p.read(kIni);
        terminal = m_Main::TerminalPid;
        terminalWindow = MT4().Mt4Hwnd();
    }
    // The install that could not read its page: the terminal runs on, nothing is written, the
    // user is told and the installer stays for another try.
    void expectNothingInstalledAndTold() {
        EXPECT_EQ(w->Report(), "安装页面暂时不可用, 没有安装任何脚本, 请稍后再试!");
        EXPECT_EQ(m_Main::TerminalPid, terminal);
        EXPECT_TRUE(win::IsWindow(terminalWindow)) << "the terminal was closed";
        EXPECT_EQ(p.read(kIni), ini);
        EXPECT_FALSE(p.m->fileExists(kScripts + "HalfClose.ex4"));
        EXPECT_TRUE(w->IsLoaded());
    }
    // The exit (the stop signal's, taken as the tray's) run by the pump during the install: the
    // install ends there, and a terminal runs after the program has ended.
    void installWithExitInside(const std::function<void(const std::function<void()>& exit)>& arrange) {
        arrange([] {
            if (m_Main::MainForm) m_Main::MainForm->m_frmSysTray_MenuClick("Exit");
        });
        const auto keep = w->shared_from_this();
        w->Install();
        EXPECT_FALSE(m_Main::MainForm);
        EXPECT_FALSE(w->IsLoaded());
        EXPECT_TRUE(w->Report().empty()) << w->Report();
        EXPECT_TRUE(p.runUntil([] { return win::FindWindow(termsim::Terminal::kMainClass, nullptr) != 0; }))
            << "no terminal runs";
    }

    Program p;
    frmInsScript* w = nullptr;
    std::string ini;
    uint32_t terminal = 0;
    win::HWND terminalWindow = 0;
};

TEST_F(TickedInstaller, NothingIsInstalledWithoutAnAttachedTerminal) {
    m_Main::TerminalExe = "terminal.exe";
    w->Install();
    EXPECT_EQ(w->Report(), "没有找到正在运行的MT4平台, 无法安装脚本!");
    EXPECT_EQ(p.read(kIni), ini);
    EXPECT_FALSE(p.m->fileExists(kScripts + "CloseAll.ex4"));
    EXPECT_FALSE(p.m->fileExists("C:\\experts\\scripts\\CloseAll.ex4"));
}

// The ticks cannot be read while the page is away: the install changes nothing then, rather than
// close the terminal and install none of what the user ticked, and tells the user so. The same
// for the OK clicked as the page goes.
TEST_F(TickedInstaller, AnInstallWithThePageAwayLeavesTheTerminalAndItsFilesAsTheyWereAndSaysSo) {
    ASSERT_TRUE(testing_support::endBrowser(web::BrowserHost::of(*p.m)));
    EXPECT_NO_THROW(w->Install());
    expectNothingInstalledAndTold();
    EXPECT_TRUE(w->Visible());
}

TEST_F(TickedInstaller, OkAsItsPageGoesInstallsNothingAndSaysSo) {
    ASSERT_TRUE(testing_support::endBrowser(web::BrowserHost::of(*p.m)));
    EXPECT_NO_THROW(w->ClickOK());
    expectNothingInstalledAndTold();
}

// With a second terminal running beside the one attached, the install's restart takes the
// terminal it started again, not the other, which runs on: a later install or restart would
// otherwise close the user's other terminal and start this one in its place.
TEST_F(TickedInstaller, ItsRestartTakesTheTerminalItStartedNotOneBesideIt) {
    const std::string other = termsim::Terminal::install(*p.m, "C:\\Program Files\\MetaTrader 4 Live");
    const uint32_t beside = sys::ProcessTable::of(*p.m).start(other, "", win::SW_SHOWNORMAL).pid;
    ASSERT_TRUE(p.runUntil([&] {
        const termsim::Terminal* t = termsim::Terminal::find(*p.m, beside);
        return t && t->mainWindow();
    }));
    w->Install();
    win::DWORD attached = 0;
    win::GetWindowThreadProcessId(MT4().Mt4Hwnd(), &attached);
    EXPECT_EQ(attached, m_Main::TerminalPid);
    EXPECT_NE(attached, beside);
    EXPECT_NE(termsim::Terminal::find(*p.m, beside), nullptr) << "the terminal beside was closed";
}

// The hot-key file written is that of the terminal installed into, with its own lines: after a
// switch in the tray since the page listed another terminal's file, those lines were written in
// its place and the user's keys of this one were lost.
TEST_F(TickedInstaller, ItKeepsTheLinesOfTheTerminalItInstallsInto) {
    const std::string folder = "C:\\Program Files\\MetaTrader 4 Live\\";
    const std::string other = termsim::Terminal::install(*p.m, folder.substr(0, folder.size() - 1));
    p.m->makeDirs(folder + "profiles");
    p.m->makeDirs(folder + "experts\\scripts");
    ASSERT_TRUE(p.m->writeFileAtomic(folder + "experts\\scripts\\MyTrail.ex4", "ex4"));
    ASSERT_TRUE(p.m->writeFileAtomic(folder + "profiles\\hotkeys.ini",
                                     "<periods>\r\nF11=H1\r\n</periods>\r\n<scripts>\r\nMyTrail=Alt+5\r\n</scripts>\r\n"));
    m_Main::TerminalExe = other;
    w->Install();
    const std::string written = p.read(folder + "profiles\\hotkeys.ini");
    for (const char* line : {"F11=H1", "MyTrail=Alt+5"})
        EXPECT_NE(written.find(line), std::string::npos) << line << " lost from\n" << written;
    EXPECT_EQ(p.read(kIni), ini) << "the listed terminal's file changed";
}

// Inside the pause nothing has changed yet: the terminal and its files stay as they were.
TEST_F(TickedInstaller, AnExitInsideTheInstallsPauseLeavesTheTerminalAsItWas) {
    installWithExitInside([&](const std::function<void()>& exit) { p.m->post(exit); });
    EXPECT_TRUE(win::IsWindow(terminalWindow)) << "the terminal was closed";
    EXPECT_EQ(p.read(kIni), ini);
    EXPECT_FALSE(p.m->fileExists(kScripts + "HalfClose.ex4"));
}

// Inside the restart the terminal is already starting again.
TEST_F(TickedInstaller, AnExitInsideTheInstallsRestartLeavesTheNewTerminalRunning) {
    int step = 0;
    installWithExitInside([&](const std::function<void()>& exit) {
        // Once the hot-key file is written, the next wait is the restart's.
        step = p.m->addPump({[&, exit] {
            if (step && p.read(kIni) != ini) {
                p.m->removePump(std::exchange(step, 0));
                exit();
            }
        }, nullptr});
    });
    EXPECT_NE(m_Main::TerminalPid, terminal);
    if (step) p.m->removePump(step);
}

// The installer opened while the pages are held at the bound of the browser's restarts opens
// without an error, as the user asked.
TEST(ScriptInstaller, OpenedWhileThePagesAreHeldItComesUpWithoutAnError) {
    Program p;
    ASSERT_TRUE(p.start());
    auto& host = web::BrowserHost::of(*p.m);
    ASSERT_TRUE(testing_support::holdPages(host, p.m));
    EXPECT_NO_THROW(m_Main::MainForm->m_frmSysTray_MenuClick("InsScript"));
    auto* w = dynamic_cast<frmInsScript*>(m_Main::InsScriptForm());
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->Visible());
    EXPECT_TRUE(m_Main::MainForm && m_Main::MainForm->IsLoaded());
}

// The installer's page put back after the browser's restart lists each script once, and the
// install then writes each line of the hot-key file once.
TEST(ScriptInstaller, APagePutBackListsEachScriptOnceAndTheInstallWritesEachLineOnce) {
    Program p;
    ASSERT_TRUE(p.start());
    p.m->writeFileAtomic(kIni, "[keys]\r\n<scripts>\r\n</scripts>\r\n");
    frmInsScript* w = openInstaller(p);
    ASSERT_NE(w, nullptr);
    const std::vector<std::string> listed = w->ListedScripts();
    ASSERT_FALSE(listed.empty());
    auto& host = web::BrowserHost::of(*p.m);
    const int restarts = host.restarts();
    ASSERT_TRUE(testing_support::endBrowser(host));
    ASSERT_TRUE(p.runUntil([&] { return host.restarts() > restarts && !w->Busy(); }));
    EXPECT_EQ(w->ListedScripts(), listed);
    w->PageDocument().all("ST1").checked(true);
    w->Install();
    EXPECT_EQ(p.read(kIni), "[keys]\r\n<scripts>\r\n" + listed[0] + "=Ctrl+0\r\n</scripts>\r\n");
}

} // namespace
