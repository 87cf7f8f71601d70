// The main window's commands against the simulated terminal on a virtual clock: every command
// key, the tray menu with panels, scripts and terminals, the global hot keys, balloon clicks,
// the icon window's mouse, and exit with its saved state.
#include "core/CommandWindows.h"
#include "core/NeighbourWindows.h"
#include "core/QuoteWindows.h"
#include "core/cls_MT4.h"
#include "core/cls_Quote.h"
#include "core/frmMain.h"
#include "QuoteWindowDoubles.h"
#include "support/Program.h"
#include "support/TestMachine.h"
#include "terminal-sim/Terminal.h"

#include "platform/desktop/Input.h"
#include "platform/desktop/Menu.h"
#include "platform/desktop/Message.h"
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/Tray.h"
#include "platform/desktop/Window.h"
#include "platform/forms/Interaction.h"
#include "platform/forms/ShellExecute.h"
#include "platform/forms/RuntimeError.h"
#include "platform/registry/Registry.h"
#include "platform/speech/SpVoice.h"
#include "platform/system/CodePage.h"
#include "platform/system/Process.h"
#include "toolkit/cls_Config.h"
#include "toolkit/frmSplash.h"
#include "toolkit/m_Main.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>
#include <pugixml.hpp>

#include <fstream>
#include <sstream>

using testing_support::TestMachine;
using namespace m_Main;

namespace {

using testing_support::shippedSettings;

const char* const kFolder = testing_support::kProgramFolder;
const char* const kSettings = testing_support::kProgramSettings;
const char* kTerminalFolder = "C:\\Program Files\\MetaTrader 4";

using Panel = FloatPanelDouble;
using Board = QuoteBoardDouble;

struct Notice : NoticeWindow {
    Notice() : NoticeWindow("frmFXNotify") {}
    bool berth = false, working = false, refuseUnload = false;
    int berthCalls = 0, cancels = 0;
    bool Busy() override { return false; }
    void FXEvent() override {}
    bool BerthOn() override { return berth; }
    void xBerth() override { berthCalls++; }
    bool Working() override { return working; }
    void CancelWork() override { cancels++; }

protected:
    void Form_QueryUnload(int& Cancel, int) override { Cancel = refuseUnload; }
};

struct TerminalWindow : TerminalPanelWindow {
    TerminalWindow() : TerminalPanelWindow("frmTerminal") {}
    bool berth = false;
    int revisible = 0;
    bool BerthOn() override { return berth; }
    void ReVisible() override { revisible++; }

protected:
    void Form_Load() override { TerminalWindowOpen = true; }
    void Form_Unload(int&) override { TerminalWindowOpen = false; }
};

// A window whose page stays busy for a number of questions.
struct Dialog : PageDialog {
    explicit Dialog(const std::string& name) : PageDialog(name) {}
    int busyFor = 3;
    int asked = 0;
    bool Busy() override { return ++asked <= busyFor; }
};

struct Confirm : OrderConfirmBalloon {
    Confirm() : OrderConfirmBalloon("frmOrderConfirm") {}
    bool fails = false;
    void UNForm() override {
        if (fails) throw forms::RuntimeError(91, "对象变量未设置", "frmOrderConfirm");
        Unload();
    }
};



int programWindowCount() { return static_cast<int>(testing_support::programWindows().size()); }

// Whether another program could take the combination now.
bool keyFree(termsim::Terminal& other, win::UINT modifiers, win::UINT vk) {
    sys::ProcessScope scope(other.pid());
    if (!win::RegisterHotKey(other.mainWindow(), 99, modifiers, vk)) return false;
    win::UnregisterHotKey(other.mainWindow(), 99);
    return true;
}

// Searches a shown menu for an item by its caption before the tab.
const win::MenuItemView* findItem(const std::vector<win::MenuItemView>& items, const std::string& caption) {
    for (const auto& i : items) {
        if (i.text.substr(0, i.text.find('\t')) == caption) return &i;
        if (const auto* s = findItem(i.submenu, caption)) return s;
    }
    return nullptr;
}

// The program installed with the terminal on a fresh machine.
struct Program {
    TestMachine m;
    std::string terminalExe;
    std::vector<std::shared_ptr<Panel>> panels;
    std::shared_ptr<Board> board;
    std::shared_ptr<Notice> notice;
    std::shared_ptr<TerminalWindow> terminalWindow;
    std::shared_ptr<Dialog> settings, about, installer;

    explicit Program(termsim::TerminalOptions options = {}) {
        EndProgram();
        speech::installSpeechService(*m);
        terminalExe = termsim::Terminal::install(*m, kTerminalFolder, std::move(options));
        testing_support::installProgram(*m);
        setProgram(kFolder, "Pennant");
        NewFloatPanel = [this] {
            auto p = std::make_shared<Panel>();
            panels.push_back(p);
            return p;
        };
        NewQuoteBoard = [this] { return board = std::make_shared<Board>(); };
        NewFXNotify = [this] { return notice = std::make_shared<Notice>(); };
        NewTerminalWindow = [this] { return terminalWindow = std::make_shared<TerminalWindow>(); };
        NewSettingsWindow = [this] { return settings = std::make_shared<Dialog>("frmSettings"); };
        NewAboutWindow = [this] { return about = std::make_shared<Dialog>("frmAbout"); };
        NewInsScriptWindow = [this] { return installer = std::make_shared<Dialog>("frmInsScript"); };
        LoadMainWindow = [] {
            MainForm = std::make_shared<frmMain>();
            MainForm->Load();
        };
    }
    ~Program() { EndProgram(); }
    void setAttrib(const std::string& path, const std::string& name, const std::string& value) {
        testing_support::setSettingsAttrib(path, name, value);
    }
    void setText(const std::string& path, const std::string& text) {
        cls_Config c;
        c.XmlFile(kSettings);
        ASSERT_TRUE(c.Initialize());
        ASSERT_TRUE(c.SetNodeText(path, text));
        c.XMLSave();
    }
    void start() {
        ASSERT_TRUE(Main());
        ASSERT_TRUE(MainForm);
        m->runFor(2000);
    }
    frmMain& main() { return *MainForm; }
    frmSysTray& tray() { return *MainForm->m_FrmSysTray; }
    forms::Menu& item(const std::string& name) { return tray().menu(name); }
    termsim::Terminal* terminal() { return termsim::Terminal::ofWindow(MT4().Mt4Hwnd()); }
    Panel* panel(const std::string& symbol) {
        auto* p = FloatForms.Find(symbol);
        return p ? static_cast<Panel*>(p->get()) : nullptr;
    }
    // A right click on the tray icon; the menu takes the queued choice (or none).
    win::TrackedMenu rightClick(const std::string& choice = "") {
        if (choice.empty()) win::queueMenuDismiss();
        else win::queueMenuChoice(choice);
        win::clearTrackedMenus();
        const win::HWND h = tray().hWnd();
        win::trayMouse(h, frmSysTray::kIconId, win::WM_RBUTTONDOWN);
        win::trayMouse(h, frmSysTray::kIconId, win::WM_RBUTTONUP);
        auto menus = win::trackedMenus();
        return menus.empty() ? win::TrackedMenu{} : menus.back();
    }
    void writeScripts(const std::string& section, std::initializer_list<const char*> files) {
        m->writeFileAtomic(std::string(kTerminalFolder) + "\\profiles\\hotkeys.ini",
                           sys::toAnsi("<charts>\r\nCtrl+F6=NextChart\r\n</charts>\r\n<scripts>\r\n" + section +
                                       "</scripts>\r\n", m->codePage()));
        for (const char* f : files) m->writeFileAtomic(std::string(kTerminalFolder) + "\\experts\\scripts\\" + f, "x");
    }
    // The saved settings file as it is on disk.
    pugi::xml_node savedRoot(pugi::xml_document& doc) {
        auto text = m->readFile(kSettings);
        EXPECT_TRUE(text && doc.load_string(text->c_str()));
        return doc.child("App");
    }
    // The symbols of the saved panel list, in the file's order.
    std::vector<std::string> savedSymbols() {
        pugi::xml_document doc;
        std::vector<std::string> saved;
        for (pugi::xml_node item : savedRoot(doc).child("Window").child("Float").children("Item"))
            saved.push_back(item.attribute("Symbol").value());
        return saved;
    }
    int mainX() { return static_cast<int>(main().Left() / 15) + 10; }
    int mainY() { return static_cast<int>(main().Top() / 15) + 10; }
};

// A second terminal, of another account and server, started beside the first.
termsim::Terminal* startSecondTerminal(Program& p) {
    termsim::TerminalOptions second;
    second.account = "9000001";
    second.server = "Other-Live";
    const std::string exe = termsim::Terminal::install(*p.m, "C:\\MT4 Live", second);
    const uint32_t pid = sys::ProcessTable::of(*p.m).start(exe).pid;
    p.m->runFor(100);
    return termsim::Terminal::find(*p.m, pid);
}

} // namespace

// ---- Pure routines ----------------------------------------------------------------------------------

TEST(frmMainCommandsRoutines, ScriptKeysOnlyForHotKeyForms) {
    struct Case {
        const char* text;
        const char* keys;
    } cases[] = {{"Ctrl+1", "^{1}"},   {"alt + 2", "%{2}"},   {"ALT+F5", "%{F5}"},     {"Ctrl+F12", "^{F12}"},
                 {"ctrl+q", "^{Q}"},    {"Ctrl1", ""},         {"Shift+1", ""},         {"+1", ""},
                 {"Ctrl+", ""},         {"Ctrl+12", ""},       {"Ctrl+F13", ""},        {"Ctrl+F0", ""},
                 {"Ctrl+1}{ENTER", ""}, {"Ctrl+~", ""},        {"Ctrl+Alt+1", ""},      {"Ctrl+{TAB}", ""},
                 {"Ctrl+F01", ""},      {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(frmMain::ScriptKeys(c.text), c.keys) << c.text;
}

TEST(frmMainCommandsRoutines, ScriptSectionOfTheHotKeyFile) {
    const auto entries = frmMain::ScriptSection(
        "<charts>\r\nNextChart=Ctrl+F6\r\n</charts>\r\n</scripts>\r\n<scripts>\r\n  MyScript=Ctrl+1  \r\n\r\n"
        "=Ctrl+3\r\nNoKey\r\nGone=Ctrl+2\r\nA=B=C\r\n</scripts>\r\nAfter=Ctrl+4\r\n");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "MyScript");
    EXPECT_EQ(entries[0].hotKey, "Ctrl+1");
    EXPECT_EQ(entries[1].name, "Gone");
    EXPECT_EQ(entries[2].name, "A");
    EXPECT_EQ(entries[2].hotKey, "B=C");
    EXPECT_TRUE(frmMain::ScriptSection("Ctrl+F6=NextChart\r\n").empty());
}

// ---- Command keys -------------------------------------------------------------------------------------

TEST(frmMainCommands, FloatingPanels) {
    Program p;
    p.start();
    ASSERT_EQ(FloatForms.Count(), 2);
    Panel* eur = p.panel("EURUSD");
    ASSERT_TRUE(eur->Visible());

    p.main().m_frmSysTray_MenuClick("HideFloat");
    EXPECT_FALSE(eur->Visible());
    EXPECT_TRUE(p.item("mHideFloat").Checked);

    // A hidden panel is shown by its symbol's item; a symbol without one gets a new panel.
    p.main().m_frmSysTray_MenuClick("Symbol_EURUSD");
    EXPECT_TRUE(eur->Visible());
    EXPECT_EQ(FloatForms.Count(), 2);
    p.main().m_frmSysTray_MenuClick("Symbol_USDJPY");
    ASSERT_NE(p.panel("USDJPY"), nullptr);
    EXPECT_EQ(p.panel("USDJPY")->mode, 1);
    EXPECT_TRUE(p.panel("USDJPY")->border);

    p.main().m_frmSysTray_MenuClick("HideFloat");
    EXPECT_TRUE(eur->Visible());
    EXPECT_TRUE(p.panel("USDJPY")->Visible());
    EXPECT_FALSE(p.item("mHideFloat").Checked);

    // Unknown keys and keys in the wrong case do nothing.
    for (const char* key : {"hidefloat", "exit", "Nothing", "", "Symbol_"}) p.main().m_frmSysTray_MenuClick(key);
    EXPECT_EQ(FloatForms.Count(), 3);
    EXPECT_TRUE(MainForm && MainForm->IsLoaded());
}

TEST(frmMainCommands, WindowsOpenedBroughtOutAndClosed) {
    Program p;
    p.start();
    frmMain& f = p.main();

    // Quote board: opened, brought out while berthed, closed when not.
    f.m_frmSysTray_MenuClick("FXQuote");
    ASSERT_TRUE(QuoteBoardOpen);
    p.board->berthOn = true;
    f.m_frmSysTray_MenuClick("FXQuote");
    EXPECT_EQ(p.board->berthCalls, 1);
    EXPECT_TRUE(QuoteBoardOpen);
    p.board->berthOn = false;
    f.m_frmSysTray_MenuClick("FXQuote");
    EXPECT_FALSE(QuoteBoardOpen);

    // The Terminal-panel window, the same way.
    f.m_frmSysTray_MenuClick("Terminal");
    ASSERT_TRUE(TerminalWindowOpen);
    p.terminalWindow->berth = true;
    f.m_frmSysTray_MenuClick("Terminal");
    EXPECT_EQ(p.terminalWindow->revisible, 1);
    p.terminalWindow->berth = false;
    f.m_frmSysTray_MenuClick("Terminal");
    EXPECT_FALSE(TerminalWindowOpen);

    // The notice window (shown at start): hidden, shown again and slid out when berthed.
    ASSERT_TRUE(p.notice->Visible());
    f.m_frmSysTray_MenuClick("FXNews");
    EXPECT_FALSE(p.notice->Visible());
    p.notice->berth = true;
    f.m_frmSysTray_MenuClick("FXNews");
    EXPECT_TRUE(p.notice->Visible());
    EXPECT_EQ(p.notice->berthCalls, 1);
    f.m_frmSysTray_MenuClick("FXNews");
    EXPECT_TRUE(p.notice->Visible());
    EXPECT_EQ(p.notice->berthCalls, 2);

    // Settings, about and installer wait for their pages, then show owned by the icon window.
    for (const char* key : {"Settings", "About", "InsScript"}) {
        f.m_frmSysTray_MenuClick(key);
        Dialog* d = std::string(key) == "Settings" ? p.settings.get()
                    : std::string(key) == "About"  ? p.about.get()
                                                   : p.installer.get();
        ASSERT_NE(d, nullptr) << key;
        EXPECT_TRUE(d->Visible()) << key;
        EXPECT_GT(d->asked, d->busyFor) << key;
        EXPECT_EQ(win::GetWindow(d->hWnd(), win::GW_OWNER), f.hWnd()) << key;
        EXPECT_EQ(forms::Screen.MousePointer(), forms::vbDefault) << key;
    }

    // The service page, through the shell.
    f.m_frmSysTray_MenuClick("Brisk");
    ASSERT_FALSE(win::shellOpened().empty());
    EXPECT_EQ(win::shellOpened().back().file, frmMain::kServiceSiteDefault);

    // The terminal hidden and shown.
    const win::HWND h = MT4().Mt4Hwnd();
    f.m_frmSysTray_MenuClick("HideMT4");
    EXPECT_FALSE(win::IsWindowVisible(h));
    f.m_frmSysTray_MenuClick("HideMT4");
    EXPECT_TRUE(win::IsWindowVisible(h));
}

// ---- The tray menu ------------------------------------------------------------------------------------

TEST(frmMainCommands, TrayMenuWithPanelsScriptsAndTwoTerminals) {
    Program p;
    p.writeScripts("MyScript=Ctrl+1\r\nGone=Ctrl+2\r\nBuyNow=alt+4\r\nEvil=Ctrl+1}{ENTER\r\n",
                   {"MyScript.ex4", "BuyNow.mq4", "Evil.ex4"});
    p.start();
    termsim::Terminal* first = p.terminal();
    ASSERT_NE(first, nullptr);
    const size_t symbols = SymbolList.size();
    ASSERT_GE(symbols, 3u);

    // One terminal: the switch submenu stays hidden.
    win::TrackedMenu menu = p.rightClick();
    EXPECT_FALSE(p.item("mMultiMT4").Visible);
    EXPECT_EQ(findItem(menu.items, "切换MT4平台(&V)"), nullptr);

    // Floating quotes: every listed symbol, the open ones checked and counted.
    const auto* floats = findItem(menu.items, "漂浮报价(&D) - 2");
    ASSERT_NE(floats, nullptr);
    EXPECT_EQ(floats->text, "漂浮报价(&D) - 2");
    const auto* eur = findItem(menu.items, "EURUSD");
    ASSERT_NE(eur, nullptr);
    EXPECT_EQ(eur->text, "EURUSD\t&1");
    EXPECT_TRUE(eur->flags & win::MF_CHECKED);
    EXPECT_EQ(p.tray().menu("mnuFloat", 0).arrayIndices().size(), symbols + 1);

    // Scripts: those whose file exists, numbered, then a separator; the placeholder hidden.
    auto scripts = p.tray().menu("mnuScript", 0).arrayIndices();
    ASSERT_EQ(scripts.size(), 5u);  // placeholder, MyScript, BuyNow, Evil, separator
    EXPECT_EQ(p.tray().menu("mnuScript", 1).Caption, "MyScript\t&1");
    EXPECT_EQ(p.tray().menu("mnuScript", 1).Tag, "Ctrl+1");
    EXPECT_EQ(p.tray().menu("mnuScript", 2).Caption, "BuyNow\t&2");
    EXPECT_EQ(p.tray().menu("mnuScript", 4).Caption, "-");
    EXPECT_FALSE(p.tray().menu("mnuScript", 0).Visible);

    // Choosing scripts sends their keys to the terminal; a key text that is no hot key sends nothing.
    p.rightClick("MyScript");
    p.rightClick("BuyNow");
    p.rightClick("Evil");
    EXPECT_EQ(first->scriptsRun(), (std::vector<std::string>{"MyScript", "BuyNow"}));
    EXPECT_EQ(win::GetWindowLong(first->mainWindow(), win::GWL_EXSTYLE) & win::WS_EX_TOPMOST, 0);

    // The same file time: the submenu is left as it is; a new file rebuilds it.
    p.rightClick();
    EXPECT_EQ(p.tray().menu("mnuScript", 0).arrayIndices().size(), 5u);
    p.writeScripts("Other=Ctrl+5\r\n", {"Other.ex4"});
    std::filesystem::last_write_time(p.m->hostPath(std::string(kTerminalFolder) + "\\profiles\\hotkeys.ini"),
                                     std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    p.rightClick();
    EXPECT_EQ(p.tray().menu("mnuScript", 0).arrayIndices().size(), 3u);
    EXPECT_EQ(p.tray().menu("mnuScript", 1).Caption, "Other\t&1");

    // A second terminal: the switch submenu lists both, the current one checked.
    termsim::Terminal* other = startSecondTerminal(p);
    ASSERT_NE(other, nullptr);
    menu = p.rightClick();
    EXPECT_TRUE(p.item("mMultiMT4").Visible);
    const auto* a = findItem(menu.items, "8012345: Zidara-Demo - 模拟账户");
    const auto* b = findItem(menu.items, "9000001: Other-Live - 模拟账户");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(a->flags & win::MF_CHECKED);
    EXPECT_FALSE(b->flags & win::MF_CHECKED);

    // Switching: the other terminal becomes the current one and the price loop runs on.
    p.main().m_frmSysTray_MenuClick("FXQuote");
    ASSERT_TRUE(QuoteBoardOpen);
    p.rightClick("9000001: Other-Live - 模拟账户");
    EXPECT_EQ(MT4().Mt4Hwnd(), other->mainWindow());
    EXPECT_EQ(TerminalTitle, "9000001: Other-Live - 模拟账户");
    EXPECT_EQ(win::trayIcons().at(0).tip, "Pennant\r\n9000001: Other-Live - 模拟账户");
    EXPECT_TRUE(sys::iequals(TerminalExe, other->exePath())) << TerminalExe;
    EXPECT_EQ(p.main().TimerState, frmMain::kRun);
    EXPECT_TRUE(QuoteBoardOpen);
    EXPECT_EQ(p.board->loads, 2);  // unloaded and opened anew, with the new terminal's symbols
    menu = p.rightClick();
    EXPECT_TRUE(findItem(menu.items, "9000001: Other-Live - 模拟账户")->flags & win::MF_CHECKED);
    // The script menu now comes from the other terminal's folder, which has none.
    EXPECT_EQ(p.tray().menu("mnuScript", 0).arrayIndices().size(), 1u);

    // The current terminal's own key does nothing, not even the pause.
    p.main().TimerState = 77;
    p.main().m_frmSysTray_MenuClick("MT4_" + std::to_string(other->mainWindow()) + "|2");
    EXPECT_EQ(p.main().TimerState, 77);
    p.main().TimerState = frmMain::kRun;

    // A handle that is no terminal's is refused and the loop keeps running.
    p.main().m_frmSysTray_MenuClick("MT4_" + std::to_string(p.main().hWnd()) + "|1");
    EXPECT_EQ(MT4().Mt4Hwnd(), other->mainWindow());
    EXPECT_EQ(p.main().TimerState, frmMain::kRun);
}

TEST(frmMainCommands, ScriptKeysOnlyReachTheTerminalInFront) {
    Program p;
    p.writeScripts("MyScript=Ctrl+1\r\n", {"MyScript.ex4"});
    p.start();
    termsim::Terminal* t = p.terminal();
    ASSERT_NE(t, nullptr);

    // A window of another program that takes the foreground back whenever it loses it.
    int keysToThief = 0;
    win::HWND thief = 0;
    {
        sys::ProcessScope scope(t->pid());
        win::WNDCLASS wc;
        wc.lpszClassName = "Thief";
        wc.lpfnWndProc = win::registerWndProc([&](win::HWND h, win::UINT msg, win::WPARAM w, win::LPARAM l) {
            if (msg == win::WM_ACTIVATE && (w & 0xFFFF) == win::WA_INACTIVE) win::SetForegroundWindow(h);
            if (msg == win::WM_KEYDOWN || msg == win::WM_SYSKEYDOWN) ++keysToThief;
            return win::DefWindowProc(h, msg, w, l);
        });
        win::RegisterClass(wc);
        thief = win::CreateWindowEx(0, "Thief", "thief", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 0, 0, 100, 100, 0);
    }
    win::SetForegroundWindow(thief);
    p.rightClick("MyScript");
    EXPECT_EQ(keysToThief, 0);
    EXPECT_TRUE(t->scriptsRun().empty());

    win::DestroyWindow(thief);
    p.rightClick("MyScript");
    EXPECT_EQ(t->scriptsRun(), std::vector<std::string>{"MyScript"});
}

TEST(frmMainCommands, TrayMenuWithoutATerminal) {
    Program p;
    p.setAttrib("Settings/Startup/RunMT4", "Checked", "0");
    p.start();
    ASSERT_FALSE(MT4().MT4Enable());
    const win::TrackedMenu menu = p.rightClick();
    for (const char* name : {"mHideMT4", "mFloat", "mFXQuote", "mTerminal", "mScript"})
        EXPECT_FALSE(p.item(name).Enabled) << name;
    EXPECT_EQ(p.item("mFloat").Caption, "漂浮报价(&D)");
    EXPECT_EQ(p.tray().menu("mnuFloat", 0).arrayIndices().size(), 1u);
    EXPECT_TRUE(p.tray().menu("mnuFloat", 0).Visible);
    const auto* news = findItem(menu.items, "即时市况速递(&G)...");
    ASSERT_NE(news, nullptr);
    EXPECT_TRUE(news->flags & win::MF_CHECKED);  // shown at start
}

TEST(frmMainCommands, TrayLeftClickActions) {
    Program p;
    p.start();
    auto leftClick = [&](const std::string& action) {
        cls_Config& c = Config();
        c.SetNodeAttrib("Settings/SysTaskIcon/LeftClickEvent", "Selected", action);
        win::trayMouse(p.tray().hWnd(), frmSysTray::kIconId, win::WM_LBUTTONUP);
    };
    leftClick("1");
    EXPECT_TRUE(p.item("mHideFloat").Checked);
    leftClick("4");
    EXPECT_TRUE(QuoteBoardOpen);
    leftClick("4");
    EXPECT_EQ(p.board->berthCalls, 1);
    leftClick("3");
    EXPECT_TRUE(TerminalWindowOpen);
    p.notice->Hide();
    leftClick("5");
    EXPECT_TRUE(p.notice->Visible());
    p.notice->setWindowState(forms::vbMinimized);
    leftClick("5");
    EXPECT_EQ(p.notice->WindowState(), forms::vbNormal);
    leftClick("5");
    EXPECT_TRUE(p.notice->Visible());
    EXPECT_TRUE(p.main().Visible());  // the icon window stays on the desktop
    leftClick("6");
    ASSERT_NE(p.settings, nullptr);
    EXPECT_TRUE(p.settings->Visible());
    const win::HWND h = MT4().Mt4Hwnd();
    leftClick("2");
    EXPECT_FALSE(win::IsWindowVisible(h));
    // Nothing else shows a menu or changes anything.
    for (const char* a : {"0", "", "7", "x"}) leftClick(a);
    EXPECT_TRUE(win::trackedMenus().empty());
    EXPECT_FALSE(win::IsWindowVisible(h));
}

// ---- Hot keys -----------------------------------------------------------------------------------------

TEST(frmMainCommands, HotKeysRegisteredWithTheirMenuTexts) {
    Program p;
    p.setText("Settings/HotKey/Exit", "Mod(3)Key(88)HotKey(Ctrl+Alt+X)");
    p.start();
    EXPECT_EQ(p.item("mHideMT4").Caption, "隐藏MT4界面(&F)\tCtrl+Alt+M");
    EXPECT_EQ(p.item("mTerminal").Caption, "弹出MT4终端(&R)\tCtrl+Alt+T");
    EXPECT_EQ(p.item("mFXQuote").Caption, "实时报价(&Q)...\tCtrl+Alt+Q");
    EXPECT_EQ(p.item("mHideFloat").Caption, "隐藏所有漂浮窗口(&W)\tCtrl+Alt+F");
    EXPECT_EQ(p.item("mExit").Caption, "退出(&X)");

    // Twice: one text each.
    p.main().defHotKey(false);
    EXPECT_EQ(p.item("mFXNews").Caption, "即时市况速递(&G)...\tCtrl+Alt+N");

    // Pressed: each does its command.
    win::pressKey('F', win::MOD_CONTROL | win::MOD_ALT);
    EXPECT_TRUE(p.item("mHideFloat").Checked);
    win::pressKey('Q', win::MOD_CONTROL | win::MOD_ALT);
    EXPECT_TRUE(QuoteBoardOpen);
    const win::HWND h = MT4().Mt4Hwnd();
    win::pressKey('M', win::MOD_CONTROL | win::MOD_ALT);
    EXPECT_FALSE(win::IsWindowVisible(h));
    p.main().cHotKey_HotKeyPress("mt4");
    EXPECT_FALSE(win::IsWindowVisible(h));

    // Removed: the keys are free again.
    EXPECT_FALSE(keyFree(*p.terminal(), win::MOD_CONTROL | win::MOD_ALT, 'T'));
    p.main().delHotKey();
    EXPECT_TRUE(keyFree(*p.terminal(), win::MOD_CONTROL | win::MOD_ALT, 'T'));
}

TEST(frmMainCommands, HotKeysTakenByAnotherProgram) {
    Program p;
    p.setText("Settings/HotKey/Quote", "Mod(3)Key(81");     // no closing bracket: left out
    p.setText("Settings/HotKey/News", "Mod(99)Key(78)HotKey(X)");  // no such modifiers: left out
    p.start();
    termsim::Terminal* t = p.terminal();
    p.main().delHotKey();
    {
        sys::ProcessScope scope(t->pid());
        ASSERT_TRUE(win::RegisterHotKey(t->mainWindow(), 7, win::MOD_CONTROL | win::MOD_ALT, 'M'));
    }
    win::clearMessageBoxes();

    // Reported once per refused key, unless the settings say not to.
    win::queueMessageBoxAnswer(win::IDOK);
    p.main().defHotKey(false);
    auto boxes = win::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("Ctrl+Alt+M"), std::string::npos);
    EXPECT_EQ(p.item("mHideMT4").Caption, "隐藏MT4界面(&F)");
    EXPECT_EQ(p.item("mTerminal").Caption, "弹出MT4终端(&R)\tCtrl+Alt+T");
    EXPECT_EQ(p.item("mFXQuote").Caption, "实时报价(&Q)...");
    EXPECT_EQ(p.item("mFXNews").Caption, "即时市况速递(&G)...");

    Config().SetNodeAttrib("Settings/HotKey", "NoAlertErr", "1");
    p.main().defHotKey(false);
    EXPECT_EQ(win::messageBoxes().size(), 1u);
    win::queueMessageBoxAnswer(win::IDOK);
    p.main().defHotKey(true);
    EXPECT_EQ(win::messageBoxes().size(), 2u);
}

// ---- Balloons and the icon window ---------------------------------------------------------------------

TEST(frmMainCommands, BalloonClicks) {
    Program p;
    p.start();
    const win::HWND tray = p.tray().hWnd();
    p.main().ShowBalloonTip("有新版本", "Pennant", 1, "About");
    EXPECT_EQ(win::trayIcons().at(0).balloonTimeout, 50000u);
    win::trayBalloonClick(tray, frmSysTray::kIconId);
    ASSERT_NE(p.about, nullptr);
    EXPECT_TRUE(p.about->Visible());

    p.notice->Hide();
    p.notice->berth = true;
    p.main().ShowBalloonTip("策略", "Pennant", 1, "Brisk");
    win::trayBalloonClick(tray, frmSysTray::kIconId);
    EXPECT_TRUE(p.notice->Visible());
    EXPECT_EQ(p.notice->berthCalls, 1);

    p.notice->Hide();
    p.main().ShowBalloonTip("其他", "Pennant", 2, "Other");
    win::trayBalloonClick(tray, frmSysTray::kIconId);
    p.main().ShowBalloonTip("其他", "Pennant", 2, "Brisk");
    win::trayBalloonTimeout(tray, frmSysTray::kIconId);
    EXPECT_FALSE(p.notice->Visible());
}

TEST(frmMainCommands, IconWindowMouseAndDoubleClick) {
    Program p;
    p.start();
    const long left = p.main().Left(), top = p.main().Top();

    // Right button: the tray menu at the cursor.
    win::queueMenuDismiss();
    win::clearTrackedMenus();
    win::mouseClick(p.mainX(), p.mainY(), win::MouseButton::Right);
    ASSERT_EQ(win::trackedMenus().size(), 1u);
    EXPECT_EQ(TrayCursorPoint.x, p.mainX());

    // Left press and release without moving: the window stays.
    win::mouseClick(p.mainX(), p.mainY());
    EXPECT_EQ(p.main().Left(), left);
    EXPECT_EQ(p.main().Top(), top);

    struct Case {
        const char* value;
        bool hidesPanels, opensBoard;
    } cases[] = {{"0", false, false}, {"7", false, false}, {"abc", false, false}, {"4", false, true},
                 {"1", true, false}};
    for (const auto& c : cases) {
        Config().SetNodeAttrib("Window", "DoubleClick", c.value);
        win::mouseDoubleClick(p.mainX(), p.mainY());
        EXPECT_EQ(p.item("mHideFloat").Checked, c.hidesPanels) << c.value;
        EXPECT_EQ(QuoteBoardOpen, c.opensBoard || std::string(c.value) == "1") << c.value;
    }
    EXPECT_EQ(win::trackedMenus().size(), 1u);
}

// ---- Exit -------------------------------------------------------------------------------------------

TEST(frmMainCommands, StartCommandsExit) {
    Program p;
    p.start();
    const win::HWND terminal = MT4().Mt4Hwnd();
    Panel* eur = p.panel("EURUSD");
    Panel* gbp = p.panel("GBPUSD");
    eur->Move(1500, 3000);
    gbp->border = false;
    gbp->nbLeft = 4500, gbp->nbTop = 750;
    gbp->mode = -1;
    gbp->voice = true;
    gbp->iconEvent = 3;

    // A day's use: a new panel, the board, settings, the terminal hidden from the tray menu.
    p.rightClick("USDJPY");
    ASSERT_NE(p.panel("USDJPY"), nullptr);
    p.rightClick("实时报价(Q)...");
    EXPECT_TRUE(QuoteBoardOpen);
    p.main().m_frmSysTray_MenuClick("Settings");
    p.main().m_frmSysTray_MenuClick("Terminal");
    win::mouseClick(p.mainX(), p.mainY());
    // The icon dragged 100 pixels to the left.
    const int x = p.mainX(), y = p.mainY();
    win::queueMoveSize({{x - 50, y}, {x - 100, y}});
    win::mouseDown(x, y);
    win::mouseUp(x - 100, y);
    const long iconLeft = p.main().Left() / 15, iconTop = p.main().Top() / 15;
    // The menu last saw the terminal shown; then its hot key hid it: the menu mark is stale.
    p.rightClick();
    EXPECT_FALSE(p.item("mHideMT4").Checked);
    win::pressKey('M', win::MOD_CONTROL | win::MOD_ALT);
    ASSERT_FALSE(win::IsWindowVisible(terminal));
    p.m->runFor(1500);
    Config().SetNodeAttrib("Window", "DoubleClick", "2");  // unsaved change, written at exit
    p.notice->working = true;

    win::clearMessageBoxes();
    p.rightClick("退出(&X)");
    EXPECT_TRUE(win::messageBoxes().empty());
    p.m->runFor(2000);

    EXPECT_FALSE(MainForm);
    EXPECT_EQ(forms::loadedFormCount(), 0);
    EXPECT_EQ(programWindowCount(), 0);
    EXPECT_TRUE(win::trayIcons().empty());
    EXPECT_TRUE(win::IsWindowVisible(terminal));
    EXPECT_EQ(p.notice->cancels, 1);
    EXPECT_TRUE(keyFree(*termsim::Terminal::ofWindow(terminal), win::MOD_CONTROL | win::MOD_ALT, 'M'));
    EXPECT_FALSE(QuoteBoardOpen);
    EXPECT_FALSE(TerminalWindowOpen);

    pugi::xml_document doc;
    pugi::xml_node root = p.savedRoot(doc);
    pugi::xml_node window = root.child("Window");
    EXPECT_STREQ(window.attribute("DoubleClick").value(), "2");
    EXPECT_EQ(window.attribute("Left").as_int(), iconLeft);
    EXPECT_EQ(window.attribute("Top").as_int(), iconTop);
    EXPECT_EQ(iconLeft, p.m->screenWidth() - 72 - 100);
    std::vector<std::string> saved;
    for (pugi::xml_node item : window.child("Float").children("Item")) {
        const std::string symbol = item.attribute("Symbol").value();
        saved.push_back(symbol);
        if (symbol == "EURUSD") {
            EXPECT_EQ(item.attribute("Left").as_int(), 100);
            EXPECT_EQ(item.attribute("Top").as_int(), 200);
        }
        if (symbol == "GBPUSD") {
            EXPECT_EQ(item.attribute("Left").as_int(), 300);
            EXPECT_EQ(item.attribute("Top").as_int(), 50);
            EXPECT_STREQ(item.attribute("Style").value(), "-1");
            EXPECT_EQ(item.attribute("Border").as_int(), 0);
            EXPECT_NE(item.attribute("Voice").as_int(), 0);
            EXPECT_EQ(item.attribute("IconEvent").as_int(), 3);
        }
    }
    EXPECT_EQ(saved, (std::vector<std::string>{"EURUSD", "GBPUSD", "USDJPY"}));
}

TEST(frmMainCommands, ExitWithTheIconWindowParkedKeepsItsPlace) {
    Program p;
    p.setAttrib("Window", "Visible", "0");
    p.setAttrib("Window", "Left", "321");
    p.start();
    p.main().UnloadFrm();
    p.m->runFor(100);
    EXPECT_FALSE(MainForm);
    pugi::xml_document doc;
    pugi::xml_node window = p.savedRoot(doc).child("Window");
    EXPECT_STREQ(window.attribute("Left").value(), "321");
    EXPECT_STREQ(window.attribute("Top").value(), "-1");
}

// The icon window dragged past the screen's edge: the place the exit stores is one the next start
// reads back as that place (held at the edge, as the start holds any place past it), never the
// -1 that stands for the default place.
TEST(frmMainCommands, AnIconDraggedPastTheEdgeComesBackThereAtTheNextStart) {
    struct Case {
        int x, y, backX, backY;
    };
    for (const Case& c : {Case{-1, 200, 0, 200}, Case{300, -1, 300, 0}, Case{-5, -3, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        std::string saved;
        {
            Program p;
            p.start();
            const int fromX = p.mainX(), fromY = p.mainY();
            win::queueMoveSize({{c.x + 10, c.y + 10}});
            win::mouseDown(fromX, fromY);
            win::mouseUp(c.x + 10, c.y + 10);
            ASSERT_EQ(p.main().Left() / 15, c.x);
            ASSERT_EQ(p.main().Top() / 15, c.y);
            p.main().cHotKey_HotKeyPress("Exit");
            p.m->runFor(100);
            ASSERT_FALSE(MainForm);
            saved = p.m->readFile(kSettings).value();
        }
        Program next;
        ASSERT_TRUE(next.m->writeFileAtomic(kSettings, saved));
        next.start();
        EXPECT_EQ(next.main().Left() / 15, c.backX);
        EXPECT_EQ(next.main().Top() / 15, c.backY);
    }
}

// A settings file that cannot be written at exit: the user is told, the file stays as it was,
// and the program still ends.
TEST(frmMainCommands, ExitTellsOfASaveThatFailed) {
    Program p;
    p.start();
    const std::string before = p.m->readFile(testing_support::kProgramSettings).value();
    auto blocker = p.m->hostPath(testing_support::kProgramSettings);
    blocker += ".tmp-" + std::to_string(::getpid());
    std::filesystem::create_directory(blocker);
    win::clearMessageBoxes();
    win::queueMessageBoxAnswer(win::IDOK);
    p.main().m_frmSysTray_MenuClick("Exit");
    p.m->runFor(100);
    std::filesystem::remove(blocker);
    EXPECT_FALSE(MainForm);
    ASSERT_FALSE(win::messageBoxes().empty());
    EXPECT_EQ(win::messageBoxes().back().text.rfind("设置文件保存失败: ", 0), 0u) << win::messageBoxes().back().text;
    EXPECT_EQ(p.m->readFile(testing_support::kProgramSettings).value(), before);
}

// Saved panels the terminal does not list today stay saved, in their place in the list; a file
// without the panel list still lets the program end and gains the list.
TEST(frmMainCommands, ExitKeepsPanelsItCouldNotOpen) {
    struct Case { bool floatNode; std::vector<std::string> saved; };
    for (const Case& c : {Case{true, {"EURUSD", "GBPUSD", "ZZZUSD"}}, Case{false, {}}}) {
        SCOPED_TRACE(c.floatNode);
        Program p;
        {
            cls_Config edit;
            edit.XmlFile(kSettings);
            ASSERT_TRUE(edit.Initialize());
            if (c.floatNode) edit.AddFloatRecord({{"Symbol", "ZZZUSD"}, {"Left", "7"}, {"Odd", "kept"}});
            else edit.document().child("App").child("Window").remove_child("Float");
            edit.XMLSave();
        }
        p.start();
        EXPECT_EQ(p.panel("ZZZUSD"), nullptr);
        win::clearMessageBoxes();
        p.main().m_frmSysTray_MenuClick("Exit");
        p.m->runFor(100);
        EXPECT_FALSE(MainForm);
        EXPECT_TRUE(win::messageBoxes().empty());
        pugi::xml_document doc;
        pugi::xml_node list = p.savedRoot(doc).child("Window").child("Float");
        EXPECT_TRUE(list);
        std::vector<std::string> saved;
        for (pugi::xml_node item : list.children("Item")) saved.push_back(item.attribute("Symbol").value());
        EXPECT_EQ(saved, c.saved);
        if (c.floatNode) {
            pugi::xml_node kept = list.find_child_by_attribute("Item", "Symbol", "ZZZUSD");
            EXPECT_STREQ(kept.attribute("Left").value(), "7");
            EXPECT_STREQ(kept.attribute("Odd").value(), "kept");
        }
    }
}

// A step of the exit that throws (the order balloon's hand-back, a panel's close, a panel's
// window read for its record) is told in the exit's box and the exit goes on: every window goes,
// each panel is saved (from the record it came from where its window cannot be read), the
// program ends. An exit that has begun is never called off half way.
TEST(frmMainCommands, AnExitStepThatThrowsIsToldAndTheExitGoesOn) {
    enum What { Balloon, Close, Read };
    struct Refusing : Panel {
        bool refuse = false, refuseRead = false;
        bool Border() override {
            if (std::exchange(refuseRead, false)) throw forms::RuntimeError(91, "对象变量未设置", "frmFloat");
            return Panel::Border();
        }

    protected:
        void Form_Unload(int& cancel) override {
            if (std::exchange(refuse, false)) throw forms::RuntimeError(91, "对象变量未设置", "frmFloat");
            Panel::Form_Unload(cancel);
        }
    };
    for (const What what : {Balloon, Close, Read}) {
        SCOPED_TRACE(what == Close ? "a panel's close" : what == Read ? "a panel's read" : "the order balloon's hand-back");
        const bool panel = what != Balloon;
        Program p;
        NewFloatPanel = [&] {
            auto made = std::make_shared<Refusing>();
            p.panels.push_back(made);
            return made;
        };
        p.start();
        p.main().m_frmSysTray_MenuClick("Symbol_USDJPY");
        ASSERT_EQ(FloatForms.Count(), 3);
        Confirm confirm;
        if (panel) {
            auto* refusing = static_cast<Refusing*>(p.panel("GBPUSD"));
            (what == Close ? refusing->refuse : refusing->refuseRead) = true;
        } else {
            confirm.fails = true;
            OrderConfirmForm = &confirm;
            OrderConfirmOpen = true;
        }
        win::clearMessageBoxes();
        win::queueMessageBoxAnswer(win::IDOK);
        p.main().cHotKey_HotKeyPress("Exit");
        OrderConfirmForm = nullptr;
        const auto boxes = win::messageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Pennant 在退出时产生一个错误:对象变量未设置");
        EXPECT_EQ(boxes[0].caption, "Pennant");
        EXPECT_FALSE(MainForm) << "the exit was called off";
        p.m->runFor(100);
        EXPECT_EQ(programWindowCount(), 0);
        EXPECT_EQ(ExitCode(), 0);
        EXPECT_EQ(p.savedSymbols(), (std::vector<std::string>{"EURUSD", "GBPUSD", "USDJPY"}));
    }
}

// The tray's Exit while a panel opened from the tray waits for a page that never finishes: the
// main window outlives the wait it is in, the run ends cleanly, and the panel is saved from its
// record.
TEST(frmMainCommands, AnExitWhileATrayPanelWaitsForItsPageEndsTheRunCleanly) {
    struct Endless : Panel {
        std::weak_ptr<frmMain> main = MainForm;
        bool mainGone = false;
        bool Busy() override {
            mainGone = mainGone || main.expired();
            return true;
        }
    };
    Program p;
    p.start();
    std::shared_ptr<Endless> endless;
    NewFloatPanel = [&] {
        endless = std::make_shared<Endless>();
        p.panels.push_back(endless);
        return endless;
    };
    p.m->post([] {
        if (MainForm) MainForm->m_frmSysTray_MenuClick("Exit");
    });
    MainForm->m_frmSysTray_MenuClick("Symbol_USDJPY");
    ASSERT_TRUE(endless);
    EXPECT_FALSE(endless->mainGone) << "the main window was let go while it waited";
    p.m->runFor(100);
    EXPECT_FALSE(MainForm);
    EXPECT_EQ(programWindowCount(), 0);
    EXPECT_EQ(p.savedSymbols(), (std::vector<std::string>{"EURUSD", "GBPUSD", "USDJPY"}));
}

// The tray's Exit while the settings window the tray opened waits for a page that never
// finishes: the main window outlives the wait, the wait makes no window anew, and nothing of
// the program is left open.
TEST(frmMainCommands, AnExitWhileACommandsWindowWaitsForItsPageLeavesNothingOpen) {
    struct Endless : Dialog {
        Endless() : Dialog("frmSettings") {}
        std::weak_ptr<frmMain> main = MainForm;
        bool mainGone = false;
        bool Busy() override {
            mainGone = mainGone || main.expired();
            return true;
        }
    };
    Program p;
    p.start();
    std::vector<std::shared_ptr<Endless>> made;
    NewSettingsWindow = [&] { return made.emplace_back(std::make_shared<Endless>()); };
    p.m->post([] {
        if (MainForm) MainForm->m_frmSysTray_MenuClick("Exit");
    });
    MainForm->m_frmSysTray_MenuClick("Settings");
    ASSERT_EQ(made.size(), 1u) << "a window was made after the exit";
    EXPECT_FALSE(made[0]->mainGone) << "the main window was let go while it waited";
    p.m->runFor(100);
    EXPECT_FALSE(MainForm);
    EXPECT_EQ(programWindowCount(), 0);
}

// The tray's Exit while each of the main window's nested waits waits on a page that never comes
// (or, for the order dialog, on the terminal): the wait ends at the exit, nothing touches a
// window the exit unloaded, and no window of the program comes up after it.
TEST(frmMainCommands, AnExitEndsEveryNestedWaitAndNothingComesUpAfterIt) {
    // Every window below keeps its storage in the test, so a use after the exit is counted
    // rather than read from freed memory.
    static int usedAfterUnload = 0;
    struct Counts {
        bool unloaded = false;
        void use() { usedAfterUnload += unloaded ? 1 : 0; }
    };
    struct EndlessBoard : Board, Counts {
        bool Busy() override { return use(), true; }
        void MT4Loading(bool on) override { use(), Board::MT4Loading(on); }
        void Form_Unload(int& c) override { unloaded = true, Board::Form_Unload(c); }
    };
    struct EndlessDialog : Dialog, Counts {
        using Dialog::Dialog;
        bool Busy() override { return use(), true; }
        void Form_Unload(int&) override { unloaded = true; }
    };
    struct EndlessPanel : Panel, Counts {
        bool Busy() override { return use(), true; }
        void Form_Unload(int& c) override { unloaded = true, Panel::Form_Unload(c); }
    };
    struct EndlessVoice : VoiceQuoteDialog, Counts {
        EndlessVoice() : VoiceQuoteDialog("frmVoiceQuote") {}
        bool Busy() override { return use(), true; }
        void ID(const std::string&) override { use(); }
        void VoiceDelta(const std::string&) override { use(); }
        void VoiceInterval(const std::string&) override { use(); }
        void DeltaFormat(const std::string&) override { use(); }
        void IntervalFormat(const std::string&) override { use(); }
        void EnableDelta(bool) override { use(); }
        void EnableInterval(bool) override { use(); }
        void VoiceEnable(bool) override { use(); }
        std::string VoiceDelta() override { return ""; }
        std::string VoiceInterval() override { return ""; }
        std::string DeltaFormat() override { return ""; }
        std::string IntervalFormat() override { return ""; }
        bool EnableDelta() override { return false; }
        bool EnableInterval() override { return false; }
        bool VoiceEnable() override { return false; }
        bool SETChanged() override { return false; }
        bool VoiceChanged() override { return false; }
        void Form_Unload(int&) override {
            unloaded = true;
            ReleaseVoiceQuote();
        }
    };
    const struct Case {
        const char* name;
        std::function<void()> command;
    } cases[] = {
        {"the quote board from the tray", [] { MainForm->m_frmSysTray_MenuClick("FXQuote"); }},
        {"the settings window from the tray", [] { MainForm->m_frmSysTray_MenuClick("Settings"); }},
        {"the about window from the tray", [] { MainForm->m_frmSysTray_MenuClick("About"); }},
        {"the script installer from the tray", [] { MainForm->m_frmSysTray_MenuClick("InsScript"); }},
        {"a panel from the tray", [] { MainForm->m_frmSysTray_MenuClick("Symbol_USDJPY"); }},
        {"the voice-quote dialog from a panel's menu", [] { MainForm->PopMenu("EURUSD", "VoiceSet"); }},
        {"the terminal's order dialog from a panel's menu", [] { MainForm->PopMenu("EURUSD", "Order"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        std::vector<std::shared_ptr<forms::Form>> kept;
        auto keep = [&](auto w) { return kept.push_back(w), w; };
        p.start();
        NewQuoteBoard = [&] { return keep(std::make_shared<EndlessBoard>()); };
        NewSettingsWindow = [&] { return keep(std::make_shared<EndlessDialog>("frmSettings")); };
        NewAboutWindow = [&] { return keep(std::make_shared<EndlessDialog>("frmAbout")); };
        NewInsScriptWindow = [&] { return keep(std::make_shared<EndlessDialog>("frmInsScript")); };
        NewFloatPanel = [&] { return keep(std::make_shared<EndlessPanel>()); };
        NewVoiceQuote = [&] { return keep(std::make_shared<EndlessVoice>()); };
        usedAfterUnload = 0;
        p.m->post([] {
            if (MainForm) MainForm->m_frmSysTray_MenuClick("Exit");
        });
        c.command();
        EXPECT_FALSE(MainForm);
        EXPECT_EQ(usedAfterUnload, 0);
        EXPECT_EQ(programWindowCount(), 0) << "a window came up after the exit";
        p.m->runFor(100);
        EXPECT_EQ(programWindowCount(), 0);
        for (const auto& w : kept) EXPECT_FALSE(w->IsLoaded()) << w->Name();
    }
}

// The tray's symbol command for a panel of the file, given at each stage of its start: before the
// start-up has made its page ahead, while that page is being made, and once the panel is placed.
// The panel is set up from the file's record and shown, and the exit saves that record.
TEST(frmMainCommands, TheTraysSymbolCommandAtEachStageOfItsPanelsStartKeepsTheFilesRecord) {
    enum class Stage { BeforeMadeAhead, WhileMadeAhead, Placed };
    struct Slow : Panel {
        std::function<bool()> slow;
        bool Busy() override { return slow(); }
    };
    const std::string gbp =
        "<Item Symbol=\"GBPUSD\" Left=\"300\" Top=\"60\" Style=\"-1\" Border=\"1\" QuickOrder=\"1\" Voice=\"1\" IconEvent=\"2\"/>";
    for (const Stage stage : {Stage::BeforeMadeAhead, Stage::WhileMadeAhead, Stage::Placed}) {
        SCOPED_TRACE(static_cast<int>(stage));
        Program p;
        ASSERT_TRUE(p.m->writeFileAtomic(
            kSettings, testing_support::settingsWithPanelItems("<Item Symbol=\"EURUSD\" Left=\"40\" Top=\"100\" Style=\"0\" "
                                                               "Border=\"1\" QuickOrder=\"0\" Voice=\"0\" IconEvent=\"0\"/>" +
                                                               gbp)));
        bool given = false, ready = stage != Stage::WhileMadeAhead;
        const auto give = [&] {
            given = true;
            p.m->post([&] {
                ready = true;
                MainForm->m_frmSysTray_MenuClick("Symbol_GBPUSD");
            });
        };
        NewFloatPanel = [&] {
            auto panel = std::make_shared<Slow>();
            // Runs at the start-up's pump after the first panel's page is made, before the second's.
            if (stage == Stage::BeforeMadeAhead && p.panels.empty()) give();
            panel->slow = [&] {
                // Both pages are being made and none is ready.
                if (stage == Stage::WhileMadeAhead && !given && p.panels.size() == 2) give();
                return !ready;
            };
            p.panels.push_back(panel);
            return panel;
        };
        p.start();
        if (stage == Stage::Placed) {
            ASSERT_TRUE(p.panel("GBPUSD"));
            p.panel("GBPUSD")->setVisible(false);
            give();
            p.m->runFor(100);
        }
        ASSERT_TRUE(given);
        EXPECT_EQ(p.panels.size(), 2u);
        Panel* panel = p.panel("GBPUSD");
        ASSERT_TRUE(panel);
        EXPECT_TRUE(panel->Visible());
        EXPECT_EQ(panel->Left(), 300 * 15);
        EXPECT_EQ(panel->mode, -1);
        EXPECT_TRUE(panel->voice);
        EXPECT_TRUE(panel->orderBar);
        EXPECT_EQ(panel->iconEvent, 2);

        p.main().m_frmSysTray_MenuClick("Exit");
        p.m->runFor(100);
        ASSERT_FALSE(MainForm);
        pugi::xml_document doc;
        pugi::xml_node saved =
            p.savedRoot(doc).child("Window").child("Float").find_child_by_attribute("Item", "Symbol", "GBPUSD");
        std::string record = "<Item";
        for (pugi::xml_attribute a : saved.attributes()) record += std::string(" ") + a.name() + "=\"" + a.value() + "\"";
        EXPECT_EQ(record + "/>", gbp);
    }
}

// An error that reached the pump: the box says the program exits, and it does even where a step
// of that exit fails (here the order balloon's, or the main window refusing to go): the panels
// reached and the settings are saved, the user's voice is back, and the run ends non-zero.
TEST(frmMainCommands, AFaultAtThePumpEndsTheRunEvenWhenItsExitFails) {
    const char* const kVoices = "SOFTWARE\\Microsoft\\Speech\\Voices";
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the main window refuses to unload" : "a step of the exit throws");
        Program p;
        win::HKEY key = 0;
        ASSERT_EQ(win::RegCreateKeyA(win::HKEY_LOCAL_MACHINE, kVoiceTokenKey.c_str(), &key), win::ERROR_SUCCESS);
        win::RegCloseKey(key);
        reg::setString(win::HKEY_CURRENT_USER, kVoices, "DefaultTokenId", "Mine");
        p.start();
        ASSERT_EQ(reg::getString(win::HKEY_CURRENT_USER, kVoices, "DefaultTokenId"), kVoiceTokenId);
        p.main().m_frmSysTray_MenuClick("Symbol_USDJPY");
        Confirm confirm;
        // A window the main window owns that will not go, or a step that throws.
        if (refused) {
            ASSERT_TRUE(FXNotifyForm());
            p.notice->Show(forms::vbModeless, &p.main());
            p.notice->refuseUnload = true;
        } else {
            confirm.fails = true;
            OrderConfirmForm = &confirm;
            OrderConfirmOpen = true;
        }
        EXPECT_EQ(ExitCode(), 0);

        win::clearMessageBoxes();
        win::queueMessageBoxAnswer(win::IDOK);
        p.m->post([] { throw forms::RuntimeError(5, "无效的过程调用或参数", "frmFloat"); });
        p.m->runFor(1000);
        const auto boxes = win::messageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text.rfind("Pennant 运行时产生一个错误, 将退出", 0), 0u) << boxes[0].text;
        EXPECT_FALSE(MainForm);
        EXPECT_NE(ExitCode(), 0);
        EXPECT_EQ(reg::getString(win::HKEY_CURRENT_USER, kVoices, "DefaultTokenId"), "Mine");
        EXPECT_EQ(p.savedSymbols(), (std::vector<std::string>{"EURUSD", "GBPUSD", "USDJPY"}));
        OrderConfirmForm = nullptr;
        if (p.notice) p.notice->refuseUnload = false;
    }
}

// A way out taken while start-up is under way (an error that reaches the pump, or Exit picked
// from the tray while the splash shows): the exit waits for start-up to end, which opens no more
// windows, and what the run never placed is saved as it was stored: the panel list and the icon
// window's place.
TEST(frmMainCommands, AnExitDuringStartUpKeepsWhatItNeverPlaced) {
    enum class Way { Fault, TrayExit };
    enum class Stage { TerminalStarting, PanelPageLoading };
    const struct Case {
        Way way;
        Stage stage;
        const char* name;
    } cases[] = {
        {Way::Fault, Stage::TerminalStarting, "a fault while the terminal starts"},
        {Way::Fault, Stage::PanelPageLoading, "a fault while the first panel's page loads"},
        {Way::TrayExit, Stage::TerminalStarting, "Exit from the tray while the terminal starts"},
        {Way::TrayExit, Stage::PanelPageLoading, "Exit from the tray while the first panel's page loads"},
    };
    struct NoSplash {
        ~NoSplash() { ShowSplash = nullptr; }
    } noSplash;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        ShowSplash = [] { frmSplash::ShowSplash(); };
        p.setAttrib("Window", "Left", "300");
        p.setAttrib("Window", "Top", "200");
        pugi::xml_document before;
        std::vector<std::string> stored;
        for (pugi::xml_node item : p.savedRoot(before).child("Window").child("Float").children("Item"))
            stored.push_back(item.attribute("Symbol").value());
        ASSERT_FALSE(stored.empty());

        bool duringSplash = false;
        size_t pagesMade = 0;
        const auto wayOut = [&] {
            const auto& splash = frmSplash::Instance();
            duringSplash = splash && splash->Visible() && !splash->Fading();
            pagesMade = p.panels.size();
            if (c.way == Way::Fault) throw forms::RuntimeError(5, "无效的过程调用或参数", "frmFloat");
            p.rightClick("退出(&X)");
        };
        win::clearMessageBoxes();
        if (c.way == Way::Fault) win::queueMessageBoxAnswer(win::IDOK);
        if (c.stage == Stage::TerminalStarting) {
            // Runs at start-up's first pump, which comes while the terminal it started comes up.
            p.m->post(wayOut);
        } else {
            // Runs at the pump that follows the first panel's page being made.
            auto make = NewFloatPanel;
            NewFloatPanel = [&p, make, wayOut] {
                if (p.panels.empty()) p.m->post(wayOut);
                return make();
            };
        }
        ASSERT_TRUE(Main());
        p.m->runFor(1000);
        EXPECT_TRUE(duringSplash);
        EXPECT_EQ(pagesMade, c.stage == Stage::TerminalStarting ? 0u : 1u);
        EXPECT_EQ(win::messageBoxes().size(), c.way == Way::Fault ? 1u : 0u);
        EXPECT_FALSE(MainForm);
        EXPECT_EQ(ExitCode() != 0, c.way == Way::Fault);
        EXPECT_EQ(FloatForms.Count(), 0);
        pugi::xml_document doc;
        pugi::xml_node window = p.savedRoot(doc).child("Window");
        std::vector<std::string> saved;
        for (pugi::xml_node item : window.child("Float").children("Item"))
            saved.push_back(item.attribute("Symbol").value());
        EXPECT_EQ(saved, stored);
        EXPECT_STREQ(window.attribute("Left").value(), "300");
        EXPECT_STREQ(window.attribute("Top").value(), "200");
    }
}

// An exit asked for from inside a tick (a hot key pressed while the tick pumps) waits for the
// tick to end rather than closing the windows under it.
TEST(frmMainCommands, ExitFromInsideATickRunsAfterIt) {
    Program p;
    p.start();
    bool asked = false, stillThere = false;
    p.main().Trace = [&](const std::string&) {
        if (asked) return;
        asked = true;
        MainForm->cHotKey_HotKeyPress("Exit");
        stillThere = MainForm && MainForm->IsLoaded() && FloatForms.Count() == 2;
    };
    p.m->runFor(1500);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(stillThere);
    p.m->runFor(100);
    EXPECT_FALSE(MainForm);
    EXPECT_EQ(programWindowCount(), 0);
}

// A window of the terminal's class whose lists cannot be found: the switch is refused, the bridge
// keeps the terminal it had and the price loop runs on.
TEST(frmMainCommands, RefusedSwitchKeepsTheTerminalAndTheLoop) {
    Program p;
    p.start();
    termsim::Terminal* t = p.terminal();
    const win::HWND current = MT4().Mt4Hwnd();
    const std::string title = TerminalTitle;
    win::HWND fake = 0;
    {
        sys::ProcessScope scope(t->pid());
        fake = win::CreateWindowEx(0, termsim::Terminal::kMainClass, "9999: Fake - 模拟账户", win::WS_OVERLAPPEDWINDOW,
                                   0, 0, 100, 100, 0);
    }
    ASSERT_NE(fake, 0);
    p.main().m_frmSysTray_MenuClick("MT4_" + std::to_string(fake) + "|1");
    EXPECT_EQ(MT4().Mt4Hwnd(), current);
    EXPECT_EQ(TerminalTitle, title);
    EXPECT_EQ(p.main().TimerState, frmMain::kRun);
    EXPECT_TRUE(MT4().GetQuote());
}

// A switch, then the terminal switched to ends before the price loop has read it: the loop falls
// back on the first one, and that is the terminal whose program a restart or the script installer
// uses, whose name the tray shows. (Kept on the one that ended, the installer closed the first
// terminal and started the other.)
TEST(frmMainCommands, ATerminalSwitchedToThatEndsAtOnceGivesBackTheFirst) {
    Program p;
    p.start();
    termsim::Terminal* first = p.terminal();
    const std::string firstExe = first->exePath();
    const std::string firstTitle = TerminalTitle;
    termsim::Terminal* other = startSecondTerminal(p);
    ASSERT_NE(other, nullptr);

    p.main().m_frmSysTray_MenuClick("MT4_" + std::to_string(other->mainWindow()) + "|2");
    ASSERT_TRUE(sys::iequals(TerminalExe, other->exePath())) << TerminalExe;
    sys::ProcessTable::of(*p.m).terminate(other->pid(), 1);
    p.m->runFor(2500);
    EXPECT_EQ(MT4().Mt4Hwnd(), first->mainWindow());
    EXPECT_TRUE(sys::iequals(TerminalExe, firstExe)) << TerminalExe;
    EXPECT_EQ(TerminalTitle, firstTitle);
    EXPECT_EQ(win::trayIcons().at(0).tip, "Pennant\r\n" + firstTitle);
}

// The exit (the stop signal's, taken as the tray's) while the terminal switch waits for the price
// loop to pause: the switch ends there. It neither brings the board or the terminal panel back
// nor loads the main window again through them, and the terminal in use stays the one it was.
TEST(frmMainCommands, AnExitInsideTheSwitchsPauseEndsTheSwitch) {
    Program p;
    p.start();
    p.main().m_frmSysTray_MenuClick("FXQuote");
    p.main().m_frmSysTray_MenuClick("Terminal");
    ASSERT_TRUE(QuoteBoardOpen && TerminalWindowOpen);
    const win::HWND current = MT4().Mt4Hwnd();
    termsim::Terminal* other = startSecondTerminal(p);
    ASSERT_NE(other, nullptr);

    p.m->post([] {
        if (MainForm) MainForm->m_frmSysTray_MenuClick("Exit");
    });
    p.main().m_frmSysTray_MenuClick("MT4_" + std::to_string(other->mainWindow()) + "|2");
    EXPECT_FALSE(MainForm);
    EXPECT_EQ(programWindowCount(), 0) << "a window came up after the exit";
    EXPECT_FALSE(QuoteBoardOpen);
    EXPECT_FALSE(TerminalWindowOpen);
    EXPECT_EQ(MT4().Mt4Hwnd(), current);
    p.m->runFor(2000);
    EXPECT_FALSE(MainForm);
    EXPECT_EQ(programWindowCount(), 0);
    EXPECT_TRUE(win::trayIcons().empty());
}

// Once an exit is asked no command starts, whichever way it comes in. The exit is asked inside a
// tick, so it is owed to the tick's end and every window is still there; each entry below, given
// then, changes nothing, shows no menu and opens no window, and the exit that runs afterwards
// saves the panels the file had.
TEST(frmMainCommands, NoCommandStartsFromAnyEntryOnceAnExitIsAsked) {
    Program p;
    p.start();
    const win::HWND terminal = MT4().Mt4Hwnd();
    const win::HWND tray = p.tray().hWnd();
    Config().SetNodeAttrib("Settings/SysTaskIcon/LeftClickEvent", "Selected", "4");
    Config().SetNodeAttrib("Window", "DoubleClick", "1");
    p.notice->Hide();
    p.main().ShowBalloonTip("策略", "Pennant", 1, "Brisk");
    // A menu that comes anyway is dismissed, and counted.
    win::answerMenus([](const win::TrackedMenu&) { return 0u; });
    win::clearTrackedMenus();

    struct Seen {
        bool panelsHidden, boardOpen, terminalShown, noticeShown;
        size_t menus;
        long panels;
        int windows;
        bool operator==(const Seen&) const = default;
    };
    const auto seen = [&] {
        return Seen{p.item("mHideFloat").Checked, QuoteBoardOpen,        win::IsWindowVisible(terminal) != 0,
                    p.notice->Visible(),          win::trackedMenus().size(), FloatForms.Count(),
                    programWindowCount()};
    };
    struct Entry {
        const char* name;
        std::function<void()> give;
    };
    const Entry entries[] = {
        {"the dispatcher", [&] { p.main().m_frmSysTray_MenuClick("HideFloat"); }},
        {"the dispatcher, a window", [&] { p.main().m_frmSysTray_MenuClick("Settings"); }},
        {"the tray icon's left click", [&] { win::trayMouse(tray, frmSysTray::kIconId, win::WM_LBUTTONUP); }},
        {"the tray icon's right click",
         [&] {
             win::trayMouse(tray, frmSysTray::kIconId, win::WM_RBUTTONDOWN);
             win::trayMouse(tray, frmSysTray::kIconId, win::WM_RBUTTONUP);
         }},
        {"the icon window's double click", [&] { win::mouseDoubleClick(p.mainX(), p.mainY()); }},
        {"the icon window's right click", [&] { win::mouseClick(p.mainX(), p.mainY(), win::MouseButton::Right); }},
        {"the balloon's click", [&] { win::trayBalloonClick(tray, frmSysTray::kIconId); }},
        {"a hot key", [&] { p.main().cHotKey_HotKeyPress("MT4"); }},
        {"a hot key, a window", [&] { p.main().cHotKey_HotKeyPress("Quote"); }},
        {"the panel's menu", [&] { p.main().PopMenu("EURUSD", ""); }},
        {"the panel's menu, an entry", [&] { p.main().PopMenu("USDJPY", "Float"); }},
        {"the panel's menu, the terminal", [&] { p.main().PopMenu("EURUSD", "HideMT4"); }},
    };

    bool asked = false, owed = false;
    std::vector<std::string> acted;
    p.main().Trace = [&](const std::string&) {
        if (asked) return;
        asked = true;
        MainForm->cHotKey_HotKeyPress("Exit");
        owed = MainForm && MainForm->IsLoaded() && ExitAsked;
        for (const Entry& e : entries) {
            const Seen before = seen();
            e.give();
            if (!(seen() == before)) acted.push_back(e.name);
        }
    };
    p.m->runUntil([&] { return asked && !MainForm; }, 5000);
    win::answerMenus(nullptr);
    ASSERT_TRUE(asked);
    EXPECT_TRUE(owed) << "the exit was not owed to the tick";
    EXPECT_TRUE(acted.empty()) << "acted after the exit: " << ::testing::PrintToString(acted);
    EXPECT_FALSE(MainForm);
    EXPECT_EQ(programWindowCount(), 0);
    EXPECT_TRUE(win::IsWindowVisible(terminal));
    EXPECT_EQ(p.savedSymbols(), (std::vector<std::string>{"EURUSD", "GBPUSD"}));
}
