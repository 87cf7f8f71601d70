/*
 * Runs the about dialog. Loading it fetches about.htm. Once the page completes, it binds the close
 * and update buttons to members reached by name, swaps in extracted pictures when the browser is
 * judged old, writes the version, places the update button and sizes the window to the button bar.
 * updateIcon_ keeps the update button's picture, so a page that is put back shows the same state.
 * The statics g_ready and AboutReady publish this window only from its completed page until its
 * unload or destruction, and Ready() reads them together.
 */
#include "frmAbout.h"

#include "core/Program.h"
#include "core/frmMain.h"
#include "platform/desktop/Screen.h"
#include "toolkit/cRegistry.h"
#include "toolkit/m_Main.h"

#include <cctype>

bool frmAbout::AboutReady = false;

namespace {
// The window whose page completed last. It is cleared only by that same window, so closing an
// older one leaves a newer one published.
frmAbout* g_ready = nullptr;
}

frmAbout::frmAbout() : PageDialog("frmAbout") {
    design.caption = "关于";
    design.borderStyle = forms::vbFixedDialog;
    design.minButton = design.maxButton = false;
    design.showInTaskbar = false;
    design.width = 431 * win::TwipsPerPixelX;
    design.height = 330 * win::TwipsPerPixelY;
}

frmAbout::~frmAbout() {
    if (g_ready == this) {
        g_ready = nullptr;
        AboutReady = false;
    }
}

// Both must hold: with AboutReady false this gives nullptr even while g_ready still points at a
// window.
frmAbout* frmAbout::Ready() { return AboutReady ? g_ready : nullptr; }

void frmAbout::Form_Load() { loadPage(hWnd(), m_Main::PageBase + "about.htm"); }

// AboutReady is cleared whichever window unloads, while g_ready is reset only by its own window.
void frmAbout::Form_Unload(int&) {
    AboutReady = false;
    if (g_ready == this) g_ready = nullptr;
    unloadPage();
}

bool frmAbout::Busy() { return PageWindow::Busy(); }

void frmAbout::pageComplete() {
    bindEvent("iClose", "onclick", "CloseFRM");
    bindEvent("iUpdate", "onclick", "LiveUpdate");

    cRegistry reg;
    reg.ClassKey(win::HKEY_LOCAL_MACHINE);
    reg.SectionKey("Software\\Microsoft\\Internet Explorer\\");
    reg.ValueKey("Version");
    reg.ValueType(win::REG_SZ);
    const cRegistry::Variant v = reg.Value();
    const std::string version = std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "";
    // Only the first character counts: "6.0" gives 6, and an empty or non-digit value gives 0.
    // Both are below 7, so the pictures are extracted and OldBrowser is set.
    const int first = !version.empty() && std::isdigit(static_cast<unsigned char>(version[0])) ? version[0] - '0' : 0;
    if (first < 7) {
        const std::string& tmp = m_Main::TempDir;
        m_Main::SaveResToFile(m_Main::ExePath, "INFO.png", "2110", tmp + "Info.mpi");
        m_Main::SaveResToFile(m_Main::ExePath, "SSS.PNG", "2110", tmp + "Author.MPI");
        m_Main::SaveResToFile(m_Main::ExePath, "globe.PNG", "2110", tmp + "globe.MPI");
        m_Main::OldBrowser = true;
    }
    // OldBrowser can already be true from an earlier completed page, so the swap can run even when
    // this registry value alone would not ask for it.
    if (m_Main::OldBrowser) {
        const std::string folder = "file://" + m_Main::TempDir;
        if (auto e = Document.all("VerPng"))
            e.outerHTML("<img id='VerPng' src='" + folder + "Info.MPI" +
                        "' onload='fixPNG(this)'  style='width:24px;  height:24px;'/>");
        if (auto e = Document.all("AuthorPng"))
            e.outerHTML("<img id='AuthorPng' src='" + folder + "Author.MPI" +
                        "' onload='fixPNG(this)'  style='width:24px;  height:24px ;'/>");
        if (auto e = Document.all("WebPng"))
            e.outerHTML("<img id='WebPng' src='" + folder + "globe.MPI" +
                        "' onload='fixPNG(this)' style='width:24px;  height:24px ;'/>");
    }
    if (auto e = Document.all("iVer"))
        e.innerText(std::to_string(AppVersion::Major) + "." + std::to_string(AppVersion::Minor) + " Build " +
                    std::to_string(AppVersion::Revision));

    // Sums offsetLeft and offsetTop up the offsetParent chain until BODY, giving page coordinates.
    // The 256 bound ends a chain that loops or runs too deep.
    auto pagePos = [](web::HTMLElement e, int& left, int& top) {
        left = top = 0;
        for (int depth = 0; e && depth < 256; ++depth) {
            std::string tag = e.tagName();
            for (char& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (tag == "BODY") break;
            left += e.offsetLeft();
            top += e.offsetTop();
            e = e.offsetParent();
        }
    };
    int left = 0, top = 0;
    if (auto pos = Document.all("iUpdatePOS"); pos) {
        pagePos(pos, left, top);
        if (auto button = Document.all("iUpdate")) {
            button.style().set("left", std::to_string(left) + "px");
            button.style().set("top", std::to_string(top - 1) + "px");
        }
    }
    // pagePos resets left and top, so the bar's own position is used here. Height() minus
    // ScaleHeight() is the frame in twips, and the bar's bottom edge is added in pixels times
    // twips per pixel. For example, a bar at top 280 with height 30 gives a 310-pixel client.
    if (auto bar = Document.all("ButtonLayout")) {
        pagePos(bar, left, top);
        setHeight(Height() - ScaleHeight() + (top + bar.offsetHeight()) * win::TwipsPerPixelY);
        setWidth(Width() - ScaleWidth() + bar.offsetWidth() * win::TwipsPerPixelX);
    }
    // The browser then fills the new client area, converted back from twips to pixels.
    WebBrowser1->Move(0, 0, ScaleWidth() / win::TwipsPerPixelX, ScaleHeight() / win::TwipsPerPixelY);
    // A page put back shows a check still running.
    if (!updateIcon_.empty()) showUpdateIcon();
    // Published last, so Ready() never returns a window whose page is still being set up.
    g_ready = this;
    AboutReady = true;
}

void frmAbout::CloseFRM() { Unload(); }

// The icon is stored before the write, so a page that is away picks it up at its next completion.
void frmAbout::LiveUpdate() {
    if (!m_Main::CommandMayStart()) return;
    updateIcon_ = "RelatePost.gif";
    writePage([&] { showUpdateIcon(); });
    if (m_Main::MainForm) m_Main::MainForm->ChkLiveUpdate(true);
}

// The check's end, told by the check: the page that is away shows it once back.
void frmAbout::ChkLiveUpdateOk() {
    updateIcon_ = "upp.gif";
    writePage([&] { showUpdateIcon(); });
}

void frmAbout::showUpdateIcon() {
    if (auto e = Document.all("iUpdate")) e.setAttribute("src", updateIcon_);
}

// Built once and shared by every instance; the page's bindings reach CloseFRM and LiveUpdate
// through these names.
const forms::MemberTable& frmAbout::memberTable() const {
    static const auto table = forms::Members<frmAbout>()
                                  .method("CloseFRM", [](frmAbout& w) { w.CloseFRM(); })
                                  .method("LiveUpdate", [](frmAbout& w) { w.LiveUpdate(); })
                                  .method("ChkLiveUpdateOk", [](frmAbout& w) { w.ChkLiveUpdateOk(); })
                                  .get("Busy", [](frmAbout& w) { return forms::Variant(w.Busy()); });
    return table;
}
