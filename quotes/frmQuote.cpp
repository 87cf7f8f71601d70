#include "frmQuote.h"

#include "core/cls_MT4.h"
#include "core/cls_Quote.h"
#include "core/frmMain.h"
#include "platform/desktop/Input.h"
#include "platform/desktop/Message.h"
#include "platform/desktop/Win.h"
#include "platform/forms/Interaction.h"
#include "platform/forms/Strings.h"
#include "platform/system/Machine.h"
#include "toolkit/cls_Config.h"
#include "toolkit/cls_PopupMenu.h"
#include "toolkit/m_Main.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int32_t kPlain = 0, kChecked = 8, kSeparator = 2048, kSeparatorId = 88;

long tppX() { return forms::Screen.TwipsPerPixelX(); }
long tppY() { return forms::Screen.TwipsPerPixelY(); }

BerthRules boardRules() {
    BerthRules r;
    r.initialSide = -1;
    return r;
}

// A stored place or size, pixels, held to what a screen could show.
double storedPixels(const char* name) { return settingNumber(Config().GetNodeAttrib(frmQuote::kNode, name), -1e6, 1e6); }

} // namespace

frmQuote::frmQuote() : QuoteBoard("frmQuote") {
    design.caption = kCaption;
    design.borderStyle = forms::vbSizableToolWindow;
    design.showInTaskbar = false;
    design.minButton = design.maxButton = false;
    design.width = 240 * 15;
    design.height = 300 * 15;
}

frmQuote::~frmQuote() = default;

// ---- Load, activation, close ------------------------------------------------------------------

void frmQuote::Form_Load() {
    loadPage(hWnd(), m_Main::PageBase + "Quote.htm");
    berth_ = std::make_unique<ScreenBerth>(*this, boardRules());
    berth_->MoveReady = false;
    berth_->SizeRule = [this](int32_t& l, int32_t& t, int32_t& w, int32_t& h) { sizeRule(l, t, w, h); };
    berth_->BeforeSlideIn = [this] {
        if (TableFresh_) return;
        UpdateQuote(true);
        TableFresh_ = true;
    };
    berth_->OnLeave = [this] { TableFresh_ = false; };
    berth_->AfterExitSizeMove = [this] { afterExitSizeMove(); };

    overlays_ = {};
    timeText_.clear();
    highlighted_.clear();
    beyond_.clear();
    reach_ = {};
    TableFresh_ = true;
    fittedWidth_ = fittedHeight_ = 0;

    cls_Config& c = Config();
    const std::string style = forms::Left(c.GetNodeAttrib(kNode, "Style"), 1);
    Style_ = style.empty() ? ' ' : style[0];
    berth_->AutoHide = settingFlag(c.GetNodeAttrib(kNode, "AutoHide"));

    const long left = std::lround(storedPixels("Left") * tppX()), top = std::lround(storedPixels("Top") * tppY());
    // The other dimension is set by ResizeWindow once the table is built; until then it keeps
    // the design size, so the frame is measured on a window larger than its frame.
    if (Horizontal()) Move(left, top, std::lround(static_cast<double>(savedWidth()) * tppX()), Height());
    else Move(left, top, Width(), std::lround(static_cast<double>(savedHeight()) * tppY()));

    berth_->MoveReady = true;
    berth_->BerthSide = -1;
}

void frmQuote::Form_Activate() {
    if (berth_ && berth_->Activated()) m_Main::QuoteBoardOpen = true;
}

void frmQuote::Form_Resize() {
    if (!WebBrowser1) return;
    win::RECT c{};
    win::GetClientRect(hWnd(), &c);
    WebBrowser1->Move(0, 0, c.right, c.bottom);
}

void frmQuote::Form_QueryUnload(int& Cancel, int UnloadMode) {
    (void)Cancel;
    m_Main::QuoteBoardOpen = false;
    cls_Config& c = Config();
    c.SetNodeAttrib(kNode, "Status", std::to_string(UnloadMode));
    c.SetNodeAttrib(kNode, "Style", std::string(1, Style_));
    if (berth_ && berth_->BerthOn()) {
        // Where it is when fully shown at its edge, not where it lies hidden.
        const win::POINT p = berth_->ShownPosition();
        c.SetNodeAttrib(kNode, "Left", std::to_string(p.x));
        c.SetNodeAttrib(kNode, "Top", std::to_string(p.y));
    } else {
        c.SetNodeAttrib(kNode, "Left", forms::CStr(static_cast<double>(Left()) / tppX()));
        c.SetNodeAttrib(kNode, "Top", forms::CStr(static_cast<double>(Top()) / tppY()));
    }
    if (Horizontal()) c.SetNodeAttrib(kNode, "Width", forms::CStr(static_cast<double>(Width()) / tppX()));
    else c.SetNodeAttrib(kNode, "Height", forms::CStr(static_cast<double>(Height()) / tppY()));
    if (berth_) berth_->Detach();
}

void frmQuote::Form_Unload(int& Cancel) {
    (void)Cancel;
    sendWrites();
    WebDoc = web::HTMLDocument();
    if (auto* machine = sys::Machine::currentOrNull(); machine && WebBrowser1) {
        // The page's forwarders hold this window; let them go once the unload is over.
        std::shared_ptr<frmQuote> self = shared_from_this();
        machine->post([self] {});
    }
    unloadPage();
    berth_.reset();
}

// ---- The page ------------------------------------------------------------------------------------

bool frmQuote::Busy() { return PageWindow::Busy(); }

void frmQuote::pageComplete() {
    berth_->Attach();
    setUpPage();
}

bool frmQuote::pageRestore() {
    setUpPage();
    return true;
}

void frmQuote::setUpPage() {
    WebDoc = Document;
    // The fixed elements in one round trip: a tick then needs no lookups.
    lookUpElements({"iOverlay", "iTimeOut", "iClose", "iLoad", "mtload", "iTime", "VLayout", "HLayout", "VQuote"});
    const std::string folder = "file://" + m_Main::TempDir;
    // The pictures of an old browser come from files; the page's own stay on a new one.
    const auto picture = [&](const char* id, const std::string& file, const char* size) {
        if (m_Main::OldBrowser)
            pageElement(id).outerHTML(std::string("<img id='") + id + "' src='" + folder + file +
                                      "' onload='fixPNG(this)'  style='" + size + "'/>");
    };
    // Each step on its own: an element the page lacks loses only what uses it. Their writes go
    // along with their reads.
    web::PageBatch batch(Document);
    eachStep({
        [&] {
            for (const char* id : {"VLayout", "HLayout", "iTimeOut", "iClose"}) bindEvent(lookedUp(id), "onmouseover", "MoveIn");
        },
        [&] { picture("OverlayPng", "Overlay.MPI", "width:100%;  height:100% ;"); },
        [&] { picture("TimeoutPng", "TIMEOUTX.MPI", "width:78px;  height:19px ;"); },
        [&] { picture("MtclosePng", "MTCLOSE.MPI", "width:50px;  height:42px ;"); },
        // The veils as the board holds them: none on a fresh start, those it was told of on a
        // page put back or one that completed late. A new page is taken to show none of them.
        [&] { showOverlays(); },
        [&] { bindEvent(Document.node(), "oncontextmenu", "WebDoc_oncontextmenu"); },
        [&] { MakeTable(); },
        // A page put back, or one that completed only after the board was told the terminal's
        // state (it was held back, or slow to come), shows the time the board holds.
        [&] {
            if (!timeText_.empty()) Time(timeText_);
        },
    });
}

web::HTMLElement& frmQuote::el(const char* id) {
    collectWrites();
    return element(id);
}

void frmQuote::setDisplay(const char* id, bool shown) { el(id).style().display(shown ? "" : "none"); }

void frmQuote::MakeTable() {
    web::json rows = web::json::array();
    for (const std::string& symbol : m_Main::SymbolList) {
        // A listed symbol whose record is not there (yet) gets no row rather than breaking the board.
        auto* found = m_Main::Quotes.Find(symbol);
        if (!found || !*found) continue;
        const cls_Quote& q = **found;
        rows.push_back({q.SymBol(), q.BID(), q.ASK(), q.Max(), q.Min()});
    }
    Document.callFunction("boardMakeTable", {rows, m_Main::HasHighLow, Horizontal()});
    highlighted_.clear();
    beyond_.clear();
    bindEvent("TableQuote", "ondblclick", "dbClick");
    bindEvent("HQuote", "ondblclick", "dbClick");
    ResizeWindow();
}

// ---- Geometry ------------------------------------------------------------------------------------

int32_t frmQuote::frameWidth() { return static_cast<int32_t>(std::lround(static_cast<double>(Width() - ScaleWidth()) / tppX())); }
int32_t frmQuote::frameHeight() {
    return static_cast<int32_t>(std::lround(static_cast<double>(Height() - ScaleHeight()) / tppY()));
}

int32_t frmQuote::savedWidth() {
    return std::max(static_cast<int32_t>(std::lround(storedPixels("Width"))), frameWidth() + kColumn);
}

int32_t frmQuote::savedHeight() {
    return std::max(static_cast<int32_t>(std::lround(storedPixels("Height"))), frameHeight() + kHead + kRow);
}

void frmQuote::ResizeWindow() {
    if (Horizontal()) {
        fittedHeight_ = frameHeight() + el("HLayout").offsetHeight();
        Move(Left(), Top(), std::lround(static_cast<double>(savedWidth()) * tppX()),
             std::lround(static_cast<double>(fittedHeight_) * tppY()));
        if (berth_) berth_->cSizeMove_ExitSizeMove();
    } else {
        fittedWidth_ = frameWidth() + el("VQuote").offsetWidth();
        Move(Left(), Top(), std::lround(static_cast<double>(fittedWidth_) * tppX()),
             std::lround(static_cast<double>(savedHeight()) * tppY()));
    }
}

void frmQuote::sizeRule(int32_t& Left, int32_t& Top, int32_t& Width, int32_t& Height) {
    (void)Left, (void)Top;
    if (Horizontal()) {
        if (fittedHeight_ > 0) Height = fittedHeight_;
        Width = std::min(Width, berth_->ScreenWidth);
        return;
    }
    // A page that is away (its renderer or browser ended) cannot be measured: the board keeps
    // the width last fitted to it.
    bool measured = false;
    if (pageReadable()) {
        writePage([&] {
            const web::HTMLElement q = Document.all("VQuote");
            const int client = q.clientWidth(), offset = q.offsetWidth();
            fittedWidth_ = client + frameWidth();
            Width = fittedWidth_ + (offset - client);
            measured = true;
        });
    }
    if (!measured && fittedWidth_ > 0) Width = static_cast<int32_t>(std::lround(static_cast<double>(this->Width()) / tppX()));
    Height = std::min(Height, berth_->ScreenHeight);
}

void frmQuote::afterExitSizeMove() {
    cls_Config& c = Config();
    c.SetNodeAttrib(kNode, "Left", forms::CStr(static_cast<double>(Left()) / tppX()));
    c.SetNodeAttrib(kNode, "Top", forms::CStr(static_cast<double>(Top()) / tppY()));

    win::RECT client{};
    win::GetClientRect(hWnd(), &client);
    const int32_t count = static_cast<int32_t>(m_Main::Quotes.Count());
    long width = Width(), height = Height();
    if (Horizontal()) {
        const int32_t w = client.right;
        int32_t columns = w / kColumn, rest = w % kColumn;
        if (columns > count) columns = count, rest = 0;
        if (columns <= 0) columns = 1, rest = 0;
        if (rest >= kColumn / 2) ++columns;
        // Rounding up must not take the board past one column per symbol either.
        if (count > 0) columns = std::min(columns, count);
        width = tppX() * kColumn * columns + (Width() - ScaleWidth());
    } else {
        int32_t rows = std::max(0, static_cast<int32_t>(client.bottom) - (kHead - 1)) / kRow;
        rows = std::min(rows, count);
        if (rows <= 0) rows = 1;
        height = tppY() * (kRow * rows + kHead) + (Height() - ScaleHeight());
    }
    if (width != Width() || height != Height()) {
        // The fit is the board's own move: it must not end a berth it just snapped to, and a
        // berthed board stays flush with its edge.
        berth_->MoveReady = false;
        Move(Left(), Top(), width, height);
        if (berth_->BerthOn()) {
            const win::POINT p = berth_->ShownPosition();
            Move(p.x * tppX(), p.y * tppY());
        }
        berth_->MoveReady = true;
    }
    if (Horizontal()) c.SetNodeAttrib(kNode, "Width", forms::CStr(static_cast<double>(Width()) / tppX()));
    else c.SetNodeAttrib(kNode, "Height", forms::CStr(static_cast<double>(Height()) / tppY()));
}

// ---- Berthing --------------------------------------------------------------------------------------

void frmQuote::BerthLeave() {
    TableFresh_ = false;
    if (berth_) berth_->BerthLeave();
}

void frmQuote::xBerth() {
    if (berth_) berth_->BringIn();
}

void frmQuote::MoveIn() {
    if (berth_) berth_->cSizeMove_MouseOverForm();
}

bool frmQuote::BerthOn() { return berth_ && berth_->BerthOn(); }

// ---- High and low columns --------------------------------------------------------------------------

// The columns follow the settings; a page that is away is made with them when it comes back.
void frmQuote::Hide_MaxMin() {
    writePage([&] {
        Document.all("ibtn_Hide_MaxMin").FireEvent("onClick");
        Document.all("vQuote").style().set("width", "210px");
        ResizeWindow();
    });
}

void frmQuote::Show_MaxMin() {
    writePage([&] {
        Document.all("ibtn_Show_MaxMin").FireEvent("onClick");
        Document.all("vQuote").style().set("width", "350px");
        UpdateQuote(true);
        ResizeWindow();
    });
}

// ---- Quotes --------------------------------------------------------------------------------------

void frmQuote::UpdateQuote(bool Force) {
    if (!PageComplete || !berth_) return;
    if (berth_->BerthOn() && !Force) {
        win::RECT r{};
        win::GetWindowRect(hWnd(), &r);
        bool outside = false;
        switch (berth_->BerthSide) {
        case 0: outside = r.top < 0; break;
        case 1: outside = r.right > berth_->ScreenWidth; break;
        case 2: outside = r.bottom > berth_->ScreenHeight; break;
        case 3: outside = r.left < 0; break;
        default: break;
        }
        if (outside) return;
    }
    win::RECT client{};
    win::GetClientRect(hWnd(), &client);
    const Reach reach{Horizontal(), client.right, client.bottom};
    if (reach != reach_) {
        reach_ = reach;
        beyond_.clear();
    }
    // Only symbols that moved, or whose highlight a still tick clears, go to the page, and of
    // them only what the layout shows; none the page found out of reach at this size.
    web::json recs = web::json::array();
    for (const auto& q : m_Main::Quotes) {
        if (!q) continue;
        const std::string& symbol = q->SymBol();
        const int16_t direction = q->Direction();
        if (beyond_.count(symbol) || !(Force || direction != 0 || highlighted_.count(symbol))) continue;
        if (reach.horizontal) recs.push_back({symbol, direction, q->Price()});
        else recs.push_back({symbol, direction, q->BID(), q->ASK(), q->Max(), q->Min()});
    }
    if (recs.empty()) return;
    try {
        const web::json out = Document.callFunction("boardUpdate", {recs, reach.horizontal, reach.width, reach.height});
        const web::json result = out.is_string() ? web::json::parse(out.get<std::string>(), nullptr, false) : web::json();
        if (!result.is_array() || result.size() != 2 || !result[0].is_array() || !result[1].is_array()) return;
        for (const auto& r : recs) highlighted_.erase(r[0].get<std::string>());
        for (const auto& s : result[0])
            if (s.is_string()) highlighted_.insert(s.get<std::string>());
        for (const auto& s : result[1])
            if (s.is_string()) beyond_.insert(s.get<std::string>());
    } catch (const std::exception&) {
        // A tick that cannot reach the page writes nothing; the next one tries again.
    }
}

void frmQuote::dbClick() {
    if (!m_Main::CommandMayStart()) return;
    const web::json symbol = Document.callFunction("boardSymbolAt", {Horizontal()});
    // Nothing pressed yet, or the heading: no order for "商品".
    if (!symbol.is_string() || symbol.get<std::string>().empty()) return;
    const bool berthed = berth_ && berth_->BerthOn();
    if (berth_) berth_->BerthOn(false);
    struct Restore {
        frmQuote& f;
        bool on;
        ~Restore() {
            if (f.berth_) f.berth_->BerthOn(on);
        }
    } restore{*this, berthed};
    if (m_Main::PopMenu) m_Main::PopMenu(symbol.get<std::string>(), "Order");
}

// ---- Overlays ------------------------------------------------------------------------------------

void frmQuote::TimeOut(bool on) {
    overlays_.TimeOut(on);
    // A time-out report drops the terminal-closed state.
    overlays_.MT4Close(false);
    writePage([&] { showOverlays(); });
}

void frmQuote::MT4Close(bool on) {
    overlays_.MT4Close(on);
    writePage([&] { showOverlays(); });
}

void frmQuote::MT4Loading(bool on) {
    overlays_.MT4Loading(on);
    writePage([&] { showOverlays(); });
}

// A steady state costs no page writes.
void frmQuote::showOverlays() {
    overlays_.showIn(Document, [&](const auto&... a) { return show(a...); },
                     [&](const char* id) -> const web::HTMLElement& { return el(id); });
}

QuoteOverlays::Layers frmQuote::ShownLayers() const {
    QuoteOverlays::Layers layers;
    for (const auto& [id, member] : QuoteOverlays::kLayers) {
        const web::json* display = shown(std::string(id) + ".display");
        layers.*member = display && *display == "";
    }
    return layers;
}

void frmQuote::Time(const std::string& text) {
    timeText_ = text;
    writePage([&] { show("iTime.innerText", text, [&] { el("iTime").innerText(text); }); });
}

// ---- Context menu --------------------------------------------------------------------------------

bool frmQuote::WebDoc_oncontextmenu() {
    if (!m_Main::CommandMayStart()) return false;
    // The element pressed, or the nearest of its parents that is a veil or a symbol's cell: the
    // veils' pictures and the time text lie on top of their layers.
    const web::json found = Document.execScript(
        "(function (e) { for (; e && e.id !== undefined; e = e.parentElement) {"
        " var id = e.id || ''; if (id === 'iTimeOut' || id === 'iClose' || id === 'iOverlay' ||"
        " id.substring(0, 3).toUpperCase() === 'FX_') return id; } return ''; })(document.activeElement)");
    const std::string id = found.is_string() ? found.get<std::string>() : "";
    const bool veil = id == "iTimeOut" || id == "iClose" || id == "iOverlay";
    const bool symbolCell = !veil && id.size() > 7 && forms::UCase(id.substr(0, 3)) == "FX_";
    if (!veil && !symbolCell) return false;
    const std::string symbol = symbolCell ? id.substr(7) : "";
    win::POINT cursor{};
    win::GetCursorPos(&cursor);

    cls_PopupMenu menu;
    int32_t first = 0;
    if (symbolCell) {
        menu.AddMenuItem("漂浮报价(&D)...", kPlain, 3);
        menu.AddMenuItem("", kSeparator, kSeparatorId);
        menu.AddMenuItem("下MT4新定单(&E)...", kPlain, 1);
        menu.AddMenuItem("弹出MT4终端(&R)...", m_Main::TerminalWindowOpen ? kChecked : kPlain, 2);
        menu.AddMenuItem("隐藏MT4界面(&F)...", win::IsWindowVisible(MT4().Mt4Hwnd()) ? kPlain : kChecked, 4);
        menu.AddMenuItem("", kSeparator, kSeparatorId);
        first = 6;
    }
    menu.AddMenuItem("横向排列显示(&H)", kPlain, 100);
    menu.AddMenuItem("纵向排列显示(&V) ", kPlain, 200);
    menu.CheckRadioItem(first, first + 1, Horizontal() ? first : first + 1, false);
    menu.AddMenuItem("", kSeparator, kSeparatorId);
    menu.AddMenuItem("停靠在桌面边缘时自动隐藏(&S) ", AutoHide() ? kChecked : kPlain, 300);
    menu.AddMenuItem("", kSeparator, kSeparatorId);
    menu.AddMenuItem("关闭(&X) ", kPlain, 500);

    int32_t chosen = 0;
    {
        // While the menu is open the board must not slide away from under it.
        if (berth_) berth_->KeepShown = true;
        struct Clear {
            frmQuote& f;
            ~Clear() {
                if (f.berth_) f.berth_->KeepShown = false;
            }
        } clear{*this};
        chosen = menu.TrackMenu(hWnd(), cursor.x, cursor.y);
    }
    menuCommand(chosen, symbol);
    return false;
}

void frmQuote::menuCommand(int32_t id, const std::string& symbol) {
    // The menu pumps while it is open: a choice made after an exit was asked there runs nothing.
    if (!m_Main::CommandMayStart()) return;
    switch (id) {
    case 1:
        if (m_Main::PopMenu) m_Main::PopMenu(symbol, "QuoteOrder");
        break;
    case 2:
        if (m_Main::MainForm) {
            bool flag = true;
            m_Main::MainForm->ShowTerminal(flag);
        }
        break;
    case 3:
        if (m_Main::PopMenu) m_Main::PopMenu(symbol, "Float");
        break;
    case 4:
        if (m_Main::MainForm) m_Main::MainForm->HideMT4();
        break;
    case 100:
    case 200: {
        const bool toHorizontal = id == 100;
        if (toHorizontal == Horizontal()) break;
        // Each layout keeps its own free size: the one it leaves is stored before it goes.
        if (toHorizontal) Config().SetNodeAttrib(kNode, "Height", forms::CStr(static_cast<double>(Height()) / tppY()));
        else Config().SetNodeAttrib(kNode, "Width", forms::CStr(static_cast<double>(Width()) / tppX()));
        Style_ = toHorizontal ? '-' : '|';
        {
            web::PageBatch batch(Document);
            setDisplay(toHorizontal ? "VLayout" : "HLayout", false);
            setDisplay(toHorizontal ? "HLayout" : "VLayout", true);
        }
        ResizeWindow();
        UpdateQuote(true);
        break;
    }
    case 300:
        if (!berth_) break;
        berth_->AutoHide = !berth_->AutoHide;
        Config().SetNodeAttrib(kNode, "AutoHide", berth_->AutoHide ? "1" : "0");
        if (!berth_->AutoHide && berth_->BerthOn()) {
            berth_->BerthOn(false);
            berth_->m_Leave->Interval(0);
        }
        win::PostMessage(hWnd(), win::WM_SIZE, 0, 0);
        break;
    case 500: Unload(); break;
    default: break;
    }
}

// ---- Members by name ----------------------------------------------------------------------------

const forms::MemberTable& frmQuote::memberTable() const {
    using forms::Args;
    using forms::Variant;
    using forms::arg;
    static const auto table =
        forms::Members<frmQuote>()
            .method("BerthLeave", [](frmQuote& f) { f.BerthLeave(); })
            .method("Hide_MaxMin", [](frmQuote& f) { f.Hide_MaxMin(); })
            .method("Show_MaxMin", [](frmQuote& f) { f.Show_MaxMin(); })
            .method("xBerth", [](frmQuote& f) { f.xBerth(); })
            .method("TimeOut", [](frmQuote& f, Args& a) { f.TimeOut(arg(a, 0).toBool()); })
            .method("MT4Loading", [](frmQuote& f, Args& a) { f.MT4Loading(arg(a, 0).toBool()); })
            .method("MT4Close", [](frmQuote& f, Args& a) { f.MT4Close(arg(a, 0).toBool()); })
            .method("Time", [](frmQuote& f, Args& a) { f.Time(arg(a, 0).toString()); })
            .get("BerthOn", [](frmQuote& f) { return f.BerthOn(); })
            .get("Busy", [](frmQuote& f) { return f.Busy(); })
            .method("dbClick", [](frmQuote& f) { f.dbClick(); })
            .method("MoveIn", [](frmQuote& f) { f.MoveIn(); })
            .method("MakeTable", [](frmQuote& f) { f.MakeTable(); })
            .method("UpdateQuote", [](frmQuote& f, Args& a) { f.UpdateQuote(!a.empty() && !a[0].isEmpty() && a[0].toBool()); })
            .method("ResizeWindow", [](frmQuote& f) { f.ResizeWindow(); })
            .method("WebDoc_oncontextmenu", [](frmQuote& f) { return f.WebDoc_oncontextmenu(); });
    return table;
}
