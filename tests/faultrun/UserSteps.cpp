// How the user plays each step on the program, only where the user sees it: the tray's menu
// right-clicked, a panel's menu from a right click on its page, drags by a page's press or a
// window's frame, the dialogs' and balloons' boxes clicked on their pages, the terminals started
// or switched to, the script installer, a second copy of the program.
#include "Run.h"

#include "core/Program.h"
#include "core/cls_MT4.h"
#include "core/frmMain.h"
#include "core/frmSysTray.h"
#include "notices/frmFXNotify.h"
#include "platform/browser/BrowserHost.h"
#include "platform/desktop/Input.h"
#include "platform/desktop/Message.h"
#include "platform/desktop/Screen.h"
#include "platform/desktop/Tray.h"
#include "platform/system/Process.h"
#include "quotes/frmFloat.h"
#include "quotes/frmOrderConfirm.h"
#include "quotes/frmOrderSet.h"
#include "quotes/frmQuote.h"
#include "settings/frmInsScript.h"
#include "settings/frmSettings.h"
#include "settings/frmVoiceQuote.h"
#include "support/ProgramMachine.h"
#include "toolkit/frmToolTip.h"
#include "toolkit/m_Main.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace faultrun {

std::string plainCaption(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, text.find('\t')))
        if (c != '&') out += c;
    return out;
}

namespace {

// How long the user waits for the installer's page or its balloon before leaving it.
constexpr uint64_t kInstallPatienceMs = 30000;

const win::MenuItemView* findItem(const std::vector<win::MenuItemView>& items,
                                  const std::function<bool(const win::MenuItemView&)>& is) {
    for (const auto& i : items) {
        if (is(i)) return &i;
        if (const auto* sub = findItem(i.submenu, is)) return sub;
    }
    return nullptr;
}
const win::MenuItemView* itemCaptioned(const std::vector<win::MenuItemView>& items, const std::string& caption) {
    return findItem(items, [&](const win::MenuItemView& i) { return plainCaption(i.text) == caption; });
}
const win::MenuItemView* itemOfId(const std::vector<win::MenuItemView>& items, win::UINT id) {
    return findItem(items, [&](const win::MenuItemView& i) { return i.submenu.empty() && i.id == id && !(i.flags & win::MF_SEPARATOR); });
}
bool greyed(const win::MenuItemView& i) { return (i.flags & (win::MF_GRAYED | win::MF_DISABLED)) != 0; }

} // namespace

// A menu item's caption as the user reads it: without its access mark and what stands after a tab.
std::vector<std::shared_ptr<FloatPanel>> Run::placedPanels() const {
    std::vector<std::shared_ptr<FloatPanel>> placed;
    for (const auto& p : m_Main::FloatForms)
        if (p && p->IsLoaded()) placed.push_back(p);
    return placed;
}

std::shared_ptr<FloatPanel> Run::placedPanel(int pick) {
    const auto placed = placedPanels();
    if (placed.empty()) return nullptr;
    return placed[static_cast<size_t>(pick) % placed.size()];
}

std::optional<std::pair<frmFloat*, win::POINT>> Run::panelShowing(int pick, const std::string& id) {
    const auto placed = placedPanels();
    for (size_t i = 0; i < placed.size(); ++i) {
        auto* f = dynamic_cast<frmFloat*>(placed[(static_cast<size_t>(pick) + i) % placed.size()].get());
        if (!f || !win::IsWindowVisible(f->hWnd())) continue;
        if (const auto at = onPage(*f, id)) return std::pair{f, *at};
    }
    return std::nullopt;
}

std::optional<win::POINT> Run::onPage(PageWindow& window, const std::string& id) {
    web::WebBrowser* b = window.browserControl();
    if (!b || window.Busy() || !b->alive() || b->held()) return std::nullopt;
    const win::HWND server = b->serverHwnd();
    if (!server || !win::IsWindowVisible(server)) return std::nullopt;
    try {
        const web::json at = b->Document().execScript(
            "(function(){var e=document.getElementById(" + web::json(id).dump() +
            ");if(!e)return '';var b=e.getBoundingClientRect();if(!b.width||!b.height)return '';"
            "var x=Math.round(b.left+b.width/2),y=Math.round(b.top+b.height/2),t=document.elementFromPoint(x,y);"
            "if(!t||(t!==e&&!e.contains(t)))return '';"
            "return JSON.stringify([x,y]);})()");
        if (!at.is_string() || at.get<std::string>().empty()) return std::nullopt;
        const web::json xy = web::json::parse(at.get<std::string>());
        win::POINT p{xy[0].get<int>(), xy[1].get<int>()};
        win::ClientToScreen(server, &p);
        if (win::WindowFromPoint(p) != server) return std::nullopt;
        return p;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

win::UINT Run::answerMenu(const win::TrackedMenu& menu) {
    if (!trayWish_.empty()) {
        const std::string wish = std::exchange(trayWish_, "");
        const win::MenuItemView* item = itemCaptioned(menu.items, wish);
        if (!item || greyed(*item)) {
            say(std::string("the tray menu ") + (item ? "greys " : "has no ") + wish);
            return 0;
        }
        if (trayChosen_) *trayChosen_ = true;
        return item->id;
    }
    // The panel's whole menu, from its page's right click.
    if (const auto w = panelWishes_.find(popKey_); w != panelWishes_.end() && itemOfId(menu.items, 99)) {
        const PanelWish wish = w->second;
        panelWishes_.erase(w);
        if (wish.kind == Kind::PanelSwitch || wish.kind == Kind::PanelCopy) {
            const win::MenuItemView* sub = itemCaptioned(menu.items, wish.kind == Kind::PanelSwitch ? "转换货币对(C)" : "复制漂浮窗(D)");
            if (!sub || sub->submenu.empty()) {
                say("the menu of " + wish.symbol + " has no free symbol");
                return 0;
            }
            const win::MenuItemView& entry = sub->submenu[static_cast<size_t>(wish.id) % sub->submenu.size()];
            const PanelChoice c{wish.kind, wish.symbol, plainCaption(entry.text), static_cast<int>(entry.id)};
            panelChosen_[wish.symbol] = c;
            say("the menu of " + wish.symbol + " came: " + plainCaption(entry.text) + " picked");
            // Its panel opens through a wait the exit may run in: the model allows it now.
            applyPanelChoice(c, true);
            return entry.id;
        }
        const win::MenuItemView* item = itemOfId(menu.items, static_cast<win::UINT>(wish.id));
        if (!item || greyed(*item)) {
            say("the menu of " + wish.symbol + (item ? " greys #" : " has no #") + std::to_string(wish.id));
            return 0;
        }
        panelChosen_[wish.symbol] = PanelChoice{wish.kind, wish.symbol, "", wish.id};
        say("the menu of " + wish.symbol + " came: #" + std::to_string(wish.id) + " picked");
        return item->id;
    }
    // The head icons' own menu, when the last element pressed was one of them: it sets only the
    // centre icons' action.
    const auto w = std::find_if(panelWishes_.begin(), panelWishes_.end(), [&](const auto& wish) {
        auto* panel = m_Main::FloatForms.Find(wish.first);
        return panel && *panel && (*panel)->hWnd() == menu.owner;
    });
    if (w == panelWishes_.end()) return 0;
    const PanelWish wish = w->second;
    panelWishes_.erase(w);
    if (wish.kind != Kind::PanelMenu || wish.id < 80 || wish.id > 83) {
        say("the head icons' menu of " + wish.symbol + " came: dismissed");
        return 0;
    }
    say("the head icons' menu of " + wish.symbol + ": #" + std::to_string(wish.id - 79));
    file_.set(panelPath(wish.symbol), "IconEvent", std::to_string(wish.id - 80));
    played(Kind::PanelMenu);
    return static_cast<win::UINT>(wish.id - 79);
}

void Run::popMenuCalled(const std::function<void(const std::string&, const std::string&)>& popMenu,
                        const std::string& key, const std::string& action) {
    const bool wasExit = exit_.ran;
    const std::string outer = std::exchange(popKey_, key);
    try {
        if (popMenu) popMenu(key, action);
    } catch (...) {
        popKey_ = outer;
        throw;
    }
    popKey_ = outer;
    const auto chosen = panelChosen_.find(key);
    if (chosen == panelChosen_.end()) return;
    const PanelChoice c = chosen->second;
    panelChosen_.erase(chosen);
    const bool during = exit_.ran && !wasExit;
    say("the menu of " + c.symbol + " did #" + std::to_string(c.id) + (c.other.empty() ? "" : " " + c.other) +
        (during ? " (the exit ran inside)" : ""));
    played(c.kind);
    applyPanelChoice(c, during);
}

void Run::panelMenuStep(const Step& s, int panel, Kind kind, int id) {
    const std::string what = describe(plan_, s);
    auto* f = dynamic_cast<frmFloat*>(placedPanel(panel).get());
    if (!f) return say(what + ": no panel placed");
    const std::string symbol = f->ID();
    // Anywhere on its page: the menu is the whole page's, the overlay of a panel waiting for its
    // terminal included.
    const std::optional<win::POINT> at = win::IsWindowVisible(f->hWnd()) ? onPage(*f, "mBody") : std::nullopt;
    if (!at) return say(what + " " + symbol + ": no page there to click");
    if (panelWishes_.count(symbol)) say("the menu of the last right click on " + symbol + " never came");
    panelWishes_[symbol] = PanelWish{kind, symbol, id};
    say(what + " " + symbol + " #" + std::to_string(id) + ": right click on its page");
    win::mouseClick(at->x, at->y, win::MouseButton::Right);
}

void Run::panelMoveStep(const Step& s) {
    // The user takes a panel by its symbol on its page: the page asks the program to drag it.
    const std::string what = describe(plan_, s);
    const auto& move = s.as<params::PanelMove>();
    auto* f = dynamic_cast<frmFloat*>(placedPanel(move.panel).get());
    if (!f) return say(what + ": no panel placed");
    const std::string symbol = f->ID();
    const int dx = move.dx, dy = move.dy;
    const std::optional<win::POINT> at = win::IsWindowVisible(f->hWnd()) ? onPage(*f, "Symbol") : std::nullopt;
    if (!at) return say(what + " " + symbol + ": no page there to take it by");
    if (drags_.count(f->hWnd())) say("the drag of the last press on " + symbol + " never began");
    say(what + " " + symbol + " by " + std::to_string(dx) + "," + std::to_string(dy) + ": pressed on its page");
    drags_[f->hWnd()] = DragWish{f->hWnd(), false, dx, dy, [this, symbol, dx, dy] {
                         say("the drag of " + symbol + " began");
                         played(Kind::PanelMove);
                         for (const auto& [attr, delta] : {std::pair<std::string, int>{"Left", dx}, {"Top", dy}}) {
                             std::set<std::string> moved;
                             for (const std::string& v : file_.allowed(panelPath(symbol), attr))
                                 moved.insert(std::to_string(std::stoi(v) + delta));
                             if (!moved.empty()) file_.allow(panelPath(symbol), attr, moved);
                         }
                     }, *at};
    win::mouseDown(at->x, at->y);
    win::mouseUp(at->x, at->y);
}

void Run::quickOrderStep(const Step& s) {
    // An order starts from a panel's own button, on a panel whose page shows it.
    const std::string what = describe(plan_, s);
    const auto& order = s.as<params::QuickOrder>();
    const auto shown = panelShowing(order.panel, order.buy ? "iBuy" : "iSell");
    if (!shown) {
        // The user clicks once a panel's page shows its order bar, waiting a few seconds at most.
        if (!exit_.ran && now() <= s.atMs + patienceMs(s)) return waiting_.push_back(s);
        return say(what + ": no panel shows its order bar");
    }
    say(what + " " + shown->first->ID() + (order.buy ? " buy" : " sell"));
    aim_.ordered = true;
    win::mouseClick(shown->second.x, shown->second.y);
    played(Kind::QuickOrder);
}

void Run::confirmOrderStep(const Step& s) {
    const std::string what = describe(plan_, s);
    frmOrderConfirm* balloon = frmOrderConfirm::Open();
    const std::optional<win::POINT> at = balloon ? onPage(*balloon, "ConfirmOrder") : std::nullopt;
    say(what + (!balloon ? ": no balloon" : at ? "" : ": no page there to click"));
    if (!at) return;
    win::mouseClick(at->x, at->y);
    played(Kind::ConfirmOrder);
}

std::vector<win::POINT> Run::answerDrag(win::HWND hwnd, win::LRESULT hit) {
    const auto wish = drags_.find(hwnd);
    if (wish == drags_.end()) return {};
    const DragWish d = wish->second;
    drags_.erase(wish);
    if ((hit == win::HTBOTTOMRIGHT) != d.corner) {
        say("the press began another drag than the user's: let go");
        return {};
    }
    dragStarted_ = true;
    if (d.started) d.started();
    if (d.press) win::SetCursorPos(d.press->x, d.press->y);
    win::POINT c{};
    win::GetCursorPos(&c);
    return {{c.x + d.dx / 2, c.y + d.dy / 2}, {c.x + d.dx, c.y + d.dy}};
}

bool Run::dragFrame(win::HWND hwnd, bool corner) {
    win::RECT r{};
    if (!win::IsWindowVisible(hwnd) || !win::GetWindowRect(hwnd, &r)) {
        drags_.erase(hwnd);
        return false;
    }
    // Where the user takes it: the caption, or the lower right corner, as far as it shows.
    const win::LRESULT want = corner ? win::HTBOTTOMRIGHT : win::HTCAPTION;
    std::optional<win::POINT> at;
    const auto hits = [&](int x, int y) {
        return win::WindowFromPoint({x, y}) == hwnd &&
               win::SendMessage(hwnd, win::WM_NCHITTEST, 0, win::MAKELPARAM(x, y)) == want;
    };
    if (corner) {
        for (int d = 1; d <= 4 && !at; ++d)
            if (hits(r.right - d, r.bottom - d)) at = win::POINT{r.right - d, r.bottom - d};
    } else {
        for (int y = r.top + 1; y < std::min(r.bottom, r.top + 40) && !at; y += 3)
            for (int x : {(r.left + r.right) / 2, r.left + 40, r.right - 80})
                if (!at && hits(x, y)) at = win::POINT{x, y};
    }
    if (!at) {
        drags_.erase(hwnd);
        return false;
    }
    dragStarted_ = false;
    win::mouseDown(at->x, at->y);
    win::mouseUp(at->x, at->y);
    drags_.erase(hwnd);
    return dragStarted_;
}

bool Run::trayStep(const Step& s) {
    const std::string what = describe(plan_, s);
    const std::string& key = s.as<params::Tray>().command;
    std::shared_ptr<frmMain> main = m_Main::MainForm;
    std::string caption = key.rfind("Symbol_", 0) == 0 ? key.substr(7) : "";
    for (int i = 0; i < kTrayOthers; ++i)
        if (key == kTrayCommands[i]) caption = kTrayCaptions[i];
    if (key.rfind("Symbol_", 0) == 0) {
        const std::string symbol = key.substr(7);
        // A panel the user closed, or one the file never had, opens with defaults the model
        // does not follow; one of the file's keeps the file's record whatever the start's stage.
        if (!m_Main::FloatForms.Exists(symbol) && (!fromFile_.count(symbol) || closed_.count(symbol))) {
            file_.anyElement(panelPath(symbol));
            fromFile_.erase(symbol);
        }
    }
    auto* notice = m_Main::FXNotifyForm();
    const bool noticeShown = notice && notice->IsLoaded() && notice->Visible();
    say(what + ": right click on the tray icon");
    const bool wasExit = exit_.ran;
    if (!trayChoice(caption)) return false;
    played(Kind::Tray);
    const bool during = exit_.ran && !wasExit;
    say(what + ": " + caption + " clicked" + (during ? " (the exit ran inside)" : ""));
    // The board (or the terminal's panel window) opened stays open to the exit, which closes it as
    // the program; closed, it was the program that closed it. Either way it reads so.
    if (key == "FXQuote") file_.set("Window/FXQuote", "Status", "1", during);
    if (key == "Terminal") file_.set("Window/Terminal", "Status", "1", during);
    // The notice window brought out is open at the exit; hidden, it keeps what its last close wrote.
    if (key == "FXNews" && !noticeShown) file_.set("Window/FXNews", "Status", "1", during);
    return true;
}

void Run::iconMoveStep(const Step& s) {
    const std::string what = describe(plan_, s);
    std::shared_ptr<frmMain> main = m_Main::MainForm;
    const win::HWND h = main->hWnd();
    win::RECT r{};
    win::GetWindowRect(h, &r);
    // Wherever it shows: the middle, or a corner another window leaves free. The start-up places
    // it last; a command shows it before, where a drag is undone by that placing.
    const bool shown = mainReturned_ && win::IsWindowVisible(h) && r.right - r.left > 1;
    win::POINT at{};
    bool free = false;
    for (const win::POINT p : {win::POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}, win::POINT{r.left + 3, r.top + 3},
                               win::POINT{r.right - 4, r.top + 3}, win::POINT{r.left + 3, r.bottom - 4},
                               win::POINT{r.right - 4, r.bottom - 4}})
        if (!free && shown && win::WindowFromPoint(p) == h) at = p, free = true;
    if (!free) {
        say(what + (shown ? ": covered" : ": not shown"));
        if (s.must && !exit_.mustPlayed) {
            if (mainReturned_) {
                say("the exit goes on without the change it waited for");
                releaseExit();
            } else {
                exit_.mustHeld = s;
            }
        }
        return;
    }
    const int sw = win::GetSystemMetrics(win::SM_CXSCREEN), sh = win::GetSystemMetrics(win::SM_CYSCREEN);
    const auto& to = s.as<params::IconMove>();
    const int left = 20 + to.across % std::max(1, sw - 80), top = 20 + to.down % std::max(1, sh - 80);
    say(what + ": from " + std::to_string(r.left) + "," + std::to_string(r.top) + " to " + std::to_string(left) + "," +
        std::to_string(top));
    drags_[h] = DragWish{h, false, left - r.left, top - r.top, [this, left, top] {
                         file_.set("Window", "Left", std::to_string(left));
                         file_.set("Window", "Top", std::to_string(top));
                     }, at};
    dragStarted_ = false;
    win::mouseDown(at.x, at.y);
    win::mouseUp(at.x, at.y);
    drags_.erase(h);
    if (!dragStarted_) return say(what + ": no drag began");
    win::GetWindowRect(h, &r);
    if (r.left != left || r.top != top)
        fail("the icon window dragged to " + std::to_string(left) + "," + std::to_string(top) + " stands at " +
             std::to_string(r.left) + "," + std::to_string(r.top));
    played(Kind::IconMove);
    if (s.must && !exit_.mustPlayed) releaseExit();
}

std::optional<Run::WindowDrag> Run::ownPlaceStep(const Step& s, Kind kind, const char* path, forms::Form* w, bool open,
                                                  const char* trayKey) {
    const std::string what = describe(plan_, s);
    const auto& place = s.as<params::OwnPlace>();
    const auto action = place.action;
    if (action == params::OwnPlace::Open) {
        if (open) return say(what + ": open already"), std::nullopt;
        Step tray = s;
        tray.kind = Kind::Tray;
        tray.params = params::Tray{trayKey};
        if (trayStep(tray)) played(kind);
        return std::nullopt;
    }
    if (!open) return say(what + ": not open"), std::nullopt;
    WindowDrag d{w->hWnd(), {}, 0, 0, action == params::OwnPlace::Size};
    win::GetWindowRect(d.h, &d.r);
    if (action == params::OwnPlace::Close) {
        // The close saves its place and a status of 0 (the notice window's only hides it).
        say(what + ": its close box");
        const bool wasExit = exit_.ran;
        win::SendMessage(d.h, win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
        file_.set(path, "Status", "0", exit_.ran && !wasExit);
        played(kind);
        return std::nullopt;
    }
    const int sw = win::GetSystemMetrics(win::SM_CXVIRTUALSCREEN), sh = win::GetSystemMetrics(win::SM_CYVIRTUALSCREEN);
    d.dx = place.dx, d.dy = place.dy;
    if (action == params::OwnPlace::Dock) {
        // Against an edge, a few pixels past it.
        d.dx = d.dy = 0;
        switch (place.edge) {
        case 0: d.dy = -d.r.top - 4; break;
        case 1: d.dx = sw - d.r.right + 4; break;
        case 2: d.dy = sh - d.r.bottom + 4; break;
        default: d.dx = -d.r.left - 4; break;
        }
    }
    say(what + (d.corner ? ": sized by its corner by " : action == params::OwnPlace::Dock ? ": docked by " : ": moved by ") + std::to_string(d.dx) +
        "," + std::to_string(d.dy));
    return d;
}

void Run::dragOwnPlace(const Step& s, Kind kind, const WindowDrag& d, std::function<void()> model) {
    drags_[d.h] = DragWish{d.h, d.corner, d.dx, d.dy, std::move(model), std::nullopt};
    if (!dragFrame(d.h, d.corner)) return say(describe(plan_, s) + ": nothing of its frame to take");
    played(kind);
}

void Run::boardStep(const Step& s) {
    const char* const path = "Window/FXQuote";
    auto* q = dynamic_cast<frmQuote*>(m_Main::QuoteBoardOpen ? m_Main::QuoteBoardForm() : nullptr);
    const auto d = ownPlaceStep(s, Kind::BoardWindow, path, q, q && q->IsLoaded(), "FXQuote");
    if (!d) return;
    const int sw = win::GetSystemMetrics(win::SM_CXVIRTUALSCREEN), sh = win::GetSystemMetrics(win::SM_CYVIRTUALSCREEN);
    const bool berths = q->AutoHide();
    const bool vertical = !q->Horizontal();
    const win::RECT r = d->r;
    const int dx = d->dx, dy = d->dy;
    const bool corner = d->corner;
    win::RECT client{};
    win::GetClientRect(d->h, &client);
    const int frameW = (r.right - r.left) - client.right, frameH = (r.bottom - r.top) - client.bottom;
    const int quotes = static_cast<int>(m_Main::Quotes.Count());
    dragOwnPlace(s, Kind::BoardWindow, *d, [=, this] {
        // Every drag or resize ends with the board fitted to whole rows of 22 pixels under a
        // 25-pixel heading, or whole columns of 60, the nearest count.
        int w = r.right - r.left, hgt = r.bottom - r.top;
        if (corner && vertical) hgt = std::min(std::max(hgt + dy, 0), sh);
        if (corner && !vertical) w = std::min(std::max(w + dx, 0), sw);
        if (vertical) {
            int rows = std::min((hgt - frameH - 24) / 22, quotes);
            if (rows <= 0) rows = 1;
            file_.set(path, "Height", std::to_string(22 * rows + 25 + frameH));
        } else {
            const int inside = w - frameW;
            int columns = inside / 60, rest = inside % 60;
            if (columns > quotes) columns = quotes, rest = 0;
            if (columns <= 0) columns = 1, rest = 0;
            if (rest >= 30) ++columns;
            file_.set(path, "Width", std::to_string(60 * columns + frameW));
        }
        if (corner) {
            // An edge the corner reaches moves the board by its fitted size.
            if (r.left + w >= sw || r.top + hgt >= sh) {
                file_.any(path, "Left");
                file_.any(path, "Top");
            }
            return;
        }
        const Placed p = berthRule({r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}, false, berths);
        file_.set(path, "Left", std::to_string(p.left));
        file_.set(path, "Top", std::to_string(p.top));
    });
}

void Run::noticeStep(const Step& s) {
    const char* const path = "Window/FXNews";
    auto* w = dynamic_cast<frmFXNotify*>(m_Main::FXNotifyForm());
    const auto d = ownPlaceStep(s, Kind::NoticeWindow, path, w, w && w->IsLoaded() && w->Visible(), "FXNews");
    if (!d) return;
    const win::RECT r = d->r;
    const int dx = d->dx, dy = d->dy;
    const bool corner = d->corner;
    dragOwnPlace(s, Kind::NoticeWindow, *d, [=, this] {
        win::RECT to{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
        if (corner) {
            // Never smaller than 650 pixels either way.
            to = {r.left, r.top, r.left + std::max(650, static_cast<int>(r.right - r.left) + dx),
                  r.top + std::max(650, static_cast<int>(r.bottom - r.top) + dy)};
            file_.set(path, "Width", std::to_string(to.right - to.left));
            file_.set(path, "Height", std::to_string(to.bottom - to.top));
        }
        const Placed p = berthRule(to, corner, true);
        file_.set(path, "Left", std::to_string(p.left));
        file_.set(path, "Top", std::to_string(p.top));
    });
}

std::optional<web::json> Run::onPageScript(PageWindow& window, const std::string& code) {
    web::WebBrowser* b = window.browserControl();
    if (!b || window.Busy() || !b->alive() || b->held()) return std::nullopt;
    try {
        return b->Document().execScript(code);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void Run::volumeStep(const Step& s) {
    const std::string what = describe(plan_, s);
    const auto& typed = s.as<params::PanelVolume>();
    const auto shown = panelShowing(typed.panel, "Volume");
    if (!shown) return say(what + ": no panel shows a volume box to type in");
    frmFloat* f = shown->first;
    const std::string symbol = f->ID();
    const std::string volume = "0." + std::to_string(typed.tenths);
    // What the user's typing leaves: the box's text, then its change as the box is left.
    const auto done = onPageScript(*f, "(function(){var e=document.getElementById('Volume');e.value=" + web::json(volume).dump() +
                                           ";e.dispatchEvent(new Event('change'));return true;})()");
    if (!done) return say(what + " " + symbol + ": its page went");
    say(what + " " + symbol + ": " + volume + " typed");
    played(Kind::PanelVolume);
    // The symbol's quick-order record, with the panel's other values: the file's defaults unless
    // a step of the run set them.
    const std::string path = "QuickOrder/" + symbol;
    for (const auto& [attr, def] : {std::pair<std::string, std::string>{"Confirm", "defConfirm"}, {"SL", "defSL"}, {"TP", "defTP"}})
        if (file_.allowed(path, attr).empty()) file_.set(path, attr, file_.value("QuickOrder", def));
    file_.set(path, "Volume", volume);
}

void Run::voiceValuesStep(const Step& s) {
    const std::string what = describe(plan_, s);
    const auto& values = s.as<params::VoiceValues>();
    auto* d = dynamic_cast<frmVoiceQuote*>(m_Main::VoiceQuoteForm);
    if (!d || !d->IsLoaded() || !d->Visible()) {
        // The user opens it first, from a panel's menu.
        if (m_Main::VoiceQuoteForm) return say(what + ": the dialog is not shown yet");
        return panelMenuStep(s, values.panel, Kind::VoiceSet, 25);
    }
    if (!onPage(*d, "iVoiceCheck")) return say(what + ": no page there to change");
    char caption[256] = {};
    win::GetWindowText(d->hWnd(), caption, sizeof caption);
    const std::string symbol = std::string(caption).substr(0, std::string(caption).find(" - "));
    // What the dialog shows: its master switch, then the six values its close stores.
    const std::string read =
        "(function(){var g=function(i){return document.getElementById(i);};return JSON.stringify(["
        "g('iVoiceCheck').checked,g('iPIP').checked,g('legPIPValue').value,g('PIPFormat').value,"
        "g('iTime').checked,g('legTimeValue').value,g('timeFormat').value]);})()";
    const auto shown = [&]() -> std::optional<web::json> {
        const auto text = onPageScript(*d, read);
        if (!text || !text->is_string()) return std::nullopt;
        return web::json::parse(text->get<std::string>());
    };
    const std::optional<web::json> before = shown();
    if (!before) return say(what + ": its page went");
    if (!voiceSeen_ || voiceSeen_->dialog != d) {
        // As it was filled: what its close compares with, and what the model held before.
        VoiceSeen seen;
        seen.dialog = d;
        seen.symbol = symbol;
        seen.opened = *before;
        for (const char* attr : kVoiceAttrs) seen.fileHad[attr] = file_.allowed("VoiceQuote/" + symbol, attr);
        seen.voiceHad = file_.allowed(panelPath(symbol), "Voice");
        voiceSeen_ = seen;
    }
    const bool master = (*before)[0].get<bool>();
    using Change = params::VoiceValues::Change;
    const Change change = values.change;
    say(what + " " + symbol + ": " + (change == Change::VoiceBox ? "its voice box clicked" : change == Change::Points ? "points typed" : change == Change::Seconds ? "seconds typed" : "a trigger's box clicked"));
    if (change == Change::VoiceBox || change == Change::TriggerBox) {
        const char* box = change == Change::VoiceBox ? "iVoiceCheck" : values.pipBox ? "iPIP" : "iTime";
        const std::optional<win::POINT> at = onPage(*d, box);
        if (!at) return say(what + ": " + box + " is not there to click");
        win::mouseClick(at->x, at->y);
    } else {
        // The options lie under a veil while the voice is off: nothing to type in.
        if (!master) return say(what + ": the options are veiled");
        const char* box = change == Change::Points ? "legPIPValue" : "legTimeValue";
        const std::string value = std::to_string(change == Change::Points ? values.points : values.seconds);
        if (!onPageScript(*d, std::string("(function(){document.getElementById('") + box + "').value=" + web::json(value).dump() +
                                  ";return true;})()"))
            return say(what + ": its page went");
    }
    const std::optional<web::json> after = shown();
    if (!after) return say(what + ": its page went");
    played(Kind::VoiceValues);
    aim_.changed.insert(Kind::VoiceValues);
    // What its close (or the exit) stores: the six values when they differ from those it opened
    // with, the voice box when it was changed in it.
    const VoiceSeen& seen = *voiceSeen_;
    const std::string path = "VoiceQuote/" + symbol;
    const web::json& now = *after;
    bool changed = false;
    for (size_t i = 1; i < 7; ++i) changed = changed || now[i] != seen.opened[i];
    const auto flag = [](const web::json& v) { return std::string(v.get<bool>() ? "1" : "0"); };
    const auto whole = [](const web::json& v) {
        const std::string t = v.get<std::string>();
        return std::to_string(std::stol(t.empty() ? "0" : t));
    };
    if (changed) {
        const std::string values[] = {flag(now[1]), whole(now[2]), now[3].get<std::string>(), flag(now[4]), whole(now[5]), now[6].get<std::string>()};
        for (size_t i = 0; i < 6; ++i) file_.set(path, kVoiceAttrs[i], values[i]);
    } else if (std::all_of(std::begin(kVoiceAttrs), std::end(kVoiceAttrs), [&](const char* a) { return seen.fileHad.at(a).empty(); })) {
        // Back to what it opened with: a record the model did not hold stays away.
        if (voiceSeen_->stored) file_.presence(path, Presence::Absent);
    } else {
        for (const char* attr : kVoiceAttrs) file_.allow(path, attr, seen.fileHad.at(attr));
    }
    voiceSeen_->stored = changed;
    if (now[0] != seen.opened[0]) file_.set(panelPath(symbol), "Voice", flag(now[0]));
    else if (!seen.voiceHad.empty()) file_.allow(panelPath(symbol), "Voice", seen.voiceHad);
    if (values.close) {
        say(what + ": closed by its close box");
        win::SendMessage(d->hWnd(), win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
    }
}

namespace {
// The settings window's boxes a step changes: the box, its tab, and what OK stores it as. Boxes
// that act at once on the machine or the next start (the terminal, start with the system, the
// talking clock, live update, the icon window) are left alone.
struct SettingsBox {
    const char *id, *tab, *path, *attr;
};
const SettingsBox kSettingsBoxes[] = {
    {"Popup", "iNews", "Settings/FXNews/Popup", "Checked"},
    {"Duration", "iNews", "Settings/FXNews/Popup/Duration", "Checked"},
    {"DetectFSApp", "iNews", "Settings/FXNews/Popup/DetectFSApp", "Checked"},
    {"NoAlertErr", "iKey", "Settings/HotKey", "NoAlertErr"},
    {"chkTimeOut", "iAdvanced", "Settings/Timeout", "Checked"},
    {"TimeOutVoice", "iAdvanced", "Settings/Timeout", "Voice"},
    {"VClock0", "iAdvanced", "Settings/VoiceClock", "Clock0"},
    {"VClock15", "iAdvanced", "Settings/VoiceClock", "Clock15"},
    {"VClock30", "iAdvanced", "Settings/VoiceClock", "Clock30"},
    {"VClock45", "iAdvanced", "Settings/VoiceClock", "Clock45"},
    {"brisk", "iBrisk", "Settings/Brisk", "WarnChecked"},
    {"FX1", "iBrisk", "Settings/Brisk", "Strategy"},
    {"FX2", "iBrisk", "Settings/Brisk", "Vip"},
    {"FX3", "iBrisk", "Settings/Brisk", "Notice"},
    {"BriskVoice", "iBrisk", "Settings/Brisk", "Voice"},
};
} // namespace

void Run::settingsStep(const Step& s) {
    const std::string what = describe(plan_, s);
    std::shared_ptr<PageDialog> held = settingsWin_.lock();
    auto* w = dynamic_cast<frmSettings*>(held.get());
    if (!w || !w->IsLoaded() || !w->Visible()) {
        if (settingsOk_) return say(what + ": its OK is on its way");
        // The user opens it from the tray.
        Step tray = s;
        tray.kind = Kind::Tray;
        tray.params = params::Tray{"Settings"};
        if (!trayStep(tray)) return;
        settingsWin_ = m_Main::HeldSettingsForm();
        settingsChanges_.clear();
        return;
    }
    // Mostly a box changed before the window is left, as a user opens it to change something.
    const auto& settings = s.as<params::SettingsWindow>();
    const int action = settingsChanges_.empty() && settings.action % 3 != 0 ? 0 : settings.action;
    if (action <= 2) {
        const SettingsBox& box = kSettingsBoxes[static_cast<size_t>(settings.box) % std::size(kSettingsBoxes)];
        // Its tab first, as the other tabs' boxes are not shown.
        const std::optional<win::POINT> tab = onPage(*w, box.tab);
        if (!tab) return say(what + ": the tab " + std::string(box.tab) + " is not there to click");
        win::mouseClick(tab->x, tab->y);
        const std::optional<win::POINT> at = onPage(*w, box.id);
        if (!at) return say(what + ": " + box.id + " is not there to click");
        win::mouseClick(at->x, at->y);
        const auto checked = onPageScript(*w, std::string("document.getElementById('") + box.id + "').checked");
        if (!checked || !checked->is_boolean()) return say(what + ": its page went");
        say(what + ": " + box.id + (checked->get<bool>() ? " ticked" : " unticked"));
        settingsChanges_[{box.path, box.attr}] = box.id;
        played(Kind::SettingsWindow);
        aim_.changed.insert(Kind::SettingsWindow);
        return;
    }
    if (action == 3) {
        // The boxes clicked as they show now (a page that came back after its browser ended shows
        // the file's again), and what OK stores besides: a sound list shows one sound or none,
        // and with none the sound is stored as off.
        std::string boxes;
        for (const auto& [key, id] : settingsChanges_) boxes += (boxes.empty() ? "" : ",") + web::json(id).dump();
        const auto lists = onPageScript(*w,
            "(function(){var r=[];['TimeOut','Brisk'].forEach(function(n){var l=document.getElementById(n+'SoundList');"
            "var b=document.getElementById(n+'Sound');r.push(l.selectedIndex>=0?l.options[l.selectedIndex].text:null,b.checked);});"
            "[" + boxes + "].forEach(function(i){r.push(document.getElementById(i).checked);});return JSON.stringify(r);})()");
        const std::optional<win::POINT> ok = onPage(*w, "iOk");
        if (!lists || !lists->is_string() || !ok) return say(what + ": no OK there to click");
        const web::json l = web::json::parse(lists->get<std::string>());
        SettingsOk done;
        done.window = settingsWin_;
        size_t next = 4;
        for (const auto& [key, id] : settingsChanges_) done.values[key] = l[next++].get<bool>() ? "1" : "0";
        const std::pair<const char*, size_t> sounds[] = {{"Settings/Timeout", 0}, {"Settings/Brisk", 2}};
        for (const auto& [path, i] : sounds) {
            if (l[i].is_null()) {
                done.values[{path, "Sound"}] = "0";
            } else {
                done.values[{path, "SoundFile"}] = l[i].get<std::string>();
                done.values[{path, "Sound"}] = l[i + 1].get<bool>() ? "1" : "0";
            }
        }
        say(what + ": OK clicked");
        settingsOk_ = done;
        settingsChanges_.clear();
        win::mouseClick(ok->x, ok->y);
        played(Kind::SettingsWindow);
        return;
    }
    settingsChanges_.clear();
    if (action == 4) {
        const std::optional<win::POINT> cancel = onPage(*w, "iCancel");
        if (!cancel) return say(what + ": no Cancel there to click");
        say(what + ": Cancel clicked");
        win::mouseClick(cancel->x, cancel->y);
    } else {
        say(what + ": its close box");
        win::SendMessage(w->hWnd(), win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
    }
    played(Kind::SettingsWindow);
}

void Run::orderSetStep(const Step& s) {
    const std::string what = describe(plan_, s);
    const auto& order = s.as<params::OrderDefaults>();
    using Action = params::OrderDefaults::Action;
    const std::shared_ptr<frmOrderSet> w = frmOrderSet::Open();
    frmBalloon* balloon = w ? w->BalloonForm() : nullptr;
    if (!balloon || !win::IsWindowVisible(balloon->hWnd()) || !w->SLUD() || !w->TPUD()) {
        // The user opens it from a panel's order bar, by its settings icon.
        const auto shown = panelShowing(order.panel, "iOrderSet");
        if (!shown) return say(what + ": no panel shows its settings icon");
        orderSetSeen_.reset();
        say(what + " " + shown->first->ID() + ": its settings icon clicked");
        win::mouseClick(shown->second.x, shown->second.y);
        return;
    }
    const std::string symbol = w->SymBol();
    auto* open = m_Main::FloatForms.Find(symbol);
    auto* panel = open && *open ? dynamic_cast<frmFloat*>(open->get()) : nullptr;
    const auto confirmed = onPageScript(*w, "document.getElementById('Confirm').checked");
    if (!panel || !confirmed || !confirmed->is_boolean()) return say(what + ": no page there to change");
    const OrderSetState now{confirmed->get<bool>(), w->SLUD()->Position(), w->TPUD()->Position()};
    const std::string path = "QuickOrder/" + symbol;
    static const char* const kOrderAttrs[] = {"Volume", "Confirm", "SL", "TP"};
    if (!orderSetSeen_) {
        orderSetSeen_ = OrderSetSeen{now, {}, false};
        for (const char* attr : kOrderAttrs) orderSetSeen_->fileHad[attr] = file_.allowed(path, attr);
    }
    const Action action = order.action;
    if (action == Action::ConfirmBox) {
        const std::optional<win::POINT> at = onPage(*w, "Confirm");
        if (!at) return say(what + ": its confirm box is not there to click");
        say(what + " " + symbol + ": its confirm box clicked");
        win::mouseClick(at->x, at->y);
    } else if (action == Action::SpinUp || action == Action::SpinDown) {
        // A click on the spin box's upper or lower half.
        cUpDown* spin = order.stopLoss ? w->SLUD() : w->TPUD();
        win::RECT r{};
        win::GetWindowRect(spin->hwnd(), &r);
        const win::POINT at{(r.left + r.right) / 2, action == Action::SpinUp ? r.top + 2 : r.bottom - 3};
        if (!win::IsWindowVisible(spin->hwnd()) || win::WindowFromPoint(at) != spin->hwnd())
            return say(what + ": the spin box is not there to click");
        const int32_t before = spin->Position();
        win::mouseClick(at.x, at.y);
        say(what + " " + symbol + ": " + (order.stopLoss ? "stop-loss " : "take-profit ") + std::to_string(before) + " spun to " +
            std::to_string(spin->Position()));
    } else {
        // A click elsewhere (on the icon window) closes it.
        const win::HWND icon = m_Main::MainForm->hWnd();
        win::RECT r{};
        win::GetWindowRect(icon, &r);
        const win::POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        if (!mainReturned_ || win::WindowFromPoint(at) != icon) return say(what + ": nothing to click beside it");
        say(what + " " + symbol + ": closed by a click on the icon window");
        win::mouseClick(at.x, at.y);
        played(Kind::OrderDefaults);
        return;
    }
    played(Kind::OrderDefaults);
    aim_.changed.insert(Kind::OrderDefaults);
    // Its close, whenever it comes, gives the panel its values and stores them for the symbol
    // when they changed since it opened.
    const auto after = onPageScript(*w, "document.getElementById('Confirm').checked");
    if (!after || !after->is_boolean()) return;
    const OrderSetState changed{after->get<bool>(), w->SLUD()->Position(), w->TPUD()->Position()};
    OrderSetSeen& seen = *orderSetSeen_;
    const OrderSetState& opened = seen.opened;
    if (changed.confirm == opened.confirm && changed.sl == opened.sl && changed.tp == opened.tp) {
        // Back to what it opened with: nothing is stored, and the model holds what it held.
        if (!seen.stored) return;
        seen.stored = false;
        if (std::all_of(std::begin(kOrderAttrs), std::end(kOrderAttrs), [&](const char* a) { return seen.fileHad.at(a).empty(); }))
            file_.presence(path, Presence::Absent);
        else
            for (const char* attr : kOrderAttrs) file_.allow(path, attr, seen.fileHad.at(attr));
        return;
    }
    seen.stored = true;
    const int factor = panel->PriceSUB() ? 10 : 1;
    const auto distance = [&](int32_t position) { return std::to_string(std::lrint(static_cast<double>(position) / factor)); };
    if (file_.allowed(path, "Volume").empty()) file_.set(path, "Volume", file_.value("QuickOrder", "defVolume"));
    file_.set(path, "Confirm", changed.confirm ? "1" : "0");
    file_.set(path, "SL", distance(changed.sl));
    file_.set(path, "TP", distance(changed.tp));
}

void Run::closeDialog(Kind dialog) {
    if (!m_Main::MainForm || !m_Main::MainForm->IsLoaded()) return say(std::string(kindName(dialog)) + ": the program is not up");
    if (dialog == Kind::OrderDefaults) {
        const std::shared_ptr<frmOrderSet> w = frmOrderSet::Open();
        frmBalloon* balloon = w ? w->BalloonForm() : nullptr;
        if (!balloon || !win::IsWindowVisible(balloon->hWnd())) return say("quick-order settings: none open to close");
        const win::HWND icon = m_Main::MainForm->hWnd();
        win::RECT r{};
        win::GetWindowRect(icon, &r);
        const win::POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        if (!mainReturned_ || win::WindowFromPoint(at) != icon) return say("quick-order settings: nothing to click beside it");
        say("quick-order settings " + w->SymBol() + ": closed by a click on the icon window");
        win::mouseClick(at.x, at.y);
        played(Kind::OrderDefaults);
        return;
    }
    forms::Form* f = nullptr;
    if (dialog == Kind::VoiceValues) f = dynamic_cast<frmVoiceQuote*>(m_Main::VoiceQuoteForm);
    const std::shared_ptr<PageDialog> settings = settingsWin_.lock();
    if (dialog == Kind::SettingsWindow) f = dynamic_cast<frmSettings*>(settings.get());
    if (!f || !f->IsLoaded() || !win::IsWindowVisible(f->hWnd())) return say(std::string(kindName(dialog)) + ": none open to close");
    say(std::string(kindName(dialog)) + ": closed by its close box");
    if (dialog == Kind::SettingsWindow) settingsChanges_.clear();
    win::SendMessage(f->hWnd(), win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
    played(dialog);
}

void Run::noticePageStep(const Step& s) {
    const std::string what = describe(plan_, s);
    auto* w = dynamic_cast<frmFXNotify*>(m_Main::FXNotifyForm());
    if (!w || !w->IsLoaded() || !w->Visible()) return say(what + ": no notice window");
    const std::string& id = s.as<params::NoticePage>().element;
    const std::optional<win::POINT> at = onPage(*w, id);
    if (!at) return say(what + ": " + id + " is not there to click");
    say(what + ": " + id + " clicked on the notice window's page");
    win::mouseClick(at->x, at->y);
    played(Kind::Window);
}

std::vector<termsim::Terminal*> Run::runningTerminals() const {
    std::vector<termsim::Terminal*> out;
    for (uint32_t pid : sys::ProcessTable::of(*m_).processIds())
        if (termsim::Terminal* t = termsim::Terminal::find(*m_, pid)) out.push_back(t);
    std::sort(out.begin(), out.end(), [](auto* x, auto* y) { return x->pid() < y->pid(); });
    return out;
}

// The user's right click on the tray icon, and the entry of that caption chosen in the menu that
// shows (answerMenu): false when there is no icon, no menu came or the entry is missing or greyed.
bool Run::trayChoice(const std::string& caption) {
    const std::shared_ptr<frmMain> main = m_Main::MainForm;
    const win::HWND tray = main && main->m_FrmSysTray ? main->m_FrmSysTray->hWnd() : 0;
    const auto icons = win::trayIcons();
    if (!tray || std::none_of(icons.begin(), icons.end(), [&](const win::TrayIconRecord& r) {
            return r.hwnd == tray && r.id == frmSysTray::kIconId;
        })) {
        say("the tray icon is not there");
        return false;
    }
    trayWish_ = plainCaption(caption);
    bool chosen = false;
    bool* const outer = std::exchange(trayChosen_, &chosen);
    // The menu comes with the button going down.
    win::trayMouse(tray, frmSysTray::kIconId, win::WM_RBUTTONDOWN);
    win::trayMouse(tray, frmSysTray::kIconId, win::WM_RBUTTONUP);
    if (!chosen && !trayWish_.empty()) say("the tray's menu: no menu came for " + trayWish_);
    trayWish_.clear();
    trayChosen_ = outer;
    return chosen;
}

// The user starts a terminal that is not running.
void Run::terminalStartStep(const Step& s) {
    const std::string folder = s.as<params::TerminalStart>().second ? kSecondTerminalFolder : testing_support::kTerminalFolder;
    const std::string exe = m_->fullWinPath(folder + "\\terminal.exe");
    for (termsim::Terminal* t : runningTerminals())
        if (sys::iequals(t->exePath(), exe)) return say(describe(plan_, s) + ": " + exe + " runs already");
    const auto started = sys::ProcessTable::of(*m_).start(exe, "", win::SW_SHOWNORMAL);
    say(describe(plan_, s) + ": " + exe + " (" + std::to_string(started.pid) + ")");
    if (started.pid) played(s.kind);
    // The program without its panels yet sets them up at the tick that finds the terminal.
    if (started.pid && s.as<params::TerminalStart>().late) aim_.lateStarted = true;
}

void Run::switchStep(const Step& s) {
    const std::string what = describe(plan_, s);
    const win::HWND current = MT4().Mt4Hwnd();
    termsim::Terminal* other = nullptr;
    for (termsim::Terminal* t : runningTerminals())
        if (t->mainWindow() && t->mainWindow() != current) other = t;
    if (!other || !current) return say(what + ": no other terminal to switch to");
    const std::string title = frmMain::GetMT4Title(mWindow::GetWindowTextString(other->mainWindow()));
    say(what + ": " + title);
    // The menu's entry runs the switch before the click returns, its pause inside.
    aim_.switching = true;
    const bool chosen = trayChoice(title);
    aim_.switching = false;
    if (chosen) played(s.kind);
}

// The installer: its entry sits in the scripts' submenu, greyed while no terminal is found.
void Run::installStep(const Step& s) {
    const std::string what = describe(plan_, s);
    if (install_.stage) return say(what + ": the installer is under way");
    if (!MT4().MT4Enable()) return say(what + ": no terminal, the scripts' menu is greyed");
    say(what);
    if (!trayChoice("安装MT4脚本(&C)...")) return;
    install_ = Install{1, now(), s.as<params::InstallScripts>().ticks};
}

// The installer's next stage once what it waits for is on the screen: its page, then the
// balloon that asks to confirm. Each click is the user's, in the pump's turn.
void Run::installStage() {
    if (!install_.stage || install_.posted || now() < install_.retryAt) return;
    if (exit_.ran) {
        install_.stage = 0;
        return;
    }
    if (now() > install_.since + kInstallPatienceMs) {
        say("scripts installed: stage " + std::to_string(install_.stage) + " never came, the user leaves it");
        install_.stage = 0;
        return;
    }
    std::vector<win::HWND> windows = testing_support::programWindows();
    if (install_.stage == 1) {
        for (win::HWND h : windows) {
            auto* w = dynamic_cast<frmInsScript*>(forms::Form::fromHwnd(h));
            // Nothing is clicked on a page that is held or away.
            if (!w || !w->IsLoaded() || !w->Visible() || w->Busy() || w->PageDocument().isNull() ||
                web::BrowserHost::of(*m_).pagesHeld())
                continue;
            install_.posted = true;
            m_->post([this, h] {
                install_.posted = false;
                auto* w = dynamic_cast<frmInsScript*>(forms::Form::fromHwnd(h));
                if (!w || !w->IsLoaded() || !w->Visible() || w->Busy()) return;
                // The page is laid out once its OK can be clicked: the boxes are ticked then.
                const auto ok = onPage(*w, "iOk");
                if (!ok) {
                    // Covered or not laid out yet: the user looks again in a moment.
                    if (!install_.retryAt) say("scripts installed: the OK is not on the page yet");
                    install_.retryAt = now() + 100;
                    return;
                }
                if (!install_.ticked) {
                    install_.ticked = true;
                    std::string ticked;
                    for (size_t i = 0; i < w->ListedScripts().size(); ++i) {
                        if (!(install_.ticks >> (i % 3) & 1)) continue;
                        if (const auto at = onPage(*w, "ST" + std::to_string(i + 1))) {
                            win::mouseClick(at->x, at->y);
                            ticked += " " + w->ListedScripts()[i];
                            scriptsTicked_.insert(w->ListedScripts()[i]);
                        }
                    }
                    say("scripts installed: ticked" + (ticked.empty() ? std::string(" none") : ticked));
                }
                say("scripts installed: OK clicked");
                install_.stage = 2;
                install_.since = now();
                win::mouseClick(ok->x, ok->y);
            });
            return;
        }
        return;
    }
    for (win::HWND h : windows) {
        auto* tip = dynamic_cast<frmToolTip*>(forms::Form::fromHwnd(h));
        if (!tip || !tip->IsLoaded() || !tip->Shown() || tip->ClickOKCode() != 1 || tip->Busy() ||
            tip->PageDocument().isNull() || web::BrowserHost::of(*m_).pagesHeld())
            continue;
        install_.posted = true;
        m_->post([this, h] {
            install_.posted = false;
            auto* tip = dynamic_cast<frmToolTip*>(forms::Form::fromHwnd(h));
            if (!tip || !tip->IsLoaded() || !tip->Shown() || tip->Busy()) return;
            say("scripts installed: the balloon confirmed");
            played(Kind::InstallScripts);
            install_.stage = 0;
            // Its OK runs the install before the click returns: the pause, then the restart.
            aim_.installConfirmed = true;
            for (termsim::Terminal* t : runningTerminals()) {
                aim_.terminalsAtConfirm.insert(t->pid());
                // A terminal slow to start again keeps the restart waiting for its quotes.
                const auto options = termOptions_.find(sys::upperAscii(t->exePath()));
                if (plan_.restartSlowMs && options != termOptions_.end()) {
                    termsim::TerminalOptions slow = options->second;
                    slow.startDelayMs = plan_.restartSlowMs;
                    termsim::Terminal::configure(*m_, t->exePath(), slow);
                }
            }
            if (const auto ok = onPage(*tip, "iOK")) win::mouseClick(ok->x, ok->y);
            else say("scripts installed: the balloon's OK is not on its page");
        });
        return;
    }
}

// The user starts the program again: its own executable on the same machine, a process of its own.
void Run::startSecondCopy() {
    auto copy = std::make_unique<SecondCopyRun>();
    copy->log = (std::filesystem::temp_directory_path() / ("second-copy-" + std::to_string(copies_.size() + 1) + ".txt")).string();
    std::vector<std::string> args = {PENNANT_EXE, "--machine-root", m_->root().string(), "--folder",
                                     testing_support::kProgramFolder};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, copy->log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Nothing of the run's own (the browser's pipes) goes with it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const int error = posix_spawn(&copy->pid, PENNANT_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return fail(std::string("the second copy did not start: ") + std::strerror(error));
    SecondCopyRun* c = copy.get();
    copy->waiter = std::thread([this, c] {
        int status = 0;
        while (::waitpid(c->pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_->post([this, c, status] {
            c->ended = true;
            c->status = status;
            std::ifstream in(c->log);
            std::stringstream text;
            text << in.rdbuf();
            const bool refused = text.str().find("检测到一个正在运行的Pennant程序实例!") != std::string::npos;
            const bool code = WIFEXITED(status) && WEXITSTATUS(status) == 1;
            if (refused && code) say("the second copy was refused and ended");
            else fail("the second copy " + std::to_string(c->pid) + " was not refused as a second copy (exit status " +
                      std::to_string(status) + "): " + text.str());
        });
    });
    copies_.push_back(std::move(copy));
}

void Run::endSecondCopies() {
    // The second copies end by themselves: they start, are refused and go.
    const auto allEnded = [this] {
        return std::all_of(copies_.begin(), copies_.end(), [](const auto& c) { return c->ended; });
    };
    if (!m_->runUntil(allEnded, testing_support::kOutsideWaitMs)) {
        fail("a second copy of the program did not end");
        for (const auto& c : copies_)
            if (!c->ended) ::kill(c->pid, SIGKILL);
    }
    for (const auto& c : copies_)
        if (c->waiter.joinable()) c->waiter.join();
    // What the waiters posted last runs while the machine is there.
    m_->runFor(10);
    copies_.clear();
}

} // namespace faultrun
