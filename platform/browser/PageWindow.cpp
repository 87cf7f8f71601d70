// The control's windows: the control in its parent, the page's inner window, pop-up windows.
#include "BrowserHost.h"
#include "Page.h"
#include "WebBrowser.h"

#include "platform/desktop/Input.h"
#include "platform/desktop/Message.h"
#include "platform/desktop/Paint.h"
#include "platform/desktop/Window.h"
#include "platform/forms/RuntimeError.h"
#include "platform/system/CodePage.h"
#include "platform/system/Machine.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace web {

namespace {
// Class names for the control window, the page's inner window and pop-up windows; each is
// registered by registerClasses before a window of it is made.
constexpr const char* kControlClass = "Shell Embedding";
constexpr const char* kServerClass = "Internet Explorer_Server";
constexpr const char* kPopupClass = "Internet Explorer_TridentDlgFrame";

// Called before every window is made: a class already registered makes RegisterClass return 0,
// which the loop ignores. CS_DBLCLKS makes a double click arrive as WM_LBUTTONDBLCLK, which
// forwardMouse handles.
void registerClasses() {
    for (const char* name : {kControlClass, kServerClass, kPopupClass}) {
        win::WNDCLASS wc;
        wc.style = win::CS_DBLCLKS;
        wc.lpszClassName = name;
        win::RegisterClass(wc);  // 0 when this machine has it already
    }
}

// Mouse input of a window that shows a page goes to the page as the user's.
bool forwardMouse(Page& page, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
    // Any message outside the six below returns false, so the caller can try it as a key or pass
    // it to DefWindowProc.
    const char* type = nullptr;
    const char* button = "none";
    int clicks = 0;
    switch (msg) {
    case win::WM_MOUSEMOVE: type = "mouseMoved"; break;
    case win::WM_LBUTTONDOWN: type = "mousePressed"; button = "left"; clicks = 1; break;
    case win::WM_LBUTTONUP: type = "mouseReleased"; button = "left"; clicks = 1; break;
    // A double click becomes a press with clickCount 2; the matching release is sent right after
    // it (see the call below).
    case win::WM_LBUTTONDBLCLK: type = "mousePressed"; button = "left"; clicks = 2; break;
    case win::WM_RBUTTONDOWN: type = "mousePressed"; button = "right"; clicks = 1; break;
    case win::WM_RBUTTONUP: type = "mouseReleased"; button = "right"; clicks = 1; break;
    default: return false;
    }
    // Mouse input for a page that is away is still taken as handled, so DefWindowProc never sees
    // it.
    if (!page.alive()) return true;
    json params = {{"type", type}, {"x", win::GET_X_LPARAM(lParam)}, {"y", win::GET_Y_LPARAM(lParam)},
                   {"button", button}, {"clickCount", clicks}};
    // The buttons held during the event as a bit mask, left 1 and right 2; for example, a move
    // with only the left button down sends buttons 1.
    int buttons = ((wParam & win::MK_LBUTTON) ? 1 : 0) | ((wParam & win::MK_RBUTTON) ? 2 : 0);
    params["buttons"] = buttons;
    // A failed dispatch is only logged, so a window procedure never lets the error escape.
    try {
        page.call("Input.dispatchMouseEvent", params);
        if (msg == win::WM_LBUTTONDBLCLK) {
            params["type"] = "mouseReleased";
            page.call("Input.dispatchMouseEvent", params);
        }
    } catch (const forms::RuntimeError& e) {
        std::fprintf(stderr, "pennant: mouse input to a page failed: %s\n", e.what());
    }
    return true;
}
// Uses the protocol's modifier bits (Alt 1, Ctrl 2, Shift 8), taken from the high bit of
// GetKeyState, which is set while the key is held; for example, Ctrl with Shift gives 10.
int modifiers() {
    return ((win::GetKeyState(win::VK_MENU) & 0x8000) ? 1 : 0) | ((win::GetKeyState(win::VK_CONTROL) & 0x8000) ? 2 : 0) |
           ((win::GetKeyState(win::VK_SHIFT) & 0x8000) ? 8 : 0);
}

// Keys of the window with the focus go to the page: key-down and key-up with the virtual key,
// characters (the code page's bytes, a double-byte one in two messages) as text.
bool forwardKey(Page& page, std::string& pendingLead, win::UINT msg, win::WPARAM wParam) {
    json params;
    switch (msg) {
    case win::WM_KEYDOWN:
    case win::WM_SYSKEYDOWN:
    case win::WM_KEYUP:
    case win::WM_SYSKEYUP: {
        const bool down = msg == win::WM_KEYDOWN || msg == win::WM_SYSKEYDOWN;
        // Key-down is sent as rawKeyDown, which carries no text; the text comes from the WM_CHAR
        // that follows, sent as a separate char event. Both virtual-key fields get the same
        // wParam.
        params = {{"type", down ? "rawKeyDown" : "keyUp"}, {"windowsVirtualKeyCode", static_cast<int>(wParam)},
                  {"nativeVirtualKeyCode", static_cast<int>(wParam)}, {"modifiers", modifiers()}};
        break;
    }
    case win::WM_CHAR: {
        // Only the low byte counts: characters arrive as code-page bytes, and a double-byte one
        // comes in two messages.
        const unsigned ch = static_cast<unsigned>(wParam) & 0xFF;
        std::string text;
        // This is the second byte of a pair: it is joined with the held lead byte, and both are
        // converted together from the code page.
        if (!pendingLead.empty()) {
            text = sys::fromAnsi(pendingLead + static_cast<char>(ch));
            pendingLead.clear();
        } else if (ch >= 0x81 && ch <= 0xFE) {
            pendingLead = std::string(1, static_cast<char>(ch));
            return true;
        } else if (ch == '\b' || ch == 0x1B) {
            return true;  // the key itself did it
        } else {
            // A carriage return is sent as is; any other single byte is converted from the code
            // page.
            text = ch == '\r' ? std::string("\r") : sys::fromAnsi(std::string(1, static_cast<char>(ch)));
        }
        params = {{"type", "char"}, {"text", text}, {"unmodifiedText", text}, {"modifiers", modifiers()}};
        break;
    }
    default:
        return false;
    }
    // Checked after the character state is updated, so a pair is still tracked correctly while the
    // page is away.
    if (!page.alive()) return true;
    try {
        page.call("Input.dispatchKeyEvent", params);
    } catch (const forms::RuntimeError& e) {
        std::fprintf(stderr, "pennant: key input to a page failed: %s\n", e.what());
    }
    return true;
}
} // namespace

// Places the control once: a second call throws error 5. The window procedure holds the page only
// weakly, so the page's lifetime is not tied to it. The procedure is kept in procs so that
// destroyWindows can release it.
void WebBrowser::attach(win::HWND parent, bool fillParent) {
    if (page_->controlHwnd) throw forms::RuntimeError(5, "The browser control is placed already", "WebBrowser");
    registerClasses();
    std::weak_ptr<Page> weak = page_;
    win::WNDPROC proc = win::registerWndProc([weak](win::HWND h, win::UINT msg, win::WPARAM wp, win::LPARAM lp) -> win::LRESULT {
        auto page = weak.lock();
        // On WM_SIZE, LOWORD and HIWORD are the new client width and height. The inner window is
        // stretched to match, and the page gets the size as its viewport.
        if (page && msg == win::WM_SIZE && h == page->controlHwnd) {
            int w = win::LOWORD(static_cast<win::DWORD>(lp)), hgt = win::HIWORD(static_cast<win::DWORD>(lp));
            if (page->serverHwnd) win::MoveWindow(page->serverHwnd, 0, 0, w, hgt, win::TRUE);
            // A zero size, such as a minimized window, is not sent. A failure to set the viewport
            // is swallowed because it happens inside a window procedure.
            if (w > 0 && hgt > 0 && page->alive()) {
                try {
                    page->setViewport(w, hgt);
                } catch (const forms::RuntimeError&) {
                }
            }
            return 0;
        }
        if (page && msg == win::WM_PAINT && h == page->controlHwnd) {
            page->paintControl();
            return 0;
        }
        return win::DefWindowProc(h, msg, wp, lp);
    });
    page_->procs.push_back(proc);
    win::RECT rc;
    win::GetClientRect(parent, &rc);
    page_->parentHwnd = parent;
    page_->fillParent = fillParent;
    // Created as large as the parent's client area. The procedure is swapped in only afterwards,
    // so messages sent during creation go elsewhere; this is why the viewport is set explicitly on
    // the next lines.
    page_->controlHwnd = win::CreateWindowEx(0, kControlClass, "", win::WS_CHILD | win::WS_VISIBLE | win::WS_CLIPCHILDREN,
                                             0, 0, rc.right, rc.bottom, parent);
    win::SetWindowLong(page_->controlHwnd, win::GWL_WNDPROC, proc);
    if (rc.right > 0 && rc.bottom > 0) setViewport(rc.right, rc.bottom);
    // A control that fills its parent is kept at the parent's size by BrowserHost::followParents.
    if (fillParent) page_->host.addFollower(*page_);
    // A page that waits for the browser shows its window's words from the start.
    page_->repaintControl();
    // A page that loaded before the control was placed has its inner window at once.
    if (!page_->url.empty() && !page_->busy) page_->createServerWindow();
}

// Before the control is placed, only the page's viewport follows the size. After that, an explicit
// move ends fillParent, and the WM_SIZE from MoveWindow sets the viewport.
void WebBrowser::Move(int left, int top, int width, int height) {
    if (!page_->controlHwnd) {
        setViewport(width, height);
        return;
    }
    page_->fillParent = false;
    win::MoveWindow(page_->controlHwnd, left, top, width, height, win::TRUE);
}

win::HWND WebBrowser::hWnd() const { return page_->controlHwnd; }
win::HWND WebBrowser::serverHwnd() const { return page_->serverHwnd; }

// Does nothing without a control window, when the inner window already exists, or when the control
// window has been destroyed.
void Page::createServerWindow() {
    if (!controlHwnd || serverHwnd || !win::IsWindow(controlHwnd)) return;
    std::weak_ptr<Page> weak = weak_from_this();
    // Holds this window's pending lead byte between WM_CHAR messages; it is shared by every call
    // of the procedure through the capture.
    auto lead = std::make_shared<std::string>();
    win::WNDPROC proc = win::registerWndProc([weak, lead](win::HWND h, win::UINT msg, win::WPARAM wp, win::LPARAM lp) -> win::LRESULT {
        auto page = weak.lock();
        // A press in the page gives its window the keyboard, as the old control did.
        if (msg == win::WM_LBUTTONDOWN || msg == win::WM_RBUTTONDOWN) win::SetFocus(h);
        // Mouse is tried first, then keys; anything neither one takes goes to DefWindowProc. Focus
        // is set even when the page is gone.
        if (page && (forwardMouse(*page, msg, wp, lp) || forwardKey(*page, *lead, msg, wp))) return 0;
        return win::DefWindowProc(h, msg, wp, lp);
    });
    procs.push_back(proc);
    win::RECT rc;
    win::GetClientRect(controlHwnd, &rc);
    serverHwnd = win::CreateWindowEx(0, kServerClass, "", win::WS_CHILD | win::WS_VISIBLE, 0, 0, rc.right, rc.bottom,
                                     controlHwnd);
    win::SetWindowLong(serverHwnd, win::GWL_WNDPROC, proc);
    // Registers the inner window as the view of this page with pop-up number 0; this is how a
    // snapshot's viewOf finds the page behind the window.
    host.addView(serverHwnd, *this, 0);
}

void Page::repaintControl() {
    // An orphan page, or a control window that has been destroyed, is not invalidated.
    if (!orphan && controlHwnd && win::IsWindow(controlHwnd)) win::InvalidateRect(controlHwnd, nullptr, win::TRUE);
}

// BeginPaint and EndPaint run on every paint, so the update region is cleared even when nothing is
// drawn.
void Page::paintControl() {
    win::PAINTSTRUCT ps;
    const win::HDC dc = win::BeginPaint(controlHwnd, &ps);
    // The page's inner window shows nothing of a page that is away; the control under it says why.
    if (!alive() && control && !control->UnavailableText.empty()) {
        win::RECT rc;
        win::GetClientRect(controlHwnd, &rc);
        win::FillRect(dc, &rc, win::CreateSolidBrush(win::RGB(0xFF, 0xFF, 0xFF)));
        win::SetBkMode(dc, win::TRANSPARENT);
        win::SetTextColor(dc, win::RGB(0x33, 0x33, 0x33));
        // About the middle, as the page's own face stands.
        win::RECT text{rc.left + 8, std::max<int>(rc.top + 8, (rc.top + rc.bottom) / 2 - 16), rc.right - 8,
                       rc.bottom - 8};
        win::DrawText(dc, control->UnavailableText, &text, win::DT_CENTER | win::DT_WORDBREAK | win::DT_NOPREFIX);
    }
    win::EndPaint(controlHwnd, &ps);
}

void Page::showPopupWindow(const WebBrowser::PopupRequest& req) {
    // Pop-ups are positioned relative to the inner window, so nothing is shown without it. A hide
    // request only hides a pop-up window that already exists.
    if (!serverHwnd) return;
    auto it = popupHwnds.find(req.id);
    if (!req.show) {
        if (it != popupHwnds.end() && win::IsWindow(it->second)) win::ShowWindow(it->second, win::SW_HIDE);
        return;
    }
    win::POINT origin{req.x, req.y};
    // The request's x and y are in the inner window's client coordinates; a pop-up window is
    // top-level, so they are converted to screen coordinates.
    win::ClientToScreen(serverHwnd, &origin);
    win::HWND hwnd = it != popupHwnds.end() && win::IsWindow(it->second) ? it->second : 0;
    if (!hwnd) {
        registerClasses();
        std::weak_ptr<Page> weak = weak_from_this();
        int id = req.id;
        // Mouse input on the pop-up window goes to that pop-up's own page in popups, not to this
        // page.
        win::WNDPROC proc = win::registerWndProc([weak, id](win::HWND h, win::UINT msg, win::WPARAM wp, win::LPARAM lp) -> win::LRESULT {
            if (auto page = weak.lock()) {
                auto p = page->popups.find(id);
                if (p != page->popups.end() && forwardMouse(*p->second, msg, wp, lp)) return 0;
            }
            return win::DefWindowProc(h, msg, wp, lp);
        });
        procs.push_back(proc);
        // One window per pop-up number, reused afterwards. It is topmost, never activates, stays
        // out of the taskbar, and is owned by the root window of the inner window.
        hwnd = win::CreateWindowEx(win::WS_EX_TOPMOST | win::WS_EX_TOOLWINDOW | win::WS_EX_NOACTIVATE, kPopupClass, "",
                                   win::WS_POPUP, origin.x, origin.y, req.w, req.h, win::GetAncestor(serverHwnd, win::GA_ROOT));
        win::SetWindowLong(hwnd, win::GWL_WNDPROC, proc);
        popupHwnds[req.id] = hwnd;
        host.addView(hwnd, *this, req.id);
    }
    // Runs for new and reused windows alike: it moves, resizes and shows the window in one step,
    // without taking activation.
    win::SetWindowPos(hwnd, win::HWND_TOPMOST, origin.x, origin.y, req.w, req.h, win::SWP_NOACTIVATE | win::SWP_SHOWWINDOW);
}

// Pop-up windows go first and are removed from the host's views. Destroying the control window
// also takes its child, the inner window. The procedures are released only after the windows that
// use them are gone.
void Page::destroyWindows() {
    for (auto& [id, h] : popupHwnds) {
        host.removeView(h);
        if (win::IsWindow(h)) win::DestroyWindow(h);
    }
    popupHwnds.clear();
    if (serverHwnd) host.removeView(serverHwnd);
    if (controlHwnd && win::IsWindow(controlHwnd)) win::DestroyWindow(controlHwnd);
    controlHwnd = serverHwnd = 0;
    for (auto p : procs) win::releaseWndProc(p);
    procs.clear();
}

namespace {
// A control that follows its parent's client area and no longer has its size: that size.
std::optional<win::RECT> parentSizeToFollow(const Page& page) {
    // Returns the parent's client rectangle only for a control that fills its parent and whose
    // size differs from it.
    if (!page.fillParent) return std::nullopt;
    win::RECT parent, mine;
    win::GetClientRect(page.parentHwnd, &parent);
    win::GetClientRect(page.controlHwnd, &mine);
    if (parent.right == mine.right && parent.bottom == mine.bottom) return std::nullopt;
    return parent;
}
bool followerGone(const std::shared_ptr<Page>& page) {
    return !page || !page->controlHwnd || !win::IsWindow(page->controlHwnd);
}
} // namespace

// Clears the follower flag of every page whose control window has gone, and stretches every other
// follower to its parent; the WM_SIZE this causes also sets the viewport.
void BrowserHost::followParents() {
    for (auto& page : pages([](const Record& r) { return r.follower; })) {
        if (followerGone(page)) {
            edit(*page, [](Record& r) { r.follower = false; });
            continue;
        }
        if (auto parent = parentSizeToFollow(*page))
            win::MoveWindow(page->controlHwnd, 0, 0, parent->right, parent->bottom, win::TRUE);
    }
}

// True when followParents has work to do: a follower is gone or has a size different from its
// parent's.
bool BrowserHost::followersBehind() {
    const auto followers = pages([](const Record& r) { return r.follower; });
    return std::any_of(followers.begin(), followers.end(),
                       [](const std::shared_ptr<Page>& page) { return followerGone(page) || parentSizeToFollow(*page); });
}

} // namespace web
