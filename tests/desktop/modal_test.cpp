/*
 * Tests the desktop's modal and shell surfaces: message boxes, popup menus, tray icons with
 * balloons, the clipboard and the open-file dialog. Before a modal call, the test queues its
 * answer with queueMessageBoxAnswer, queueMenuChoice or queueOpenFileAnswer. The fixture records
 * each call so the test can read it back. An empty queue, or an answer the modal cannot give,
 * throws UnansweredModalError unless the fixture is set to TakeDefault. Tray notifications arrive
 * as posted messages, so the tests pump with DoEvents or run the machine clock before they read
 * the fixture's log.
 */
#include "DesktopFixture.h"

#include "platform/system/CodePage.h"

#include <cstring>

using namespace win;

TEST_F(DesktopTest, MessageBoxesTakeQueuedAnswersAndAreRecorded) {
    queueMessageBoxAnswer(IDNO);
    // This box uses up the queued IDNO, so the next box starts with an empty queue.
    EXPECT_EQ(MessageBox(0, "退出?", "Pennant", MB_YESNO | MB_ICONQUESTION), IDNO);
    const auto boxes = messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "退出?");
    EXPECT_EQ(boxes[0].caption, "Pennant");
    EXPECT_EQ(boxes[0].type, MB_YESNO | MB_ICONQUESTION);
    // A box nobody scripted fails the test instead of hanging; so does an impossible answer.
    EXPECT_THROW(MessageBox(0, "unexpected", "", MB_OK), UnansweredModalError);
    // MB_OK has no Yes button, so the queued IDYES is an answer this box cannot give.
    queueMessageBoxAnswer(IDYES);
    EXPECT_THROW(MessageBox(0, "ok only", "", MB_OK), UnansweredModalError);
    // The count includes both boxes that threw, so a failed box still shows in the history.
    EXPECT_EQ(messageBoxes().size(), 3u);
}

TEST_F(DesktopTest, UnscriptedBoxesTakeTheirDefaultButtonOutsideTests) {
    // With TakeDefault, an empty queue picks the box's default button instead of throwing.
    setUnansweredModal(UnansweredModal::TakeDefault);
    struct Case { UINT type; int answer; };
    // MB_DEFBUTTONn picks the nth button, so MB_YESNO|MB_DEFBUTTON2 gives IDNO. MB_OKCANCEL has
    // only two buttons, but with MB_DEFBUTTON3 this case expects IDCANCEL, its last button.
    const Case cases[] = {{MB_OK, IDOK}, {MB_YESNO, IDYES}, {MB_YESNO | MB_DEFBUTTON2, IDNO},
                          {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL}, {MB_OKCANCEL | MB_DEFBUTTON3, IDCANCEL}};
    for (const auto& k : cases) EXPECT_EQ(MessageBox(0, "t", "c", k.type), k.answer) << k.type;
    // Records of boxes settled this way carry answeredByDefault.
    EXPECT_TRUE(messageBoxes().back().answeredByDefault);
}

TEST_F(DesktopTest, PopupMenusReturnTheQueuedChoice) {
    HWND owner = top("owner");
    HMENU m = CreatePopupMenu();
    AppendMenu(m, MF_STRING, 10, "语音报价(&V)");
    AppendMenu(m, MF_SEPARATOR, 0, "");
    AppendMenu(m, MF_GRAYED, 11, "Greyed");
    HMENU sub = CreatePopupMenu();
    AppendMenu(sub, MF_STRING, 20, "Bid");
    AppendMenu(sub, MF_STRING, 21, "Ask");
    AppendMenu(sub, MF_STRING, 22, "Both\tCtrl+B");
    // With MF_POPUP the submenu handle goes in the id slot, so sub becomes m's fourth item.
    AppendMenu(m, MF_POPUP, static_cast<UINT>(sub), "Mode");
    // This checks position 1 (Ask) among positions 0..2 and clears the other two; modes[0..2]
    // confirm it below.
    EXPECT_TRUE(CheckMenuRadioItem(sub, 0, 2, 1, MF_BYPOSITION));
    // CheckMenuItem returns the previous check state, and 0xFFFFFFFF for an id the menu does not
    // have.
    EXPECT_EQ(CheckMenuItem(m, 10, MF_CHECKED), MF_UNCHECKED);
    EXPECT_EQ(CheckMenuItem(m, 99, MF_CHECKED), 0xFFFFFFFFu);

    // A numeric choice picks by command id, and it reaches items inside the submenu.
    queueMenuChoice(21u);
    EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD, 100, 200, 0, owner), 21);
    // A text choice matches the item text with the & mnemonic marker removed.
    queueMenuChoice("语音报价(V)");
    EXPECT_EQ(TrackPopupMenuEx(m, TPM_RETURNCMD | TPM_RIGHTBUTTON, 5, 6, owner), 10);
    // Text after the tab is ignored when matching, so "Both" finds id 22.
    queueMenuChoice("Both");
    EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, owner), 22);
    // A dismissed menu makes TrackPopupMenu with TPM_RETURNCMD return 0.
    queueMenuDismiss();
    EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, owner), 0);

    // Each tracked menu is recorded with its position, the chosen id and the item tree, including
    // submenu items and their flags.
    const auto shown = trackedMenus();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].x, 100);
    EXPECT_EQ(shown[0].chosen, 21u);
    // The four items are the string, the separator, the greyed item and the Mode popup.
    ASSERT_EQ(shown[0].items.size(), 4u);
    EXPECT_TRUE(shown[0].items[0].flags & MF_CHECKED);
    EXPECT_TRUE(shown[0].items[1].flags & MF_SEPARATOR);
    const auto& modes = shown[0].items[3].submenu;
    ASSERT_EQ(modes.size(), 3u);
    EXPECT_FALSE(modes[0].flags & MF_CHECKED);
    EXPECT_TRUE(modes[1].flags & MF_CHECKED);
    EXPECT_FALSE(modes[2].flags & MF_CHECKED);

    // A greyed item cannot be picked, an unscripted menu fails the test.
    queueMenuChoice(11u);
    // Id 11 is MF_GRAYED, so the queued choice is refused.
    EXPECT_THROW(TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, owner), UnansweredModalError);
    // Called again with nothing scripted, it throws as well.
    EXPECT_THROW(TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, owner), UnansweredModalError);

    // Without TPM_RETURNCMD the owner hears of the choice through WM_COMMAND.
    queueMenuChoice(20u);
    // Without TPM_RETURNCMD the result is only a success flag, and the choice is posted to the
    // owner, which sees it after DoEvents.
    EXPECT_TRUE(TrackPopupMenu(m, 0, 0, 0, 0, owner));
    log.clear();
    DoEvents();
    ASSERT_EQ(count(owner, WM_COMMAND), 1u);
    EXPECT_TRUE(DestroyMenu(m));
    // Destroying m also destroys its attached submenu, so sub is no longer a menu.
    EXPECT_FALSE(IsMenu(sub));
}

TEST_F(DesktopTest, TrayIconRecordsFieldsAndDeliversCallbacks) {
    // Balloon history is kept only while recording is on; the next test shows this.
    recordBalloons(true);
    HWND h = top("tray");
    NOTIFYICONDATA d;
    d.cbSize = NOTIFYICONDATA_V2_SIZE;
    d.hWnd = h;
    d.uID = 999;
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    d.uCallbackMessage = 0x8015;
    d.hIcon = 77;
    std::strcpy(d.szTip, "Pennant");
    // The first NIM_ADD returns 1. A second add with the same hWnd and uID is refused.
    EXPECT_EQ(Shell_NotifyIcon(NIM_ADD, &d), 1);
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &d));
    // For NIM_SETVERSION the version travels in uTimeout; trayIcons later reports it as 3.
    d.uTimeout = NOTIFYICON_VERSION;
    EXPECT_TRUE(Shell_NotifyIcon(NIM_SETVERSION, &d));

    NOTIFYICONDATA b;
    b.cbSize = NOTIFYICONDATA_V2_SIZE;
    b.hWnd = h;
    b.uID = 999;
    b.uFlags = NIF_INFO;
    // The balloon text goes in as ANSI bytes, and trayIcons returns it decoded.
    const std::string text = sys::toAnsi("财经事件提醒");
    std::memcpy(b.szInfo, text.c_str(), text.size() + 1);
    std::strcpy(b.szInfoTitle, "Title");
    b.uTimeout = 50000;
    b.dwInfoFlags = NIIF_INFO;
    EXPECT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &b));
    auto icons = trayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, "Pennant");
    EXPECT_EQ(icons[0].version, 3u);
    EXPECT_TRUE(icons[0].balloonShown);
    EXPECT_EQ(icons[0].balloonText, "财经事件提醒");
    // The balloon-shown notice is posted, not sent, so it arrives only when DoEvents pumps. The
    // notice is the icon's callback message with the uID in wParam.
    log.clear();
    DoEvents();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].msg, 0x8015u);
    EXPECT_EQ(log[0].wParam, 999u);
    EXPECT_EQ(log[0].lParam, NIN_BALLOONSHOW);

    log.clear();
    // A click posts NIN_BALLOONUSERCLICK and closes the balloon, so a second click finds none.
    EXPECT_TRUE(trayBalloonClick(h, 999));
    EXPECT_EQ(log.back().lParam, NIN_BALLOONUSERCLICK);
    EXPECT_FALSE(trayBalloonClick(h, 999));  // gone
    // A balloon left alone times out on the machine clock (the shell caps it at 30 s).
    Shell_NotifyIcon(NIM_MODIFY, &b);
    log.clear();
    // 31000 ms is just past the 30 s cap, although the balloon asked for 50000.
    machine->runFor(31000);
    EXPECT_EQ(log.back().lParam, NIN_BALLOONTIMEOUT);

    log.clear();
    // trayMouse passes the mouse message in lParam and puts the cursor on the icon's position.
    EXPECT_TRUE(trayMouse(h, 999, WM_RBUTTONUP));
    EXPECT_EQ(log.back().lParam, static_cast<LPARAM>(WM_RBUTTONUP));
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(p, trayIcons()[0].position);
    EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &d));
    // After NIM_DELETE the icon no longer exists, so modify fails.
    EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, &b));
    // Two balloons were recorded: the one clicked and the one that timed out.
    EXPECT_EQ(balloonHistory().size(), 2u);
}

// A program in the tray shows balloons all day: the shell keeps the one each icon shows, and
// the balloons shown only while a test records them.
TEST_F(DesktopTest, TheShellKeepsOnlyTheShownBalloonUnlessATestRecords) {
    NOTIFYICONDATA d;
    d.cbSize = NOTIFYICONDATA_V2_SIZE;
    d.hWnd = top("tray");
    d.uID = 1;
    d.uFlags = NIF_MESSAGE;
    d.uCallbackMessage = 0x8015;
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &d));
    d.uFlags = NIF_INFO;
    const auto show = [&](const std::string& text) {
        std::strcpy(d.szInfo, text.c_str());
        EXPECT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &d));
        DoEvents();
    };
    // With recording off, a thousand balloons leave the history empty; only each icon's current
    // text is kept.
    for (int i = 1; i <= 1000; ++i) show("balloon " + std::to_string(i));
    EXPECT_TRUE(balloonHistory().empty());
    EXPECT_EQ(trayIcons().at(0).balloonText, "balloon 1000");

    recordBalloons(true);
    show("a");
    show("b");
    const auto recorded = balloonHistory();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].text, "a");
    EXPECT_EQ(recorded[1].text, "b");
    // Turning recording off also discards what was recorded.
    recordBalloons(false);
    EXPECT_TRUE(balloonHistory().empty());
    show("c");
    EXPECT_TRUE(balloonHistory().empty());
}

TEST_F(DesktopTest, TheFirstShellRecordSizeCutsTheTipAndIgnoresBalloons) {
    HWND h = top("tray");
    NOTIFYICONDATA d;
    // The V1 record size limits the tip and drops NIF_INFO.
    d.cbSize = NOTIFYICONDATA_V1_SIZE;
    d.hWnd = h;
    d.uFlags = NIF_TIP | NIF_INFO;
    // These are 100 'x' bytes with no terminator; the stored tip is cut to 63.
    std::memset(d.szTip, 'x', 100);
    std::strcpy(d.szInfo, "balloon");
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &d));
    EXPECT_EQ(trayIcons()[0].tip.size(), 63u);
    EXPECT_FALSE(trayIcons()[0].balloonShown);
    // With the tray unavailable, NIM_ADD fails.
    setTrayAvailable(false);
    d.uID = 2;
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &d));
}

TEST_F(DesktopTest, ClipboardTextAndABusyClipboard) {
    ASSERT_TRUE(OpenClipboard(0));
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_TRUE(SetClipboardText("行情"));
    EXPECT_TRUE(CloseClipboard());
    EXPECT_EQ(GetClipboardText(), "行情");
    // While the clipboard is busy, opening and setting fail, but reading still returns the last
    // text.
    setClipboardBusy(true);
    EXPECT_FALSE(OpenClipboard(0));
    EXPECT_FALSE(SetClipboardText("x"));
    EXPECT_EQ(GetClipboardText(), "行情");
}

TEST_F(DesktopTest, OpenFileDialogAnswersFromTheQueue) {
    machine->makeDirs("C:\\Program Files\\Terminal");
    machine->writeFileAtomic("C:\\Program Files\\Terminal\\terminal.exe", "x");
    OPENFILENAME ofn;
    ofn.lpstrTitle = "Choose the terminal";
    ofn.Flags = OFN_FILEMUSTEXIST;
    queueOpenFileAnswer("C:\\Program Files\\Terminal\\terminal.exe");
    EXPECT_TRUE(GetOpenFileName(&ofn));
    EXPECT_EQ(ofn.lpstrFile, "C:\\Program Files\\Terminal\\terminal.exe");
    queueOpenFileCancel();
    EXPECT_FALSE(GetOpenFileName(&ofn));
    // OFN_FILEMUSTEXIST makes a file that does not exist an answer the dialog cannot give.
    queueOpenFileAnswer("C:\\missing.exe");
    EXPECT_THROW(GetOpenFileName(&ofn), UnansweredModalError);
    EXPECT_THROW(GetOpenFileName(&ofn), UnansweredModalError);
    // Four records: the accepted answer, the cancel and both dialogs that threw.
    EXPECT_EQ(openFileDialogs().size(), 4u);
    EXPECT_EQ(openFileDialogs()[0].lpstrTitle, "Choose the terminal");
}
