/*
 * Draws the whole screen as one picture. Composer walks the top-level windows from back to front
 * and writes an HTML document of absolutely placed boxes: frames, captions, standard controls read
 * through their messages, what each window painted, and the pictures of pages. It then adds the
 * taskbar, tray icons, open menus and the cursor. List and header texts are read through a block
 * of memory in the process that owns the control. screenSnapshot loads the document into a Canvas
 * page the size of the screen, waits for its images, takes a PNG frame and can read back the texts
 * left visible. takeSnapshotSwitch and scheduleSnapshot let command-line switches write such a
 * picture to a file once a delay has passed on the machine's pump.
 */
#include "ScreenSnapshot.h"
#include "BrowserHost.h"
#include "Page.h"

#include "platform/desktop/CommCtrl.h"
#include "platform/desktop/CommonControls.h"
#include "platform/desktop/Cursor.h"
#include "platform/desktop/Dialog.h"
#include "platform/desktop/Input.h"
#include "platform/desktop/Message.h"
#include "platform/desktop/Paint.h"
#include "platform/desktop/Screen.h"
#include "platform/desktop/Tray.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/WindowShape.h"
#include "platform/forms/RuntimeError.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/ImageCodec.h"
#include "platform/system/CodePage.h"
#include "platform/system/Machine.h"
#include "platform/system/Process.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace web {

namespace {

// Escapes the five HTML-special characters, so a text is safe both in element content and in
// single- or double-quoted attributes.
std::string esc(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Negative widths and heights become 0; x and y are kept as they are, so a child can sit partly
// outside its parent.
std::string box(int x, int y, int w, int h) {
    std::ostringstream o;
    o << "left:" << x << "px;top:" << y << "px;width:" << std::max(0, w) << "px;height:" << std::max(0, h) << "px;";
    return o.str();
}

// A menu caption without its access-key mark; the text after a tab goes to the right.
std::string menuText(const std::string& caption, std::string* shortcut) {
    // For example, "&Open\tCtrl+O" returns "<u>O</u>pen" and sets shortcut to "Ctrl+O"; "&&" gives
    // a literal "&". The result is already escaped.
    std::string text = caption;
    if (auto tab = text.find('\t'); tab != std::string::npos) {
        *shortcut = text.substr(tab + 1);
        text.resize(tab);
    }
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A trailing "&" with nothing after it is kept as a literal "&".
        if (text[i] == '&' && i + 1 < text.size()) {
            if (text[i + 1] == '&') out += '&';
            else out += "<u>" + esc(std::string(1, text[i + 1])) + "</u>";
            ++i;
            continue;
        }
        out += esc(std::string(1, text[i]));
    }
    return out;
}

// A window's own face as a PNG, which wants straight alpha where the face is premultiplied;
// clear where the window's region leaves it out.
std::optional<std::string> facePng(win::HWND h, const win::WindowFace& face) {
    // Works on a copy of the face's pixels; the face itself is left as it is.
    gdi::Image img{face.width, face.height, face.bgra};
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            uint8_t* p = &img.bgra[(static_cast<size_t>(y) * img.width + x) * 4];
            const unsigned a = win::inWindowRegion(h, x, y) ? p[3] : 0;
            // Undoes premultiplication with rounding: for alpha 128 and a channel value of 64,
            // (64*255+64)/128 = 128. Pixels outside the window's region get alpha 0 and black
            // colour.
            for (int c = 0; c < 3; ++c) p[c] = a ? static_cast<uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a)) : 0;
            p[3] = static_cast<uint8_t>(a);
        }
    return gdi::encodePng(img);
}

// A block of memory in the process of a control, for asking it the way any other program would.
class RemoteBlock {
public:
    // The number of text bytes placed after the record in the block; textOf rejects lengths of 256
    // or more.
    static constexpr win::DWORD kText = 256;

    // Opens the owner of the control's window with rights to allocate, read and write its memory.
    // If either the open or the allocation fails, block_ stays 0 and the object tests false.
    RemoteBlock(win::HWND control, win::DWORD record) : record_(record) {
        win::DWORD pid = 0;
        win::GetWindowThreadProcessId(control, &pid);
        process_ = win::OpenProcess(win::PROCESS_VM_OPERATION | win::PROCESS_VM_READ | win::PROCESS_VM_WRITE, win::FALSE,
                                    pid);
        if (process_)
            block_ = win::VirtualAllocEx(process_, 0, record + kText, win::MEM_COMMIT | win::MEM_RESERVE, win::PAGE_READWRITE);
    }
    ~RemoteBlock() {
        if (block_) win::VirtualFreeEx(process_, block_, 0, win::MEM_RELEASE);
        if (process_) win::CloseHandle(process_);
    }
    RemoteBlock(const RemoteBlock&) = delete;
    RemoteBlock& operator=(const RemoteBlock&) = delete;

    explicit operator bool() const { return block_ != 0; }
    // Addresses in the other process: the record sits at the start of the block, and the text
    // buffer follows right after it.
    win::DWORD record() const { return block_; }
    win::DWORD text() const { return block_ + record_; }
    bool put(win::DWORD at, const void* data, win::DWORD size) {
        win::DWORD done = 0;
        return win::WriteProcessMemory(process_, at, data, size, &done);
    }
    bool get(win::DWORD at, void* data, win::DWORD size) {
        win::DWORD done = 0;
        return win::ReadProcessMemory(process_, at, data, size, &done);
    }
    // The UTF-8 of n code-page bytes at the text; empty when they cannot be read.
    std::string textOf(win::LRESULT n) {
        std::string text;
        // n is a get-text message's result, the number of bytes copied. Zero, a negative value, or
        // a value of kText or more gives an empty string; for n 5, exactly 5 bytes are read.
        if (n <= 0 || n >= static_cast<win::LRESULT>(kText)) return text;
        text.resize(static_cast<size_t>(n));
        if (!get(this->text(), text.data(), static_cast<win::DWORD>(n))) text.clear();
        return sys::fromAnsi(text);
    }

private:
    win::HANDLE process_ = 0;
    win::DWORD block_ = 0, record_;
};

// The titles and widths of a header's items; none from a header that answers only its count.
struct HeaderItem {
    std::string title;
    int width = 0;
};
std::vector<HeaderItem> headerItems(win::HWND header) {
    std::vector<HeaderItem> items;
    // At most 16 items are read.
    const int count = std::min<int>(static_cast<int>(win::SendMessage(header, win::HDM_GETITEMCOUNT, 0, 0)), 16);
    if (count <= 0) return items;
    RemoteBlock remote(header, sizeof(win::HDITEM32));
    if (!remote) return items;
    // For each item, a record whose text pointer points at the remote buffer is written, and the
    // buffer gets a 0 first byte so an item without text reads as empty. HDM_GETITEMA is sent with
    // the record's remote address, and the record and text are read back.
    for (int c = 0; c < count; ++c) {
        win::HDITEM32 item;
        item.mask = win::HDI_TEXT | win::HDI_WIDTH;
        item.pszText = remote.text();
        item.cchTextMax = RemoteBlock::kText;
        const char none = 0;
        // Any failed write, message or read returns an empty list, so listColumns falls back to
        // the item count.
        if (!remote.put(remote.record(), &item, sizeof item) || !remote.put(remote.text(), &none, 1)) return {};
        if (!win::SendMessage(header, win::HDM_GETITEMA, static_cast<win::WPARAM>(c), static_cast<win::LPARAM>(remote.record())))
            return {};
        if (!remote.get(remote.record(), &item, sizeof item)) return {};
        char text[RemoteBlock::kText] = {};
        if (!remote.get(remote.text(), text, RemoteBlock::kText - 1)) return {};
        // The text is cut at its first 0 byte, and a negative width counts as 0.
        items.push_back({sys::fromAnsi(std::string(text, strnlen(text, RemoteBlock::kText - 1))), std::max(0, item.cxy)});
    }
    return items;
}

// The rows of a list view, asked of it through a block of the owning process's memory. Bounded,
// so a huge or broken list cannot stall the snapshot.
std::vector<std::vector<std::string>> listRows(win::HWND list, int columns, int maxRows) {
    std::vector<std::vector<std::string>> rows;
    // The row count is capped at maxRows; a list with no items or no columns gives no rows.
    const int count = std::min<int>(static_cast<int>(win::SendMessage(list, win::LVM_GETITEMCOUNT, 0, 0)), maxRows);
    if (count <= 0 || columns <= 0) return rows;
    RemoteBlock remote(list, sizeof(win::LVITEM32));
    if (!remote) return rows;
    win::LVITEM32 item;
    item.mask = win::LVIF_TEXT;
    item.pszText = remote.text();
    item.cchTextMax = RemoteBlock::kText;
    for (int r = 0; r < count; ++r) {
        std::vector<std::string>& row = rows.emplace_back();
        for (int c = 0; c < columns; ++c) {
            // The same record is written again for every cell, with only iSubItem changing.
            // LVM_GETITEMTEXTA returns the length of the text copied into the remote buffer, and a
            // failed write leaves the cell empty.
            item.iSubItem = c;
            std::string text;
            if (remote.put(remote.record(), &item, sizeof item))
                text = remote.textOf(win::SendMessage(list, win::LVM_GETITEMTEXTA, static_cast<win::WPARAM>(r),
                                                      static_cast<win::LPARAM>(remote.record())));
            row.push_back(std::move(text));
        }
    }
    return rows;
}

// The list's header's items; a header that answers only its count gives untitled columns.
std::vector<HeaderItem> listColumns(win::HWND list) {
    const win::HWND header = static_cast<win::HWND>(win::SendMessage(list, win::LVM_GETHEADER, 0, 0));
    // A list without a header still gets one untitled column, so one cell per row is read.
    if (!header) return {HeaderItem{}};
    std::vector<HeaderItem> items = headerItems(header);
    if (items.empty())
        items.resize(static_cast<size_t>(
            std::clamp<int>(static_cast<int>(win::SendMessage(header, win::HDM_GETITEMCOUNT, 0, 0)), 0, 16)));
    return items;
}

class Composer {
public:
    explicit Composer(BrowserHost& host) : host_(host) {}

    // originX and originY are the screen position of the parent's client origin (0, 0 for
    // top-level windows), so x and y are relative to the parent's client div. An invisible window
    // is skipped together with all its children.
    void window(win::HWND h, int originX, int originY, bool topLevel) {
        if (!win::IsWindowVisible(h)) return;
        win::RECT r;
        win::GetWindowRect(h, &r);
        int x = r.left - originX, y = r.top - originY, w = r.right - r.left, hgt = r.bottom - r.top;
        const win::DWORD style = static_cast<win::DWORD>(win::GetWindowLong(h, win::GWL_STYLE));
        const win::DWORD ex = static_cast<win::DWORD>(win::GetWindowLong(h, win::GWL_EXSTYLE));
        const win::RECT f = win::frameOf(style, ex);
        const std::string cls = win::className(h);
        const std::string text = win::windowText(h);
        // A layered window shows only the face it was given, with its own alpha; another window
        // shows its picture (if any) under its frame and children, shaped by its region.
        const auto face = win::windowFace(h);
        std::optional<std::string> png;
        // A face is turned into a picture only when its constant alpha is above 0.
        if (face && face->constantAlpha > 0) png = facePng(h, *face);
        if (ex & win::WS_EX_LAYERED) {
            // A layered window is drawn only as its face, with opacity set to constant alpha over
            // 255; it gets no frame, controls or children.
            if (png)
                html_ << "<img style='" << box(x, y, face->width, face->height) << "opacity:" << face->constantAlpha / 255.0
                      << "' src='data:image/png;base64," << base64(*png) << "'>";
            return;
        }
        // A page's window shows the page, or nothing while the page is away: it then covers none
        // of what is under it (the words its control gives).
        int popup = 0;
        // viewOf maps the window to the page, and the pop-up number, recorded by addView. If the
        // page's frame throws, shot stays empty.
        const auto page = host_.viewOf(h, &popup);
        std::string shot;
        try {
            if (page && page->alive()) shot = base64(page->view(popup).frame(true));
        } catch (const std::exception&) {
        }
        // Only a top-level window without a face gets the dialog grey. pointer-events:none keeps a
        // page window without a picture from counting as a cover when kShownTexts tests what lies
        // at each point.
        html_ << "<div class='w' style='" << box(x, y, w, hgt) << (topLevel && !png ? "background:#ECE9D8;" : "")
              << (page && shot.empty() ? "pointer-events:none;" : "") << "'>";
        if (png)
            html_ << "<img style='" << box(0, 0, face->width, face->height) << "' src='data:image/png;base64," << base64(*png)
                  << "'>";
        // The frame: borders of the frame's thickness, a caption bar when there is one.
        if (f.left || f.top || f.right || f.bottom) {
            // 2 px narrower and shorter because the 1 px content-box border adds 2 px to each
            // size.
            html_ << "<div class='frame' style='" << box(0, 0, w - 2, hgt - 2) << "'></div>";
        }
        if ((style & win::WS_CAPTION) == win::WS_CAPTION) {
            // The caption bar sits between the side borders, at y f.bottom, and is f.top -
            // f.bottom tall; for example, f.top 22 and f.bottom 3 give a 19 px bar at y 3.
            int capH = std::max(0, f.top - f.bottom);
            const auto icon = topLevel ? captionIcon(h, style, ex) : std::nullopt;
            html_ << "<div class='cap' style='" << box(f.left, f.bottom, w - f.left - f.right, capH)
                  << "line-height:" << capH << "px" << (icon ? ";padding-left:22px" : "") << "'>" << esc(text) << "</div>";
            if (icon)
                html_ << "<img style='" << box(f.left + 3, f.bottom + (capH - 16) / 2, 16, 16) << "' src='data:image/png;base64,"
                      << base64(icon->png) << "'>";
        }
        win::RECT c;
        win::GetClientRect(h, &c);
        html_ << "<div class='client' style='" << box(f.left, f.top, c.right, c.bottom) << "'>";
        // A page window shows only its picture. A list view is drawn from its rows, and other
        // child controls by their class. A top-level window's client area shows only what it
        // painted and its children.
        if (page) {
            if (!shot.empty())
                html_ << "<img style='" << box(0, 0, c.right, c.bottom) << "' src='data:image/png;base64," << shot << "'>";
        } else if (sys::upperAscii(cls) == "SYSLISTVIEW32") {
            listView(h, c.right, c.bottom);
        } else if (!topLevel) {
            control(h, cls, text, style, c.right, c.bottom);
        }
        // Children, back to front.
        std::vector<win::HWND> kids;
        // GW_CHILD returns the topmost child first; the loop at the end walks them in reverse, so
        // children drawn later in the HTML cover earlier ones as on screen.
        for (win::HWND k = win::GetWindow(h, win::GW_CHILD); k; k = win::GetWindow(k, win::GW_HWNDNEXT)) kids.push_back(k);
        // A page that went unheard of has not had its window paint the away face yet.
        for (win::HWND k : kids)
            if (auto page = host_.viewOf(k); page && page->controlHwnd == h && !page->alive()) page->repaintControl();
        // What is still to be painted is painted now: the picture shows each window as it is.
        win::UpdateWindow(h);
        // Read after UpdateWindow, so the painted items describe the paint just done.
        painted(h);
        win::POINT o{0, 0};
        // The children's origin is this window's client origin on the screen.
        win::ClientToScreen(h, &o);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) window(*it, o.x, o.y, false);
        html_ << "</div></div>";
    }

    // The small icon of the window's class (its large one made small) left of the caption text,
    // where the window has a system menu and no dialog frame.
    static std::optional<win::IconImage> captionIcon(win::HWND h, win::DWORD style, win::DWORD ex) {
        // Windows without a system menu, and those with a dialog or tool-window frame, get no
        // icon. The class's small icon is tried first, then its large one.
        if (!(style & win::WS_SYSMENU) || (ex & (win::WS_EX_DLGMODALFRAME | win::WS_EX_TOOLWINDOW))) return std::nullopt;
        if (auto small = win::iconImage(static_cast<win::HICON>(win::GetClassLong(h, win::GCL_HICONSM)))) return small;
        return win::iconImage(static_cast<win::HICON>(win::GetClassLong(h, win::GCL_HICON)));
    }

    // The cursor's shape at the pointer, its hot spot on the point.
    void cursor() {
        // Only the arrow, hand and wait cursors have shapes here; any other cursor draws nothing.
        // Each shape is an SVG path of width w and height h, with (hotX, hotY) as its hot spot.
        struct Shape {
            win::HCURSOR cursor;
            int hotX, hotY, w, h;
            const char* path;
        };
        const Shape shapes[] = {
            {win::LoadCursor(0, win::IDC_ARROW), 0, 0, 13, 21, "M0.5,0.5 V17 L4.5,13 L7.5,20 L10,19 L7,12 H12.5 Z"},
            {win::LoadCursor(0, win::IDC_HAND), 6, 0, 17, 22,
             "M5,2 Q5,0.5 6.5,0.5 Q8,0.5 8,2 V8.5 H10.5 V9.5 H12.5 V10.5 H14.5 Q16,10.5 16,12.5 V17 Q16,21 12,21.5 "
             "H7 Q4,21 2,16 L0.8,13 Q0.5,11.5 1.8,11.5 Q3,11.5 3.8,13 L5,15 Z"},
            {win::LoadCursor(0, win::IDC_WAIT), 7, 10, 15, 21,
             "M1,0.5 H14 V2 H12.5 Q12.5,7 8.5,10.5 Q12.5,14 12.5,19 H14 V20.5 H1 V19 H2.5 Q2.5,14 6.5,10.5 Q2.5,7 2.5,2 "
             "H1 Z M4.5,17.5 Q7.5,13 10.5,17.5 Z"},
        };
        const win::HCURSOR shown = win::GetCursor();
        win::POINT p;
        win::GetCursorPos(&p);
        for (const Shape& s : shapes) {
            if (s.cursor != shown) continue;
            // Placed at the pointer's screen position minus the hot spot; the body's coordinates
            // are screen coordinates.
            html_ << "<svg class='cursor' width='" << s.w << "' height='" << s.h << "' style='left:" << p.x - s.hotX
                  << "px;top:" << p.y - s.hotY << "px'><path d='" << s.path
                  << "' fill='#fff' stroke='#000' stroke-width='1' stroke-linejoin='round'/></svg>";
        }
    }

    void control(win::HWND h, const std::string& cls, const std::string& text, win::DWORD style, int w, int hgt) {
        // Class names are compared in upper case, so any spelling of a standard class matches.
        std::string upper = sys::upperAscii(cls);
        if (upper == "BUTTON") {
            // The low four style bits are the Win32 button type: 2, 3, 5 and 6 are check boxes, 4
            // and 9 are radio buttons, 7 is a group box, and anything else is drawn as a push
            // button.
            const win::DWORD kind = style & 0x0F;
            const bool checked = win::SendMessage(h, win::BM_GETCHECK, 0, 0) == win::BST_CHECKED;
            if (kind == 2 || kind == 3 || kind == 5 || kind == 6)
                html_ << "<div class='label' style='" << box(0, 0, w, hgt) << "'>" << (checked ? "&#9745;" : "&#9744;") << " "
                      << esc(text) << "</div>";
            else if (kind == 4 || kind == 9)
                html_ << "<div class='label' style='" << box(0, 0, w, hgt) << "'>" << (checked ? "&#9673;" : "&#9675;") << " "
                      << esc(text) << "</div>";
            else if (kind == 7)
                html_ << "<div class='group' style='" << box(0, 6, w - 2, hgt - 8) << "'><span>" << esc(text) << "</span></div>";
            else
                html_ << "<div class='button' style='" << box(0, 0, w - 2, hgt - 2) << "'>" << esc(text) << "</div>";
        } else if (upper == "MSCTLS_HOTKEY32") {
            // As the system's control shows its combination: "Ctrl + Alt + M", or "无" for none.
            const auto value = win::SendMessage(h, win::HKM_GETHOTKEY, 0, 0);
            // HKM_GETHOTKEY returns the virtual key in the low byte and the HOTKEYF flags in the
            // next byte.
            const int key = static_cast<int>(value & 0xFF), mods = static_cast<int>((value >> 8) & 0xFF);
            std::string shown;
            if (mods & win::HOTKEYF_CONTROL) shown += "Ctrl + ";
            if (mods & win::HOTKEYF_SHIFT) shown += "Shift + ";
            if (mods & win::HOTKEYF_ALT) shown += "Alt + ";
            // With no key, the text is only "无", even when modifiers are set. F keys map as key -
            // 0x6F, so 0x70 gives F1 and 0x87 gives F24; other keys show their number.
            if (key == 0) shown = "无";
            else if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) shown += static_cast<char>(key);
            else if (key >= 0x70 && key <= 0x87) shown += "F" + std::to_string(key - 0x6F);
            else shown += "#" + std::to_string(key);
            html_ << "<div class='edit' style='" << box(0, 0, w - 2, hgt - 2) << "'>" << esc(shown) << "</div>";
        } else if (upper == "SYSHEADER32") {
            html_ << "<div class='header' style='" << box(0, 0, w, hgt) << "'>";
            int x = 0;
            for (const HeaderItem& item : headerItems(h)) {
                // Columns of width 0 are skipped, and each visible column starts where the
                // previous one ended.
                if (item.width <= 0) continue;
                html_ << "<div class='hd' style='" << box(x, 0, item.width, hgt) << "line-height:" << hgt - 1
                      << "px'>" << esc(item.title) << "</div>";
                x += item.width;
            }
            html_ << "</div>";
        } else if (upper == "EDIT") {
            html_ << "<div class='edit' style='" << box(0, 0, w - 2, hgt - 2) << "'>" << esc(text) << "</div>";
        } else if (upper == "COMBOBOX") {
            // Only the edit field is drawn, at most 22 px tall including its border; a control 200
            // px tall, with its list dropped, gets a 20 px field.
            const int fieldH = std::min(hgt, 22) - 2;
            html_ << "<div class='edit' style='" << box(0, 0, w - 2, fieldH) << "line-height:" << fieldH << "px'>" << esc(text)
                  << "<span class='drop'>&#9662;</span></div>";
        } else if (upper == "SYSTREEVIEW32") {
            html_ << "<div class='tree' style='" << box(0, 0, w - 2, hgt - 2) << "'>";
            // Only visible items are drawn, each indented 4 px plus 16 px per level of depth, with
            // a mark on expanded items.
            for (const auto& item : win::treeItems(h)) {
                if (!item.visible) continue;
                html_ << "<div class='ti" << (item.selected ? " sel" : "") << "' style='position:static;margin-left:"
                      << 4 + item.depth * 16 << "px'>" << (item.expanded ? "&#8863; " : "") << esc(item.text) << "</div>";
            }
            html_ << "</div>";
        } else if (upper == "#32770") {
            // A dialog page: its caption is no text it shows.
        } else if (!text.empty()) {
            // Any other window with text is drawn as a label in its static text colour.
            const win::StaticColors colors = win::staticColors(h);
            html_ << "<div class='label' style='" << box(0, 0, w, hgt) << "color:" << css(colors.text) << "'>" << esc(text)
                  << "</div>";
        }
    }

    static std::string css(win::COLORREF c) {
        char buf[8];
        // A COLORREF holds red in its low byte; for example, 0x996633 becomes "#336699".
        std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
        return buf;
    }

    // What the window painted of its own: fills, then texts in their fonts and colours.
    void painted(win::HWND h) {
        // Fill items become plain coloured boxes; text items become boxes in their own font, size,
        // weight and colour.
        for (const auto& item : win::paintedItems(h)) {
            const auto& r = item.rect;
            if (item.kind == win::PaintedItem::Fill) {
                html_ << "<div style='" << box(r.left, r.top, r.right - r.left, r.bottom - r.top)
                      << "background:" << css(item.color) << "'></div>";
                continue;
            }
            // A text drawn at a point rather than in a rectangle has no box, so it gets one 2000
            // px wide and its font height plus 4 tall, clipped by the window.
            const bool point = r.right == r.left && r.bottom == r.top;
            html_ << "<div class='painted' style='" << (point ? box(r.left, r.top, 2000, item.fontHeight + 4)
                                                            : box(r.left, r.top, r.right - r.left, r.bottom - r.top))
                  << "color:" << css(item.color) << ";font-size:" << item.fontHeight << "px;font-weight:" << item.fontWeight
                  << ";font-family:\"" << esc(item.font) << "\",\"WenQuanYi Zen Hei\",sans-serif;"
                  << ((item.format & win::DT_SINGLELINE) ? "white-space:nowrap;display:flex;" : "")
                  << ((item.format & win::DT_SINGLELINE) && (item.format & win::DT_VCENTER) ? "align-items:center;" : "")
                  << ((item.format & win::DT_CENTER) ? "justify-content:center;text-align:center;" : "")
                  << (item.opaque ? "background:" + css(item.background) + ";" : "") << "'>" << esc(item.text) << "</div>";
        }
    }

    // The rows under the header, each cell as wide as its column when the header tells the widths.
    void listView(win::HWND h, int w, int hgt) {
        // Rows are taken as 16 px tall, and the table starts 20 px down when the list has a
        // header, leaving the header child visible above it.
        const int rowH = 16, top = win::SendMessage(h, win::LVM_GETHEADER, 0, 0) ? 20 : 0;
        const std::vector<HeaderItem> columns = listColumns(h);
        int total = 0;
        // total becomes -1 once any column's width is unknown; only when every width is known is
        // the table given fixed column widths.
        for (const HeaderItem& c : columns) total = c.width > 0 && total >= 0 ? total + c.width : -1;
        html_ << "<div style='" << box(0, 0, w, hgt) << "background:#fff'></div>";
        if (total > 0) {
            html_ << "<table class='list fixed' style='left:0;top:" << top << "px;width:" << total << "px'><colgroup>";
            for (const HeaderItem& c : columns) html_ << "<col style='width:" << c.width << "px'>";
            html_ << "</colgroup>";
        } else {
            html_ << "<table class='list' style='left:0;top:" << top << "px;width:" << w << "px'>";
        }
        // Only as many rows as fit are read, at least one; a list 100 px tall with a header gets
        // (100-20)/16 = 5 rows.
        for (const auto& row : listRows(h, static_cast<int>(columns.size()), std::max(1, (hgt - top) / rowH))) {
            html_ << "<tr>";
            for (const auto& cell : row) html_ << "<td>" << esc(cell) << "</td>";
            html_ << "</tr>";
        }
        html_ << "</table>";
    }

    void taskbar(int screenW, int screenH, const sys::Rect& work) {
        // Drawn only when the work area ends above the screen's bottom edge; the bar fills the
        // gap.
        if (work.bottom >= screenH) return;
        html_ << "<div class='taskbar' style='" << box(0, work.bottom, screenW, screenH - work.bottom) << "'></div>";
    }

    void tray() {
        // Every icon is placed first and the balloons after, so a balloon covers the icons.
        for (const auto& icon : win::trayIcons()) {
            html_ << "<div class='tray' style='" << box(icon.position.x, icon.position.y, 16, 16) << "' title='"
                  << esc(icon.tip) << "'></div>";
        }
        for (const auto& icon : win::trayIcons()) {
            if (!icon.balloonShown) continue;
            // A balloon is 260 px wide and ends 24 px right of its icon's left edge, held at x 0
            // or more. Its bottom edge sits 4 px above the icon.
            int w = 260, x = std::max(0, icon.position.x - w + 24), bottom = icon.position.y - 4;
            html_ << "<div class='balloon' style='left:" << x << "px;bottom:calc(100% - " << bottom << "px);width:" << w
                  << "px'>";
            if (!icon.balloonTitle.empty()) html_ << "<b>" << esc(icon.balloonTitle) << "</b><br>";
            html_ << "<span style='white-space:pre-line'>" << esc(icon.balloonText) << "</span></div>";
        }
    }

    void menu(const win::TrackedMenu& m) {
        html_ << "<table class='menu' style='left:" << m.x << "px;top:" << m.y << "px'>";
        for (const auto& item : m.items) {
            if (item.flags & win::MF_SEPARATOR) {
                html_ << "<tr><td colspan=3><hr></td></tr>";
                continue;
            }
            std::string shortcut;
            std::string text = menuText(item.text, &shortcut);
            // menuText has already escaped the caption; the shortcut is escaped here. Grayed or
            // disabled items get the grey class, and an item with a submenu gets an arrow.
            html_ << "<tr" << ((item.flags & (win::MF_GRAYED | win::MF_DISABLED)) ? " class='grey'" : "") << "><td>"
                  << ((item.flags & win::MF_CHECKED) ? "&#10003;" : "") << "</td><td>" << text << "</td><td>"
                  << esc(shortcut) << (item.submenu.empty() ? "" : " &#9656;") << "</td></tr>";
        }
        html_ << "</table>";
    }

    std::string html(int w, int h) const {
        std::ostringstream o;
        // The style sheet places every element absolutely, in content-box sizing, which the "- 2"
        // border allowances above rely on. The body is sized to the screen, with the desktop
        // colour behind everything.
        o << "<!DOCTYPE html><html><head><meta charset='utf-8'><style>"
             "body{margin:0;width:" << w << "px;height:" << h << "px;overflow:hidden;position:relative;"
             "background:#3A6EA5;font:12px 'WenQuanYi Zen Hei',Tahoma,sans-serif}"
             "div,img,table,svg{position:absolute;box-sizing:content-box}"
             ".w{overflow:hidden}.client{overflow:hidden}"
             ".frame{border:1px solid #0A246A;background:transparent}"
             ".cap{background:linear-gradient(90deg,#0A246A,#A6CAF0);color:#fff;font-weight:bold;"
             "padding-left:4px;box-sizing:border-box;white-space:nowrap;overflow:hidden}"
             ".button{border:1px outset #fff;background:#ECE9D8;text-align:center;display:flex;"
             "align-items:center;justify-content:center}"
             ".edit{border:1px inset #999;background:#fff;padding-left:2px;white-space:nowrap;overflow:hidden}"
             ".label{white-space:nowrap;overflow:hidden}"
             ".group{border:1px solid #A0A0A0;border-radius:3px}.group span{position:relative;top:-8px;left:6px;"
             "background:#ECE9D8;padding:0 2px}"
             ".drop{position:absolute;right:0;top:0;width:16px;text-align:center;background:#ECE9D8;"
             "border-left:1px solid #999}"
             ".tree{border:1px inset #999;background:#fff;overflow:hidden;padding-top:2px}"
             ".ti{white-space:nowrap;line-height:18px}.ti.sel{background:#316AC5;color:#fff;display:table}"
             ".painted{overflow:hidden}"
             ".taskbar{background:linear-gradient(#245EDC,#3F8CF3);}"
             ".tray{background:#FFD700;border:1px solid #555}"
             ".balloon{background:#FFFFE1;border:1px solid #000;border-radius:6px;padding:6px;box-sizing:border-box}"
             ".list{background:#fff;border-collapse:collapse;table-layout:auto}"
             ".list td{padding:0 6px;height:15px;white-space:nowrap;border-bottom:1px solid #eee}"
             ".list.fixed{table-layout:fixed}.list.fixed td{overflow:hidden;text-overflow:ellipsis}"
             ".header{background:#ECE9D8;overflow:hidden}.hd{border-right:1px solid #ACA899;"
             "border-bottom:1px solid #ACA899;padding-left:6px;box-sizing:border-box;white-space:nowrap;overflow:hidden}"
             ".menu{background:#fff;border:1px solid #808080;border-collapse:collapse;box-shadow:2px 2px 2px #888}"
             ".menu td{padding:2px 8px;white-space:nowrap}.menu .grey{color:#999}.menu hr{margin:2px 0}"
             "</style></head><body>"
          << html_.str() << "</body></html>";
        return o.str();
    }

private:
    BrowserHost& host_;
    std::ostringstream html_;
};

} // namespace

namespace {

// Every text the page shows, each as the part of its box that is neither clipped nor covered.
constexpr const char* kShownTexts = R"JS((() => {
  const out = [];
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n; (n = walk.nextNode());) {
    const text = n.textContent.trim(), el = n.parentElement;
    if (!text || !el) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    let b = range.getBoundingClientRect();
    let l = b.left, t = b.top, r = b.right, d = b.bottom;
    for (let a = el; a && a !== document.body; a = a.parentElement) {
      if (getComputedStyle(a).overflow === 'visible') continue;
      const c = a.getBoundingClientRect();
      l = Math.max(l, c.left); t = Math.max(t, c.top); r = Math.min(r, c.right); d = Math.min(d, c.bottom);
    }
    if (r - l < 1 || d - t < 1) continue;
    const hit = document.elementFromPoint((l + r) / 2, (t + d) / 2);
    if (!hit || !el.contains(hit)) continue;
    out.push([text, Math.round(l), Math.round(t), Math.round(r), Math.round(d)]);
  }
  return JSON.stringify(out);
})())JS";

// The page the snapshot is drawn on, in a window target of its own that no window of the
// program shows. The pages' browser draws it when it runs, is starting or may be started now;
// while the pages wait for theirs (held by the bound of restarts, or its start failed), one
// started for the picture alone does, so that the pages' restarts stay as they are.
class Canvas {
public:
    // Chooses the browser to draw with, in this order: the pages' browser if it is running, then
    // the one being started ahead if it is alive, then starting the pages' browser itself, and
    // last a browser of the canvas's own.
    Canvas(BrowserHost& host, int width, int height) : host_(host) {
        auto b = host.browserIfRunning();
        bool up = b != nullptr;
        if (!b)
            if (auto ahead = host.browserAhead(); ahead && ahead->alive()) b = ahead;
        // The pages' browser is started only when no bound holds the pages and no start is under
        // way; once host.browser() returns, it is treated as up.
        if (!b && !host.pagesHeld() && !host.browserAhead()) {
            // As the first window does, when nothing stands in the way of the pages' browser.
            host.browser();
            b = host.browserIfRunning();
            up = true;
        }
        if (!b) {
            try {
                // A start failure is turned into a RuntimeError with kErrBrowserGone for the
                // caller.
                b = own_ = std::make_shared<Chromium>(Chromium::Options{});
            } catch (const std::exception& e) {
                throw forms::RuntimeError(kErrBrowserGone, std::string("The page browser cannot start: ") + e.what(),
                                          "WebBrowser");
            }
        }
        // A browser still starting answers once it is up, which takes real time.
        if (!up)
            if (auto r = b->call("Browser.getVersion", json::object(), "", std::max(30000, host.callTimeoutMs));
                std::holds_alternative<CdpError>(r))
                throw forms::RuntimeError(kErrBrowserGone,
                                          "The page browser did not come up: " + std::get<CdpError>(r).message,
                                          "WebBrowser");
        // A window target of its own, the size of the screen, created in the browser chosen above.
        const json target = host.call(b, "Target.createTarget",
                                      {{"url", "about:blank"}, {"newWindow", true}, {"background", false},
                                       {"width", width}, {"height", height}},
                                      "");
        // Known to the host as any page: it goes with the browser that draws it.
        page_ = host.attachTarget(b, target.value("targetId", ""));
        try {
            auto [method, params] = page_->viewportCommand(width, height);
            page_->call(method, std::move(params));
        } catch (...) {
            host.closePage(*page_);
            throw;
        }
    }
    // The destructor body closes the page first; own_ is destroyed afterwards, so a browser
    // started for the picture outlives its page.
    ~Canvas() {
        if (page_) host_.closePage(*page_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    Page& page() { return *page_; }

private:
    BrowserHost& host_;
    std::shared_ptr<Chromium> own_;  // ends with the picture
    std::shared_ptr<Page> page_;
};

} // namespace

ScreenSnapshot screenSnapshot(const SnapshotOptions& options) {
    auto& machine = sys::Machine::current();
    auto& host = BrowserHost::of(machine);
    // The HTML, the canvas target and the viewport all use the screen's size.
    const int w = machine.screenWidth(), h = machine.screenHeight();
    Composer c(host);
    // The taskbar goes first, so windows drawn later cover it.
    c.taskbar(w, h, machine.workArea());
    std::vector<win::HWND> top;
    // The shell's bar is drawn above, under the windows.
    const win::HWND bar = win::FindWindow("Shell_TrayWnd", nullptr);
    // EnumWindows lists top-level windows from top to bottom; the shell bar is left out because
    // the taskbar div stands in for it, and the list is drawn in reverse so the topmost window
    // comes last.
    win::EnumWindows([&](win::HWND hwnd, win::LPARAM) {
        if (hwnd != bar) top.push_back(hwnd);
        return win::TRUE;
    }, 0);
    for (auto it = top.rbegin(); it != top.rend(); ++it) c.window(*it, 0, 0, true);
    // Tray, menus and cursor are drawn after all windows, in that order, so the cursor is on top.
    c.tray();
    for (const auto& m : options.openMenus) c.menu(m);
    c.cursor();

    // Drawn by a page of its own the size of the screen.
    Canvas canvas(host, w, h);
    Page* page = &canvas.page();
    // The document is loaded into the target's main frame, whose frame id is the target id.
    page->call("Page.setDocumentContent", {{"frameId", page->targetId()}, {"html", c.html(w, h)}});
    // Waits until every image has decoded, so the frame shows them. A failed decode resolves to 0
    // instead of rejecting the whole wait.
    page->call("Runtime.evaluate",
               {{"expression", "Promise.all(Array.from(document.images, i => i.decode().catch(() => 0)))"},
                {"awaitPromise", true}});
    ScreenSnapshot result;
    result.png = page->frame(true);
    if (options.texts) {
        json r = page->call("Runtime.evaluate", {{"expression", kShownTexts}, {"returnByValue", true}});
        // The script returns a JSON string; parsing without exceptions gives a discarded value for
        // bad input, which is not an array and so adds no texts.
        const json texts = json::parse(r["result"].value("value", "[]"), nullptr, false);
        if (texts.is_array())
            for (const json& t : texts)
                if (t.is_array() && t.size() == 5 && t[0].is_string())
                    result.texts.push_back({t[0].get<std::string>(), win::RECT{t[1].get<int>(), t[2].get<int>(),
                                                                              t[3].get<int>(), t[4].get<int>()}});
    }
    return result;
}

std::string screenSnapshotPng(const SnapshotOptions& options) {
    // Texts are turned off so the text script is not run for a picture alone.
    SnapshotOptions plain = options;
    plain.texts = false;
    return screenSnapshot(plain).png;
}

// Returns false when the snapshot throws (the error is logged), when it is empty, or when the file
// cannot be written. An existing file is replaced.
bool writeScreenSnapshot(const std::string& hostPath, const SnapshotOptions& options) {
    std::string png;
    try {
        png = screenSnapshotPng(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pennant: no screen snapshot: %s\n", e.what());
        return false;
    }
    if (png.empty()) return false;
    std::ofstream f(hostPath, std::ios::binary | std::ios::trunc);
    f.write(png.data(), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(f);
}

std::optional<SnapshotSwitch> takeSnapshotSwitch(std::vector<std::string>& args) {
    std::optional<SnapshotSwitch> result;
    std::optional<uint64_t> after;
    for (auto it = args.begin(); it != args.end();) {
        const std::string& a = *it;
        // 11 is the length of "--snapshot="; a bare "--snapshot=" with no path is not taken and
        // stays in args. A later --snapshot= replaces an earlier path.
        if (a.rfind("--snapshot=", 0) == 0 && a.size() > 11) {
            if (!result) result = SnapshotSwitch{};
            result->path = a.substr(11);
        } else if (a.rfind("--snapshot-after=", 0) == 0) {
            try {
                size_t used = 0;
                // 17 is the length of "--snapshot-after=". The whole rest must be a number: "1500"
                // gives 1500 ms, while "15x" reads 2 of 3 characters and is ignored.
                long long v = std::stoll(a.substr(17), &used);
                // Accepts 0 to 24 hours in milliseconds, that is 86,400,000 at most.
                if (used == a.size() - 17 && v >= 0 && v <= 24LL * 3600 * 1000) after = static_cast<uint64_t>(v);
                else std::fprintf(stderr, "pennant: ignoring %s\n", a.c_str());
            } catch (const std::exception&) {
                std::fprintf(stderr, "pennant: ignoring %s\n", a.c_str());
            }
        } else {
            ++it;
            continue;
        }
        // Every taken or ignored snapshot switch is removed from args; all other arguments stay,
        // in order.
        it = args.erase(it);
    }
    // A delay applies only together with a path; a delay given alone is removed and otherwise
    // dropped.
    if (result && after) result->afterMs = *after;
    return result;
}

void scheduleSnapshot(sys::Machine& machine, const SnapshotSwitch& request, std::function<void(bool)> done) {
    // The due time is measured on the machine's clock from the moment of scheduling.
    const uint64_t due = machine.clock().tickMs() + request.afterMs;
    // Shared by the pump's two functions and this call: it is 0 until addPump returns the pump's
    // number, and 0 again once the snapshot has started, so the work runs at most once.
    auto id = std::make_shared<int>(0);
    sys::Machine* m = &machine;
    *id = machine.addPump({[m, id, due, request, done] {
                               if (m->clock().tickMs() < due || *id == 0) return;
                               const int mine = *id;
                               *id = 0;
                               // The pump is removed before the snapshot is written, so a later
                               // pump round cannot start it again.
                               m->removePump(mine);
                               // Written with default options; done hears whether the file was
                               // written.
                               bool ok = writeScreenSnapshot(request.path);
                               if (done) done(ok);
                           },
                           [due] { return std::optional<uint64_t>(due); }});
}

} // namespace web
