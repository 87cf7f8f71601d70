// The terminal driven as the program drives it: window messages, keystrokes and the memory of
// its process. Only the set-up and the checks of what it was told use its test side.
#include "support/TestMachine.h"
#include "terminal-sim/Terminal.h"

#include "platform/desktop/Input.h"
#include "platform/desktop/Paint.h"
#include "platform/desktop/Win.h"
#include "platform/forms/Interaction.h"
#include "platform/registry/Registry.h"
#include "platform/system/CodePage.h"
#include "platform/system/Process.h"

#include <gtest/gtest.h>

#include <set>
#include <cstring>
#include <optional>

using testing_support::TestMachine;
using termsim::CloseBehaviour;
using termsim::Terminal;
using termsim::TerminalOptions;
using namespace win;
using forms::SendKeys;

namespace {

// The list-view and header message numbers, spelled out with a trailing underscore, that the
// program sends to the terminal from its own process. A list answers 0 to any it does not handle,
// as RequestsOutsideTheContractDoNothing checks.
constexpr UINT LVM_GETITEMCOUNT_ = 0x1004, LVM_GETITEMA_ = 0x1005, LVM_GETHEADER_ = 0x101F,
               LVM_SETITEMSTATE_ = 0x102B, LVM_GETITEMTEXTA_ = 0x102D, HDM_GETITEMCOUNT_ = 0x1200,
               HDM_GETITEMA_ = 0x1203;

// The header item record as the list reads it out of the terminal's memory: every field four bytes
// wide, with the text and bitmap pointers held as 32-bit addresses in that process.
struct HdItem {
    uint32_t mask = 0;
    int32_t cxy = 0;
    uint32_t pszText = 0, hbm = 0;
    int32_t cchTextMax = 0, fmt = 0, lParam = 0, iImage = 0, iOrder = 0;
};
// The byte image written with WriteProcessMemory must match this 32-bit layout field for field, or
// the header would read the text address and capacity from the wrong offsets.
static_assert(sizeof(HdItem) == 36);

// The list item record in the same 32-bit layout. At 40 bytes it is the larger of the two records,
// so the single 40-byte block in the terminal's memory holds either one.
struct LvItem {
    uint32_t mask = 0;
    int32_t iItem = 0, iSubItem = 0;
    uint32_t state = 0, stateMask = 0, pszText = 0;
    int32_t cchTextMax = 0, iImage = 0, lParam = 0, iIndent = 0;
};
static_assert(sizeof(LvItem) == 40);

// The cross-process read of a list view, step for step as the program does it.
struct RemoteList {
    // Each RemoteList holds its own process handle and two blocks in the terminal's memory, so
    // copying one would free them twice; the tests only build and use it in place.
    HWND list;
    HANDLE process = 0;
    DWORD text = 0, item = 0;

    // The text block is 255 bytes, which is why title() and cell() default their capacity to 255.
    // The item block holds whichever record the next message reads.
    explicit RemoteList(HWND l) : list(l) {
        DWORD pid = 0;
        GetWindowThreadProcessId(list, &pid);
        process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
        text = VirtualAllocEx(process, 0, 255, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        item = VirtualAllocEx(process, 0, 40, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
    // Frees both remote blocks and the process handle. A RemoteList has to be gone before the
    // terminal's process ends, or the frees run against a process that no longer exists.
    ~RemoteList() {
        VirtualFreeEx(process, text, 0, MEM_RELEASE);
        VirtualFreeEx(process, item, 0, MEM_RELEASE);
        CloseHandle(process);
    }
    // The row count comes straight back as the message's result, with no memory crossing the
    // process boundary.
    int rows() { return SendMessage(list, LVM_GETITEMCOUNT_, 0, 0); }
    // The column count is the header's item count: ask the list for its header window, then ask
    // the header.
    int columns() { return SendMessage(SendMessage(list, LVM_GETHEADER_, 0, 0), HDM_GETITEMCOUNT_, 0, 0); }
    struct Title {
        std::string text;
        int width = 0;
    };
    // A column's title and width from the header; nullopt when the header answers FALSE.
    std::optional<Title> title(int column, int capacity = 255) {
        HdItem it;
        // Clears the remote text's first byte before asking, so a header that writes no text reads
        // back as an empty title rather than stale bytes from the last call.
        it.mask = 3;  // the width and the text
        it.pszText = text;
        it.cchTextMax = capacity;
        const char none = 0;
        if (!WriteProcessMemory(process, item, &it, sizeof it, nullptr) ||
            !WriteProcessMemory(process, text, &none, 1, nullptr))
            return std::nullopt;
        if (!SendMessage(SendMessage(list, LVM_GETHEADER_, 0, 0), HDM_GETITEMA_, column, static_cast<LPARAM>(item)))
            return std::nullopt;
        // At most 255 bytes are read into 256 zeroed bytes, so the title always ends in a NUL even
        // when the header fills the whole block.
        char bytes[256] = {};
        ReadProcessMemory(process, item, &it, sizeof it, nullptr);
        ReadProcessMemory(process, text, bytes, 255, nullptr);
        // The width comes from the record the header wrote back, read again after the message
        // returns.
        return Title{sys::fromAnsi(bytes), it.cxy};
    }
    // UTF-8 text of a cell; nullopt when a step fails.
    std::optional<std::string> cell(int row, int column, int capacity = 255) {
        LvItem it;
        it.mask = 1;
        it.iSubItem = column;
        it.pszText = text;
        it.cchTextMax = capacity;
        if (!WriteProcessMemory(process, item, &it, sizeof it, nullptr)) return std::nullopt;
        // The message's result is the number of bytes the list wrote, with no NUL counted. Zero
        // (an unknown row, a column too far, no room) skips the read and yields an empty string,
        // not nullopt.
        const int len = SendMessage(list, LVM_GETITEMTEXTA_, row, static_cast<LPARAM>(item));
        std::string bytes(len, '\0');
        if (len > 0 && !ReadProcessMemory(process, text, bytes.data(), len, nullptr)) return std::nullopt;
        // The bytes are in the ANSI code page and turned into UTF-8 here. For example, a
        // 300-character name comes back as 254 bytes, because 255 bytes of room include the NUL.
        return sys::fromAnsi(bytes);
    }
    // Selected and focused bits of an item or sub-item; nullopt when the list answers FALSE.
    std::optional<uint32_t> state(int row, int subItem = 0) {
        LvItem it;
        it.mask = 8;
        it.iItem = row;
        it.iSubItem = subItem;
        it.stateMask = 3;
        // Fills the state with bits outside the 3 of stateMask before asking. A read of 0 then
        // shows that the list overwrote the field, as the checks of a sub-item and of an
        // unselected row rely on.
        it.state = 0xCC;
        WriteProcessMemory(process, item, &it, sizeof it, nullptr);
        // The row travels in the record, not in wParam. A row past the end makes the list answer
        // FALSE, which becomes nullopt.
        if (!SendMessage(list, LVM_GETITEMA_, 0, static_cast<LPARAM>(item))) return std::nullopt;
        ReadProcessMemory(process, item, &it, sizeof it, nullptr);
        return it.state;
    }
    // Marks a row selected and focused through the list's own state message, as the program does.
    // A later select of another row takes the selection away from this one.
    void select(int row) {
        LvItem it;
        it.mask = 8;
        it.iItem = row;
        it.stateMask = 3;
        // Keeps whatever bits the row already has and adds the two. An unreadable state counts as
        // 0, and stateMask 3 limits the change to those bits anyway.
        it.state = state(row).value_or(0) | 3;
        WriteProcessMemory(process, item, &it, sizeof it, nullptr);
        SendMessage(list, LVM_SETITEMSTATE_, row, static_cast<LPARAM>(item));
    }
};

// Finds the first list view, at any depth, whose parent window's caption matches. The substring
// match is needed for the Market Watch, whose caption gains ": " and the server time once
// connected. Returns 0 when there is none.
HWND listIn(HWND main, const std::string& panelCaption, bool exact) {
    HWND found = 0;
    EnumChildWindows(main, [&](HWND h, LPARAM) {
        if (className(h) != "SysListView32") return TRUE;
        const std::string caption = windowText(GetParent(h));
        // The exact match keeps "终端" from hitting some other panel whose caption merely contains
        // it.
        if (exact ? caption == panelCaption : caption.find(panelCaption) != std::string::npos) {
            found = h;
            // Returning FALSE ends the enumeration, so the first match in enumeration order wins.
            return FALSE;
        }
        return TRUE;
    }, 0);
    return found;
}

// Descendant by class and caption test, as the quick order looks for the dialog's controls.
HWND control(HWND parent, const std::string& cls, const std::string& caption, bool contains = false) {
    HWND found = 0;
    EnumChildWindows(parent, [&](HWND h, LPARAM) {
        if (className(h) != cls) return TRUE;
        const std::string t = windowText(h);
        // "*" accepts any caption, which is how the tests pick the only Edit or ComboBox in a
        // container.
        if (caption == "*" || (contains ? t.find(caption) != std::string::npos : t == caption)) {
            found = h;
            return FALSE;
        }
        return TRUE;
    }, 0);
    return found;
}

// Posts the presses of the held keys, then a press and release of vk, then the releases of the
// held keys. lParam 1 is a repeat count of one; 0xC0000001 adds the previous-state and transition
// bits a key-up carries.
void keys(HWND to, std::initializer_list<WPARAM> held, WPARAM vk) {
    for (WPARAM k : held) PostMessage(to, WM_KEYDOWN, k, 1);
    PostMessage(to, WM_KEYDOWN, vk, 1);
    PostMessage(to, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001));
    for (WPARAM k : held) PostMessage(to, WM_KEYUP, k, static_cast<LPARAM>(0xC0000001));
}

// Each test gets a fresh machine; terminal() and main are only valid after start() has succeeded.
struct TerminalTest : ::testing::Test {
    TestMachine m;
    std::string exe;
    uint32_t pid = 0;
    HWND main = 0;

    void start(TerminalOptions options = {}, int show = SW_SHOWMAXIMIZED) {
        // install writes the terminal into the machine's file system and returns the path of its
        // executable.
        exe = Terminal::install(*m, "C:\\Program Files\\MetaTrader 4", std::move(options));
        pid = sys::ProcessTable::of(*m).start(exe, "", show).pid;
        ASSERT_NE(pid, 0u);
        // Gives the new process 50 ms of the virtual clock to create its windows before looking
        // for the main one.
        m->runFor(50);
        // Looks up the main window by class alone, which assumes no other terminal is running on
        // the machine.
        main = FindWindow(Terminal::kMainClass, nullptr);
        ASSERT_NE(main, 0);
    }
    // Dereferences without a check, so it may only be called while the started process is still
    // running.
    Terminal& terminal() { return *Terminal::find(*m, pid); }
};

TEST_F(TerminalTest, InstalledStartedFoundAndReadAcrossProcesses) {
    start();
    for (const char* path : {"C:\\Program Files\\MetaTrader 4\\terminal.exe",
                             "C:\\Program Files\\MetaTrader 4\\profiles\\hotkeys.ini"})
        EXPECT_TRUE(m->fileExists(path)) << path;
    EXPECT_TRUE(m->dirExists("C:\\Program Files\\MetaTrader 4\\experts\\scripts"));

    // The account, server and chart come from the default TerminalOptions.
    EXPECT_EQ(windowText(main), "8012345: Zidara-Demo - 模拟账户 - [EURUSD,H1]");
    EXPECT_TRUE(IsWindowVisible(main));
    EXPECT_TRUE(IsZoomed(main));
    DWORD owner = 0;
    GetWindowThreadProcessId(main, &owner);
    EXPECT_EQ(owner, pid);
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, owner);
    char name[260];
    ASSERT_GT(GetModuleFileNameExA(h, 0, name, sizeof name), 0u);
    EXPECT_EQ(std::string(name), exe);
    CloseHandle(h);

    HWND list = listIn(main, "市场报价", false);
    ASSERT_NE(list, 0);
    EXPECT_NE(listIn(main, "终端", true), 0);
    EXPECT_EQ(windowText(GetParent(list)), "市场报价");  // no server time before the connection

    // After 1.5 s the terminal has connected, and the Market Watch caption now carries the server
    // time, six hours behind the machine's local time.
    m->runFor(1500);
    const std::string serverTime = terminal().serverTimeText();
    EXPECT_EQ(serverTime, termsim::QuoteBook::formatTime(m->clock().localMs() - 6 * 3600 * 1000));
    EXPECT_EQ(windowText(GetParent(list)), "市场报价: " + serverTime);

    RemoteList remote(list);
    // Six rows and six columns is the default layout when no setting or setRows changes it.
    ASSERT_EQ(remote.rows(), 6);
    ASSERT_EQ(remote.columns(), 6);
    // Every cell read across processes must equal what the terminal's own quote book reports for
    // it.
    const auto& book = terminal().quotes();
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) EXPECT_EQ(remote.cell(r, c), book.cell(r, c)) << r << "," << c;
    EXPECT_EQ(remote.cell(0, 0), "EURUSD");
    EXPECT_EQ(remote.cell(2, 1)->size(), std::string("151.286").size());  // three digits for the yen

    // The quotes move with the machine clock.
    std::vector<std::string> before;
    for (int r = 0; r < 6; ++r) before.push_back(*remote.cell(r, 1));
    // Ten seconds of the virtual clock are enough for at least one bid to change.
    m->runFor(10000);
    std::vector<std::string> after;
    for (int r = 0; r < 6; ++r) after.push_back(*remote.cell(r, 1));
    EXPECT_NE(before, after);
}

// The machine setting lengthens the Market Watch past the default six, up to the sixteen known.
TEST_F(TerminalTest, TheMachineSettingListsMoreSymbols) {
    // "12" gives twelve rows, "40" is cut to the sixteen known symbols, and a value that is not a
    // number falls back to the default six.
    for (const auto& [setting, rows] : {std::pair("12", 12), std::pair("40", 16), std::pair("none", 6)}) {
        SCOPED_TRACE(setting);
        m->setSetting("terminal.symbols", setting);
        start();
        RemoteList remote(listIn(main, "市场报价", false));
        ASSERT_EQ(remote.rows(), rows);
        std::set<std::string> names;
        for (int r = 0; r < rows; ++r) names.insert(*remote.cell(r, 0));
        // Counting the distinct names shows there are no duplicate symbols in the longer lists.
        EXPECT_EQ(static_cast<int>(names.size()), rows);
        EXPECT_EQ(*remote.cell(0, 0), "EURUSD");
        // Closes this terminal before the next iteration starts another, so that start()'s
        // FindWindow by class finds only the new one.
        PostMessage(main, WM_CLOSE, 0, 0);
        ASSERT_TRUE(m->runUntil([&] { return !IsWindow(main); }, 5000));
    }
}

TEST_F(TerminalTest, CellsCutToTheCallersBufferAndCodePage) {
    start();
    const std::string longName(300, 'X');
    // The last argument sets the number of columns, so each row gives four cells and the long name
    // tests the cut to 255 bytes.
    terminal().setRows({{"黄金", "2031.45", "2031.80", "2035.00"}, {longName, "1", "2", "3"}}, 4);
    RemoteList remote(listIn(main, "市场报价", false));
    EXPECT_EQ(remote.rows(), 2);
    EXPECT_EQ(remote.columns(), 4);
    EXPECT_EQ(remote.cell(0, 0), "黄金");
    EXPECT_EQ(remote.cell(0, 3), "2035.00");
    EXPECT_EQ(remote.cell(1, 0), std::string(254, 'X'));  // 255 bytes of room, the NUL included
    // With these characters taking two bytes each in the code page, as the expectations imply, 4
    // bytes of room leave 3 for text: one whole character, with the half of the next one dropped.
    EXPECT_EQ(remote.cell(0, 0, 4), "黄");                // never half a character
    // A capacity of zero leaves no room even for the NUL, so the list writes nothing and answers
    // 0.
    EXPECT_EQ(remote.cell(0, 0, 0), "");
}

TEST_F(TerminalTest, RequestsOutsideTheContractDoNothing) {
    start();
    HWND list = listIn(main, "市场报价", false);
    RemoteList remote(list);
    const auto& book = terminal().quotes();

    // A record that is not in the terminal's memory, a row that does not exist, a column too far.
    LvItem it;
    it.mask = 1;
    it.pszText = remote.text;
    it.cchTextMax = 255;
    // Passes a bare number as the record's address instead of a block in the terminal's memory.
    // The list answers 0 and writes nothing.
    EXPECT_EQ(SendMessage(list, LVM_GETITEMTEXTA_, 0, 0x7000'0000), 0);
    WriteProcessMemory(remote.process, remote.item, &it, sizeof it, nullptr);
    // Row 6 is one past the default six rows.
    EXPECT_EQ(SendMessage(list, LVM_GETITEMTEXTA_, 6, static_cast<LPARAM>(remote.item)), 0);
    EXPECT_EQ(SendMessage(list, LVM_GETITEMTEXTA_, static_cast<WPARAM>(-1), static_cast<LPARAM>(remote.item)), 0);
    EXPECT_EQ(remote.cell(0, 9), "");
    // A text address outside its memory: nothing written, nothing answered.
    it.pszText = 0x7100'0000;
    WriteProcessMemory(remote.process, remote.item, &it, sizeof it, nullptr);
    EXPECT_EQ(SendMessage(list, LVM_GETITEMTEXTA_, 0, static_cast<LPARAM>(remote.item)), 0);
    // Messages it does not know.
    for (UINT msg : {0x100Cu, 0x1030u, 0x1201u, WM_USER + 77})
        EXPECT_EQ(SendMessage(list, msg, 0, static_cast<LPARAM>(remote.item)), 0) << msg;
    // A list message sent to the main window, not the list, is not answered either.
    EXPECT_EQ(SendMessage(main, LVM_GETITEMCOUNT_, 0, 0), 0);
    // None of the bad requests above changed the book or selected a row.
    EXPECT_EQ(book.rowCount(), 6);
    for (int r = 0; r < 6; ++r) EXPECT_EQ(terminal().rowState(r), 0u);
    EXPECT_EQ(FindWindow("#32770", "定单"), 0);
    // Enter without a selected row opens nothing.
    PostMessage(list, WM_KEYDOWN, 0x0D, 1);
    m->runFor(50);
    EXPECT_EQ(FindWindow("#32770", "定单"), 0);
}

// Both lists' headers give each column's title and width, read across processes as any program
// would; the Market Watch's titles follow its column layout.
TEST_F(TerminalTest, HeadersTitleTheirColumns) {
    start();
    const std::vector<std::string> trades = {"定单", "时间", "类型", "手数", "交易品种", "价格", "获利"};
    struct Case {
        HWND list;
        // A non-zero value is passed to setColumnCount before the Market Watch's titles are read;
        // the Terminal panel's list keeps its seven columns.
        int watchColumns;  // 0: the Terminal panel's list
        std::vector<std::string> titles;
    };
    const HWND watch = listIn(main, "市场报价", false), terminalList = listIn(main, "终端", true);
    const Case cases[] = {
        {watch, 3, {"交易品种", "卖价", "买价"}},
        {watch, 4, {"交易品种", "卖价", "买价", "时间"}},
        {watch, 5, {"交易品种", "卖价", "买价", "最高价", "最低价"}},
        {watch, 6, {"交易品种", "卖价", "买价", "最高价", "最低价", "时间"}},
        {watch, 7, {"交易品种", "卖价", "买价", "点差", "最高价", "最低价", "时间"}},
        {terminalList, 0, trades},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.watchColumns);
        // Each Market Watch layout sets the order of its titles. A spread column appears only at
        // seven columns, and the time column is dropped at three and five.
        if (c.watchColumns) terminal().setColumnCount(c.watchColumns);
        RemoteList remote(c.list);
        ASSERT_EQ(remote.columns(), static_cast<int>(c.titles.size()));
        for (int col = 0; col < remote.columns(); ++col) {
            // title() reads the header through the same 255-byte block each time, so one
            // RemoteList serves every column.
            const auto t = remote.title(col);
            ASSERT_TRUE(t) << col;
            EXPECT_EQ(t->text, c.titles[col]);
            EXPECT_GT(t->width, 30) << col;
        }
        // Nothing past the last column or before the first.
        EXPECT_FALSE(remote.title(remote.columns()));
        EXPECT_FALSE(remote.title(-1));
    }
    // A title is cut to the caller's buffer, never inside a character.
    RemoteList remote(terminalList);
    // Column 4 of the trades list is the symbol title. With 6 bytes of room, two two-byte
    // characters fit beside the NUL; with 4, only one; with 0, none.
    EXPECT_EQ(remote.title(4, 6)->text, "交易");
    EXPECT_EQ(remote.title(4, 4)->text, "交");
    EXPECT_EQ(remote.title(4, 0)->text, "");
}

TEST_F(TerminalTest, SelectedRowAndEnterOpenTheOrderDialog) {
    start();
    HWND list = listIn(main, "市场报价", false);
    {
        // Scoped so that the remote blocks are freed before the dialog is driven.
        RemoteList remote(list);
        remote.select(3);
        remote.select(1);  // one selection at a time
        // Only items carry a state.
        struct Read {
            int row, subItem;
            std::optional<uint32_t> state;
        };
        // Row 1 reads back selected and focused, its sub-item 2 reads 0, row 3 lost its selection,
        // and row 6, past the end, gives no answer at all.
        for (const Read r : {Read{1, 0, 3u}, Read{1, 2, 0u}, Read{3, 0, 0u}, Read{6, 0, std::nullopt}})
            EXPECT_EQ(remote.state(r.row, r.subItem), r.state) << r.row << "," << r.subItem;
    }
    // The terminal's own view of the rows agrees with what the remote reads reported.
    EXPECT_EQ(terminal().rowState(1), 3u);
    EXPECT_EQ(terminal().rowState(3), 0u);
    // A press and release of Enter carrying a scan code in lParam, as a real keyboard sends it.
    PostMessage(list, WM_KEYDOWN, 0x0D, 0x001C0001);
    PostMessage(list, WM_KEYUP, 0x0D, static_cast<LPARAM>(0xC01C0001));
    m->runFor(20);

    HWND dialog = FindWindow("#32770", "定单");
    ASSERT_NE(dialog, 0);
    EXPECT_EQ(GetParent(dialog), main);
    // The dialog opens on the selected row's symbol, and row 1 of the default book is GBPUSD.
    EXPECT_EQ(windowText(control(dialog, "ComboBox", "*")), "GBPUSD");

    // The walk of the quick order: labels, the boxes after them, the page and its buttons.
    HWND page = control(dialog, "#32770", "即时成交");
    ASSERT_NE(page, 0);
    // The box after the stop-loss label is its next sibling, and the take-profit box is two
    // siblings further on.
    HWND slBox = GetWindow(control(dialog, "Static", "止损价:"), GW_HWNDNEXT);
    HWND tpBox = GetWindow(GetWindow(slBox, GW_HWNDNEXT), GW_HWNDNEXT);
    // The sibling after the volume label is a container, so the volume Edit is looked for inside
    // it.
    HWND volume = control(GetWindow(control(dialog, "Static", "手数:"), GW_HWNDNEXT), "Edit", "*");
    HWND comment = GetWindow(control(dialog, "Static", "注释:"), GW_HWNDNEXT);
    ASSERT_TRUE(slBox && tpBox && volume && comment);
    EXPECT_EQ(className(slBox), "Edit");
    EXPECT_EQ(className(tpBox), "Edit");
    // The stop-loss and take-profit are typed as characters, while volume and comment are set as
    // whole texts; the order must record both kinds the same.
    for (char c : std::string("1.26412")) SendMessage(slBox, WM_CHAR, static_cast<unsigned char>(c), 0);
    for (char c : std::string("1.27")) SendMessage(tpBox, WM_CHAR, static_cast<unsigned char>(c), 0);
    SetFocus(volume);
    SendMessageSetText(volume, WM_SETTEXT, 0, "0.30");
    // WM_SETTEXT carries ANSI bytes here, so the UTF-8 comment is converted first; the order holds
    // it in UTF-8 again.
    SendMessageSetText(comment, WM_SETTEXT, 0, sys::toAnsi("Pennant (2026-12-10 9:00:01)"));
    HWND buy = control(page, "Button", "买", true);
    ASSERT_NE(buy, 0);
    EXPECT_EQ(control(page, "Button", "卖", true) != buy, true);
    SetFocus(buy);
    // Space on the focused Buy button presses it.
    PostMessage(buy, WM_KEYDOWN, 0x20, 0x00390001);
    PostMessage(buy, WM_KEYUP, 0x20, static_cast<LPARAM>(0xC0390001));
    m->runFor(20);

    // The result page is the dialog's child dialog with an empty caption.
    HWND result = control(dialog, "#32770", "");
    ASSERT_NE(result, 0);
    HWND edit = control(result, "Edit", "*"), ok = control(result, "Button", "确定");
    ASSERT_TRUE(edit && ok);
    // While the order is being sent the OK button stays hidden. After 400 ms the outcome text is
    // in the Edit and the button shows.
    EXPECT_FALSE(IsWindowVisible(ok));
    EXPECT_EQ(windowText(edit), "正在发送定单...");
    m->runFor(400);
    EXPECT_TRUE(IsWindowVisible(ok));
    EXPECT_NE(windowText(edit).find("成功"), std::string::npos);

    ASSERT_EQ(terminal().orders().size(), 1u);
    const auto& order = terminal().orders()[0];
    EXPECT_EQ(order.symbol, "GBPUSD");
    // Side 1 is the buy; the sell in ScriptedOutcomes records -1.
    EXPECT_EQ(order.side, 1);
    EXPECT_EQ(order.volume, "0.30");
    EXPECT_EQ(order.stopLoss, "1.26412");
    EXPECT_EQ(order.takeProfit, "1.27");
    EXPECT_EQ(order.comment, "Pennant (2026-12-10 9:00:01)");
    // The Terminal panel lists the new order.
    EXPECT_EQ(RemoteList(listIn(main, "终端", true)).cell(0, 4), "GBPUSD");

    SendMessage(dialog, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(dialog));
}

// Orders taken through the dialog are the Terminal panel's rows, valued at the Market Watch's
// prices as they move (a buy closes at the bid, a sell at the ask, a yen profit in dollars); the
// panel draws the account from them below its list, which keeps its rows and columns.
TEST_F(TerminalTest, OpenTradesFollowThePricesAndThePanelShowsTheAccount) {
    start();
    // Two rows of three columns, so that the later price steps set exact bids and asks.
    terminal().setRows({{"EURUSD", "1.23436", "1.23456"}, {"USDJPY", "108.25", "108.27"}}, 3);
    HWND watch = listIn(main, "市场报价", false);
    // Opens one order on a Market Watch row: select, Enter, fill in the volume, press the button,
    // wait a second for the result, and close the dialog. An ASSERT inside only leaves the lambda.
    auto order = [&](int row, const std::string& volume, const char* button) {
        RemoteList(watch).select(row);
        PostMessage(watch, WM_KEYDOWN, 0x0D, 1);
        m->runFor(10);
        HWND dialog = FindWindow("#32770", "定单");
        ASSERT_NE(dialog, 0);
        SendMessageSetText(control(GetWindow(control(dialog, "Static", "手数:"), GW_HWNDNEXT), "Edit", "*"), WM_SETTEXT, 0,
                           volume);
        HWND b = control(control(dialog, "#32770", "即时成交"), "Button", button, true);
        PostMessage(b, WM_KEYDOWN, 0x20, 1);
        PostMessage(b, WM_KEYUP, 0x20, static_cast<LPARAM>(0xC0000001));
        m->runFor(1000);
        SendMessage(dialog, WM_CLOSE, 0, 0);
    };
    order(0, "0.30", "买");
    order(1, "0.50", "卖");
    RemoteList trades(terminal().terminalList());
    ASSERT_EQ(trades.rows(), 2);
    ASSERT_EQ(trades.columns(), 7);
    // Columns 2 to 5 hold type, volume, symbol and open price. The buy opened at the ask of
    // 1.23456 and the sell at the bid of 108.25.
    const std::vector<std::string> opened[] = {{"buy", "0.30", "EURUSD", "1.23456"}, {"sell", "0.50", "USDJPY", "108.25"}};
    for (int r = 0; r < 2; ++r)
        for (int c = 2; c < 6; ++c) EXPECT_EQ(trades.cell(r, c), opened[r][c - 2]) << r << "," << c;
    // Column 0 is the ticket, and the second order's ticket is the first's plus one.
    EXPECT_EQ(std::stoi(*trades.cell(1, 0)), std::stoi(*trades.cell(0, 0)) + 1);

    struct Step {
        std::vector<std::vector<std::string>> prices;
        const char* eurusd;
        const char* usdjpy;
        const char* account;
    };
    // With a lot of 100 000, the EURUSD buy at a bid of 1.23436 is -0.0002 × 30 000 = -6.00. The
    // USDJPY sell at an ask of 108.27 is -0.02 × 50 000 = -1 000 yen, and dividing by the ask
    // gives -9.24. Equity is then 10 000 - 6 - 9.24 = 9 984.76.
    const Step steps[] = {
        {{{"EURUSD", "1.23436", "1.23456"}, {"USDJPY", "108.25", "108.27"}}, "-6.00", "-9.24",
         "余额: 10 000.00 USD   净值: 9 984.76   预付款: 870.31   可用预付款: 9 114.46"},
        {{{"EURUSD", "1.23556", "1.23576"}, {"USDJPY", "108.05", "108.07"}}, "30.00", "83.28",
         "余额: 10 000.00 USD   净值: 10 113.28   预付款: 870.67   可用预付款: 9 242.61"},
        {{{"EURUSD", "1.22456", "1.22476"}, {"USDJPY", "109.25", "109.27"}}, "-300.00", "-466.73",
         "余额: 10 000.00 USD   净值: 9 233.27   预付款: 867.37   可用预付款: 8 365.90"},
    };
    const HWND panel = terminal().terminalPanel();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.eurusd);
        terminal().setRows(step.prices, 3);
        // The list's cells are read on demand, so they show the new prices at once. The account
        // line is only drawn at the next paint, hence the run before reading it.
        EXPECT_EQ(trades.cell(0, 6), step.eurusd);
        EXPECT_EQ(trades.cell(1, 6), step.usdjpy);
        m->runFor(10);
        std::vector<std::string> drawn;
        // Collects only the text items the panel painted; exactly one, the account line, is
        // expected.
        for (const auto& item : paintedItems(panel))
            if (item.kind == PaintedItem::Text) drawn.push_back(item.text);
        EXPECT_EQ(drawn, std::vector<std::string>{step.account});
    }
    // The line lies below the list, inside the panel.
    RECT list, shown;
    GetWindowRect(trades.list, &list);
    GetWindowRect(panel, &shown);
    for (const auto& item : paintedItems(panel)) {
        if (item.kind != PaintedItem::Text) continue;
        // The painted rectangles are in the panel's own coordinates, so they are shifted by the
        // panel's screen top before comparing them with the list's screen rectangle.
        EXPECT_GE(item.rect.top + shown.top, list.bottom);
        EXPECT_LE(item.rect.bottom + shown.top, shown.bottom);
    }
}

TEST_F(TerminalTest, ScriptedOutcomes) {
    struct Case { termsim::OrderOutcome outcome; std::string volume; std::string expect; bool okShown; };
    const Case cases[] = {
        {{"交易被拒绝 (134)", "正在发送定单...", 200, true}, "0.10", "交易被拒绝 (134)", true},
        {{"", "...", 200, false}, "0.10", "...", false},
        {{}, "abc", "无效手数 (abc)", true},
        {{}, std::string(400, '9'), "定单", true},
    };
    start();
    HWND list = listIn(main, "市场报价", false);
    RemoteList remote(list);
    remote.select(0);
    for (const auto& c : cases) {
        terminal().setOutcome(c.outcome);
        PostMessage(list, WM_KEYDOWN, 0x0D, 1);
        m->runFor(10);
        HWND dialog = FindWindow("#32770", "定单");
        ASSERT_NE(dialog, 0);
        HWND volume = control(GetWindow(control(dialog, "Static", "手数:"), GW_HWNDNEXT), "Edit", "*");
        SendMessageSetText(volume, WM_SETTEXT, 0, c.volume);
        HWND sell = control(control(dialog, "#32770", "即时成交"), "Button", "卖", true);
        PostMessage(sell, WM_KEYDOWN, 0x20, 1);
        PostMessage(sell, WM_KEYUP, 0x20, static_cast<LPARAM>(0xC0000001));
        m->runFor(1000);
        HWND result = control(dialog, "#32770", "");
        // rfind with position 0 is a test that the result text starts with the expected text.
        EXPECT_EQ(windowText(control(result, "Edit", "*")).rfind(c.expect, 0), 0u) << c.expect;
        EXPECT_EQ(IsWindowVisible(control(result, "Button", "确定")) != 0, c.okShown);
        SendMessage(dialog, WM_CLOSE, 0, 0);
    }
    // Every case pressed Sell, so the last recorded order is a sell, side -1.
    EXPECT_EQ(terminal().orders().back().side, -1);
}

// A slow terminal: the result page comes a while after the button, which takes one order only;
// the test side hears of a close of the dialog from outside.
TEST_F(TerminalTest, ALateResultPageAndTheDialogsCloseTold) {
    int closes = 0;
    TerminalOptions options;
    options.outcome.resultPageDelayMs = 500;
    options.orderDialogClosing = [&] { ++closes; };
    start(options);
    HWND list = listIn(main, "市场报价", false);
    RemoteList remote(list);
    remote.select(0);
    PostMessage(list, WM_KEYDOWN, 0x0D, 1);
    m->runFor(10);
    HWND dialog = FindWindow("#32770", "定单");
    ASSERT_NE(dialog, 0);
    HWND sell = control(control(dialog, "#32770", "即时成交"), "Button", "卖", true);
    // Both presses land within 200 ms of the first, well before the 500 ms delay, so neither may
    // show the result page yet.
    for (int press = 0; press < 2; ++press) {
        PostMessage(sell, WM_KEYDOWN, 0x20, 1);
        PostMessage(sell, WM_KEYUP, 0x20, static_cast<LPARAM>(0xC0000001));
        m->runFor(100);
        EXPECT_EQ(FindWindowEx(dialog, 0, "#32770", ""), 0) << "the result page came before its time";
    }
    m->runFor(1000);
    EXPECT_EQ(windowText(control(control(dialog, "#32770", ""), "Edit", "*")).rfind("定单", 0), 0u);
    // The second press was ignored: the button takes one order only.
    EXPECT_EQ(terminal().orders().size(), 1u);
    // A result arriving is not a close; only the outside WM_CLOSE below calls the hook.
    EXPECT_EQ(closes, 0);
    SendMessage(dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(TerminalTest, ShortcutsShowAndHideThePanels) {
    TerminalOptions options;
    options.marketWatchFloating = true;
    options.marketWatchVisible = false;
    start(options);
    Terminal& t = terminal();
    HWND watch = t.marketWatch();
    // A floating Market Watch is an owned top-level window, for which GetParent reports the owner.
    EXPECT_EQ(GetParent(watch), main);  // floating: owned by the main window
    EXPECT_EQ(GetWindow(watch, GW_OWNER), main);
    EXPECT_EQ(listIn(main, "市场报价", false), 0);  // not among the main window's descendants
    EXPECT_FALSE(IsWindowVisible(watch));
    EXPECT_TRUE(IsWindowVisible(t.terminalPanel()));

    // 0x11 is the Ctrl key. Ctrl+M toggles the Market Watch and Ctrl+T the Terminal panel.
    keys(main, {0x11}, 'M');
    m->runFor(10);
    EXPECT_TRUE(IsWindowVisible(watch));
    keys(main, {0x11}, 'T');
    m->runFor(10);
    EXPECT_FALSE(IsWindowVisible(t.terminalPanel()));
    EXPECT_TRUE(IsWindow(t.terminalList()));  // hidden, not gone
    // Both shortcuts are queued before a single run, and each toggles its own panel back.
    keys(main, {0x11}, 'M');
    keys(main, {0x11}, 'T');
    m->runFor(10);
    EXPECT_FALSE(IsWindowVisible(watch));
    EXPECT_TRUE(IsWindowVisible(t.terminalPanel()));
    // Without Ctrl the letters do nothing.
    keys(main, {}, 'M');
    m->runFor(10);
    EXPECT_FALSE(IsWindowVisible(watch));
}

TEST_F(TerminalTest, TheTerminalPanelCanLiveInAnotherProgramsWindow) {
    start({}, SW_SHOW);
    Terminal& t = terminal();
    const HWND panel = t.terminalPanel(), dock = GetParent(panel), watchDock = GetParent(t.marketWatch());
    RECT client, r;
    GetClientRect(main, &client);
    // A window's rectangle in its parent's client coordinates, taken from its screen rectangle
    // minus the parent client origin's screen position.
    auto rectIn = [](HWND h) {
        RECT w;
        GetWindowRect(h, &w);
        POINT o{0, 0};
        ClientToScreen(GetAncestor(h, GA_PARENT), &o);
        return RECT{w.left - o.x, w.top - o.y, w.right - o.x, w.bottom - o.y};
    };
    // Docked: the Market Watch down the left above the Terminal panel's band along the bottom.
    EXPECT_EQ(rectIn(dock), (RECT{0, client.bottom - 200, client.right, client.bottom}));
    EXPECT_EQ(rectIn(watchDock).bottom, client.bottom - 200);

    // Another program takes the panel into a holder of its own and hides the container.
    HWND holder = CreateWindowEx(0, "Static", "", WS_POPUP | WS_VISIBLE, 100, 100, 500, 300, 0);
    ShowWindow(dock, SW_HIDE);
    ASSERT_EQ(SetParent(panel, holder), dock);
    // Placing the panel at -6, -6 and 12 pixels larger pushes its 6-pixel border outside the
    // holder. Its list fills the holder's 500 width, from 100 to 600 on screen, and stops 20 above
    // the holder's bottom at 400.
    MoveWindow(panel, -6, -6, 512, 312);
    // The panel lays itself out in the holder: its list inside its border of 6 pixels, above a band
    // of 20 for the account line. The terminal lays out again on a size change.
    GetWindowRect(t.terminalList(), &r);
    EXPECT_EQ(r, (RECT{100, 100, 600, 400 - 20}));
    // With the panel's container hidden, the layout after this size change lets the Market Watch
    // reach the client's bottom.
    SetWindowPos(main, 0, 0, 0, 1101, 720, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    GetClientRect(main, &client);
    EXPECT_EQ(rectIn(watchDock).bottom, client.bottom);
    // Its shortcut still hides and shows it where it is.
    keys(main, {0x11}, 'T');
    m->runFor(10);
    EXPECT_FALSE(IsWindowVisible(panel));
    keys(main, {0x11}, 'T');
    m->runFor(10);
    EXPECT_TRUE(IsWindowVisible(panel));
    // Toggling hid and showed the panel without taking it back from the holder.
    EXPECT_EQ(GetParent(panel), holder);

    // Given back: the container fills with it and the band comes back at the next layout.
    SetParent(panel, dock);
    ShowWindow(dock, SW_SHOW);
    // The client rectangle was read at a width of 1101, and this size is one narrower, which is
    // why the expectations below use client.right - 1.
    SetWindowPos(main, 0, 0, 0, 1100, 720, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(rectIn(dock), (RECT{0, client.bottom - 200, client.right - 1, client.bottom}));
    EXPECT_EQ(rectIn(panel), (RECT{0, 0, client.right - 1, 200}));
    EXPECT_EQ(rectIn(watchDock).bottom, client.bottom - 200);

    // Held elsewhere when the terminal closes: the panel goes with the terminal.
    SetParent(panel, holder);
    SendMessage(main, WM_CLOSE, 0, 0);
    // Pumps the messages of the close, so the windows are gone before the checks.
    DoEvents();
    EXPECT_FALSE(IsWindow(panel));
    EXPECT_TRUE(IsWindow(holder));
    DestroyWindow(holder);
}

TEST_F(TerminalTest, ScriptHotKeysRunInstalledScripts) {
    exe = Terminal::install(*m);
    // The hotkeys file maps three scripts. Only CloseAll and BuyNow have files in the scripts
    // folder, and BuyNow's modifier is written in lower case.
    m->writeFileAtomic("C:\\Program Files\\MetaTrader 4\\profiles\\hotkeys.ini",
                       "<scripts>\r\nCloseAll=Ctrl+1\r\nGone=Ctrl+2\r\nBuyNow=alt+4\r\n</scripts>\r\n");
    m->writeFileAtomic("C:\\Program Files\\MetaTrader 4\\experts\\scripts\\CloseAll.ex4", "x");
    m->writeFileAtomic("C:\\Program Files\\MetaTrader 4\\experts\\scripts\\BuyNow.mq4", "x");
    pid = sys::ProcessTable::of(*m).start(exe).pid;
    m->runFor(10);
    main = FindWindow(Terminal::kMainClass, nullptr);
    // The keys as the tray menu sends them, to the terminal in front.
    for (const char* k : {"^{1}", "^{2}", "%{4}", "%{1}"}) {
        // The keys go to the foreground window, so the terminal is brought to the front before
        // each one.
        SetForegroundWindow(main);
        SendKeys(k, true);
    }
    EXPECT_EQ(terminal().scriptsRun(), (std::vector<std::string>{"CloseAll", "BuyNow"}));
}

TEST_F(TerminalTest, ClosingEachWay) {
    struct Case { CloseBehaviour how; bool goneAtOnce; bool goneLater; };
    const Case cases[] = {
        {CloseBehaviour::Close, true, true},
        {CloseBehaviour::CloseLate, false, true},
        {CloseBehaviour::Ignore, false, false},
        {CloseBehaviour::Hang, false, false},
    };
    for (const auto& c : cases) {
        // Each case starts a machine of its own, so a terminal still running from an earlier case
        // is never what FindWindow finds.
        TestMachine fresh;
        TerminalOptions options;
        options.onClose = c.how;
        // 1 500 ms falls between the check right after the close and the one 2 000 ms later, which
        // tells CloseLate apart from Close.
        options.closeDelayMs = 1500;
        const std::string path = Terminal::install(*fresh, "C:\\MT4", options);
        auto& table = sys::ProcessTable::of(*fresh);
        const uint32_t p = table.start(path).pid;
        fresh->runFor(10);
        HWND w = FindWindow(Terminal::kMainClass, nullptr);
        ASSERT_NE(w, 0);
        HWND list = listIn(w, "市场报价", false);

        SendMessage(w, WM_CLOSE, 0, 0);
        DoEvents();
        EXPECT_EQ(IsWindow(w) == 0, c.goneAtOnce) << int(c.how);
        fresh->runFor(2000);
        EXPECT_EQ(IsWindow(w) == 0, c.goneLater) << int(c.how);
        EXPECT_EQ(table.find(p) == nullptr, c.goneLater) << int(c.how);
        if (c.how == CloseBehaviour::Hang) {
            // A hung terminal answers no message, and SendMessage yields 0.
            EXPECT_EQ(SendMessage(list, LVM_GETITEMCOUNT_, 0, 0), 0);  // no answer any more
            EXPECT_TRUE(IsHungAppWindow(w));
        }
        if (!c.goneLater) {
            // Ended by force, its windows go with it.
            HANDLE h = OpenProcess(PROCESS_ALL_ACCESS, FALSE, p);
            // Forcing the end of a terminal that ignored or hung on the close must take its
            // windows, and its hung state, with it.
            ASSERT_TRUE(TerminateProcess(h, 0));
            CloseHandle(h);
            EXPECT_FALSE(IsWindow(w));
            EXPECT_FALSE(IsWindow(list));
            EXPECT_FALSE(IsHungAppWindow(w));
        }
        EXPECT_EQ(Terminal::find(*fresh, p), nullptr);
        EXPECT_EQ(FindWindow(Terminal::kMainClass, nullptr), 0);
    }
}

TEST_F(TerminalTest, ASlowStartShowsItsWindowsLate) {
    TerminalOptions options;
    // Three seconds of start delay: after 2 000 ms the process is running but has no window, and
    // by 3 500 ms the window is there.
    options.startDelayMs = 3000;
    exe = Terminal::install(*m, "C:\\MT4", options);
    pid = sys::ProcessTable::of(*m).start(exe).pid;
    m->runFor(2000);
    EXPECT_EQ(FindWindow(Terminal::kMainClass, nullptr), 0);
    EXPECT_NE(sys::ProcessTable::of(*m).find(pid), nullptr);  // running, not yet showing
    m->runFor(1500);
    EXPECT_NE(FindWindow(Terminal::kMainClass, nullptr), 0);
}

TEST_F(TerminalTest, TwoTerminalsRunSideBySide) {
    start();
    TerminalOptions second;
    second.account = "9000001";
    second.server = "Other-Live";
    const std::string other = Terminal::install(*m, "C:\\MT4 Live", second);
    const uint32_t p2 = sys::ProcessTable::of(*m).start(other).pid;
    m->runFor(10);
    std::vector<std::string> captions;
    EnumWindows([&](HWND h, LPARAM) {
        if (className(h) == Terminal::kMainClass) captions.push_back(windowText(h));
        return TRUE;
    }, 0);
    ASSERT_EQ(captions.size(), 2u);
    // With two main windows of the same class, the second terminal is found by its process id, not
    // by FindWindow.
    HWND main2 = Terminal::find(*m, p2)->mainWindow();
    EXPECT_EQ(windowText(main2), "9000001: Other-Live - 模拟账户 - [EURUSD,H1]");
    EXPECT_EQ(RemoteList(listIn(main2, "市场报价", false)).rows(), 6);
}

} // namespace

namespace {

// The whole road the program takes: a fresh machine, the terminal found in the registry, started
// by its path, found by class and caption, read across processes, its panels toggled with the
// shortcut keys and its order dialog opened.
TEST(TerminalOnAFreshMachine, FoundStartedReadAndOrderedThroughWin32Calls) {
    TestMachine m;
    Terminal::install(*m, "C:\\Program Files\\Zidara MT4", {});
    // install records the install path in the registry, where a program looks the terminal up.
    const auto installPath =
        reg::getString(HKEY_CURRENT_USER, "Software\\MetaQuotes Software\\MetaTrader 4", "InstallPath");
    ASSERT_TRUE(installPath);
    EXPECT_EQ(*installPath, "C:\\Program Files\\Zidara MT4");
    const std::string path = *installPath + "\\terminal.exe";
    ASSERT_TRUE(m->fileExists(path));

    // Shell returns the process id of the started program, which is compared with the main
    // window's owner below.
    const uint32_t pid = forms::Shell(path, forms::vbNormalNoFocus);
    HWND main = 0;
    EXPECT_TRUE(m->runUntil([&] { return (main = FindWindow("MetaQuotes::MetaTrader::4.00", nullptr)) != 0; }, 10000));
    DWORD owner = 0;
    GetWindowThreadProcessId(main, &owner);
    EXPECT_EQ(owner, pid);
    HANDLE query = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    // Prefilled, so a failed GetModuleFileNameExA shows up as a mismatch, not as garbage.
    char name[260] = "unknown";
    GetModuleFileNameExA(query, 0, name, sizeof name);
    CloseHandle(query);
    EXPECT_EQ(std::string(name), path);

    HWND list = listIn(main, "市场报价", false);
    ASSERT_NE(list, 0);
    RemoteList remote(list);
    ASSERT_EQ(remote.rows(), 6);
    for (int r = 0; r < remote.rows(); ++r)
        for (int c = 0; c < remote.columns(); ++c) ASSERT_TRUE(remote.cell(r, c)) << r << "," << c;

    // The shortcut as the program sends it, to the terminal in front.
    HWND watch = GetParent(list);
    SetForegroundWindow(main);
    // The visibility check follows at once, with no run in between, so the call must return only
    // after the keys have been handled. The first press hides the visible Market Watch and the
    // second shows it again.
    SendKeys("^m", true);
    EXPECT_FALSE(IsWindowVisible(watch));
    SetForegroundWindow(main);
    SendKeys("^m", true);
    EXPECT_TRUE(IsWindowVisible(watch));

    remote.select(4);
    PostMessage(list, WM_KEYDOWN, VK_RETURN, keyLParam(VK_RETURN, false));
    PostMessage(list, WM_KEYUP, VK_RETURN, keyLParam(VK_RETURN, true));
    HWND dialog = 0;
    EXPECT_TRUE(m->runUntil([&] { return (dialog = FindWindow("#32770", "定单")) != 0; }, 1000));
    EXPECT_EQ(GetParent(dialog), main);
    // The order dialog opens on the symbol of row 4, the selected row, as read across processes.
    EXPECT_EQ(windowText(control(dialog, "ComboBox", "*")), *remote.cell(4, 0));
    EXPECT_NE(control(dialog, "#32770", "即时成交"), 0);
}

} // namespace
