/*
 * Simulates a trading terminal as a program that can be installed and started on a simulated
 * machine. A per-machine Terminals service keeps options by program path and the running terminals
 * by process id. The start callback set up in registerProgram merges the machine's settings into
 * those options, builds a Terminal that the process keeps alive, and creates its windows now or
 * after a delay. Each window is subclassed through a chain that ends in its previous procedure.
 * The list views answer list and header queries by reading and writing the asking process's
 * memory. A quote timer drives the book, the captions and the trade profits. Enter on a Market
 * Watch row opens the order dialog, whose buttons record orders and positions.
 */
#include "Terminal.h"

#include "platform/desktop/Paint.h"
#include "platform/desktop/Win.h"
#include "platform/system/CodePage.h"

#include <algorithm>
#include <utility>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

namespace termsim {

namespace {

using namespace win;

// Virtual-key codes for Enter, Ctrl and Alt. acceleratorKey follows Ctrl and Alt from their own
// key messages, as well as from the key state.
constexpr WPARAM kVkReturn = 0x0D, kVkControl = 0x11, kVkMenu = 0x12;
// Timer ids. The main window handles the quotes, late close, open dialog, hang and kill timers.
// The order dialog handles the result, self-close and result-page timers. The ids within each
// window must stay distinct, because each procedure dispatches on the id alone.
constexpr UINT kTimerQuotes = 1, kTimerCloseLate = 2, kTimerOpenDialog = 3, kTimerResult = 10, kTimerSelfClose = 11, kTimerResultPage = 14,
               kTimerHang = 12, kTimerKill = 13;
// The docked panels: Market Watch down the left, the Terminal panel along the bottom.
constexpr int kWatchWidth = 300, kTerminalHeight = 200;
// The Terminal panel's frame around its list, and the band under the list for the account line.
constexpr int kPanelEdge = 6, kAccountBand = 20;
// A demo account in dollars at 1:100.
constexpr double kBalance = 10000.0, kLeverage = 100.0;

// The Terminal panel's columns: titles and widths.
struct TradeColumn {
    const char* title;
    int width;
};
// Seven columns, in the order pressOrderButton fills a trade row. updateTrades writes the profit
// into index 6, the last one, so reordering these means changing both.
constexpr TradeColumn kTradeColumns[] = {
    {"定单", 80}, {"时间", 80}, {"类型", 50}, {"手数", 50}, {"交易品种", 80}, {"价格", 80}, {"获利", 80},
};

// Any column kind not listed here gets 62 pixels.
int watchColumnWidth(Column c) {
    switch (c) {
    case Column::Symbol: return 72;
    case Column::Spread: return 40;
    case Column::Time: return 64;
    default: return 62;
    }
}

// Units of one lot: metals by the ounce, the rest by the currency.
double contractSize(const std::string& symbol) {
    // rfind with position 0 is a prefix test, so "XAUUSD" counts 100 units per lot and "EURUSD"
    // counts 100000.
    if (symbol.rfind("XAU", 0) == 0) return 100;
    if (symbol.rfind("XAG", 0) == 0) return 5000;
    return 100000;
}

// "10 000.00", as the terminal groups its amounts.
std::string money(double v) {
    // Infinite, NaN or absurdly large amounts show as "-". Magnitudes under half a cent print as
    // 0.00, so -0.001 never shows as "-0.00".
    if (!std::isfinite(v) || std::fabs(v) >= 1e15) return "-";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", std::fabs(v) < 0.005 ? 0.0 : v);
    const std::string s = buf;
    // Groups the digits before the point in threes, keeping any sign. For example, 10000 gives
    // "10000.00" with the point at 5; a space goes after the '0' that has 3 digits left, giving
    // "10 000.00". Likewise -1234.5 gives "-1 234.50".
    const size_t sign = s[0] == '-' ? 1 : 0, point = s.find('.');
    std::string out = s.substr(0, sign);
    for (size_t i = sign; i < point; ++i) {
        out += s[i];
        if (const size_t after = point - i - 1; after > 0 && after % 3 == 0) out += ' ';
    }
    return out + s.substr(point);
}

// Returns false for a null handle, otherwise tests the style bits.
bool hasStyle(HWND h, DWORD style) { return h && (static_cast<DWORD>(GetWindowLong(h, GWL_STYLE)) & style); }

// A container fills its client area with its one child, wherever that child came from.
void fill(HWND child, HWND parent) {
    // Does nothing when the child is no longer this parent's direct child. A panel may have been
    // moved into another program's window, and must then keep the size that window gives it.
    if (!child || !parent || GetAncestor(child, GA_PARENT) != parent) return;
    RECT r;
    GetClientRect(parent, &r);
    MoveWindow(child, 0, 0, r.right, r.bottom);
}


// The machine's terminals: options per program file and the running ones.
struct Terminals {
    // The exit listener's id: zero until the first terminals() call on the machine registers it,
    // which happens once per machine.
    int listener = 0;
    std::map<std::string, TerminalOptions> options;  // upper-case program paths
    // Weak pointers only, because each process owns its Terminal through process.keep. The exit
    // listener erases the entry when the process ends.
    std::map<uint32_t, std::weak_ptr<Terminal>> running;
    bool hung = false;    // "terminal.hang-after" was given to a terminal of the machine
    bool killed = false;  // so was "terminal.killed-after"
};
Terminals& terminals(sys::Machine& m) {
    // A service is built under the machine's lock, so this one hooks into the process table after.
    auto& t = m.service<Terminals>();
    // The listener captures this service by reference and erases a pid's entry when the process
    // exits, so find returns null from then on.
    if (!t.listener) {
        // Its windows go with the process (the window system sees to that); the terminal with it.
        t.listener = sys::ProcessTable::of(m).addExitListener([&t](uint32_t pid) { t.running.erase(pid); });
    }
    return t;
}

// Keeps the trailing backslash, so "C:\\T\\terminal.exe" gives "C:\\T\\" and file names can be
// appended directly. A path without a backslash gives an empty folder.
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Accepts only digits with at most one dot and at least one digit. "0.10" and "5." pass; ".",
// "1.2.3", "-1" and "1e3" fail.
bool isNumber(const std::string& s) {
    if (s.empty()) return false;
    int dots = 0, digits = 0;
    for (char c : s) {
        if (c == '.') ++dots;
        else if (c >= '0' && c <= '9') ++digits;
        else return false;
    }
    return dots <= 1 && digits > 0;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    // Each search resumes after the inserted text, so a replacement that contains the searched
    // text (say "{x}" into "[{x}]") is not expanded again and the loop ends.
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

// The hotkeys.ini content written when none exists: a charts section and an empty scripts section,
// so no digit hotkey runs a script until the file is edited.
const char* const kHotkeysDefault =
    "<charts>\r\n"
    "Ctrl+F6=NextChart\r\n"
    "</charts>\r\n"
    "<scripts>\r\n"
    "</scripts>\r\n";

} // namespace

// ---- Installation and start -------------------------------------------------------------

void Terminal::registerProgram() {
    // Registers the image once per process for every machine. The callback resolves the machine
    // only when a terminal actually starts.
    static std::once_flag once;
    std::call_once(once, [] {
        sys::registerProgramImage(kImageName, [](sys::Process& process, const sys::StartInfo& info) {
            auto& machine = sys::Machine::current();
            auto& all = terminals(machine);
            TerminalOptions options;
            // Options are keyed by upper-cased path, so a start whose path differs only in letter
            // case still finds them. An unconfigured path runs with default TerminalOptions.
            auto it = all.options.find(sys::upperAscii(info.exePath));
            if (it != all.options.end()) options = it->second;
            // A machine may ask for a longer Market Watch than the default six (a demo with many
            // panels): the machine setting "terminal.symbols" is the number of rows.
            if (const unsigned long rows = std::strtoul(machine.setting("terminal.symbols").c_str(), nullptr, 10))
                options.symbols = QuoteBook::defaultSymbols(rows);
            // A demo whose quotes go stale (the time-out alarm): "terminal.stall-after" seconds
            // after its start the terminal's feed stops.
            if (const unsigned long s = std::strtoul(machine.setting("terminal.stall-after").c_str(), nullptr, 10))
                options.stallAfterMs = s * 1000;
            // A demo whose terminal is restarted (the program's answer to a terminal that does not
            // answer): "terminal.hang-after" seconds after its windows come, the machine's first
            // terminal hangs; the one started again does not.
            if (const unsigned long s = std::strtoul(machine.setting("terminal.hang-after").c_str(), nullptr, 10);
                s && !std::exchange(all.hung, true))
                options.hangAfterMs = s * 1000;
            // A demo whose terminal comes up late, after the program: "terminal.start-delay" seconds
            // from its start to its windows.
            if (const double s = std::atof(machine.setting("terminal.start-delay").c_str()); s > 0)
                options.startDelayMs = static_cast<uint64_t>(s * 1000);
            // A demo whose terminal is killed from outside, and maybe started again by its user:
            // "terminal.killed-after" seconds after its windows come, the machine's first terminal
            // ends; "terminal.restarted-after" seconds later the same program starts again.
            if (const double s = std::atof(machine.setting("terminal.killed-after").c_str());
                s > 0 && !std::exchange(all.killed, true)) {
                // With no "terminal.restarted-after" setting this is 0, and killFromOutside then
                // ends the terminal without starting it again.
                options.killAfterMs = static_cast<uint64_t>(s * 1000);
                options.restartAfterMs =
                    static_cast<uint64_t>(std::atof(machine.setting("terminal.restarted-after").c_str()) * 1000);
            }
            // A demo whose Market Watch the user has closed, a floating window: "terminal.market-watch=closed".
            if (machine.setting("terminal.market-watch") == "closed") {
                // Floating and hidden: createMarketWatch then builds a popup without a dock, and
                // Ctrl+M shows it.
                options.marketWatchFloating = true;
                options.marketWatchVisible = false;
            }
            // The process holds the owning pointer, so the terminal lives exactly as long as its
            // process; the running map only holds a weak reference.
            auto t = std::make_shared<Terminal>(machine, process, info, std::move(options));
            process.keep(t);
            all.running[process.id()] = t;
            // With a start delay, a window-less one-shot timer creates the windows later. The weak
            // pointer lets a terminal whose process ended in the meantime create nothing.
            if (t->options_.startDelayMs == 0) {
                t->createWindows();
            } else {
                std::weak_ptr<Terminal> weak = t;
                SetTimer(0, 0, static_cast<UINT>(t->options_.startDelayMs), [weak](HWND, UINT, UINT id, DWORD) {
                    KillTimer(0, id);
                    if (auto self = weak.lock()) self->createWindows();
                });
            }
        });
    });
}

// Lays out a terminal folder, writes its program file and a default hotkeys file, records the
// install path and stores the options. Returns the full program path.
std::string Terminal::install(sys::Machine& machine, const std::string& folder, TerminalOptions options) {
    registerProgram();
    std::string dir = machine.fullWinPath(folder);
    while (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
    machine.makeDirs(dir + "\\profiles");
    machine.makeDirs(dir + "\\experts\\scripts");
    const std::string exe = dir + "\\terminal.exe";
    machine.writeFileAtomic(exe, sys::programImageText(kImageName));
    // An existing hotkeys.ini is left untouched, so reinstalling keeps the user's hotkeys.
    if (!machine.fileExists(dir + "\\profiles\\hotkeys.ini"))
        machine.writeFileAtomic(dir + "\\profiles\\hotkeys.ini", kHotkeysDefault);
    writeInstallPath(machine, dir);
    // The options are stored under this program path, and the start callback picks them up on
    // every later start of it.
    configure(machine, exe, std::move(options));
    return exe;
}

void Terminal::configure(sys::Machine& machine, const std::string& exePath, TerminalOptions options) {
    // The path is made full and upper-cased so it matches the upper-cased start path used in the
    // start callback.
    terminals(machine).options[sys::upperAscii(machine.fullWinPath(exePath))] = std::move(options);
}

// Returns null for a pid that is not a terminal, and also when its Terminal has already been
// destroyed and only the weak entry remains.
Terminal* Terminal::find(sys::Machine& machine, uint32_t pid) {
    auto& all = terminals(machine);
    auto it = all.running.find(pid);
    if (it == all.running.end()) return nullptr;
    auto t = it->second.lock();
    return t ? t.get() : nullptr;
}

// Looks up the terminal by the process that owns the window. A window with no known owner gives
// null.
Terminal* Terminal::ofWindow(HWND hwnd) {
    DWORD pid = 0;
    if (!GetWindowThreadProcessId(hwnd, &pid)) return nullptr;
    return find(sys::Machine::current(), pid);
}

Terminal::Terminal(sys::Machine& machine, sys::Process& process, const sys::StartInfo& info, TerminalOptions options)
    : machine_(machine), pid_(process.id()), exePath_(info.exePath), folder_(folderOf(info.exePath)),
      showCommand_(info.showCommand), options_(std::move(options)), book_(options_.seed, options_.symbols),
      startTick_(machine.clock().tickMs()) {
    // Kept as a reference that must be locked; the list and header procedures get null once the
    // process is gone and then answer with failure.
    process_ = sys::ProcessTable::of(machine).find(pid_);
    book_.setColumnCount(options_.columns);
    // The book starts at the terminal's start tick, with server time equal to local time plus the
    // configured offset. tick advances it from there.
    book_.advanceTo(startTick_, machine.clock().localMs() + options_.serverOffsetMs);
    loadHotkeys();
}

Terminal::~Terminal() {
    // The window system may be gone already (the machine ends): only our own procedures go.
    for (WNDPROC p : procs_) releaseWndProc(p);
}

// ---- Windows ------------------------------------------------------------------------------

HWND Terminal::subclass(HWND hwnd, std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, WNDPROC)> proc) {
    // Installs proc in front of the window's current procedure and returns the window, so calls
    // can be nested. A null window is ignored.
    if (!hwnd) return 0;
    // The window system copies a procedure for each call: keep the copy to one shared pointer.
    struct Chain {
        std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, WNDPROC)> proc;
        WNDPROC prev = 0;
    };
    auto chain = std::make_shared<Chain>();
    chain->proc = std::move(proc);
    // The chain is shared, so every copy of the registered lambda sees the previous procedure that
    // SetWindowLong returns once installation is done.
    WNDPROC mine = registerWndProc([chain](HWND h, UINT m, WPARAM w, LPARAM l) {
        return chain->proc(h, m, w, l, chain->prev);
    });
    // Remembered so the destructor releases every procedure this terminal registered.
    procs_.push_back(mine);
    chain->prev = SetWindowLong(hwnd, GWL_WNDPROC, mine);
    return hwnd;
}

void Terminal::createWindows() {
    // Guards against building windows twice, for example when the delay timer fires after the
    // windows already exist, and against building them after closing has begun.
    if (main_ || closing_) return;
    WNDCLASS wc;
    wc.style = CS_DBLCLKS;
    wc.lpszClassName = kMainClass;
    RegisterClass(wc);  // taken already when another terminal runs: the same class serves

    std::string caption = options_.caption;
    // The default caption names the first Market Watch symbol, or "EURUSD" when the book has no
    // rows.
    if (caption.empty())
        caption = options_.account + ": " + options_.server + " - 模拟账户 - [" +
                  (book_.rowCount() ? book_.symbolAt(0) : std::string("EURUSD")) + ",H1]";
    main_ = CreateWindowEx(WS_EX_APPWINDOW, kMainClass, caption, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 40, 30,
                           1100, 720, 0);
    subclass(main_, [this](HWND h, UINT m, WPARAM w, LPARAM l, WNDPROC prev) { return mainProc(h, m, w, l, prev); });

    // The panels need main_ as their parent, and layout then sizes them to its client area.
    createMarketWatch();
    createTerminalPanel();
    layout();

    // Maps the start's show command. All minimized forms show minimized without activating,
    // SW_HIDE leaves the window hidden, and anything else plainly shows it.
    switch (showCommand_) {
    case SW_HIDE: break;
    case SW_SHOWMAXIMIZED: ShowWindow(main_, SW_SHOWMAXIMIZED); break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE: ShowWindow(main_, SW_SHOWMINNOACTIVE); break;
    case SW_SHOWNOACTIVATE: ShowWindow(main_, SW_SHOWNOACTIVATE); break;
    default: ShowWindow(main_, SW_SHOW); break;
    }
    updateWatchCaption();
    // The hang and kill timers count from window creation, so any start delay is not included in
    // their time.
    SetTimer(main_, kTimerQuotes, static_cast<UINT>(QuoteBook::kStepMs));
    if (options_.hangAfterMs > 0) SetTimer(main_, kTimerHang, static_cast<UINT>(options_.hangAfterMs));
    if (options_.killAfterMs > 0) SetTimer(main_, kTimerKill, static_cast<UINT>(options_.killAfterMs));
    tell("windows up");
}

// Ends the process with exit code 1 and, when a restart time is set, starts the same program path
// again later.
void Terminal::killFromOutside() {
    tell("killed");
    sys::Machine& machine = machine_;
    const std::string exe = exePath_;
    // Deferred to the pump's next round: this runs in the terminal's own window procedure.
    sys::ProcessTable::of(machine).exitLater(pid_, 1);
    if (options_.restartAfterMs == 0) return;
    // A window-less timer: it outlives the process.
    SetTimer(0, 0, static_cast<UINT>(options_.restartAfterMs), [&machine, exe](HWND, UINT, UINT id, DWORD) {
        KillTimer(0, id);
        const auto started = sys::ProcessTable::of(machine).start(exe, "", SW_SHOWNORMAL);
        if (machine.setting("terminal.log") == "1") std::fprintf(stderr, "terminal %u: started again\n", started.pid);
    });
}

// Writes to stderr only when the machine setting "terminal.log" is exactly "1".
void Terminal::tell(const std::string& what) const {
    // "terminal.log=1": what the terminal's life does, for a driver outside that times its steps by it.
    if (machine_.setting("terminal.log") == "1") std::fprintf(stderr, "terminal %u: %s\n", pid_, what.c_str());
}

// A docked Market Watch is a panel inside a dock child of the main window. A floating one is a
// popup tool window owned by the main window, and watchDock_ then stays null. Either way the list
// fills the panel.
void Terminal::createMarketWatch() {
    auto panelProc = [this](HWND h, UINT m, WPARAM w, LPARAM l, WNDPROC prev) -> LRESULT {
        if ((m == WM_KEYDOWN || m == WM_SYSKEYDOWN || m == WM_KEYUP || m == WM_SYSKEYUP) && acceleratorKey(m, w, l))
            return 0;
        if (m == WM_CLOSE && h == watchPanel_) {  // closing a floating panel only hides it
            ShowWindow(h, SW_HIDE);
            return 0;
        }
        // A dock resizes its panel, and the panel resizes its list. A floating panel is its own
        // top, so it only fills its list.
        if (m == WM_SIZE) fill(h == watchDock_ ? watchPanel_ : watchList_.hwnd, h);
        return CallWindowProc(prev, h, m, w, l);
    };
    const DWORD panelVisible = options_.marketWatchVisible ? WS_VISIBLE : 0;
    if (options_.marketWatchFloating) {
        watchPanel_ = CreateWindowEx(WS_EX_TOOLWINDOW, "AfxFrameOrView42", "市场报价",
                                     WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | panelVisible, 80, 120, 300,
                                     420, main_);
    } else {
        watchDock_ = CreateWindowEx(0, "AfxFrameOrView42", "", WS_CHILD | WS_VISIBLE, 0, 0, 300, 460, main_);
        subclass(watchDock_, panelProc);
        watchPanel_ = CreateWindowEx(0, "AfxFrameOrView42", "市场报价", WS_CHILD | panelVisible, 0, 0, 300, 460,
                                     watchDock_);
    }
    subclass(watchPanel_, panelProc);

    // The list reads the quote book live through these callbacks; nothing is copied, so each query
    // sees current prices.
    watchList_.rows = [this] { return book_.rowCount(); };
    watchList_.columns = [this] { return book_.columnCount(); };
    watchList_.cell = [this](int r, int c) -> const std::string& { return book_.cellAnsi(r, c); };
    watchList_.title = [this](int c) { return book_.headerText(c); };
    watchList_.width = [this](int c) { return watchColumnWidth(book_.columns()[c]); };
    createListView(watchList_, watchPanel_);
}

void Terminal::createTerminalPanel() {
    // The Terminal panel always starts docked along the bottom. Its visibility comes from
    // terminalPanelVisible.
    termDock_ = CreateWindowEx(0, "AfxFrameOrView42", "", WS_CHILD | WS_VISIBLE, 0, 460, 1090, 200, main_);
    termPanel_ = CreateWindowEx(0, "AfxFrameOrView42", "终端",
                                WS_CHILD | (options_.terminalPanelVisible ? WS_VISIBLE : 0), 0, 0, 1090, 200, termDock_);
    auto panelProc = [this](HWND h, UINT m, WPARAM w, LPARAM l, WNDPROC prev) -> LRESULT {
        if ((m == WM_KEYDOWN || m == WM_SYSKEYDOWN || m == WM_KEYUP || m == WM_SYSKEYUP) && acceleratorKey(m, w, l))
            return 0;
        // The panel lays itself out wherever it lives, in its container or in another program's:
        // the list above, the account line below.
        if (m == WM_SIZE && h == termDock_) fill(termPanel_, h);
        // Only while the list is still this panel's child. For a 1090x200 panel, the list sits at
        // (6,6) with size 1078x168, leaving 20 pixels below it for the account line.
        if (m == WM_SIZE && h == termPanel_ && termList_.hwnd && GetAncestor(termList_.hwnd, GA_PARENT) == h) {
            RECT r;
            GetClientRect(h, &r);
            MoveWindow(termList_.hwnd, kPanelEdge, kPanelEdge, std::max<int>(0, r.right - 2 * kPanelEdge),
                       std::max<int>(0, r.bottom - 2 * kPanelEdge - kAccountBand));
            InvalidateRect(h, nullptr, TRUE);
        }
        // The panel paints only its background and the account line; returning 0 skips the default
        // painting.
        if (m == WM_PAINT && h == termPanel_) {
            paintAccountLine(h);
            return 0;
        }
        return CallWindowProc(prev, h, m, w, l);
    };
    subclass(termDock_, panelProc);
    subclass(termPanel_, panelProc);
    constexpr int kColumns = static_cast<int>(std::size(kTradeColumns));
    termList_.rows = [this] { return static_cast<int>(termRows_.size()); };
    termList_.columns = [] { return kColumns; };
    termList_.title = [](int c) { return std::string(kTradeColumns[c].title); };
    termList_.width = [](int c) { return kTradeColumns[c].width; };
    // Out-of-range cells return a static empty string, so the returned reference is always valid.
    termList_.cell = [this](int r, int c) -> const std::string& {
        static const std::string none;
        return r >= 0 && r < static_cast<int>(termAnsi_.size()) && c >= 0 && c < static_cast<int>(termAnsi_[r].size())
                   ? termAnsi_[r][c]
                   : none;
    };
    createListView(termList_, termPanel_);
    // Fills the account line first, then sends a size message so the list gets its margins before
    // the panel is ever resized.
    updateTrades();
    SendMessage(termPanel_, WM_SIZE, 0, 0);
}

// The header answers its item count and each item's title and width; the item and its text are
// read from and written to the memory of the process that asks, so another program can read them.
void Terminal::createListView(ListView& lv, HWND parent) {
    // The list fills its parent's client area, and its header is a 20-pixel child along the list's
    // top.
    RECT r;
    GetClientRect(parent, &r);
    lv.hwnd = CreateWindowEx(WS_EX_CLIENTEDGE, "SysListView32", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0,
                             r.right, r.bottom, parent);
    lv.header = CreateWindowEx(0, "SysHeader32", "", WS_CHILD | WS_VISIBLE, 0, 0, r.right, 20, lv.hwnd);
    // lv is one of this terminal's own list members, so the reference outlives the procedures that
    // capture it.
    subclass(lv.hwnd, [this, &lv](HWND h, UINT m, WPARAM w, LPARAM l, WNDPROC prev) {
        return listProc(lv, h, m, w, l, prev);
    });
    subclass(lv.header, [this, &lv](HWND h, UINT m, WPARAM w, LPARAM l, WNDPROC prev) -> LRESULT {
        // The item count comes from the columns callback, so it tracks the book's current column
        // count.
        if (m == HDM_GETITEMCOUNT) return lv.columns();
        // lParam is an address in the asking process. The item is read from it, its width and text
        // are filled, and it is written back. Any failure to read or write, a gone process or a
        // bad column returns FALSE.
        if (m == HDM_GETITEMA) {
            const int column = static_cast<int>(w);
            auto process = process_.lock();
            HDITEM32 it;
            if (!process || column < 0 || column >= lv.columns() ||
                !process->memory().read(static_cast<uint32_t>(l), &it, sizeof it))
                return FALSE;
            if (it.mask & HDI_WIDTH) it.cxy = lv.width(column);
            if ((it.mask & HDI_TEXT) && it.cchTextMax > 0) {
                // The title is converted to the machine's code page and cut to cchTextMax - 1
                // bytes. With cchTextMax 8, at most 7 bytes and a NUL are written to pszText.
                std::string text = sys::toAnsi(lv.title(column), machine_.codePage());
                const size_t room = static_cast<size_t>(it.cchTextMax) - 1;
                if (text.size() > room) text = sys::truncateAnsi(text, room, machine_.codePage());
                if (!process->memory().write(it.pszText, text.c_str(), static_cast<uint32_t>(text.size() + 1)))
                    return FALSE;
            }
            return process->memory().write(static_cast<uint32_t>(l), &it, sizeof it) ? TRUE : FALSE;
        }
        return CallWindowProc(prev, h, m, w, l);
    });
}

// Key messages go through the accelerators first. Timers are all handled here and never passed on.
// WM_CLOSE only starts the configured close behaviour instead of destroying the window.
LRESULT Terminal::mainProc(HWND h, UINT m, WPARAM w, LPARAM l, WNDPROC prev) {
    switch (m) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
        if (acceleratorKey(m, w, l)) return 0;
        break;
    case WM_TIMER:
        if (w == kTimerQuotes) tick();
        // A one-shot hang: prices stop and the process is marked hung, so the window keeps
        // existing but the machine treats it as not answering.
        if (w == kTimerHang) {
            KillTimer(h, kTimerHang);
            book_.setFrozen(true);
            setProcessHung(pid_, true);
        }
        if (w == kTimerKill) {
            // Returns at once: the process is about to exit and none of the other timers matter.
            KillTimer(h, kTimerKill);
            killFromOutside();
            return 0;
        }
        if (w == kTimerCloseLate) {
            KillTimer(h, kTimerCloseLate);
            closeNow();
        }
        if (w == kTimerOpenDialog) {
            KillTimer(h, kTimerOpenDialog);
            // The row is checked again against the current row count, since the book may have
            // changed during the delay. The pending row is cleared either way.
            if (pendingDialogRow_ >= 0 && pendingDialogRow_ < book_.rowCount()) openOrderDialog(pendingDialogRow_);
            pendingDialogRow_ = -1;
        }
        return 0;
    case WM_CLOSE:
        beginClose();
        return 0;
    case WM_SIZE:
        layout();
        break;
    case WM_DESTROY:
        // Cleared so layout and closeNow see that the main window is gone.
        if (h == main_) main_ = 0;
        break;
    default: break;
    }
    return CallWindowProc(prev, h, m, w, l);
}

// Serves the list messages another program may send to read rows, text and selection. The per-row
// states are resized to the current row count on every message, and new rows start with no state.
LRESULT Terminal::listProc(ListView& lv, HWND h, UINT m, WPARAM w, LPARAM l, WNDPROC prev) {
    auto process = process_.lock();
    const int rows = lv.rows();
    if (lv.states.size() != static_cast<size_t>(rows)) lv.states.resize(rows, 0);
    // Fails when the process is gone or the address in lParam cannot be read.
    auto readItem = [&](LVITEM32& it) {
        return process && process->memory().read(static_cast<uint32_t>(l), &it, sizeof it);
    };
    // Copies a cell into the caller's text buffer: at most capacity - 1 bytes and a NUL.
    auto copyText = [&](const LVITEM32& it, int row) -> int {
        // Returns the number of bytes copied, 0 when the caller left no room or the text does not
        // fit the 1024-byte buffer, and -1 when writing to the caller fails.
        if (it.cchTextMax <= 0) return 0;
        const size_t room = static_cast<size_t>(it.cchTextMax) - 1;
        const std::string& whole = lv.cell(row, it.iSubItem);
        std::string cut;
        if (whole.size() > room) cut = sys::truncateAnsi(whole, room, machine_.codePage());
        const std::string& text = whole.size() > room ? cut : whole;
        char buf[1024];
        if (text.size() + 1 > sizeof buf) return 0;
        std::memcpy(buf, text.data(), text.size());
        buf[text.size()] = '\0';
        if (!process->memory().write(it.pszText, buf, static_cast<uint32_t>(text.size() + 1))) return -1;
        return static_cast<int>(text.size());
    };

    switch (m) {
    case LVM_GETITEMCOUNT: return rows;
    case LVM_GETHEADER: return lv.header;
    // wParam is the row; the reply is the copied text length, or 0 on any failure.
    case LVM_GETITEMTEXTA: {
        LVITEM32 it;
        const int row = static_cast<int>(w);
        if (row < 0 || row >= rows || !readItem(it)) return 0;
        return std::max(0, copyText(it, row));
    }
    case LVM_GETITEMA: {
        LVITEM32 it;
        if (!readItem(it) || it.iItem < 0 || it.iItem >= rows) return FALSE;
        // Only items carry a state; a sub-item's is none.
        if (it.mask & LVIF_STATE) it.state = it.iSubItem > 0 ? 0 : lv.states[it.iItem] & it.stateMask;
        if ((it.mask & LVIF_TEXT) && copyText(it, it.iItem) < 0) return FALSE;
        return process->memory().write(static_cast<uint32_t>(l), &it, sizeof it) ? TRUE : FALSE;
    }
    // wParam -1 applies the state to every row. For example, with rows {SELECTED, 0, 0} and row 2
    // set to SELECTED under mask SELECTED, row 0 loses SELECTED, row 1 stays 0, and row 2 becomes
    // SELECTED.
    case LVM_SETITEMSTATE: {
        LVITEM32 it;
        const int row = static_cast<int>(w);
        if (!readItem(it) || row < -1 || row >= rows) return FALSE;
        for (int r = 0; r < rows; ++r) {
            if (row != -1 && r != row) {
                // One selected and one focused row at a time, as in a single-selection list.
                lv.states[r] &= ~(it.stateMask & it.state & (LVIS_SELECTED | LVIS_FOCUSED));
                continue;
            }
            lv.states[r] = (lv.states[r] & ~it.stateMask) | (it.state & it.stateMask);
        }
        return TRUE;
    }
    case WM_KEYDOWN:
        // Enter in Market Watch opens the order dialog for the first selected row, and is consumed
        // even when no row is selected. In the Terminal panel, Enter falls through to the
        // accelerators.
        if (w == kVkReturn && &lv == &watchList_) {
            for (int r = 0; r < rows; ++r)
                if (lv.states[r] & LVIS_SELECTED) {
                    requestOrderDialog(r);
                    break;
                }
            return 0;
        }
        [[fallthrough]];
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
        if (acceleratorKey(m, w, l)) return 0;
        break;
    default: break;
    }
    return CallWindowProc(prev, h, m, w, l);
}

// Returns true when the key was used. Ctrl+M toggles Market Watch and Ctrl+T the Terminal panel.
// Ctrl or Alt with a digit looks for a matching hotkey entry; key releases and other keys are left
// to the window.
bool Terminal::acceleratorKey(UINT msg, WPARAM vk, LPARAM lParam) {
    const bool down = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
    if (vk == kVkControl) {
        ctrl_ = down;
        return false;
    }
    if (vk == kVkMenu) {
        alt_ = down;
        return false;
    }
    if (!down) return false;
    const bool ctrl = ctrl_ || (GetKeyState(VK_CONTROL) & 0x8000);
    // Bit 29 of lParam is the context code set when Alt is held, so Alt counts even if its own key
    // message went to another window.
    const bool alt = alt_ || (lParam & (1 << 29)) || (GetKeyState(VK_MENU) & 0x8000);
    if (ctrl && !alt && (vk == 'M' || vk == 'T')) {
        togglePanel(vk == 'M' ? watchPanel_ : termPanel_);
        return true;
    }
    if ((ctrl || alt) && vk >= '0' && vk <= '9') {
        // With both Ctrl and Alt held, the key is named "CTRL+", so "Ctrl+Alt+1" looks for
        // "CTRL+1".
        const std::string key = std::string(ctrl ? "CTRL+" : "ALT+") + static_cast<char>(vk);
        for (const auto& [name, value] : hotkeys_) {
            // Values are compared upper-cased with spaces removed, so "Ctrl + 1" matches "CTRL+1".
            std::string v = sys::upperAscii(value);
            v.erase(std::remove(v.begin(), v.end(), ' '), v.end());
            if (v != key) continue;
            const std::string base = folder_ + "experts\\scripts\\" + name;
            // The script is recorded as run only when its .ex4 or .mq4 file exists under
            // experts\\scripts. The key is consumed once an entry matches, whether or not the file
            // exists.
            if (machine_.fileExists(base + ".ex4") || machine_.fileExists(base + ".mq4")) scriptsRun_.push_back(name);
            return true;
        }
    }
    return false;
}

// Hides a visible panel. Showing one also shows its dock if the panel still lives there, then
// re-runs layout so the bottom band is taken again.
void Terminal::togglePanel(HWND panel) {
    if (!panel || !IsWindow(panel)) return;
    if (IsWindowVisible(panel)) {
        ShowWindow(panel, SW_HIDE);
        return;
    }
    const HWND dock = panel == watchPanel_ ? watchDock_ : termDock_;
    if (dock && GetParent(panel) == dock) ShowWindow(dock, SW_SHOW);
    ShowWindow(panel, SW_SHOW);
    layout();
}

// For example, with a 1084x660 client and the Terminal panel shown, the watch dock gets 300x460
// and the Terminal dock the band from y 460 with height 200. With the panel hidden, the watch dock
// gets the full 660. A client shorter than 200 gives its whole height to the band.
void Terminal::layout() {
    if (!main_ || !IsWindow(main_)) return;
    RECT c;
    GetClientRect(main_, &c);
    // The Terminal panel's band is taken only while the panel is shown in its own container.
    const bool terminalHome = termPanel_ && GetAncestor(termPanel_, GA_PARENT) == termDock_;
    // A panel that has moved to another program's window leaves its dock where it was, and Market
    // Watch then takes the full height.
    const bool terminalShown = terminalHome && hasStyle(termDock_, WS_VISIBLE) && hasStyle(termPanel_, WS_VISIBLE);
    const int band = std::min<int>(kTerminalHeight, c.bottom);
    if (watchDock_) {
        MoveWindow(watchDock_, 0, 0, std::min<int>(kWatchWidth, c.right), c.bottom - (terminalShown ? band : 0));
        fill(watchPanel_, watchDock_);
    }
    if (terminalHome) {
        MoveWindow(termDock_, 0, c.bottom - band, c.right, band);
        fill(termPanel_, termDock_);
    }
}

// ---- Quotes and time ----------------------------------------------------------------------

void Terminal::tick() {
    // Once stallAfterMs has passed since start, the quote timer is killed for good. Prices, the
    // caption time and profits then stay as they were.
    if (options_.stallAfterMs > 0 && machine_.clock().tickMs() - startTick_ >= options_.stallAfterMs) {
        KillTimer(main_, kTimerQuotes);
        return;
    }
    book_.advanceTo(machine_.clock().tickMs(), machine_.clock().localMs() + options_.serverOffsetMs);
    updateWatchCaption();
    updateTrades();
}

// Recomputes each open position's profit from the current close price, and the account line's
// balance, equity, margin and free margin. Profit is (close - open) * side * lots * contract size
// * dollars per quote unit.
void Terminal::updateTrades() {
    auto number = [](const std::string& s) { return std::strtod(s.c_str(), nullptr); };
    // Dollars of one unit of a symbol's quote currency: through the symbol itself or a dollar pair
    // of the Market Watch; a currency without one counts as dollars.
    auto dollarsPerQuoteUnit = [&](const std::string& symbol, double closePrice) {
        // The quote currency is the three letters after the base, so "EURGBP" gives "GBP". Symbols
        // shorter than six characters count as quoted in dollars.
        const std::string quote = symbol.size() >= 6 ? symbol.substr(3, 3) : "USD";
        if (quote == "USD") return 1.0;
        // A dollar-based pair such as USDJPY at 150 makes one yen worth 1/150 dollars. For a
        // cross, a USDxxx row is tried first, then an xxxUSD row's bid.
        if (symbol.rfind("USD", 0) == 0 && closePrice > 0) return 1.0 / closePrice;
        if (const int r = book_.rowOf("USD" + quote); r >= 0 && number(book_.bidText(r)) > 0)
            return 1.0 / number(book_.bidText(r));
        if (const int r = book_.rowOf(quote + "USD"); r >= 0) return number(book_.bidText(r));
        return 1.0;
    };
    double profits = 0, margin = 0;
    for (size_t i = 0; i < positions_.size(); ++i) {
        const Position& p = positions_[i];
        const int row = book_.rowOf(p.symbol);
        if (row < 0) continue;  // no price: the row keeps its last profit
        // A buy closes at the bid, a sell at the ask.
        const double close = number(p.side > 0 ? book_.bidText(row) : book_.askText(row));
        if (!(close > 0)) continue;
        // For example, buying 0.10 EURUSD at 1.1000 with the bid at 1.1050 gives 10000 units at
        // rate 1, so the profit is 0.005 * 10000 = 50.00.
        const double units = p.lots * contractSize(p.symbol), rate = dollarsPerQuoteUnit(p.symbol, close);
        const double profit = (close - p.openPrice) * p.side * units * rate;
        profits += profit;
        // Margin is the position's value in dollars over the leverage: 0.10 EURUSD at 1.1050 needs
        // 10000 * 1.105 / 100 = 110.50. A dollar-based pair needs units / 100.
        margin += units * (p.symbol.rfind("USD", 0) == 0 ? 1.0 : close * rate) / kLeverage;
        const std::string text = money(profit);
        // Only changed texts are stored. money yields ASCII only, so the same text serves both the
        // display and the code-page copy.
        if (termRows_[i][6] != text) {
            termRows_[i][6] = text;
            termAnsi_[i][6] = text;
        }
    }
    const double equity = kBalance + profits;
    std::string line = "余额: " + money(kBalance) + " USD   净值: " + money(equity) + "   预付款: " + money(margin) +
                       "   可用预付款: " + money(equity - margin);
    // The panel is repainted only when the line's text changes.
    if (line == accountLine_) return;
    accountLine_ = std::move(line);
    if (termPanel_ && IsWindow(termPanel_)) InvalidateRect(termPanel_, nullptr, TRUE);
}

// Paints the whole panel face, then the account line in the band above the bottom edge. For a
// 200-pixel panel the text rectangle runs from y 174 to 194.
void Terminal::paintAccountLine(HWND panel) {
    PAINTSTRUCT ps;
    const HDC dc = BeginPaint(panel, &ps);
    RECT r;
    GetClientRect(panel, &r);
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    const LONG bottom = std::max<LONG>(0, r.bottom - kPanelEdge);
    RECT text{kPanelEdge + 4, std::max<LONG>(0, bottom - kAccountBand), r.right - kPanelEdge, bottom};
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    DrawText(dc, accountLine_, &text, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    EndPaint(panel, &ps);
}

std::string Terminal::serverTimeText() const {
    // Empty until connectDelayMs has passed since start, so the caption first shows no server
    // time.
    if (machine_.clock().tickMs() - startTick_ < options_.connectDelayMs) return "";
    return QuoteBook::formatTime(machine_.clock().localMs() + options_.serverOffsetMs);
}

void Terminal::updateWatchCaption() {
    if (!watchPanel_ || !IsWindow(watchPanel_)) return;
    const std::string t = serverTimeText();
    const std::string caption = t.empty() ? "市场报价" : "市场报价: " + t;
    // The text is set only when it differs.
    if (windowText(watchPanel_) != caption) SetWindowText(watchPanel_, caption);
}

// Profits depend on the new prices, so trades are refreshed right away.
void Terminal::setRows(std::vector<std::vector<std::string>> rows, int columns) {
    book_.setRows(std::move(rows), columns);
    updateTrades();
}

void Terminal::setColumnCount(int columns) { book_.setColumnCount(columns); }

void Terminal::setCaption(const std::string& caption) {
    options_.caption = caption;
    if (main_) SetWindowText(main_, caption);
}

// Takes effect on the next WM_CLOSE, which reaches beginClose.
void Terminal::setCloseBehaviour(CloseBehaviour behaviour, uint64_t delayMs) {
    options_.onClose = behaviour;
    options_.closeDelayMs = delayMs;
}

// Reads the Market Watch list's row state, which is 0 for rows out of range.
uint32_t Terminal::rowState(int row) const {
    return row >= 0 && row < static_cast<int>(watchList_.states.size()) ? watchList_.states[row] : 0;
}

// ---- Closing ------------------------------------------------------------------------------

void Terminal::beginClose() {
    // Close ends at once. CloseLate ends after the delay, at least 10 ms. Ignore leaves the
    // terminal running. Hang freezes prices and marks the process hung, as the hang timer does.
    switch (options_.onClose) {
    case CloseBehaviour::Close: closeNow(); break;
    case CloseBehaviour::CloseLate:
        SetTimer(main_, kTimerCloseLate, static_cast<UINT>(std::max<uint64_t>(options_.closeDelayMs, 10)));
        break;
    case CloseBehaviour::Ignore: break;
    case CloseBehaviour::Hang:
        book_.setFrozen(true);
        setProcessHung(pid_, true);
        break;
    }
}

// Runs once: it destroys the windows and ends the process with exit code 0.
void Terminal::closeNow() {
    if (closing_) return;
    closing_ = true;
    // A panel that another program holds goes too, as the terminal's own window.
    for (HWND panel : {termPanel_, watchPanel_})
        if (panel && IsWindow(panel) && main_ && !IsChild(main_, panel) && GetWindow(panel, GW_OWNER) != main_)
            DestroyWindow(panel);
    // Destroying the main window also destroys its children and owned windows; only panels held
    // elsewhere needed the loop above.
    if (main_) DestroyWindow(main_);  // its panels, lists and owned windows go with it
    sys::ProcessTable::of(machine_).exitLater(pid_, 0);
}

// ---- The order dialog ---------------------------------------------------------------------

void Terminal::requestOrderDialog(int row) {
    // Nothing opens when the outcome says the dialog does not open.
    const OrderOutcome& o = options_.outcome;
    if (!o.opens) return;
    if (o.openDelayMs == 0) {
        openOrderDialog(row);
        return;
    }
    // Only one row waits at a time. A second request within the delay replaces the row and
    // restarts the timer under the same id.
    pendingDialogRow_ = row;
    SetTimer(main_, kTimerOpenDialog, static_cast<UINT>(o.openDelayMs));
}

void Terminal::openOrderDialog(int row) {
    // Only one order dialog exists; a new request closes the old one first.
    if (dialog_.hwnd) closeOrderDialog();
    dialog_ = Dialog{};
    dialog_.symbol = book_.symbolAt(row);
    RECT mr{};
    GetWindowRect(main_, &mr);
    // Centres the 560x400 dialog on the main window, clamped to the screen's top-left corner.
    const int x = (mr.left + mr.right) / 2 - 280, y = (mr.top + mr.bottom) / 2 - 200;
    HWND d = CreateWindowEx(WS_EX_DLGMODALFRAME, "#32770", "定单", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                            std::max(0, x), std::max(0, y), 560, 400, main_);
    dialog_.hwnd = d;
    auto child = [&](const char* cls, const std::string& text, int cx, int cy, int w, int h, HWND parent,
                     DWORD extra = WS_VISIBLE) {
        return CreateWindowEx(0, cls, text, WS_CHILD | extra, cx, cy, w, h, parent);
    };
    // Labels and their boxes in the order the dialog walks them (each box follows its label).
    child("Static", "交易品种:", 10, 12, 80, 20, d);
    child("ComboBox", dialog_.symbol, 100, 10, 200, 22, d);
    child("Static", "手数:", 10, 42, 80, 20, d);
    HWND volumeBox = child("ComboBox", "", 100, 40, 120, 22, d);
    // The volume edit is a child of its combo box, with "0.10" lots as the default.
    dialog_.volume = child("Edit", "0.10", 2, 2, 96, 18, volumeBox, WS_VISIBLE | WS_TABSTOP);
    child("Static", "止损价:", 10, 72, 80, 20, d);
    dialog_.stopLoss = child("Edit", "", 100, 70, 120, 22, d, WS_VISIBLE | WS_TABSTOP);
    child("Static", "获利价:", 240, 72, 80, 20, d);
    dialog_.takeProfit = child("Edit", "", 330, 70, 120, 22, d, WS_VISIBLE | WS_TABSTOP);
    child("Static", "注释:", 10, 102, 80, 20, d);
    dialog_.comment = child("Edit", "", 100, 100, 350, 22, d, WS_VISIBLE | WS_TABSTOP);
    child("Static", "类型:", 10, 132, 80, 20, d);
    child("ComboBox", "即时执行", 100, 130, 200, 22, d);
    // Another kind of page carries the same buttons under another caption.
    dialog_.instantPage = child("#32770", options_.outcome.instantPage ? "即时成交" : "挂单交易", 0, 160, 550, 200, d);
    const int r = book_.rowOf(dialog_.symbol);
    child("Static", book_.bidText(r) + " / " + book_.askText(r), 150, 20, 250, 30, dialog_.instantPage);
    dialog_.sell = child("Button", "以市价卖出", 60, 80, 180, 40, dialog_.instantPage, WS_VISIBLE | WS_TABSTOP);
    dialog_.buy = child("Button", "以市价买入", 300, 80, 180, 40, dialog_.instantPage, WS_VISIBLE | WS_TABSTOP);
    // Key messages reaching the buy and sell buttons are recorded in buttonKeys_ before normal
    // handling.
    for (HWND button : {dialog_.sell, dialog_.buy})
        subclass(button, [this](HWND h, UINT m, WPARAM w, LPARAM l, WNDPROC prev) -> LRESULT {
            if (m == WM_KEYDOWN || m == WM_KEYUP) buttonKeys_.push_back({m, w, l});
            return CallWindowProc(prev, h, m, w, l);
        });

    // Handles the order dialog's timers and close. WM_DESTROY resets dialog_ only for the current
    // dialog, so a destroyed older dialog cannot wipe a newer one.
    subclass(d, [this](HWND h, UINT m, WPARAM w, LPARAM l, WNDPROC prev) -> LRESULT {
        if (m == WM_TIMER && w == kTimerResult) {
            KillTimer(h, kTimerResult);
            finishOrder();
            return 0;
        }
        if (m == WM_TIMER && w == kTimerResultPage) {
            KillTimer(h, kTimerResultPage);
            showResultPage();
            return 0;
        }
        if (m == WM_TIMER && w == kTimerSelfClose) {
            KillTimer(h, kTimerSelfClose);
            closeOrderDialog();
            return 0;
        }
        if (m == WM_CLOSE) {
            if (options_.orderDialogClosing) options_.orderDialogClosing();
            DestroyWindow(h);
            return 0;
        }
        if (m == WM_DESTROY && h == dialog_.hwnd) dialog_ = Dialog{};
        return CallWindowProc(prev, h, m, w, l);
    });
    // The buttons are the standard ones: the page hears their clicks.
    subclass(dialog_.instantPage, [this](HWND h, UINT m, WPARAM w, LPARAM l, WNDPROC prev) -> LRESULT {
        if (m == WM_COMMAND && HIWORD(w) == BN_CLICKED) {
            if (static_cast<HWND>(l) == dialog_.buy) pressOrderButton(1);
            if (static_cast<HWND>(l) == dialog_.sell) pressOrderButton(-1);
            return 0;
        }
        return CallWindowProc(prev, h, m, w, l);
    });
    SetForegroundWindow(d);
}

// Ignored once a result page is shown or scheduled. Without a result page, every press records
// another order.
void Terminal::pressOrderButton(int side) {
    if (!dialog_.hwnd || dialog_.resultPage || dialog_.resultPageDue) return;
    PlacedOrder order;
    order.symbol = dialog_.symbol;
    order.side = side;
    order.volume = windowText(dialog_.volume);
    order.stopLoss = windowText(dialog_.stopLoss);
    order.takeProfit = windowText(dialog_.takeProfit);
    order.comment = windowText(dialog_.comment);
    const int row = book_.rowOf(order.symbol);
    const std::string price = side > 0 ? book_.askText(row) : book_.bidText(row);
    // A ticket number is used up even when the order turns out invalid.
    const int ticket = nextTicket_++;
    // "0" fails the greater-than-zero test, and "abc" or "-1" fail isNumber. Empty stop loss and
    // take profit are allowed.
    if (!isNumber(order.volume) || !(std::strtod(order.volume.c_str(), nullptr) > 0)) {
        order.result = "无效手数 (" + order.volume + ")";
    } else if ((!order.stopLoss.empty() && !isNumber(order.stopLoss)) ||
               (!order.takeProfit.empty() && !isNumber(order.takeProfit))) {
        order.result = "无效止损或获利";
    } else {
        // The default text, or the outcome's own text, has its {ticket}, {side}, {volume},
        // {symbol} and {price} fields filled in.
        std::string text = options_.outcome.text.empty()
                               ? "定单 #{ticket} {side} {volume} {symbol} 价格 {price}\r\n定单已成功执行"
                               : options_.outcome.text;
        replaceAll(text, "{ticket}", std::to_string(ticket));
        replaceAll(text, "{side}", side > 0 ? "买入" : "卖出");
        replaceAll(text, "{volume}", order.volume);
        replaceAll(text, "{symbol}", order.symbol);
        replaceAll(text, "{price}", price);
        order.result = text;
    }
    // Only a result containing the same marker as the default text's last line opens a trade row
    // and position. A custom text without it records the order only.
    if (order.result.find("成功") != std::string::npos) {
        termRows_.push_back({std::to_string(ticket), QuoteBook::formatTime(machine_.clock().localMs() + options_.serverOffsetMs),
                             side > 0 ? "buy" : "sell", order.volume, order.symbol, price, "0.00"});
        std::vector<std::string> ansi;
        for (const auto& cell : termRows_.back()) ansi.push_back(sys::toAnsi(cell, machine_.codePage()));
        termAnsi_.push_back(std::move(ansi));
        // The position's open price is the ask for a buy or the bid for a sell, as shown in the
        // row.
        positions_.push_back({order.symbol, side, std::strtod(order.volume.c_str(), nullptr), std::strtod(price.c_str(), nullptr)});
        updateTrades();
    }
    // Every press is recorded, valid or not, and becomes the dialog's pending order for the result
    // page.
    orders_.push_back(order);
    dialog_.pendingOrder = static_cast<int>(orders_.size()) - 1;
    if (options_.outcome.closeAfterMs > 0)
        SetTimer(dialog_.hwnd, kTimerSelfClose, static_cast<UINT>(options_.outcome.closeAfterMs));
    if (!options_.outcome.resultPage) return;
    // The result page appears now, or after resultPageDelayMs. Until then resultPageDue blocks
    // further presses.
    dialog_.resultPageDue = options_.outcome.resultPageDelayMs > 0;
    if (dialog_.resultPageDue)
        SetTimer(dialog_.hwnd, kTimerResultPage, static_cast<UINT>(options_.outcome.resultPageDelayMs));
    else
        showResultPage();
}

// Swaps the instant page for a result page showing the progress text, with its OK button hidden.
// After the result delay, at least 10 ms, finishOrder may fill in the result.
void Terminal::showResultPage() {
    dialog_.resultPageDue = false;
    ShowWindow(dialog_.instantPage, SW_HIDE);
    HWND page = CreateWindowEx(0, "#32770", "", WS_CHILD | WS_VISIBLE, 0, 160, 550, 200, dialog_.hwnd);
    dialog_.resultPage = page;
    dialog_.resultEdit = CreateWindowEx(0, "Edit", options_.outcome.progress, WS_CHILD | WS_VISIBLE, 20, 20, 510, 80, page);
    dialog_.resultOk = CreateWindowEx(0, "Button", "确定", WS_CHILD | WS_TABSTOP, 200, 120, 150, 36, page);
    subclass(page, [this](HWND h, UINT m, WPARAM w, LPARAM l, WNDPROC prev) -> LRESULT {
        if (m == WM_COMMAND && HIWORD(w) == BN_CLICKED && static_cast<HWND>(l) == dialog_.resultOk) {
            closeOrderDialog();
            return 0;
        }
        return CallWindowProc(prev, h, m, w, l);
    });
    SetTimer(dialog_.hwnd, kTimerResult, static_cast<UINT>(std::max<uint64_t>(options_.outcome.delayMs, 10)));
}

void Terminal::finishOrder() {
    // When the outcome does not finish, the result page keeps its progress text and never shows
    // OK.
    if (options_.outcome.finishes) finishPendingOrder();
}

void Terminal::finishPendingOrder() {
    // Does nothing once the dialog is gone or the pending order has already been shown.
    if (!dialog_.hwnd || dialog_.pendingOrder < 0) return;
    SetWindowText(dialog_.resultEdit, orders_[dialog_.pendingOrder].result);
    ShowWindow(dialog_.resultOk, SW_SHOW);
    dialog_.pendingOrder = -1;
}

// dialog_ is reset before destroying, so the dialog's own WM_DESTROY handler no longer matches it.
void Terminal::closeOrderDialog() {
    const HWND d = dialog_.hwnd;
    dialog_ = Dialog{};
    if (d) DestroyWindow(d);
}

// ---- Files --------------------------------------------------------------------------------

void Terminal::loadHotkeys() {
    // Reads "name=keys" pairs between <scripts> and </scripts>. "MyScript=Ctrl+1" gives
    // ("MyScript", "Ctrl+1"). Lines without '=' or starting with '=' are skipped. A missing file
    // leaves no hotkeys.
    hotkeys_.clear();
    auto text = machine_.readFile(folder_ + "profiles\\hotkeys.ini");
    if (!text) return;
    const std::string utf8 = sys::fromAnsi(*text, machine_.codePage());
    bool inside = false;
    size_t start = 0;
    // Splits on '\n' and drops a trailing '\r'. The break after the last segment lets a file
    // without a final newline still yield its last line.
    while (start <= utf8.size()) {
        size_t end = utf8.find('\n', start);
        if (end == std::string::npos) end = utf8.size();
        std::string line = utf8.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find("<scripts>") != std::string::npos) {
            inside = true;
        } else if (line.find("</scripts>") != std::string::npos) {
            inside = false;
        } else if (inside) {
            const auto eq = line.find('=');
            if (eq != std::string::npos && eq > 0) hotkeys_.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
        if (end == utf8.size()) break;
    }
}

} // namespace termsim
