// The settings window in the running program: OK writing and applying every setting, the faults
// it must not have, the sound preview, the hot-key boxes and the terminal file.
#include "SettingsProgram.h"

namespace {

using namespace settings_test;

// ---- Saving and applying ---------------------------------------------------------------------

TEST(SettingsWindow, OkWritesAppliesAndClosesInOnePass) {
    // Window Visible is set to 0 before opening, so ticking iFloat makes OK show the icon window
    // and place it.
    Program p(true, wideScreen());
    Config().SetNodeAttrib("Window", "Visible", "0");
    frmSettings* w = p.open();
    ASSERT_NE(w, nullptr);
    // tick and pick change the page's controls directly, as a user would, and OK reads them back
    // from the page.
    auto tick = [&](const char* id, bool on) { Program::el(*w, id).checked(on); };
    auto pick = [&](const char* id, int index) { Program::el(*w, id).set("selectedIndex", index); };
    tick("RunMT4", false);
    // The spaces around the path and the include list test that OK trims them; the saved values
    // below have no spaces.
    Program::el(*w, "MT4File").value("  D:\\MT4\\terminal.exe ");
    tick("HideMT4", true);
    Program::el(*w, "iInclude").value(" 欧元;黄金 ");
    Program::el(*w, "iExclude").value("");
    tick("Popup", true);
    tick("Duration", false);
    // OK stores the value behind the chosen entry, not its index: DurationIndex 3 saves as
    // SelValue 40, iFXCalNotifyTime 3 as NotifyTime 10, and TimeOut 9 as Interval 30.
    pick("DurationIndex", 3);
    tick("DetectFSApp", false);
    pick("iFXCalNotifyTime", 3);
    tick("TT1", true);
    tick("TT2", false);
    tick("TT3", true);
    tick("iFloat", true);
    pick("DoubleClickEvent", 5);
    tick("TopWindow", true);
    pick("LeftClickEvent", 6);
    tick("chkTimeOut", false);
    pick("TimeOut", 9);
    // With no sound chosen (index -1), SoundFile saves empty, and the ticked TimeOutSound is saved
    // and applied as off: Sound 0 and TimeoutSound false.
    pick("TimeOutSoundList", -1);
    tick("TimeOutSound", true);
    tick("TimeOutVoice", true);
    tick("VClock0", false);
    tick("VClock15", true);
    tick("VClock30", false);
    tick("VClock45", true);
    tick("VoiceClock", true);
    tick("chkLU", false);
    tick("brisk", false);
    // FX1, FX2 and FX3 save in that order as Strategy, Vip and Notice, which gives 0, 1 and 0 from
    // these ticks.
    tick("FX1", false);
    tick("FX2", true);
    tick("FX3", false);
    tick("BriskSound", true);
    // BriskSoundList index 1 saves as the file name Alarm.wav.
    pick("BriskSoundList", 1);
    tick("BriskVoice", true);
    tick("NoAlertErr", true);
    // Boxes: one emptied, one changed, the ~ key, the rest as loaded.
    w->HotKeyBox(1)->HotKey(0);
    w->HotKeyBox(2)->HotKey(win::VK_F1);
    w->HotKeyBox(2)->HotKeyModifier(win::HOTKEYF_SHIFT | win::HOTKEYF_ALT);
    w->HotKeyBox(6)->HotKey(win::VK_OEM_3);
    w->HotKeyBox(6)->HotKeyModifier(win::HOTKEYF_CONTROL);
    // The voice clock is stopped first, so a voice-clock form after OK can only come from OK
    // applying the VoiceClock tick.
    StopVoiceClock();
    ASSERT_EQ(VoiceClockForm(), nullptr);

    // OK must do everything in one call: no step fails, no message box appears, and the window
    // ends unloaded.
    w->ClickOK();
    EXPECT_TRUE(w->LastFailures().empty());
    EXPECT_TRUE(win::messageBoxes().empty());
    EXPECT_FALSE(w->IsLoaded());
    // runFor gives posted work time to finish before the saved file is read.
    p.runFor(10);

    struct Saved {
        const char* path;
        const char* name;
        const char* value;
    };
    // Each path and name pair is read back from the saved file. An empty name means the node's own
    // text.
    for (const Saved& s : std::vector<Saved>{{"Settings/Startup/RunMT4", "Checked", "0"},
                                             {"Settings/Startup/RunMT4", "MT4File", "D:\\MT4\\terminal.exe"},
                                             {"Settings/Startup/HideMT4", "Checked", "1"},
                                             {"Settings/FXNews", "Include", "欧元;黄金"},
                                             {"Settings/FXNews", "Exclude", ""},
                                             {"Settings/FXNews/Popup", "Checked", "1"},
                                             {"Settings/FXNews/Popup/Duration", "Checked", "0"},
                                             {"Settings/FXNews/Popup/Duration", "SelValue", "40"},
                                             {"Settings/FXNews/Popup/DetectFSApp", "Checked", "0"},
                                             {"FXCalendar", "NotifyTime", "10"},
                                             {"Settings/FXNews/Source/FX168_1", "Checked", "1"},
                                             {"Settings/FXNews/Source/DailyFX_1", "Checked", "0"},
                                             {"Settings/FXNews/Source/CaiXun_1", "Checked", "1"},
                                             {"Window", "Visible", "1"},
                                             {"Window", "DoubleClick", "5"},
                                             {"Window", "TopMost", "1"},
                                             {"Settings/SysTaskIcon/LeftClickEvent", "Selected", "6"},
                                             {"Settings/Timeout", "Checked", "0"},
                                             {"Settings/Timeout", "Interval", "30"},
                                             {"Settings/Timeout", "SoundFile", ""},
                                             {"Settings/Timeout", "Sound", "0"},
                                             {"Settings/Timeout", "Voice", "1"},
                                             {"Settings/VoiceClock", "Clock0", "0"},
                                             {"Settings/VoiceClock", "Clock15", "1"},
                                             {"Settings/VoiceClock", "Clock30", "0"},
                                             {"Settings/VoiceClock", "Clock45", "1"},
                                             {"Settings/VoiceClock", "Checked", "1"},
                                             {"Settings/LiveUpdate", "Checked", "0"},
                                             {"Settings/Brisk", "WarnChecked", "0"},
                                             {"Settings/Brisk", "Strategy", "0"},
                                             {"Settings/Brisk", "Vip", "1"},
                                             {"Settings/Brisk", "Notice", "0"},
                                             {"Settings/Brisk", "Sound", "1"},
                                             {"Settings/Brisk", "SoundFile", "Alarm.wav"},
                                             {"Settings/Brisk", "Voice", "1"},
                                             {"Settings/HotKey", "NoAlertErr", "1"},
                                             {"Settings/HotKey/MT4", "", "Mod(3)Key(77)HotKey(Ctrl+Alt+M)"},
                                             {"Settings/HotKey/Terminal", "", ""},
                                             {"Settings/HotKey/Quote", "", "Mod(5)Key(112)HotKey(Shift+Alt+F1)"},
                                             {"Settings/HotKey/Exit", "", "Mod(2)Key(192)HotKey(Ctrl+`)"}})
        EXPECT_EQ(p.saved(s.path, s.name), s.value) << s.path << " " << s.name;

    // Applied at once.
    EXPECT_EQ(TimeoutSeconds, 0);
    // TimeoutSeconds is 0 because chkTimeOut is off, even though Interval saved as 30.
    EXPECT_FALSE(TimeoutSound);
    EXPECT_TRUE(TimeoutVoice);
    EXPECT_TRUE(WindowTopMost);
    EXPECT_NE(VoiceClockForm(), nullptr);
    win::RECT r{};
    win::GetWindowRect(MainForm->hWnd(), &r);
    // The icon window, shown because iFloat was ticked, is placed by the same rule the next test
    // checks.
    EXPECT_EQ(r, (win::RECT{1848, 36, 1884, 72}));
    // The new Quote and Exit keys are now held. Ctrl+Alt+T and plain Numpad0 are free after OK.
    EXPECT_FALSE(keyFree(win::MOD_SHIFT | win::MOD_ALT, win::VK_F1));
    EXPECT_FALSE(keyFree(win::MOD_CONTROL, win::VK_OEM_3));
    EXPECT_TRUE(keyFree(win::MOD_CONTROL | win::MOD_ALT, 'T'));
    EXPECT_TRUE(keyFree(0, win::VK_NUMPAD0));
    // The quote menu item now carries the new key text after a tab.
    EXPECT_NE(MainForm->m_FrmSysTray->menu("mFXQuote").Caption.find("\tShift+Alt+F1"), std::string::npos);
}

// The icon window shown again by OK goes where the next start would put it from the same stored
// place: -1 is the default place; any other place past the screen's edge is held at the edge.
TEST(SettingsWindow, OkShowingTheIconWindowPlacesItAsTheStartDoes) {
    struct Case {
        const char *left, *top;
        win::RECT at;
    };
    // Left -5 is held at 0, and top -1 takes the default 36. Left 5000 is held at 1884, so the
    // 36-wide window's right edge meets 1920, and top -40 is held at 0.
    for (const Case& c : {Case{"-5", "-1", {0, 36, 36, 72}}, Case{"5000", "-40", {1884, 0, 1920, 36}}}) {
        SCOPED_TRACE(std::string(c.left) + "," + c.top);
        // A fresh Program per case keeps the previous case's placement from carrying over.
        Program p(false, wideScreen());
        Config().SetNodeAttrib("Window", "Visible", "0");
        Config().SetNodeAttrib("Window", "Left", c.left);
        Config().SetNodeAttrib("Window", "Top", c.top);
        frmSettings* w = p.open();
        ASSERT_NE(w, nullptr);
        Program::el(*w, "iFloat").checked(true);
        w->ClickOK();
        win::RECT r{};
        win::GetWindowRect(MainForm->hWnd(), &r);
        EXPECT_EQ(r, c.at);
    }
}

TEST(SettingsWindow, OkGoesOnPastAMissingElementAndKeepsTheWinKey) {
    Program p;
    // Mod(10) is MOD_CONTROL 2 + MOD_WIN 8, a modifier the hot-key boxes are not shown offering.
    Config().SetNodeText("Settings/HotKey/Exit", "Mod(10)Key(81)HotKey(Ctrl+Win+Q)");
    frmSettings* w = p.open();
    ASSERT_NE(w, nullptr);
    // Two actions on one key are refused before anything is written.
    const std::string before = p.file();
    // Ctrl+Alt+M is the key the first test saved for MT4, so giving it to box 1 puts two actions
    // on one key.
    w->HotKeyBox(1)->HotKey('M');
    w->HotKeyBox(1)->HotKeyModifier(win::HOTKEYF_CONTROL | win::HOTKEYF_ALT);
    // The queued IDOK answers the message box, so ClickOK can return.
    win::queueMessageBoxAnswer(win::IDOK);
    w->ClickOK();
    ASSERT_EQ(win::messageBoxes().size(), 1u);
    EXPECT_NE(win::messageBoxes()[0].text.find("Ctrl+Alt+M"), std::string::npos);
    EXPECT_EQ(p.file(), before);
    EXPECT_TRUE(w->IsLoaded());
    // Box 1 keeps its Ctrl+Alt modifier and becomes Ctrl+Alt+T, which removes the clash before the
    // next OK.
    w->HotKeyBox(1)->HotKey('T');

    // A page without one of its boxes: that step is reported, the others and the file go through.
    w->PageDocument().execScript("document.getElementById('TT2').remove()");
    Program::el(*w, "TT3").checked(false);
    win::queueMessageBoxAnswer(win::IDOK);
    w->ClickOK();
    ASSERT_EQ(w->LastFailures().size(), 1u);
    // The failure text starts with the element id, since rfind at position 0 matches only a
    // prefix.
    EXPECT_EQ(w->LastFailures()[0].rfind("TT2", 0), 0u);
    ASSERT_EQ(win::messageBoxes().size(), 2u);
    EXPECT_NE(win::messageBoxes()[1].text.find("TT2"), std::string::npos);
    EXPECT_EQ(p.saved("Settings/FXNews/Source/DailyFX_1", "Checked"), "1");
    EXPECT_EQ(p.saved("Settings/FXNews/Source/CaiXun_1", "Checked"), "0");
    // The Win-modified Exit key survives OK unchanged and stays registered; Q with no modifier
    // stays free.
    EXPECT_EQ(p.saved("Settings/HotKey/Exit", ""), "Mod(10)Key(81)HotKey(Ctrl+Win+Q)");
    EXPECT_FALSE(keyFree(win::MOD_CONTROL | win::MOD_WIN, 'Q'));
    EXPECT_TRUE(keyFree(0, 'Q'));
}

// ---- Sound preview, hot-key boxes, terminal file ---------------------------------------------

TEST(SettingsWindow, SoundPreviewPlaysOneAtATime) {
    Program p;
    TimeoutSound = true;
    frmSettings* w = p.open();
    ASSERT_NE(w, nullptr);
    auto image = [&](const char* id) { return Program::el(*w, id).getAttribute("src"); };
    // The user clicks the play button on its tab.
    auto press = [&](const char* button) {
        // The tab holding the button is selected first, so the button is laid out before it is
        // clicked.
        w->PageDocument().callFunction("ClickMenu", {std::string(button) == "BriskSoundTest" ? "iBrisk" : "iAdvanced"});
        int left = 0, top = 0;
        const web::HTMLElement b = Program::el(*w, button);
        // offsetLeft and offsetTop are summed up the offsetParent chain until BODY, giving the
        // button's place in the page; the click lands on its centre.
        for (web::HTMLElement e = b; e && e.tagName() != "BODY"; e = e.offsetParent()) {
            left += e.offsetLeft();
            top += e.offsetTop();
        }
        w->Browser()->clickAt(left + b.offsetWidth() / 2, top + b.offsetHeight() / 2);
        p.runFor(100);
        // The sound is opened on the sound worker; the pump then starts it.
        ASSERT_TRUE(testing_support::waitOutside([&] { return media::soundWorker(*p.m).idle(); }));
        p.m->pumpOnce();
    };
    // What played from the program's sound folder.
    auto played = [&] {
        std::vector<media::PlayedClip> out;
        for (auto& c : media::audioRecorder(*p.m).clips())
            if (c.purpose.find("\\Sound\\") != std::string::npos) out.push_back(std::move(c));
        return out;
    };
    // The empty entry plays nothing.
    Program::el(*w, "TimeOutSoundList").set("selectedIndex", 0);
    press("TimeOutSoundTest");
    EXPECT_EQ(w->PlayingButton(), "");
    EXPECT_EQ(image("TimeOutSoundTestImg"), "play.gif");

    Program::el(*w, "TimeOutSoundList").set("selectedIndex", 1);
    Program::el(*w, "BriskSoundList").set("selectedIndex", 2);
    press("TimeOutSoundTest");
    EXPECT_EQ(w->PlayingButton(), "TimeOutSoundTest");
    EXPECT_EQ(image("TimeOutSoundTestImg"), "stop.gif");
    ASSERT_FALSE(played().empty());
    // The clip must have been opened on a thread other than this test's thread.
    EXPECT_NE(played().back().openedOn, std::this_thread::get_id()) << "read and decoded on the UI thread";
    // The other button stops it and starts nothing.
    press("BriskSoundTest");
    EXPECT_EQ(w->PlayingButton(), "");
    EXPECT_EQ(image("TimeOutSoundTestImg"), "play.gif");
    EXPECT_EQ(image("BriskSoundTestImg"), "play.gif");
    // A click on either list stops it.
    press("BriskSoundTest");
    EXPECT_EQ(image("BriskSoundTestImg"), "stop.gif");
    // A click on the other list is enough to stop the Brisk sound.
    Program::el(*w, "TimeOutSoundList").click();
    EXPECT_TRUE(p.runUntil([&] { return image("BriskSoundTestImg") == "play.gif"; }));
    // The end of the file puts the picture back.
    press("BriskSoundTest");
    ASSERT_EQ(w->PlayingButton(), "BriskSoundTest");
    // The Brisk sound is left to play to its end, and PlayingButton clears by itself.
    EXPECT_TRUE(p.runUntil([&] { return w->PlayingButton().empty(); }));
    EXPECT_EQ(image("BriskSoundTestImg"), "play.gif");
}

TEST(SettingsWindow, HotKeyBoxesLieOverTheirFieldsOnlyOnTheirTab) {
    Program p;
    frmSettings* w = p.open();
    ASSERT_NE(w, nullptr);
    auto shown = [&] {
        int n = 0;
        // This counts how many of the seven boxes, 0 to 6, are visible.
        for (int i = 0; i < 7; ++i) n += w->HotKeyBox(i)->Visible();
        return n;
    };
    w->PageDocument().callFunction("ClickMenu", {"iNews"});
    // runFor lets the tab switch settle before the count is taken; the news tab shows none of the
    // boxes.
    p.runFor(50);
    EXPECT_EQ(shown(), 0);
    w->PageDocument().callFunction("ClickMenu", {"iKey"});
    ASSERT_TRUE(p.runUntil([&] { return shown() == 7; }));
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const web::HTMLElement field = Program::el(*w, "iHotkey" + std::to_string(i));
        int left = 0, top = 0;
        // Each field's page position is summed up the offsetParent chain, the same way as for the
        // sound buttons.
        for (web::HTMLElement e = field; e && e.tagName() != "BODY"; e = e.offsetParent()) {
            left += e.offsetLeft();
            top += e.offsetTop();
        }
        win::RECT box{};
        win::GetWindowRect(w->HotKeyBox(i)->hWnd(), &box);
        // ClientToScreen of (0,0) gives the client origin, so the box's screen rectangle is
        // compared in client coordinates.
        win::POINT origin{0, 0};
        win::ClientToScreen(w->hWnd(), &origin);
        // Each box sits 2 pixels right and down from its field's page position and takes the
        // field's full width and height.
        EXPECT_EQ(box.left - origin.x, left + 2);
        EXPECT_EQ(box.top - origin.y, top + 2);
        EXPECT_EQ(box.right - box.left, field.offsetWidth());
        EXPECT_EQ(box.bottom - box.top, field.offsetHeight());
    }
    w->PageDocument().callFunction("ClickMenu", {"iGeneral"});
    EXPECT_TRUE(p.runUntil([&] { return shown() == 0; }));
}

TEST(SettingsWindow, TerminalFileFromTheDialogOrTheRunningTerminal) {
    Program p;
    frmSettings* w = p.open();
    ASSERT_NE(w, nullptr);
    const web::HTMLElement field = Program::el(*w, "MT4File");
    // hint is the field's text as loaded; every refused answer must leave it unchanged.
    const std::string hint = field.value();
    // This path is 3 + 250 + 13 = 266 characters long.
    const std::string longPath = "C:\\" + std::string(250, 'x') + "\\terminal.exe";
    struct Case {
        std::optional<std::string> answer;  // nothing: cancelled
        std::string shown;
    };
    // A cancel, the overlong path and a file not named terminal.exe are all refused. The name is
    // matched without regard to case, so TERMINAL.EXE is taken, and any folder is accepted.
    for (const Case& c : std::vector<Case>{{std::nullopt, hint},
                                           {longPath, hint},
                                           {"C:\\MT4\\notepad.exe", hint},
                                           {"C:\\MT4\\TERMINAL.EXE", "C:\\MT4\\TERMINAL.EXE"},
                                           {"C:\\MT5\\terminal.exe", "C:\\MT5\\terminal.exe"}}) {
        // The trace is cut to 40 characters, so the overlong path does not flood the output.
        SCOPED_TRACE(c.answer.value_or("<cancel>").substr(0, 40));
        if (c.answer) win::queueOpenFileAnswer(*c.answer);
        else win::queueOpenFileCancel();
        w->GetTerminal();
        EXPECT_EQ(field.value(), c.shown);
    }
    // The last dialog shown must carry this title, filter, start folder and owner.
    const win::OPENFILENAME shown = win::openFileDialogs().back();
    EXPECT_EQ(shown.lpstrTitle, "浏览(Terminal.exe)");
    EXPECT_EQ(shown.lpstrFilter, "MetaTrader4|Terminal.exe");
    EXPECT_EQ(shown.lpstrInitialDir, "C:\\Program Files");
    EXPECT_EQ(shown.hwndOwner, w->hWnd());

    // With TerminalReady as Program left it, SpecifyMT4File copies TerminalExe into the field.
    // With TerminalReady false, it leaves the field's text alone.
    w->SpecifyMT4File();
    EXPECT_EQ(field.value(), TerminalExe);
    field.value("x");
    TerminalReady = false;
    w->SpecifyMT4File();
    EXPECT_EQ(field.value(), "x");
}

} // namespace
