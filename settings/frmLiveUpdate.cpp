/*
 * Checks whether a newer release is offered and, if so, shows it in a small page window. Form_Load
 * asks the download control for the version file, and the result is posted back to this window's
 * thread. versionFileComplete reads the XML's URL and Version and compares the version with
 * RunningVersion through IsNewer. On no update or any failure, endCheck reports and unloads;
 * otherwise the offer page is loaded, waited for and shown. Tip records whether the user asked for
 * the check, so that only then are results reported. checkDone_ stops a second completion and lets
 * a late Tip be answered at once.
 */
#include "frmLiveUpdate.h"

#include "core/Program.h"
#include "core/frmMain.h"
#include "platform/desktop/Screen.h"
#include "platform/desktop/Timer.h"
#include "platform/forms/Interaction.h"
#include "platform/system/Machine.h"
#include "settings/frmAbout.h"
#include "toolkit/m_Main.h"

#include <pugixml.hpp>

#include <cctype>

namespace {

// Handed to WaitForWindow as the wait, in milliseconds (20 s), for the offer page to come up.
constexpr uint32_t kPageWaitMs = 20000;
const char* const kTitle = "在线升级";

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

frmLiveUpdate::frmLiveUpdate() : LiveUpdateWindow("frmLiveUpdate") {
    design.caption = "在线更新";
    design.borderStyle = forms::vbFixedDialog;
    design.minButton = design.maxButton = false;
    design.width = 406 * win::TwipsPerPixelX;
    design.height = 150 * win::TwipsPerPixelY;
}

frmLiveUpdate::~frmLiveUpdate() = default;

std::string frmLiveUpdate::RunningVersion() {
    return std::to_string(AppVersion::Major) + "." + std::to_string(AppVersion::Minor) + "." +
           std::to_string(AppVersion::Revision);
}

// Splits at each dot; every part must be 1 to 9 digits, so std::stol never overflows and signs are
// refused. "2.0.826" gives {2,0,826}; "", ".5", "3." and "1..2" give nothing.
std::optional<std::vector<long>> frmLiveUpdate::VersionNumbers(const std::string& text) {
    std::vector<long> parts;
    size_t pos = 0;
    while (true) {
        const size_t dot = text.find('.', pos);
        const std::string part = text.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        if (part.empty() || part.size() > 9) return std::nullopt;
        for (char c : part)
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        parts.push_back(std::stol(part));
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    return parts;
}

// Pads the shorter list with zeros, so "2.1" equals "2.1.0", then compares lexicographically. For
// offered "2.1" and running "2.0.826", {2,1,0} > {2,0,826} is true. An unreadable side gives
// false.
bool frmLiveUpdate::IsNewer(const std::string& offered, const std::string& running) {
    auto a = VersionNumbers(offered), b = VersionNumbers(running);
    if (!a || !b) return false;
    const size_t n = std::max(a->size(), b->size());
    a->resize(n, 0);
    b->resize(n, 0);
    return *a > *b;
}

// Every field is reset because the same window object can be loaded again. LiveUpdateOpen stays
// set until Form_Unload.
void frmLiveUpdate::Form_Load() {
    url_.clear();
    version_.clear();
    tip_ = checkDone_ = false;
    m_Main::LiveUpdateOpen = true;
    download_ = std::make_unique<ctlDownload>();
    // The callback holds only a weak pointer, and the posted task checks IsLoaded, so a reply
    // arriving after unload or destruction does nothing.
    download_->DownloadComplete = [weak = weak_from_this()](std::string data, bool success, const std::string&) {
        // Handled after the opener has said who asked, even when the start failed at once.
        sys::Machine::current().post([weak, data = std::move(data), success] {
            if (auto self = weak.lock(); self && self->IsLoaded()) self->versionFileComplete(data, success);
        });
    };
    // Only a site the machine leads to itself is asked; nothing leaves the machine.
    if (sys::Machine::current().setting(std::string("net.host.") + kUpdateHost).empty()) {
        // The completion is called directly with a failure; it still goes through the post, so
        // endCheck runs later with the cannot-fetch message.
        download_->DownloadComplete("", false, "qrb");
        return;
    }
    download_->BeginDownload(kVersionFileUrl, "qrb");
}

void frmLiveUpdate::Tip(bool asked) {
    tip_ = asked;
    // A check that already ended with the offer on screen answers this request at once.
    if (asked && checkDone_) {
        tellAbout();
        if (Visible()) m_Main::SetTopMost(hWnd());
    }
}

// The about window is told only when the user asked, and only if frmAbout::Ready gives one.
void frmLiveUpdate::tellAbout() {
    if (!tip_) return;
    if (frmAbout* about = frmAbout::Ready()) about->ChkLiveUpdateOk();
}

void frmLiveUpdate::endCheck(const std::string& failure) {
    // The strong reference keeps the object alive through Unload at the end. An empty failure
    // means no newer version (balloon icon 1); any other text is shown with icon 2.
    auto self = shared_from_this();
    checkDone_ = true;
    tellAbout();
    if (tip_ && m_Main::MainForm) {
        if (failure.empty()) m_Main::MainForm->ShowBalloonTip("您正在使用的 Pennant 已经是最新版本！", kTitle, 1, "");
        else m_Main::MainForm->ShowBalloonTip(failure, kTitle, 2, "");
    }
    Unload();
}

void frmLiveUpdate::versionFileComplete(const std::string& data, bool success) {
    // Ignores a completion that comes after the check has ended.
    if (checkDone_) return;
    if (!success) return endCheck("无法获取更新信息, 请稍后再试!");
    pugi::xml_document doc;
    if (!doc.load_buffer(data.data(), data.size())) return endCheck("更新信息无法读取, 请稍后再试!");
    pugi::xml_node root = doc.document_element();
    pugi::xml_node url = root.child("URL"), version = root.child("Version");
    if (!url || !version) return endCheck("更新信息无法读取, 请稍后再试!");
    url_ = url.text().get();
    version_ = version.text().get();
    // A version that cannot be read ends with its own message; otherwise IsNewer would quietly
    // report the program as up to date.
    if (!VersionNumbers(version_)) return endCheck("更新信息无法读取, 请稍后再试!");
    if (!IsNewer(version_, RunningVersion())) return endCheck("");

    // self keeps the window alive during the wait; the wait gives back the window, which is null
    // when it was closed meanwhile.
    std::shared_ptr<frmLiveUpdate> self = shared_from_this();
    {
        // The hourglass is restored before either early return below.
        forms::Screen.setMousePointer(forms::vbHourglass);
        LoadHTM();
        const auto waited = m_Main::WaitForWindow(self, kPageWaitMs);
        forms::Screen.setMousePointer(forms::vbDefault);
        // No offer comes up after an exit.
        if (waited.exited()) return;
        self = waited.window;
    }
    // Closed meanwhile: no offer comes up.
    if (!self) return;
    // Set before the Busy test, so a later Tip is answered immediately and a second completion is
    // ignored.
    checkDone_ = true;
    tellAbout();
    // An offer page that never became ready is not shown half made, and nobody is left waiting.
    if (Busy()) return endCheck("更新页面无法显示, 请稍后再试!");
    // Modeless and owned by the main form, followed by the system asterisk sound.
    Show(forms::vbModeless, m_Main::MainForm.get());
    m_Main::PlaySysSound("SystemAsterisk");
}

void frmLiveUpdate::LoadHTM() { loadPage(hWnd(), m_Main::PageBase + "LiveUpdate.htm"); }

bool frmLiveUpdate::pageRestore() {
    // Where the user left the window, not centred again.
    bindEvent("iOk", "onclick", "ClickOK");
    bindEvent("iCancel", "onclick", "ClickCancel");
    if (auto e = Document.all("iVER")) e.innerText(version_);
    return true;
}

// Sizes the window so that its client area fits the iBox element: outer size minus client size
// plus the box's pixel size in twips. The browser then fills the client area in pixels, and the
// window is centred on the primary screen.
void frmLiveUpdate::pageComplete() {
    bindEvent("iOk", "onclick", "ClickOK");
    bindEvent("iCancel", "onclick", "ClickCancel");
    if (auto e = Document.all("iVER")) e.innerText(version_);
    if (auto box = Document.all("iBox")) {
        setHeight(Height() - ScaleHeight() + box.offsetHeight() * win::TwipsPerPixelY);
        setWidth(Width() - ScaleWidth() + box.offsetWidth() * win::TwipsPerPixelX);
    }
    WebBrowser1->Move(0, 0, ScaleWidth() / win::TwipsPerPixelX, ScaleHeight() / win::TwipsPerPixelY);
    const long screenW = win::GetSystemMetrics(win::SM_CXSCREEN) * win::TwipsPerPixelX;
    const long screenH = win::GetSystemMetrics(win::SM_CYSCREEN) * win::TwipsPerPixelY;
    Move((screenW - Width()) / 2, (screenH - Height()) / 2);
}

bool frmLiveUpdate::Busy() { return PageWindow::Busy(); }

void frmLiveUpdate::Form_Activate() { m_Main::SetTopMost(hWnd()); }

void frmLiveUpdate::ClickOK() {
    // Nothing happens unless the program allows a command to start now.
    if (!m_Main::CommandMayStart()) return;
    const std::string scheme = lower(url_.substr(0, 8));
    // The address comes from outside: only a web address is handed to the shell.
    if (scheme.rfind("http://", 0) == 0 || scheme.rfind("https://", 0) == 0) m_Main::OpenLink(url_);
    // The cancel button is relabelled and the window stays open.
    if (auto e = Document.all("iCancel")) e.innerText("关闭");
}

void frmLiveUpdate::ClickCancel() { Unload(); }

void frmLiveUpdate::Form_Unload(int&) {
    // Dropping the control ends the download; a reply already posted is stopped by its IsLoaded
    // check.
    download_.reset();
    m_Main::LiveUpdateOpen = false;
    unloadPage();
}

// The names the page script calls; Tip can be both read and set.
const forms::MemberTable& frmLiveUpdate::memberTable() const {
    static const auto table = forms::Members<frmLiveUpdate>()
                                  .method("LoadHTM", [](frmLiveUpdate& w) { w.LoadHTM(); })
                                  .method("ClickCancel", [](frmLiveUpdate& w) { w.ClickCancel(); })
                                  .method("ClickOK", [](frmLiveUpdate& w) { w.ClickOK(); })
                                  .get("Busy", [](frmLiveUpdate& w) { return forms::Variant(w.Busy()); })
                                  .get("Tip", [](frmLiveUpdate& w) { return forms::Variant(w.Tip()); })
                                  .let("Tip", [](frmLiveUpdate& w, const forms::Variant& v) { w.Tip(v.toBool()); });
    return table;
}
