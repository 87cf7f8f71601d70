/*
 * Fills a panel's quick-order settings balloon and writes its values back when it closes. OpenFor
 * waits for the single instance's page, sets symbol, confirm flag, iSUB and both distances, then
 * Balloon records the starting state and pops the balloon up. When the page completes,
 * pageComplete lays an edit box and spin control over the SL and TP inputs and moves the layout
 * window into the balloon, sized to the page's iBox. Closing the balloon pushes the values to the
 * panel found by symbol, saves the quick order only when the state differs from the one taken at
 * popup, and unloads.
 */
#include "frmOrderSet.h"
#include "frmFloat.h"

#include "core/QuoteWindows.h"
#include "platform/desktop/Screen.h"
#include "platform/desktop/Timer.h"
#include "platform/desktop/Window.h"
#include "platform/forms/Interaction.h"
#include "platform/forms/RuntimeError.h"
#include "platform/system/Machine.h"
#include "toolkit/m_Main.h"

#include <cmath>

namespace {

constexpr const char* kLayoutClass = "ThunderPictureBoxDC";
// Room for the page before it is measured; the balloon then takes the page box's size.
constexpr int kBrowserWidth = 300;
constexpr int kBrowserHeight = 200;
// The spin arrows beside each buddy box, pixels.
constexpr int kArrowWidth = 16;
// The longest wait on the page.
constexpr uint32_t kBusyWaitMs = 30000;

// Instance replaces this when it is unloaded; Form_Unload clears it only while it still points at
// the unloading form.
std::shared_ptr<frmOrderSet> g_instance;

} // namespace

frmOrderSet::frmOrderSet() : forms::Form("frmOrderSet") {
    design.borderStyle = forms::vbBSNone;
    design.showInTaskbar = false;
    design.controlBox = false;
    design.minButton = design.maxButton = false;
    // The design size is the browser's pixel room in twips, until pageComplete resizes to the page
    // box.
    design.width = kBrowserWidth * win::TwipsPerPixelX;
    design.height = kBrowserHeight * win::TwipsPerPixelY;
}

frmOrderSet::~frmOrderSet() = default;

std::shared_ptr<frmOrderSet> frmOrderSet::Instance() {
    // An unloaded instance is not loaded again: a new form takes its place.
    if (!g_instance || !g_instance->IsLoaded()) {
        g_instance = std::make_shared<frmOrderSet>();
        g_instance->Load();
    }
    return g_instance;
}

std::shared_ptr<frmOrderSet> frmOrderSet::Open() { return g_instance && g_instance->IsLoaded() ? g_instance : nullptr; }

void frmOrderSet::OpenFor(frmFloat& panel, int32_t x, int32_t y) {
    if (!m_Main::CommandMayStart()) return;
    // The strong reference keeps the panel object alive through the wait of up to kBusyWaitMs.
    const std::shared_ptr<frmFloat> opener = panel.weak_from_this().lock();
    const auto waited = m_Main::WaitForWindow(Instance(), kBusyWaitMs);
    // No balloon comes up after an exit.
    if (waited.exited()) return;
    // The balloon or its panel closed, or a page that never came: nothing to fill.
    const std::shared_ptr<frmOrderSet> w = waited.window;
    if (waited.end != m_Main::WaitEnd::Done || !panel.IsLoaded()) return;
    w->SymBol(panel.ID());
    w->Confirm(panel.Confirm());
    // iSUB must come before SL and TP because spin scales by it: with iSUB true a distance of 25
    // becomes position 250 with an upper bound of 10000.
    w->iSUB(panel.PriceSUB());
    w->SL(panel.SL());
    w->TP(panel.TP());
    // Last, so the baseline that Balloon takes already holds every value set above.
    w->Balloon(x, y);
}

// ---- Life ---------------------------------------------------------------------------------

void frmOrderSet::PanelClosing(const std::string& symbol) {
    const std::shared_ptr<frmOrderSet> w = g_instance;
    // Nothing happens unless a visible balloon is up for this very symbol.
    if (!w || !w->IsLoaded() || !w->mBalloonFrm || !w->mBalloonFrm->Visible() || w->SymBol_ != symbol) return;
    w->mBalloonFrm_BalloonClose();
}

void frmOrderSet::Form_Load() {
    win::WNDCLASS wc;
    wc.lpszClassName = kLayoutClass;
    // The return is ignored: after the first load the class already exists and registration fails.
    win::RegisterClass(wc);  // 0 once registered
    layout_ = win::CreateWindowEx(0, kLayoutClass, "", win::WS_CHILD | win::WS_VISIBLE | win::WS_CLIPCHILDREN, 0, 0,
                                  kBrowserWidth, kBrowserHeight, hWnd());
    // A layout window that could not be made ends the load with run-time error 7.
    if (!layout_) throw forms::RuntimeError(7, "Out of memory");
    loadPage(layout_, m_Main::PageBase + "OrderSet.htm");
    WebBrowser1->Move(0, 0, kBrowserWidth, kBrowserHeight);
}

// Raises when there is no document, or when no element has this id.
web::HTMLElement frmOrderSet::element(const char* id) {
    if (Document.isNull()) forms::raise(forms::err::ObjectVariableNotSet, "frmOrderSet");
    web::HTMLElement e = Document.all(id);
    if (e.isNull()) forms::raise(forms::err::ObjectRequired, "frmOrderSet");
    return e;
}

void frmOrderSet::placeSpin(const char* inputId, std::unique_ptr<cUpDown>& ud, win::HWND& buddy) {
    // The input's box in page pixels, its offsets summed up to the page body.
    web::HTMLElement e = element(inputId);
    const int width = e.offsetWidth(), height = e.offsetHeight();
    int left = 0, top = 0;
    // Offsets are summed up the offsetParent chain until BODY: an input at offsetLeft 12 in a cell
    // at 40 gets left 52.
    for (web::HTMLElement p = e; p && p.tagName() != "BODY"; p = p.offsetParent()) {
        left += p.offsetLeft();
        top += p.offsetTop();
    }
    // The edit box leaves room for the arrows but is never narrower than 10: an input 60 wide
    // gives 44.
    buddy = win::CreateWindowEx(win::WS_EX_CLIENTEDGE, "Edit", "", win::WS_CHILD | win::WS_VISIBLE | win::WS_TABSTOP,
                                left + 2, top, std::max(width - kArrowWidth, 10), height, layout_);
    ud = std::make_unique<cUpDown>(layout_);
    ud->UserControl_InitProperties();
    ud->AutoChangeBuddyText(true);
    ud->ShowThousandsSeparator(false);
    // The arrows sit at the input's right end, in twips: left 52 and width 60 put them at 98
    // pixels.
    ud->Move((left + 2 + width - kArrowWidth) * win::TwipsPerPixelX, top * win::TwipsPerPixelY,
             kArrowWidth * win::TwipsPerPixelX, height * win::TwipsPerPixelY);
    ud->BuddyhWnd(buddy);
    // Over the page, not under it.
    win::SetWindowPos(buddy, win::HWND_TOP, 0, 0, 0, 0, win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOACTIVATE);
    win::SetWindowPos(ud->hWnd(), win::HWND_TOP, 0, 0, 0, 0, win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOACTIVATE);
}

void frmOrderSet::bindPage() { bindEvent("Confirm", "onclick", "Confirm_Click"); }

void frmOrderSet::pageComplete() {
    bindPage();
    // The spins are placed before the layout is resized, while the page still has the browser's
    // 300 by 200.
    placeSpin("SL", SLUD_, SLValue_);
    placeSpin("TP", TPUD_, TPValue_);
    web::HTMLElement box = element("iBox");
    const int width = box.offsetWidth(), height = box.offsetHeight();
    win::MoveWindow(layout_, 0, 0, width, height, win::TRUE);
    WebBrowser1->Move(0, 0, width, height);
    mBalloonFrm = std::make_shared<frmBalloon>();
    // The callback holds only a weak pointer, so a form already gone is not called.
    mBalloonFrm->BalloonClose = [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->mBalloonFrm_BalloonClose();
    };
    mBalloonFrm->SizeLayout(width, height);
    win::SetParent(layout_, mBalloonFrm->Layout());
    // Moved again after SetParent so it lies at the balloon layout's origin.
    win::MoveWindow(layout_, 0, 0, width, height, win::TRUE);
}

bool frmOrderSet::pageRestore() {
    // The spins and balloon stay as they are; only the click binding and the kept checkbox state
    // go back to the page.
    bindPage();
    setKeptAgain();
    return true;
}

void frmOrderSet::Form_Unload(int&) {
    // The balloon gives the layout back first, then the spins go, and the page is unloaded last.
    releaseBalloon();
    SLUD_.reset();
    TPUD_.reset();
    KeepUntilIdle(shared_from_this());
    unloadPage();
    // Only this form's own entry is cleared, so a newer instance made meanwhile survives.
    if (g_instance.get() == this) g_instance.reset();
    layout_ = 0;
}

void frmOrderSet::releaseBalloon() { ReturnBalloonLayout(*this, layout_, mBalloonFrm); }

void frmOrderSet::UNForm() {
    releaseBalloon();
    Unload();
}

bool frmOrderSet::Busy() { return PageWindow::Busy(); }

// ---- Values -------------------------------------------------------------------------------

void frmOrderSet::spin(cUpDown& ud, int16_t distance) {
    // With iSUB each point is 10 spin steps; the upper bound is 1000 points in both modes.
    const int f = iSUB_ ? 10 : 1;
    ud.Upper(1000 * f);
    ud.SmallChange(f);
    ud.LargeChange(10 * f);
    ud.Position(distance * f);
}

void frmOrderSet::SL(int16_t distance) {
    // Until pageComplete has made the spin the call is ignored.
    if (SLUD_) spin(*SLUD_, distance);
}

void frmOrderSet::TP(int16_t distance) {
    if (TPUD_) spin(*TPUD_, distance);
}

// The box is kept as the opener set it and as each click of the user left it (its picture and
// its label click it too): a page that crashed cannot be asked what it held.
void frmOrderSet::Confirm(bool on) { setKept("Confirm", "checked", on); }

// Each click stores the box's current state, so a restored page can be given it back.
void frmOrderSet::Confirm_Click() { keep("Confirm", "checked", element("Confirm").checked()); }

bool frmOrderSet::confirmChecked() {
    // A page that is away, or loading again after its renderer ended, cannot be asked: what the
    // opener set and the user's clicks left is.
    const web::json k = kept("Confirm", "checked");
    const auto read = [&] { return element("Confirm").checked(); };
    // Without a kept value the page is read directly, which raises if the element is missing.
    return k.is_boolean() ? readPage(read, k.get<bool>()) : read();
}

std::string frmOrderSet::StateString() {
    const bool checked = confirmChecked();
    // For example "True|250|30"; a spin not yet made counts as 0.
    return std::string(checked ? "True" : "False") + "|" + std::to_string(SLUD_ ? SLUD_->Position() : 0) + "|" +
           std::to_string(TPUD_ ? TPUD_->Position() : 0);
}

void frmOrderSet::Balloon(int32_t x, int32_t y) {
    // The baseline that closing compares with, to decide whether to save.
    initialState_ = StateString();
    if (mBalloonFrm) mBalloonFrm->Popup(x, y);
}

void frmOrderSet::mBalloonFrm_BalloonClose() {
    // Holds the form while UNForm unloads it and may reset g_instance.
    auto self = shared_from_this();
    auto* found = m_Main::FloatForms.Find(SymBol_);
    std::shared_ptr<FloatPanel> keep = found ? *found : nullptr;
    if (auto* panel = dynamic_cast<frmFloat*>(keep.get())) {
        // Positions are divided back to points and rounded: 254 with iSUB gives 25.4, stored as
        // 25.
        const double f = iSUB_ ? 10.0 : 1.0;
        const bool confirm = confirmChecked();
        // The panel takes each value whether or not its own page can show it now.
        forms::ResumeNext([&] { panel->Confirm(confirm); });
        forms::ResumeNext([&] { panel->SL(static_cast<int16_t>(std::lrint(SLUD_->Position() / f))); });
        forms::ResumeNext([&] { panel->TP(static_cast<int16_t>(std::lrint(TPUD_->Position() / f))); });
        if (StateString() != initialState_) panel->SaveQuickOrder();
    }
    // Runs even when no panel for the symbol is found: the balloon always unloads.
    UNForm();
}

const forms::MemberTable& frmOrderSet::memberTable() const {
    using forms::Variant;
    // Built once on first use and shared by every call.
    static const auto table =
        forms::Members<frmOrderSet>()
            .method("Balloon", [](frmOrderSet& f, forms::Args& a) {
                f.Balloon(forms::arg(a, 0).toLong(), forms::arg(a, 1).toLong());
            })
            .method("UNForm", [](frmOrderSet& f) { f.UNForm(); })
            .property("SymBol", [](frmOrderSet& f) { return Variant(f.SymBol()); },
                      [](frmOrderSet& f, const Variant& v) { f.SymBol(v.toString()); })
            .let("SL", [](frmOrderSet& f, const Variant& v) { f.SL(static_cast<int16_t>(v.toLong())); })
            .let("TP", [](frmOrderSet& f, const Variant& v) { f.TP(static_cast<int16_t>(v.toLong())); })
            .let("iSUB", [](frmOrderSet& f, const Variant& v) { f.iSUB(v.toBool()); })
            .let("Confirm", [](frmOrderSet& f, const Variant& v) { f.Confirm(v.toBool()); })
            .method("Confirm_Click", [](frmOrderSet& f) { f.Confirm_Click(); })
            .get("Busy", [](frmOrderSet& f) { return Variant(f.Busy()); })
            .method("mBalloonFrm_BalloonClose", [](frmOrderSet& f) { f.mBalloonFrm_BalloonClose(); });
    return table;
}
