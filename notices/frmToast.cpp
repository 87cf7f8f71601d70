/*
 * Shows a borderless, topmost notice window that rises from the bottom right of the work area and
 * closes on its own after a delay. iPopup copies the popupWin element of a separate source page,
 * with its laid-out size and Duration value, then loads this window's page, filling and showing it
 * at once or, while that page is busy, once pageComplete or pageRestore runs. Three timers drive
 * it: one grows the visible height, one watches the mouse, and one closes the toast. Clicks on
 * "more" or on an item hide the toast and are replayed on the source page, or held until Source
 * supplies a new one.
 */
#include "frmToast.h"

#include "platform/desktop/Input.h"
#include "platform/desktop/Screen.h"
#include "platform/desktop/Win.h"
#include "platform/forms/RuntimeError.h"
#include "platform/forms/Strings.h"
#include "toolkit/CTimer.h"
#include "toolkit/frmBalloon.h"
#include "toolkit/m_Main.h"

#include <algorithm>
#include <cmath>
#include <utility>

frmToast::frmToast() : forms::Form("frmToast") {
    design.caption = "即时市况速递";
    design.borderStyle = forms::vbBSNone;
    design.showInTaskbar = false;
    design.controlBox = false;
    design.minButton = design.maxButton = false;
    design.width = 300 * win::TwipsPerPixelX;
    design.height = 200 * win::TwipsPerPixelY;
}

frmToast::~frmToast() {
    // A timer might still fire while the window is destroyed; clearing its callback and stopping
    // it keeps it from reaching a half-destroyed form.
    for (auto* t : {&m_Grow, &m_Hover, &m_Close})
        if (*t) {
            (*t)->ThatTime = nullptr;
            (*t)->Interval(0);
        }
}

void frmToast::Form_Load() {
    auto timer = [this](void (frmToast::*handler)()) {
        auto t = CTimer::create();
        // The timer holds only a weak reference, so a tick after the toast is gone does nothing
        // instead of keeping it alive.
        t->ThatTime = [weak = weak_from_this(), handler] {
            if (auto self = weak.lock()) ((*self).*handler)();
        };
        return t;
    };
    m_Grow = timer(&frmToast::m_Grow_ThatTime);
    m_Hover = timer(&frmToast::m_Hover_ThatTime);
    m_Close = timer(&frmToast::PopupClose);
    loadPage(hWnd(), m_Main::PageBase + "iToast.htm");
}

void frmToast::Form_Unload(int&) {
    for (auto* t : {&m_Grow, &m_Hover, &m_Close})
        if (*t) {
            (*t)->ThatTime = nullptr;
            (*t)->Interval(0);
            t->reset();
        }
    open_ = pending_ = false;
    // The unload may run inside one of the toast's own page events.
    KeepUntilIdle(shared_from_this());
    unloadPage();
}

bool frmToast::Busy() { return PageWindow::Busy(); }

bool frmToast::Rising() const { return m_Grow && m_Grow->Interval() > 0; }

bool frmToast::ClosePending() const { return m_Close && m_Close->Interval() > 0; }

web::HTMLElement frmToast::sourceElement(const char* id) const {
    web::HTMLElement e = Source_.isNull() ? web::HTMLElement() : Source_.all(id);
    // Raises ObjectRequired when there is no source page or no such element; iPopup catches it and
    // shows nothing.
    if (e.isNull()) forms::raise(forms::err::ObjectRequired, "frmToast");
    return e;
}

// ---- Raising ---------------------------------------------------------------------------------

void frmToast::iPopup() {
    // A new toast replaces the old one: its timers stop and its window hides before the template
    // is read.
    PopupClose();
    std::string html;
    int width = 0, full = 0;
    double duration = 0;
    try {
        web::HTMLElement tpl = sourceElement("popupWin");
        html = tpl.outerHTML();
        width = tpl.offsetWidth();
        full = tpl.offsetHeight();
        duration = forms::Val(sourceElement("Duration").value());
    } catch (const std::exception&) {
        return;
    }
    // A template that lays out to nothing has nothing to show.
    if (width <= 0 || full <= 0 || html.empty()) return;
    html_ = html;
    width_ = width;
    full_ = full;
    // Any duration that is not finite, not positive or above kLongestDurationMs becomes 0, meaning
    // the toast stays until closed by hand.
    durationMs_ = std::isfinite(duration) && duration > 0 && duration <= kLongestDurationMs ? duration : 0;
    // A toast whose page went with its browser (or never came) is made afresh; else it would
    // wait for that page for ever.
    if (IsLoaded() && (!WebBrowser1 || !WebBrowser1->alive())) Unload();
    try {
        Load();
    } catch (const std::exception&) {
        if (IsLoaded()) Unload();
        return;
    }
    if (Busy()) {
        pending_ = true;  // the page's completion shows it
        return;
    }
    // The page is ready now, so the toast shows immediately and pending_ stays false.
    show();
}

void frmToast::pageComplete() {
    if (pending_) show();
}

bool frmToast::pageRestore() {
    // A toast asked for while the page came back is shown now, and showing fills it; an open
    // toast shows its text again where it stands, its rise and close delay going on.
    if (pending_) show();
    else if (open_) return fill();
    return true;
}

bool frmToast::fill() {
    bool filled = false;
    forms::ResumeNext([&] {
        web::HTMLElement body = Document.body();
        body.innerHTML(html_);
        web::HTMLElement box = Document.all("popupWin");
        if (box.isNull()) return;
        box.style().display("");
        box.style().visibility("visible");
        // The body was just replaced, so earlier bindings are gone and each control is bound
        // again.
        bindEvent("popupWin_CloseButton", "onclick", "PopupClose");
        bindEvent("popupWin_LinkMore", "onclick", "ClickMore");
        bindEvent("popupWin_iLink", "onclick", "ClickItem");
        bindEvent(box, "oncontextmenu", "PopupClose");
        filled = true;
    });
    // The page keeps its full size; the window shows as much of it as it has risen.
    if (filled) WebBrowser1->Move(0, 0, width_, full_);
    return filled;
}

void frmToast::show() {
    pending_ = false;
    if (!fill()) return;
    win::RECT work{};
    if (!m_Main::GetWorkArea(work)) work = {0, 0, win::GetSystemMetrics(win::SM_CXSCREEN), win::GetSystemMetrics(win::SM_CYSCREEN)};
    // The left edge uses the full screen width, not the work area; the 1 keeps the toast a pixel
    // in from the edge.
    left_ = win::GetSystemMetrics(win::SM_CXSCREEN) - width_ - 1;
    bottom_ = work.bottom;
    height_ = std::min(kStepPixels, full_);
    open_ = true;
    hovered_ = false;
    place();
    // The grow timer runs only when the first step did not already reach the full height.
    if (height_ < full_) m_Grow->Interval(kStepMs);
    if (durationMs_ > 0) startCloseDelay();
    m_Hover->Interval(kHoverWatchMs);
    if (m_Main::Tell) {
        // The first entry stands for the toast: its text up to the first separator line.
        std::string first;
        forms::ResumeNext([&] { first = Document.all("popupWin_BodyText").innerText(); });
        first = first.substr(0, first.find('\n'));
        first = forms::Trim(forms::Replace(first, "\u00a0", " "));
        m_Main::tell("toast: " + first);
    }
}

void frmToast::place() {
    // The top is derived from the fixed bottom, so as height_ grows the window extends upwards;
    // SWP_NOACTIVATE keeps focus where the user left it.
    win::SetWindowPos(hWnd(), win::HWND_TOPMOST, left_, bottom_ - height_, width_, height_,
                      win::SWP_NOACTIVATE | win::SWP_SHOWWINDOW);
}

void frmToast::m_Grow_ThatTime() {
    if (!open_) {
        m_Grow->Interval(0);
        return;
    }
    height_ += kStepPixels;
    // Snaps to the full height when less than one step remains, so the last step is never partial;
    // with a step of 20 and a full height of 130 the heights are 20, 40, 60, 80, 100, then 130.
    if (height_ > full_ - kStepPixels) {
        height_ = full_;
        m_Grow->Interval(0);
    }
    place();
}

void frmToast::startCloseDelay() {
    // Stopping the timer first makes it start counting again from zero rather than continue an
    // earlier count.
    m_Close->Interval(0);
    m_Close->Interval(static_cast<int32_t>(durationMs_));
}

void frmToast::m_Hover_ThatTime() {
    if (!open_) {
        m_Hover->Interval(0);
        return;
    }
    win::POINT p{};
    win::RECT r{};
    const bool inside = win::GetCursorPos(&p) && win::GetWindowRect(hWnd(), &r) && p.x >= r.left && p.x < r.right &&
                        p.y >= r.top && p.y < r.bottom;
    // Acts only when the mouse crosses the edge: entering suspends the close delay, and leaving
    // starts the whole delay again.
    if (inside == hovered_) return;
    hovered_ = inside;
    if (inside) m_Close->Interval(0);
    else if (durationMs_ > 0) startCloseDelay();
}

// ---- Closing and the links -------------------------------------------------------------------

void frmToast::PopupClose() {
    pending_ = false;
    // Timers stop even when no toast is open, which also clears a pending show.
    for (auto* t : {&m_Grow, &m_Hover, &m_Close})
        if (*t) (*t)->Interval(0);
    if (!open_) return;
    open_ = false;
    hovered_ = false;
    if (IsLoaded()) win::ShowWindow(hWnd(), win::SW_HIDE);
}

void frmToast::ClickMore() {
    PopupClose();
    handOver({true, {}});
}

void frmToast::ClickItem() {
    std::string address;
    forms::ResumeNext([&] {
        web::HTMLElement link = Document.all("popupWin_iLink");
        // The item's address is read from the link element's text before the body can change.
        if (!link.isNull()) address = forms::Trim(link.innerText());
    });
    PopupClose();
    if (address.empty()) return;
    handOver({false, address});
}

void frmToast::Source(const web::HTMLDocument& page) {
    Source_ = page;
    // A click that failed because the source page went away is replayed once on the new page.
    if (auto click = std::exchange(clickAway_, std::nullopt)) handOver(*click);
}

void frmToast::handOver(const Click& click) {
    forms::ResumeNext([&] {
        try {
            if (click.more) {
                sourceElement("iMore").FireEvent("onclick");
                return;
            }
            web::HTMLElement link = sourceElement("iLink");
            link.value(click.address);
            link.FireEvent("onclick");
        } catch (const forms::RuntimeError& e) {
            // The source page is away: its next document takes the click.
            if (web::pageWentError(e.Number)) clickAway_ = click;
        }
    });
}

const forms::MemberTable& frmToast::memberTable() const {
    // The names scripts on the page can call, mapped to these methods and the Busy property.
    static const auto table = forms::Members<frmToast>()
                                  .method("iPopup", [](frmToast& t) { t.iPopup(); })
                                  .method("PopupClose", [](frmToast& t) { t.PopupClose(); })
                                  .method("ClickMore", [](frmToast& t) { t.ClickMore(); })
                                  .method("ClickItem", [](frmToast& t) { t.ClickItem(); })
                                  .get("Busy", [](frmToast& t) { return forms::Variant(t.Busy()); });
    return table;
}
