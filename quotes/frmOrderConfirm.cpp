/*
 * The order-confirmation balloon: one page window, made on demand, that shows an order's side,
 * symbol, terminal, volume and prices and sits inside a frmBalloon popup until the user confirms
 * or closes it. The panel fetches it with Instance, writes OPT, SymBol and Volume, then calls
 * Balloon at its button. Confirming unloads the window and then calls the panel's OrderConfirmOK
 * by name, which sends the order. Closing calls OrderConfirmX and then unloads. The one instance
 * and the m_Main open flags are shared state: pageComplete sets the flags and Form_Unload clears
 * them.
 */
#include "frmOrderConfirm.h"
#include "frmFloat.h"

#include "core/NeighbourWindows.h"
#include "core/QuoteWindows.h"
#include "core/cls_MT4.h"
#include "core/frmMain.h"
#include "platform/desktop/Input.h"
#include "platform/desktop/Screen.h"
#include "platform/desktop/Window.h"
#include "platform/forms/RuntimeError.h"
#include "platform/system/Machine.h"
#include "toolkit/cls_PopupMenu.h"
#include "toolkit/m_Main.h"
#include "toolkit/mWindow.h"

namespace {

// The class of the child window that holds the page; it is moved between this form and the
// balloon's layout.
constexpr const char* kLayoutClass = "ThunderPictureBoxDC";
// Room for the page before it is measured; the balloon then takes the page box's size.
constexpr int kBrowserWidth = 360;
constexpr int kBrowserHeight = 300;

// The balloon; Instance replaces it once it is unloaded, and Form_Unload resets it.
std::shared_ptr<frmOrderConfirm> g_instance;

} // namespace

frmOrderConfirm::frmOrderConfirm() : OrderConfirmBalloon("frmOrderConfirm") {
    design.borderStyle = forms::vbBSNone;
    design.showInTaskbar = false;
    design.controlBox = false;
    design.minButton = design.maxButton = false;
    design.width = kBrowserWidth * win::TwipsPerPixelX;
    design.height = kBrowserHeight * win::TwipsPerPixelY;
}

frmOrderConfirm::~frmOrderConfirm() = default;

// An unloaded window is never handed out: a fresh one is made and loaded in its place.
std::shared_ptr<frmOrderConfirm> frmOrderConfirm::Instance() {
    if (!g_instance || !g_instance->IsLoaded()) {
        g_instance = std::make_shared<frmOrderConfirm>();
        g_instance->Load();
    }
    return g_instance;
}

// Gives null for a window that is loaded but whose page has not completed, since only pageComplete
// sets OrderConfirmOpen.
frmOrderConfirm* frmOrderConfirm::Open() {
    return m_Main::OrderConfirmOpen && g_instance && g_instance->IsLoaded() ? g_instance.get() : nullptr;
}

// ---- Life ---------------------------------------------------------------------------------

void frmOrderConfirm::Form_Load() {
    win::WNDCLASS wc;
    wc.lpszClassName = kLayoutClass;
    win::RegisterClass(wc);  // 0 once registered
    layout_ = win::CreateWindowEx(0, kLayoutClass, "", win::WS_CHILD | win::WS_VISIBLE | win::WS_CLIPCHILDREN, 0, 0,
                                  kBrowserWidth, kBrowserHeight, hWnd());
    // Without its holder the page has nowhere to load, so the load fails here with error 7.
    if (!layout_) throw forms::RuntimeError(7, "Out of memory");
    loadPage(layout_, m_Main::PageBase + "OrderConfirm.htm");
    WebBrowser1->Move(0, 0, kBrowserWidth, kBrowserHeight);
}

// The flags are set only after the events are bound, so Open() never reports a balloon whose
// buttons do nothing yet.
void frmOrderConfirm::pageComplete() {
    bindEvent("ConfirmOrder", "onclick", "ConfirmOrder");
    bindEvent("iSL", "onclick", "PickSL");
    bindEvent("iSL", "onmouseout", "SLMouseOut");
    bindEvent("iTP", "onclick", "PickTP");
    bindEvent("iTP", "onmouseout", "tpMouseOut");
    m_Main::OrderConfirmForm = this;
    m_Main::OrderConfirmOpen = true;
}

// The layout is taken back from the balloon before the page is unloaded, and the flags are cleared
// so Open() gives null from here on.
void frmOrderConfirm::Form_Unload(int&) {
    releaseBalloon();
    m_Main::OrderConfirmOpen = false;
    if (m_Main::OrderConfirmForm == this) m_Main::OrderConfirmForm = nullptr;
    // The unload may run inside a page event of this window: it outlives the event.
    KeepUntilIdle(shared_from_this());
    unloadPage();
    // Reset only when it is still this window, so a newer instance made meanwhile is kept.
    if (g_instance.get() == this) g_instance.reset();
    layout_ = 0;
}

void frmOrderConfirm::releaseBalloon() { ReturnBalloonLayout(*this, layout_, mBalloonFrm); }

void frmOrderConfirm::UNForm() {
    releaseBalloon();
    Unload();
}

bool frmOrderConfirm::Busy() { return PageWindow::Busy(); }

// ---- Texts --------------------------------------------------------------------------------

web::HTMLElement frmOrderConfirm::element(const char* id) {
    // Raises rather than returning a null element; callers such as pageRestore let the error pass
    // up.
    if (Document.isNull()) forms::raise(forms::err::ObjectVariableNotSet, "frmOrderConfirm");
    web::HTMLElement e = Document.all(id);
    if (e.isNull()) forms::raise(forms::err::ObjectRequired, "frmOrderConfirm");
    return e;
}

// What the opener writes is kept: a page that is away or put back after a restart gets it then.
void frmOrderConfirm::Price(const std::string& text) { setKept("iPrice", "innerText", text); }
void frmOrderConfirm::SL(const std::string& text) { setKept("isl", "innerText", text); }
void frmOrderConfirm::TP(const std::string& text) { setKept("itp", "innerText", text); }
void frmOrderConfirm::Volume(const std::string& text) { setKept("iVolume", "innerText", text); }

void frmOrderConfirm::SymBol(const std::string& symbol) {
    SymBol_ = symbol;
    setKept("iSymBol", "innerText", symbol);
}

// Side 1 shows buy and any other value shows sell; the terminal's name is taken from its main
// window's title.
void frmOrderConfirm::OPT(int16_t side) {
    const std::string terminal = frmMain::GetMT4Title(mWindow::GetWindowTextString(MT4().Mt4Hwnd()));
    setKept("iOpt", "innerHTML", side == 1 ? "买进" : "卖出");
    setKept("iMT4", "innerText", terminal);
}

// ---- The balloon ------------------------------------------------------------------------------

void frmOrderConfirm::Balloon(int32_t x, int32_t y) {
    if (!WebBrowser1) forms::raise(forms::err::ObjectVariableNotSet, "frmOrderConfirm");
    // A page that is away cannot be measured: the balloon goes up at the size its page last
    // had, and takes its page's size once the page is back (pageRestore).
    if (!box_.width) box_.width = kBrowserWidth, box_.height = kBrowserHeight;
    writePage([&] { box_.measure(element("iBox")); });
    box_.anchor = {x, y};
    const int width = box_.width, height = box_.height;
    win::MoveWindow(layout_, 0, 0, width, height, win::TRUE);
    WebBrowser1->Move(0, 0, width, height);
    writePage([&] { fixTextHeight(); });

    // Only one popup holds the layout at a time, so an earlier one gives it back first.
    if (mBalloonFrm) releaseBalloon();
    auto balloon = std::make_shared<frmBalloon>();
    mBalloonFrm = balloon;
    // A weak capture, so the popup's close event does not keep this window alive.
    balloon->BalloonClose = [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->mBalloonFrm_BalloonClose();
    };
    balloon->SizeLayout(width, height);
    balloon->Popup(x, y);
    // The layout is moved into the popup only after Popup, then resized to the measured box.
    win::SetParent(layout_, balloon->Layout());
    win::MoveWindow(layout_, 0, 0, width, height, win::TRUE);
}

// Pins iDiv to its present height, for example an offsetHeight of 120 is written as "120px".
void frmOrderConfirm::fixTextHeight() {
    web::HTMLElement text = element("iDiv");
    // Later texts must not resize the balloon.
    text.style().set("height", std::to_string(text.offsetHeight()) + "px");
}

bool frmOrderConfirm::pageRestore() {
    const bool whole = PageWindow::pageRestore();
    // The balloon went up while its page was away: it takes the page's size now.
    if (mBalloonFrm) {
        // Resizes only when the measure succeeds; otherwise the balloon keeps the size it went up
        // with.
        if (box_.measure(element("iBox"))) {
            WebBrowser1->Move(0, 0, box_.width, box_.height);
            box_.fit(*mBalloonFrm, layout_);
        }
        fixTextHeight();
    }
    return whole;
}

// The panel is held by keep for the whole call, since OrderConfirmOK may pump while it waits on
// the terminal.
void frmOrderConfirm::callPanel(const std::string& symbol, const char* member) {
    auto* panel = m_Main::FloatForms.Find(symbol);
    if (!panel || !*panel) return;
    std::shared_ptr<FloatPanel> keep = *panel;
    if (auto* d = dynamic_cast<forms::Dispatch*>(keep.get())) forms::CallByName(*d, member, forms::VbMethod);
}

// The button is disabled first so a second click cannot send twice. self keeps this object alive
// across UNForm, which drops g_instance, and the symbol is copied before the unload.
void frmOrderConfirm::ConfirmOrder() {
    // After an exit was asked the balloon's button sends nothing; the exit closes the balloon.
    if (!m_Main::CommandMayStart()) return;
    auto self = shared_from_this();
    element("ConfirmOrder").disabled(true);
    const std::string symbol = SymBol_;
    UNForm();
    callPanel(symbol, "OrderConfirmOK");
}

// The panel is told before the unload, while SymBol_ still names it.
void frmOrderConfirm::mBalloonFrm_BalloonClose() {
    // The pick menu takes the focus from the balloon for a moment; that is no close.
    if (PickMenuOpen_) return;
    auto self = shared_from_this();
    callPanel(SymBol_, "OrderConfirmX");
    UNForm();
}

// Lists distances 10 to 100 in steps of 5, 19 items, with the shown number scaled by 10 when the
// panel's PriceSUB is set. The item id is always the unscaled distance: with the scale, the item
// shown as 250 returns 25, and 25 goes to the panel's SL or TP. The title and separator have id 0,
// so TrackMenu returns above 0 only for a distance.
void frmOrderConfirm::pick(bool stopLoss) {
    if (!m_Main::CommandMayStart()) return;
    win::POINT cursor{};
    win::GetCursorPos(&cursor);
    PickMenuOpen_ = true;
    auto* found = m_Main::FloatForms.Find(SymBol_);
    std::shared_ptr<FloatPanel> keep = found ? *found : nullptr;
    auto* panel = dynamic_cast<frmFloat*>(keep.get());
    if (panel) {
        const int factor = panel->PriceSUB() ? 10 : 1;
        cls_PopupMenu menu;
        menu.AddMenuItem(stopLoss ? "止损价距开仓价点差" : "获利价距开仓价点差", 1, 0);
        menu.AddMenuItem("", 0x800, 0);
        for (int d = 10; d <= 100; d += 5) menu.AddMenuItem(std::to_string(factor * d), 0, d);
        const win::HWND owner = mBalloonFrm ? mBalloonFrm->hWnd() : hWnd();
        const int32_t chosen = menu.TrackMenu(owner, cursor.x, cursor.y);
        // A choice made after an exit was asked inside the menu changes nothing.
        if (chosen > 0 && m_Main::CommandMayStart()) {
            if (stopLoss) panel->SL(static_cast<int16_t>(chosen));
            else panel->TP(static_cast<int16_t>(chosen));
            // iDiv's height was pinned by fixTextHeight, so it scrolls instead of growing when the
            // prices change.
            setKept("iDiv", "style.overflow", "auto");
            panel->UpdatePrice(true);
        }
    }
    // Cleared only after the menu closes, so the mouse-out below restores the field's look.
    PickMenuOpen_ = false;
    if (stopLoss) SLMouseOut();
    else TPMouseOut();
}

void frmOrderConfirm::PICKSL() { pick(true); }
void frmOrderConfirm::PICKTP() { pick(false); }

void frmOrderConfirm::SLMouseOut() {
    if (!PickMenuOpen_) writePage([&] { element("iSL").className("moveout"); });
}

void frmOrderConfirm::TPMouseOut() {
    if (!PickMenuOpen_) writePage([&] { element("iTP").className("moveout"); });
}

// Built once. The page's events and the panel's Balloon calls reach the members by these names.
const forms::MemberTable& frmOrderConfirm::memberTable() const {
    using forms::Variant;
    static const auto table =
        forms::Members<frmOrderConfirm>()
            .method("Balloon", [](frmOrderConfirm& f, forms::Args& a) {
                f.Balloon(forms::arg(a, 0).toLong(), forms::arg(a, 1).toLong());
            })
            .method("UNForm", [](frmOrderConfirm& f) { f.UNForm(); })
            .method("ConfirmOrder", [](frmOrderConfirm& f) { f.ConfirmOrder(); })
            .let("Price", [](frmOrderConfirm& f, const Variant& v) { f.Price(v.toString()); })
            .let("SL", [](frmOrderConfirm& f, const Variant& v) { f.SL(v.toString()); })
            .let("TP", [](frmOrderConfirm& f, const Variant& v) { f.TP(v.toString()); })
            .let("Volume", [](frmOrderConfirm& f, const Variant& v) { f.Volume(v.toString()); })
            .property("SymBol", [](frmOrderConfirm& f) { return Variant(f.SymBol()); },
                      [](frmOrderConfirm& f, const Variant& v) { f.SymBol(v.toString()); })
            .let("OPT", [](frmOrderConfirm& f, const Variant& v) { f.OPT(static_cast<int16_t>(v.toLong())); })
            .method("SLMouseOut", [](frmOrderConfirm& f) { f.SLMouseOut(); })
            .method("TPMouseOut", [](frmOrderConfirm& f) { f.TPMouseOut(); })
            .method("PICKSL", [](frmOrderConfirm& f) { f.PICKSL(); })
            .method("PICKTP", [](frmOrderConfirm& f) { f.PICKTP(); })
            .get("Busy", [](frmOrderConfirm& f) { return Variant(f.Busy()); });
    return table;
}
