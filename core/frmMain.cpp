#include "frmMain.h"

#include "core/NeighbourWindows.h"
#include "core/QuoteWindows.h"
#include "core/SymbolElementName.h"
#include "core/cls_MT4.h"
#include "core/cls_Quote.h"
#include "platform/desktop/Message.h"
#include "platform/desktop/Screen.h"
#include "platform/desktop/Timer.h"
#include "platform/desktop/Window.h"
#include "platform/forms/DateTime.h"
#include "platform/forms/Format.h"
#include "platform/forms/Interaction.h"
#include "platform/forms/RuntimeError.h"
#include "platform/forms/Strings.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/ImageCodec.h"
#include "platform/registry/Registry.h"
#include "platform/system/CodePage.h"
#include "platform/system/Machine.h"
#include "platform/system/Resources.h"
#include "toolkit/cRegHotKey.h"
#include "toolkit/cRegistry.h"
#include "toolkit/cls_Config.h"
#include "toolkit/frmSplash.h"
#include "toolkit/m_Main.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

using namespace m_Main;

namespace {

const std::string kBalloonRestart = "在获取MT4软件报价时出现异常错误!现正尝试重新运行MT4!";
const std::string kRestartFailed = "获取MT4软件报价时出现异常错误!";
const std::string kTerminalKey = "Software\\MetaQuotes Software\\MetaTrader 4";
constexpr uint32_t kStartWaitMs = 10000;
constexpr uint32_t kRestartWaitMs = 8000;
constexpr uint32_t kPageWaitMs = 30000;

cls_MT4& mt4() { return MT4(); }

// A whole number from a page; one that no Long holds keeps the value held before.
int32_t wholeOr(const std::string& text, int32_t previous) {
    double v = NAN;
    forms::ResumeNext([&] { v = forms::Val(text); });
    return std::isfinite(v) && v > -2147483648.5 && v < 2147483647.5 ? forms::CLng(v) : previous;
}

// A settings attribute that is created with its default when missing.
void ensureAttrib(const std::string& path, const std::string& attribute, const std::string& value) {
    cls_Config& c = Config();
    if (!c.isExistAttrib(path, attribute)) c.CreateAttrib(path, attribute, value);
}

// A time text of the terminal read as a date-time; nothing when it is not one. A tick reads the
// same few times over and over (the server's, the last one, the quotes'); a reading depends on
// the text alone, so the last few are remembered.
std::optional<forms::DateTime> timeOf(const std::string& text) {
    struct Known {
        std::string text;
        std::optional<forms::DateTime> value;
    };
    thread_local std::array<Known, 4> known;
    thread_local size_t next = 0;
    for (const Known& k : known)
        if (!k.text.empty() && k.text == text) return k.value;
    if (text.empty() || !forms::IsDate(text)) return std::nullopt;
    std::optional<forms::DateTime> value;
    try {
        value = forms::CDate(text);
    } catch (const std::exception&) {
    }
    known[next] = {text, value};
    next = (next + 1) % known.size();
    return value;
}

std::string twoDigits(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

} // namespace

// ================================================================================================

frmMain::frmMain() : forms::Form("frmMain") {
    design.caption = kMainCaption;
    design.borderStyle = forms::vbBSNone;
    design.controlBox = false;
    design.minButton = false;
    design.maxButton = false;
    design.showInTaskbar = false;
    design.width = 36 * sys::Machine::twipsPerPixel;
    design.height = 36 * sys::Machine::twipsPerPixel;
}

frmMain::~frmMain() {
    if (m_PriceTimer) {
        m_PriceTimer->ThatTime = nullptr;
        m_PriceTimer->Interval(0);
    }
}

void frmMain::trace(const std::string& event) {
    if (Trace) Trace(event);
}

// ---- Start-up ------------------------------------------------------------------------------------

void frmMain::createSpeech() {
    m_Speech.reset();
    win::CLSID clsid{};
    if (win::FAILED(win::CLSIDFromProgID(u"Sapi.SpVoice", &clsid)) ||
        win::FAILED(win::CoCreateInstance(clsid, nullptr, win::CLSCTX_ALL, win::IID_ISpeechVoice, m_Speech.putVoid())))
        m_Speech.reset();
}

void frmMain::loadTimeoutSettings() {
    cls_Config& c = Config();
    const std::string node = "Settings/Timeout";
    ensureAttrib(node, "Checked", "1");
    TimeoutSeconds = 0;
    if (settingFlag(c.GetNodeAttrib(node, "Checked"))) {
        // An interval outside 0..32767 seconds cannot be meant; it switches the alarm off.
        const double v = forms::Round(settingNumber(c.GetNodeAttrib(node, "Interval")));
        TimeoutSeconds = (v >= 0 && v <= 32767) ? static_cast<int16_t>(v) : 0;
    }
    if (!c.isExistAttrib(node, "Sound")) {
        c.CreateAttrib(node, "Sound", "0");
        c.CreateAttrib(node, "SoundFile", "");
    }
    TimeoutSound = settingFlag(c.GetNodeAttrib(node, "Sound"));
    ensureAttrib(node, "Voice", "0");
    TimeoutVoice = settingFlag(c.GetNodeAttrib(node, "Voice"));
}

frmMain::StartOutcome frmMain::findOrStartTerminal() {
    cls_MT4& t = mt4();
    t.CheckkMT4(0);
    if (t.MT4Enable()) {
        int32_t pid = 0;
        TerminalExe = t.GetRuntimeMT4Path(pid);
        const bool read = t.GetQuote();
        LastServerTime = t.MT4Time();
        return read ? StartOutcome::Ready : StartOutcome::NotRunning;
    }

    cls_Config& c = Config();
    std::string path = c.isExistAttrib("Settings/Startup/RunMT4", "MT4File")
                           ? c.GetNodeAttrib("Settings/Startup/RunMT4", "MT4File")
                           : std::string();
    cRegistry r;
    r.ClassKey(win::HKEY_CURRENT_USER);
    r.SectionKey(kTerminalKey);
    const bool keyExists = r.KeyExists();
    // A registry that cannot be read says nothing about whether the terminal is installed.
    const auto notFound = [] {
        win::HKEY h = 0;
        const win::LONG r = win::RegOpenKeyExA(win::HKEY_CURRENT_USER, "", 0, win::KEY_READ, &h);
        if (r == win::ERROR_SUCCESS) win::RegCloseKey(h);
        return r == win::ERROR_BADDB ? StartOutcome::RegistryDamaged : StartOutcome::NotInstalled;
    };
    if (path.empty() && !keyExists) return notFound();
    if (path.empty()) {
        const auto install = reg::getString(win::HKEY_CURRENT_USER, kTerminalKey, "InstallPath");
        if (!install) return notFound();
        path = *install + "\\terminal.exe";
    }
    if (!FileExists(path)) return StartOutcome::NotInstalled;
    const bool run = storedFlag("Settings/Startup/RunMT4", "Checked");
    if (!run) return StartOutcome::NotRunning;
    const bool hide = storedFlag("Settings/Startup/HideMT4", "Checked");
    try {
        TerminalPid = forms::Shell(path, hide ? forms::vbHide : forms::vbMaximizedFocus);
    } catch (const forms::RuntimeError& e) {
        forms::MsgBox("运行MT4外汇软件(" + path + ")错误!\r\n\r\n#" + std::to_string(e.Number) + " - " + e.Description,
                      forms::vbSystemModal + forms::vbCritical, kTitle);
        return StartOutcome::NotRunning;
    }
    int32_t pid = static_cast<int32_t>(TerminalPid);
    TerminalExe = t.GetRuntimeMT4Path(pid);
    bool found = false;
    // Start-up's own wait: no window of the program is up yet to hold. After an exit asked
    // meanwhile start-up reads nothing more of the terminal (its caller asks the mark).
    const WaitEnd waited = WaitUntil([&] { return found = t.CheckkMT4(0); }, kStartWaitMs);
    if (waited == WaitEnd::Exit || !found) return StartOutcome::NotRunning;
    t.GetQuote();
    LastServerTime = t.MT4Time();
    return StartOutcome::Ready;
}

void frmMain::placeWindow() {
    cls_Config& c = Config();
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"Left", "-1"}, {"Top", "-1"}, {"Visible", "1"}, {"DoubleClick", "1"}, {"TopMost", "0"}})
        ensureAttrib("Window", name, value);
    const long tpp = sys::Machine::twipsPerPixel;
    const win::POINT place =
        StoredIconPlace(settingNumber(c.GetNodeAttrib("Window", "Left")), settingNumber(c.GetNodeAttrib("Window", "Top")));
    const long left = place.x, top = place.y;
    SetTopMost(hWnd());
    showFace();
    WindowTopMost = settingFlag(c.GetNodeAttrib("Window", "TopMost"));
    if (settingFlag(c.GetNodeAttrib("Window", "Visible"))) Move(left * tpp, top * tpp, 36 * tpp, 36 * tpp);
    else Move(-1 * tpp, -1 * tpp, 1 * tpp, 1 * tpp);
    placed_ = true;
}

void frmMain::Form_Load() {
    startingUp_ = true;
    // An exit asked for while start-up pumped (an error box's, the user's) runs once start-up
    // has ended, however it ends: nothing of start-up runs on over the windows it unloads.
    struct End {
        frmMain& main;
        ~End() {
            main.startingUp_ = false;
            main.runOwedExit();
        }
    } end{*this};
    startUp();
}

void frmMain::runOwedExit() {
    if (!exitOwed_ || startingUp_ || inTick_) return;
    exitOwed_ = false;
    // From the queue, as any command comes: the caller below us is over by then.
    sys::Machine::current().post([main = weak_from_this()] {
        const auto self = main.lock();
        if (self && ExitAsked) self->cmdExit();
    });
}

void frmMain::startUp() {
    cls_Config& c = Config();
    // The title of boxes and balloons that name none.
    forms::setAppTitle(kTitle);

    createSpeech();
    if (!m_Speech) {
        forms::MsgBox("启动系统语音引擎出错!", forms::vbSystemModal + forms::vbCritical, kTitle);
        SpeechFailed = true;
    }

    // The window's own objects. The hot keys are registered later, by defHotKey.
    m_PriceTimer = CTimer::create();
    cHotKey = std::make_unique<cRegHotKey>();
    m_PriceTimer->ThatTime = [this] { m_PriceTimer_ThatTime(); };
    m_FrmSysTray = std::make_shared<frmSysTray>();
    m_FrmSysTray->MenuClick = [this](const std::string& key) { m_frmSysTray_MenuClick(key); };
    m_FrmSysTray->Load();
    connectCommands();
    m_Main::ShowQuoteFrm = [this] { ShowQuoteFrm(); };

    // Old browsers get the overlay images as files.
    const auto version = reg::getString(win::HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Internet Explorer\\", "Version");
    if (!version || version->empty() || forms::Val(version->substr(0, 1)) < 7) {
        OldBrowser = true;
        for (const char* name : {"OVERLAY", "ITimeout", "TIMEOUTX", "MTCLOSE", "SAPI"})
            SaveResToFile(ExePath, std::string(name) + ".PNG", "2110", TempDir + name + ".MPI");
    }

    // Until the terminal's time first moves, a still clock is its loading, not a stalled feed.
    loadTimeoutSettings();
    TerminalLoading = true;

    StartOutcome outcome = findOrStartTerminal();
    if (ExitAsked) return;

    // Quick-order defaults.
    if (!c.isExist("", "QuickOrder")) {
        if (c.CreateNode("", "QuickOrder")) {
            c.CreateAttrib("QuickOrder", "defConfirm", "1");
            c.CreateAttrib("QuickOrder", "defSL", "50");
            c.CreateAttrib("QuickOrder", "defTP", "50");
            c.CreateAttrib("QuickOrder", "defVolume", "0.1");
        }
    }
    ensureAttrib("QuickOrder", "defVolume", "0.1");

    // A terminal that answers names the tray icon's tip and opens the quote panels.
    if (outcome == StartOutcome::Ready) {
        const win::HWND h = mt4().Mt4Hwnd();
        TerminalTitle = GetMT4Title(win::windowText(h));
        LastMt4Hwnd = h;
        m_FrmSysTray->TaskToolTip(kTitle + "\r\n" + TerminalTitle);
        LoadPara();
        if (ExitAsked) return;
        // A terminal that ended while its panels were set up is not welcomed as running; the
        // first tick finds it gone.
        if (!win::IsWindow(h)) {
            outcome = StartOutcome::NotRunning;
            m_FrmSysTray->TaskToolTip(kTitle);
        }
    }
    TerminalReady = outcome == StartOutcome::Ready;

    // Welcome.
    std::string status;
    if (outcome == StartOutcome::Ready) {
        status = "MT4平台已启用: " + TerminalTitle;
    } else {
        const std::string msg = outcome == StartOutcome::NotInstalled
                                    ? "未发现系统安装有MT4外汇平台软件, MT4相关的功能将取消!"
                                : outcome == StartOutcome::RegistryDamaged
                                    ? "系统注册表已损坏, 无法查找MT4外汇平台软件, MT4相关的功能将取消!"
                                    : "检测到MT4没有运行! MT4相关的功能将取消.";
        status = forms::String(forms::Len(msg), "-") + "\r\n" + msg;
    }
    m_FrmSysTray->ShowBalloonTip("欢迎使用Corvel - Pennant \r\n" + status, kTitle,
                                 outcome == StartOutcome::Ready ? 1 : 2, 15000);
    trace(outcome == StartOutcome::Ready ? "terminal found: " + TerminalTitle
          : outcome == StartOutcome::NotInstalled ? "terminal not installed"
          : outcome == StartOutcome::RegistryDamaged ? "registry damaged: " + reg::databaseError()
                                                  : "terminal not running");

    // The first tick runs now, not a second from now.
    m_PriceTimer->Interval(1000);
    m_PriceTimer->PulseTimer();

    defHotKey(false);
    if (const auto& splash = frmSplash::Instance()) splash->CloseSplash();

    // A calendar marked for update is fetched afresh.
    ensureAttrib("FXCalendar", "Update", "1");
    if (settingFlag(c.GetNodeAttrib("FXCalendar", "Update"))) {
        c.RemoveAllFXCalendar();
        c.SetNodeAttrib("FXCalendar", "Update", "0");
    }

    bool newsVisible = storedFlag("Window/FXNews", "Status");
    StartFXNotify(newsVisible);
    if (ExitAsked) return;

    // Defaults of the news filters, the live update and the service-channel alerts.
    ensureAttrib("Settings/FXNews", "Include", "");
    ensureAttrib("Settings/FXNews", "Exclude", "");
    if (!c.isExistAttrib("Settings/LiveUpdate", "Checked")) {
        if (!c.isExist("Settings", "LiveUpdate")) c.CreateNode("Settings", "LiveUpdate");
        c.CreateAttrib("Settings/LiveUpdate", "Checked", "1");
    }
    if (!c.isExistAttrib("Settings/Brisk", "WarnChecked")) {
        if (!c.isExist("Settings", "Brisk")) c.CreateNode("Settings", "Brisk");
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"WarnChecked", "1"}, {"Strategy", "1"}, {"Vip", "1"}, {"Notice", "1"}, {"Sound", "1"},
                 {"SoundFile", ""}, {"Voice", "0"}})
            c.CreateAttrib("Settings/Brisk", name, value);
    }

    if (settingFlag(c.GetNodeAttrib("Settings/LiveUpdate", "Checked"))) ChkLiveUpdate(false);

    if (storedFlag("Settings/VoiceClock", "Checked"))
        StartVoiceClock();
    if (ExitAsked) return;

    placeWindow();
    Show();
}

void frmMain::LoadPara() {
    PanelsLoaded = true;
    cls_Config& c = Config();
    std::vector<pugi::xml_node> items;
    forms::ResumeNext([&] { items = c.FloatList(); });
    storedPanels_.clear();
    for (pugi::xml_node item : items) {
        const std::string symbol = item.attribute("Symbol").value();
        if (symbol.empty()) continue;  // a record without a symbol is never a panel
        PanelRecord record;
        for (pugi::xml_attribute a : item.attributes()) record.emplace_back(a.name(), a.value());
        storedPanels_.push_back({symbol, std::move(record), false, true});
    }
    // Whichever way the start-up leaves, it sets up no more panels.
    const std::shared_ptr<void> setUpsOver(nullptr, [this](void*) {
        for (StoredPanel& stored : storedPanels_) stored.setUpDue = false;
    });
    auto setUp = [&](pugi::xml_node item) {
        const std::string symbol = item.attribute("Symbol").value();
        for (StoredPanel& stored : storedPanels_)
            if (stored.setUpDue && sys::iequals(stored.symbol, symbol)) {
                stored.setUpDue = false;
                break;
            }
        forms::ResumeNext([&] {
            auto attr = [&](const char* name) -> std::optional<std::string> {
                pugi::xml_attribute a = item.attribute(name);
                if (!a) return std::nullopt;
                return std::string(a.value());
            };
            int16_t border = attr("Border") ? (settingFlag(*attr("Border")) ? -1 : 0) : -1;
            int16_t voice = attr("Voice") && settingFlag(*attr("Voice")) ? -1 : 0;
            int16_t quickOrder = attr("QuickOrder") && settingFlag(*attr("QuickOrder")) ? -1 : 0;
            int16_t iconEvent = 0;
            if (auto v = attr("IconEvent")) iconEvent = settingInteger<int16_t>(*v);
            const std::string symbol = attr("Symbol").value_or("");
            int32_t left = 0, top = 0, style = 0;
            if (auto v = attr("Left")) left = settingInteger<int32_t>(*v);
            if (auto v = attr("Top")) top = settingInteger<int32_t>(*v);
            if (auto v = attr("Style")) style = settingInteger<int32_t>(*v);
            fromFile_ = true;
            LoadSymbolPara(symbol, left, top, style, border, voice, quickOrder, iconEvent);
        });
    };
    // Every panel's page starts loading at once. The panels are set up in the order of the
    // settings, each as soon as its page is ready, even while later pages are still being made:
    // the first quote shows without waiting for the last page.
    size_t passed = 0, done = 0;
    auto setUpReady = [&] {
        while (done < passed) {
            const PanelInWaiting* made = waitingFor(items[done].attribute("Symbol").value());
            if (made && made->pageOnly && made->panel->Busy()) return;
            setUp(items[done++]);
        }
    };
    for (pugi::xml_node item : items) {
        const std::string symbol = item.attribute("Symbol").value();
        ++passed;
        if (symbol.empty() || !NewFloatPanel || !Quotes.Find(symbol) || panelOpen(symbol)) continue;
        makePanelAhead(symbol, false);
        // Start-up's own round: the page just asked for starts; an exit meanwhile ends the loop.
        forms::DoEvents();
        if (ExitAsked) break;
        setUpReady();
    }
    // An exit asked for meanwhile sets up no more panels; their records stay in the file.
    while (done < items.size() && !ExitAsked) setUp(items[done++]);
    // A page made for a panel that was not set up after all goes.
    PanelsInWaiting madeAhead;
    for (auto it = waiting_->begin(); it != waiting_->end();) {
        if (it->pageOnly) {
            madeAhead.push_back(std::move(*it));
            it = waiting_->erase(it);
        } else {
            ++it;
        }
    }
    for (auto& w : madeAhead) forms::ResumeNext([&] { w.panel->Unload(); });
    // The panels the user looks at first: the other windows' pages load once they are shown.
    // The set-up's own wait (start-up's, or the tick's when the terminal came later), on a list
    // of panels rather than one window: its records and an exit asked meanwhile end it.
    if (WaitUntil([&] { return waiting_->empty(); }, kPageWaitMs) == WaitEnd::Exit) return;
    if (storedFlag("Window/FXQuote", "Status"))
        ShowQuoteFrm();
    // The board's wait is one an exit ends; the terminal's panel window is only for a terminal
    // still there after the waits.
    if (ExitAsked) return;
    if (storedFlag("Window/Terminal", "Status") && win::IsWindow(mt4().Mt4Hwnd())) {
        bool flag = false;
        ShowTerminal(flag);
    }
    trace("panels opened: " + std::to_string(FloatForms.Count()));
}

frmMain::PanelInWaiting* frmMain::waitingFor(const std::string& symbol) {
    for (auto& w : *waiting_)
        if (sys::iequals(w.symbol, symbol)) return &w;
    return nullptr;
}

void frmMain::stopWaiting(PanelsInWaiting& waiting, const FloatPanel* panel) {
    std::erase_if(waiting, [panel](const PanelInWaiting& w) { return w.panel.get() == panel; });
}

void frmMain::makePanelAhead(const std::string& symbol, bool showAnyway) {
    forms::ResumeNext([&] {
        std::shared_ptr<FloatPanel> p = NewFloatPanel();
        if (!p) return;
        waiting_->push_back({symbol, p, {}, true, showAnyway});
        p->Load();
    });
}

bool frmMain::panelOpen(const std::string& symbol) { return FloatForms.Exists(symbol) || waitingFor(symbol); }

bool frmMain::panelsHidden() { return m_FrmSysTray && m_FrmSysTray->menu("mHideFloat").Checked; }

void frmMain::dropWaitingPanels() {
    for (auto& w : std::exchange(*waiting_, {}))
        if (w.panel) forms::ResumeNext([&] { w.panel->Unload(); });
}

void frmMain::Form_Unload(int& Cancel) {
    (void)Cancel;
    if (m_PriceTimer) {
        m_PriceTimer->Interval(0);
        m_PriceTimer->ThatTime = nullptr;
    }
    m_Main::ShowQuoteFrm = nullptr;
    // An alarm still being opened starts nothing after the exit.
    timeoutPlayer_.reset();
    dropWaitingPanels();
    putBack();
    if (face_) {
        win::setWindowPicture(hWnd(), 0);
        win::DeleteObject(face_);
        face_ = 0;
    }
}

void frmMain::putBack() {
    // The last steps of the run: each is tried, and a failure is told rather than ending the
    // program with the settings unsaved.
    try {
        if (VoiceSwitched) RestoreVoice();
    } catch (const forms::RuntimeError&) {
    }
    try {
        Config().XMLSave();
    } catch (const forms::RuntimeError& e) {
        forms::MsgBox("设置文件保存失败: " + e.Description, forms::vbCritical, kTitle);
    }
}

// The icon window's face: a picture of its own that fills the borderless window.
void frmMain::showFace() {
    const auto bytes = sys::findResource(sys::kPageResourceType, "Pennant.png");
    const auto image = bytes ? gdi::decodeImage(*bytes) : std::nullopt;
    if (!image) return;
    win::HDC dc = win::CreateCompatibleDC(0);
    win::BITMAPINFO bi{};
    bi.bmiHeader = {40, image->width, -image->height, 1, 32, 0, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    face_ = win::CreateDIBSection(dc, &bi, win::DIB_RGB_COLORS, &bits, 0, 0);
    const win::HGDIOBJ old = win::SelectObject(dc, face_);
    gdi::drawImage(dc, *image, image->width, image->height);
    win::SelectObject(dc, old);
    win::DeleteDC(dc);
    win::setWindowPicture(hWnd(), face_);
}

// ---- Terminal control -------------------------------------------------------------------------

WaitEnd frmMain::RequestTimerState(uint8_t request) {
    // An exit inside the wait lets go of this window: it stays until we are done with it.
    const std::shared_ptr<frmMain> self = weak_from_this().lock();
    TimerState = request;
    // Called from a handler that runs inside a tick's own wait, the tick cannot answer before we
    // return; it acknowledges when it ends. Without a running timer nobody would answer at all.
    // As a wait past its bound: nothing can answer before we return.
    if (inTick_) return ExitAsked ? WaitEnd::Exit : WaitEnd::TimedOut;
    if (!m_PriceTimer || m_PriceTimer->Interval() < 1) {
        TimerState = kAcknowledged;
        return WaitEnd::Done;
    }
    // On the main window. The exit's own stop ends at once (no tick is below an exit), and the
    // exit stops the timer itself.
    const auto waited = WaitForWindow(self, [](frmMain& m) { return m.TimerState != kAcknowledged; },
                                      kHandshakeWaitMs);
    return waited.end;
}

void frmMain::CloseMT4() {
    const std::shared_ptr<frmMain> self = weak_from_this().lock();
    // Past the bound the tick is stuck below us (we run inside its wait); go on regardless. An
    // exit that ran inside the pause leaves the user's terminal running.
    if (RequestTimerState(kPause) == WaitEnd::Exit) return;
    mt4().CloseMT4();
}

bool frmMain::RERunMT4() {
    const std::shared_ptr<frmMain> self = weak_from_this().lock();
    bool ok = false;
    try {
        TerminalPid = forms::Shell(TerminalExe, forms::vbNormalNoFocus);
        ok = waitForQuotes(kRestartWaitMs);
    } catch (const forms::RuntimeError&) {
        ok = false;
    }
    // An exit that ran inside the wait has stopped the loop for good.
    if (!ExitAsked) TimerState = kRun;
    return ok;
}

bool frmMain::waitForQuotes(uint32_t ms) {
    cls_MT4& t = mt4();
    bool read = false;
    // The old terminal's handles are dead: look for the new one's windows each pass, those of the
    // process just started, not of another terminal the user runs beside it (taken, the next
    // close would be of that one). An exit meanwhile ends the wait on the main window; the
    // restart counts as failed.
    const auto started = [] {
        for (win::HWND h = win::FindWindowEx(0, 0, cls_MT4::kMainClass, nullptr); h;
             h = win::FindWindowEx(0, h, cls_MT4::kMainClass, nullptr)) {
            win::DWORD pid = 0;
            win::GetWindowThreadProcessId(h, &pid);
            if (pid == TerminalPid) return h;
        }
        return win::HWND{0};
    };
    const auto attached = [&] {
        if (t.MT4Enable()) return true;
        const win::HWND h = started();
        return h != 0 && t.CheckkMT4(h);
    };
    const auto waited =
        WaitForWindow(weak_from_this().lock(), [&](frmMain&) { return !(read = attached() && t.GetQuote()); }, ms);
    if (waited.exited()) return false;
    return waited.end == WaitEnd::Done && read;
}

std::string frmMain::GetMT4Title(const std::string& caption) {
    if (forms::InStr(caption, ",") == 0) return caption;
    const long dash = forms::InStrRev(caption, "-");
    if (dash == 0) return caption;
    return forms::Trim(forms::Left(caption, dash - 1));
}

void frmMain::ShowQuoteFrm() {
    if (!mt4().MT4Enable() || QuoteBoardOpen) return;
    std::shared_ptr<QuoteBoard> board = HeldQuoteBoard();
    if (!board) return;
    forms::Screen.setMousePointer(forms::vbHourglass);
    board->Load();
    const auto waited = WaitForWindow(board, kPageWaitMs);
    forms::Screen.setMousePointer(forms::vbDefault);
    // After an exit no board comes up.
    if (waited.exited()) return;
    // Closed or let go meanwhile (a new terminal list reopens its own).
    board = waited.window;
    if (!board || board != HeldQuoteBoard()) return;
    // A page held back takes nothing yet; the board keeps the state and shows it with its page.
    forms::ResumeNext([&] { board->MT4Loading(TerminalLoading); });
    board->Show(forms::vbModeless, this);
}

void frmMain::StartFXNotify(bool& visible) {
    std::shared_ptr<NoticeWindow> w = HeldFXNotify();
    if (!w) return;
    forms::Screen.setMousePointer(forms::vbHourglass);
    w->Load();
    const auto waited = WaitForWindow(w, kPageWaitMs);
    forms::Screen.setMousePointer(forms::vbDefault);
    // After an exit the window neither works nor shows; closed or let go, nor does it.
    if (waited.exited()) return;
    w = waited.window;
    if (!w || w != HeldFXNotify()) return;
    w->FXEvent();
    if (visible) w->Show(forms::vbModeless, this);
}

void frmMain::ShowTerminal(bool& flag) {
    if (flag) {
        m_frmSysTray_MenuClick("Terminal");
        return;
    }
    TerminalPanelWindow* w = TerminalForm();
    if (!w) return;
    if (TerminalWindowOpen) w->ReVisible();
    else w->Show(forms::vbModeless, this);
}

void frmMain::HideMT4() {
    cls_MT4& t = mt4();
    if (!t.MT4Enable()) return;
    const win::HWND h = t.Mt4Hwnd();
    if (win::IsWindowVisible(h)) {
        if (win::IsIconic(h)) win::ShowWindow(h, 9);
        win::ShowWindow(h, 0);
    } else {
        win::ShowWindow(h, 5);
        win::ShowWindow(h, 3);
        win::SetForegroundWindow(h);
    }
}

// ---- Hot keys, balloons, panels ---------------------------------------------------------------

void frmMain::ChkLiveUpdate(bool tip) {
    if (!NewLiveUpdate) return;
    if (!liveUpdate_) liveUpdate_ = NewLiveUpdate();
    if (!liveUpdate_) return;
    liveUpdate_->Load();
    liveUpdate_->Tip(tip);
}

void frmMain::ClosePopupForm(const std::string& key) {
    if (FloatForms.Exists(key)) FloatForms.Remove(key);
}

// ---- Price loop -------------------------------------------------------------------------------

void frmMain::PriceDigits(const std::string& price, int32_t& headLength, int32_t& bigDigitPos, bool& fractionalPip) {
    if (price.empty()) return;
    const long p = forms::InStr(price, ".");
    const long len = forms::Len(price);
    if (p == 2) {
        headLength = 4;
        bigDigitPos = 5;
        fractionalPip = len == 7;
    } else {
        headLength = static_cast<int32_t>(p - 1);
        bigDigitPos = static_cast<int32_t>(p + 1);
        fractionalPip = p == 0 ? len == 3 : len - p == 3;
    }
}

std::string frmMain::StaleText(int32_t s) {
    if (s <= 0) return "";
    const int32_t hours = s / 3600;
    const int32_t minutes = (s - 3600 * hours) / 60;
    const int32_t seconds = s - 3600 * hours - 60 * minutes;
    std::string t;
    if (hours > 0) t += std::to_string(hours) + "时";
    if (minutes > 0) t += std::to_string(minutes) + "分";
    if (seconds > 0) t += std::to_string(seconds) + "秒";
    return t;
}

bool frmMain::restartTerminal() {
    const bool terminalShown = TerminalWindowOpen;
    if (terminalShown)
        if (TerminalPanelWindow* w = TerminalForm()) w->Unload();
    m_FrmSysTray->ShowBalloonTip(kBalloonRestart, kTitle, 3, 8000);
    trace("terminal restart: " + TerminalExe);
    TerminalLoading = true;
    bool ok = false;
    try {
        TerminalPid = forms::Shell(TerminalExe, forms::vbNormalNoFocus);
        ok = waitForQuotes(kRestartWaitMs);
    } catch (const forms::RuntimeError&) {
        ok = false;  // the program file is gone or cannot be started
    }
    // An exit inside the wait ends the restart: no window comes back, no box says it failed.
    if (ExitAsked) return false;
    if (ok) {
        LastServerTime = mt4().MT4Time();
        m_FrmSysTray->CloseBalloonTip();
        if (terminalShown)
            if (TerminalPanelWindow* w = TerminalForm()) w->Show(forms::vbModeless, this);
        trace("terminal restarted");
        return true;
    }
    trace("terminal restart failed");
    forms::MsgBox(kRestartFailed, 4112, kTitle);
    return false;
}

void frmMain::m_PriceTimer_ThatTime() {
    // The tick pumps (restart wait, page loads); a timer message handled in there must not start
    // a second tick on top of the first. The outer tick acknowledges requests at its end.
    if (inTick_) return;
    inTick_ = true;
    struct Reset {
        frmMain& main;
        ~Reset() {
            main.inTick_ = false;
            for (auto& key : std::exchange(main.afterTick_, {})) main.deferCommand(key);
            main.runOwedExit();
        }
    } reset{*this};

    // The loop's work. Its waits (a restart, the panels' pages) end at an exit, and so does it.
    const auto work = [&] {
        cls_MT4& t = mt4();
        bool closed = false, changed = false, read = false, restarted = false;
        for (int pass = 0;; pass++) {
            if (t.MT4Enable()) {
                if (t.Mt4Hwnd() != LastMt4Hwnd) {
                    int32_t pid = 0;
                    TerminalExe = t.GetRuntimeMT4Path(pid);
                    LastMt4Hwnd = t.Mt4Hwnd();
                    LastServerTime = t.MT4Time();
                    TerminalLoading = true;
                    changed = true;
                }
                if (t.GetQuote()) {
                    read = true;
                    break;
                }
                if (t.MT4Enable()) {
                    m_FrmSysTray->TaskToolTip(kTitle);
                    if (t.CloseMT4()) {
                        restarted = true;
                        if (!restartTerminal()) closed = true;
                        if (ExitAsked) return;
                        break;
                    }
                }
            }
            if (pass + 1 >= kWatchdogPasses || !t.CheckkMT4(0)) {
                staleSeconds_ = -1;
                closed = true;
                TerminalLoading = false;
                if (TerminalReady) {
                    m_FrmSysTray->ShowBalloonTip(TerminalTitle, "MT4平台已关闭!", 2, 15000);
                    m_FrmSysTray->TaskToolTip(kTitle);
                    TerminalReady = false;
                    trace("terminal closed");
                }
                break;
            }
        }

        std::string serverTime;
        if (read && (!TerminalReady || changed)) {
            TerminalTitle = GetMT4Title(win::windowText(t.Mt4Hwnd()));
            if (!PanelsLoaded) LoadPara();
            if (ExitAsked) return;
            // Ended while its panels were set up: the next tick finds it closed.
            if (!win::IsWindow(t.Mt4Hwnd())) return;
            m_FrmSysTray->ShowBalloonTip(TerminalTitle, "MT4平台已启用", 1, 15000);
            TerminalReady = true;
            m_FrmSysTray->TaskToolTip(kTitle + "\r\n" + TerminalTitle);
            trace("terminal found: " + TerminalTitle);
        }
        // The time-out is skipped on a restart that succeeded and while the terminal is closed.
        const bool timeoutLogic = read || (restarted && closed);
        if (timeoutLogic) {
            serverTime = t.MT4Time();
            timeoutStep(serverTime);
        }

        const std::string stale = StaleText(staleSeconds_);
        std::string displayTime;
        if (const auto st = timeOf(serverTime)) {
            const forms::DateTime shown = *st + 5.0 / 24.0;
            displayTime = twoDigits(forms::Hour(shown)) + ":" + twoDigits(forms::Minute(shown)) + ":" +
                          twoDigits(forms::Second(shown));
        }
        if (TerminalLoading) timeoutAlarm_ = false;
        if (timeoutAlarm_ && TimeoutVoice && TimeoutSeconds > 0 &&
            (staleSeconds_ % (TimeoutSeconds + 10) == 0 || staleSeconds_ == TimeoutSeconds)) {
            const std::string text = "报价超时" + stale;
            forms::ResumeNext([&] { speakAsync(text); });
        }
        if (read && Trace) {
            std::string line = "quotes read: " + std::to_string(Quotes.Count()) + " symbols, server time " +
                               (serverTime.empty() ? "-" : serverTime);
            int shown = 0;
            for (const auto& q : Quotes) {
                if (shown++ == 3) break;
                line += "  " + q->SymBol() + " " + q->BID() + "/" + q->ASK();
            }
            trace(line);
        }

        updatePanels(closed, stale, displayTime);
    };
    if (TimerState == kRun && !ExitAsked) work();

    if (TimerState != kRun) {
        if (TimerState == kStop && m_PriceTimer) m_PriceTimer->Interval(0);
        TimerState = kAcknowledged;
    }
}

// The time-out alarm on this tick's server time (cleared when it is not a time): a time that
// moved resets the count; one that stands still counts up to the alarm and repeats its sound.
void frmMain::timeoutStep(std::string& serverTime) {
    const auto now = timeOf(serverTime);
    auto last = timeOf(LastServerTime);
    if (!last) {
        LastServerTime = serverTime;
        last = now;
    }
    long difference = 0;
    if (now) {
        if (last) difference = forms::DateDiff("s", *last, *now);
    } else {
        serverTime.clear();  // not a time: as if unknown
    }
    if (TimeoutSeconds < 1) {
        if (difference > 0) {
            TerminalLoading = false;
            LastServerTime = serverTime;
            timeoutAlarm_ = false;
            staleSeconds_ = 0;
            if (TimeoutSound) timeoutPlayer_.reset();
        }
    } else {
        if (difference == 0) {
            staleSeconds_++;
        } else {
            staleSeconds_ = 0;
            timeoutAlarm_ = false;
            TerminalLoading = false;
            // Counting from this change, not from the next tick's time.
            LastServerTime = serverTime;
        }
        if (staleSeconds_ >= TimeoutSeconds && !TerminalLoading) {
            const bool due = staleSeconds_ % (TimeoutSeconds + 10) == 0 || staleSeconds_ == TimeoutSeconds;
            if (TimeoutSound) {
                if (!timeoutPlayer_) {
                    timeoutPlayer_ = std::make_unique<PlayMediaCls>();
                    std::string file;
                    forms::ResumeNext([&] { file = Config().GetNodeAttrib("Settings/Timeout", "SoundFile"); });
                    // Read and decoded off the tick: a play asked meanwhile starts once it is open.
                    timeoutPlayer_->OpenMediaAsync(AppDir + "Sound\\" + file);
                }
                if (due) {
                    timeoutPlayer_->Play();
                    trace("alarm sounds");
                }
            }
            if (!timeoutAlarm_) trace("quotes timed out");
            timeoutAlarm_ = true;
        }
    }
}

bool frmMain::writePrice(FloatPanel& p, cls_Quote& rec, bool opening) {
    const std::string bid = rec.BID(), ask = rec.ASK();
    int32_t h = 0, b = 0, askH = 0, askB = 0;
    bool f = false, askF = false;
    PriceDigits(bid, h, b, f);
    // The ask is split by its own length: across a power of ten it has one digit more.
    PriceDigits(ask, askH, askB, askF);
    forms::ResumeNext([&] { p.HeadBid(forms::Left(bid, h)); });
    forms::ResumeNext([&] { p.HeadASK(forms::Left(ask, askH)); });
    forms::ResumeNext([&] { p.BID(forms::Mid(bid, b, 2)); });
    forms::ResumeNext([&] { p.ASK(forms::Mid(ask, askB, 2)); });
    forms::ResumeNext([&] { p.Price(PriceCell(rec.Price())); });
    forms::ResumeNext([&] { p.iSUB(f, opening); });
    forms::ResumeNext([&] { p.iSUBValue(forms::Right(bid, 1), forms::Right(ask, 1)); });
    forms::ResumeNext([&] { p.UpdatePrice(opening); });
    return f;
}

void frmMain::updatePanels(bool closed, const std::string& stale, const std::string& displayTime) {
    if (QuoteBoardOpen) {
        if (QuoteBoard* board = QuoteBoardForm()) {
            // Each call on its own: one the board's page cannot take (it is reloading) keeps
            // none of the others, the quote update least of all, from the board.
            forms::ResumeNext([&] { board->setCaption(board->BaseCaption() + " " + displayTime); });
            forms::ResumeNext([&] { board->MT4Loading(TerminalLoading); });
            forms::ResumeNext([&] { board->MT4Close(closed); });
            if (!closed) {
                forms::ResumeNext([&] { board->TimeOut(timeoutAlarm_); });
                forms::ResumeNext([&] { board->Time("-" + stale + "-"); });
                forms::ResumeNext([&] { board->UpdateQuote(0); });
            }
        }
    }
    if (FloatForms.Count() == 0) return;
    if (WindowTopMost) {
        forms::ResumeNext([&] {
            const std::string fg = mt4().GetEXE(win::GetForegroundWindow());
            if (!sys::iequals(fg, ExePath)) SetTopMost(hWnd());
        });
    }

    // A panel that unloads leaves FloatForms while we walk it.
    std::vector<std::shared_ptr<FloatPanel>> panels;
    for (const auto& p : FloatForms) panels.push_back(p);
    for (const auto& p : panels) {
        forms::ResumeNext([&] { p->MT4Loading(TerminalLoading); });
        if (closed) {
            forms::ResumeNext([&] { p->setCaption(p->BaseCaption()); });
            forms::ResumeNext([&] { p->MT4Close(true); });
            continue;
        }
        forms::ResumeNext([&] { p->MT4Close(false); });
        std::shared_ptr<cls_Quote> rec;
        forms::ResumeNext([&] {
            if (auto* found = Quotes.Find(p->ID())) rec = *found;
        });
        if (!rec) {
            // Its symbol left the terminal's list.
            std::string id;
            forms::ResumeNext([&] { id = p->ID(); });
            trace("panel closed: " + id);
            forms::ResumeNext([&] { p->Unload(); });
            forms::ResumeNext([&] {
                if (auto* still = FloatForms.Find(id); still && *still == p) FloatForms.Remove(id);
            });
            continue;
        }
        const bool f = writePrice(*p, *rec, false);
        forms::ResumeNext([&] {
            if (!p->Border()) return;
            std::string shown = displayTime;
            if (!rec->Time().empty()) {
                const auto t = timeOf(rec->Time());
                if (!t) return;
                shown = twoDigits(forms::Hour(*t)) + ":" + twoDigits(forms::Minute(*t));
            }
            p->setCaption(p->BaseCaption() + shown);
        });
        forms::ResumeNext([&] { p->TimeOut(timeoutAlarm_); });
        forms::ResumeNext([&] { p->Time("-" + stale + "-"); });
        forms::ResumeNext([&] { p->Max_Min(rec->Max(), rec->Min()); });
        forms::ResumeNext([&] {
            if (!rec->VoiceEnable() || TerminalLoading) return;
            int32_t movement = 0, kind = 0;
            if (!rec->VoiceStatus(movement, kind, f)) return;
            const std::string text = QuoteVoiceText(*rec, movement, kind, f);
            speakAsync(text);
        });
    }
}

// Told as "speak:" only when the speech object took the text: a run without a voice says nothing.
void frmMain::speakAsync(const std::string& text) {
    if (!m_Speech) return;
    if (m_Speech->Speak(sys::toUtf16(text).c_str(), win::SVSFlagsAsync, nullptr) >= 0) trace("speak: " + text);
}

// ---- Per-symbol settings ----------------------------------------------------------------------

void frmMain::LoadSymbolPara(const std::string& symbol, int32_t left, int32_t top, int32_t style, int16_t& border,
                             int16_t& voice, int16_t& quickOrder, int16_t& iconEvent) {
    const bool fromFile = std::exchange(fromFile_, false);
    // The wait below pumps: an exit may end the run and let go of this window meanwhile.
    const std::shared_ptr<frmMain> self = weak_from_this().lock();
    auto* found = Quotes.Find(symbol);
    if (!found || !*found) return;
    std::shared_ptr<cls_Quote> rec = *found;
    // One panel per symbol: a second would never be served by the price loop. One on its way is
    // shown once it is placed, whatever the panels are meanwhile; one whose page is only made
    // ahead is set up from the file's record, not from a command's defaults.
    if (auto* open = FloatForms.Find(symbol)) {
        forms::ResumeNext([&] { (*open)->setVisible(true); });
        return;
    }
    if (PanelInWaiting* w = waitingFor(symbol); w && (!w->pageOnly || !fromFile)) {
        w->showAnyway = true;
        return;
    }
    if (!NewFloatPanel) return;
    // Asked for before the start-up came to it: the start-up sets it up from the file's record,
    // on a page made for it now, and shows it.
    if (!fromFile && std::any_of(storedPanels_.begin(), storedPanels_.end(), [&](const StoredPanel& s) {
            return s.setUpDue && sys::iequals(s.symbol, symbol);
        }))
        return makePanelAhead(symbol, true);
    const PanelRecord record = {{"Symbol", symbol},
                                {"Left", std::to_string(left)},
                                {"Top", std::to_string(top)},
                                {"Style", std::to_string(style)},
                                {"Border", border != 0 ? "1" : "0"},
                                {"QuickOrder", quickOrder != 0 ? "1" : "0"},
                                {"Voice", voice != 0 ? "1" : "0"},
                                {"IconEvent", std::to_string(iconEvent)}};
    std::shared_ptr<FloatPanel> p;
    // A panel that failed to be made or loaded is as one gone.
    WaitEnd waited = WaitEnd::Gone;
    forms::Screen.setMousePointer(forms::vbHourglass);
    forms::ResumeNext([&] {
        if (PanelInWaiting* made = waitingFor(symbol)) {
            p = made->panel;
            made->pageOnly = false;
            made->record = record;
        } else {
            p = NewFloatPanel();
            if (!p) return;
            waiting_->push_back({symbol, p, record, false, false});
            p->Load();
        }
        waited = WaitForWindow(p, kPageWaitMs).end;
    });
    forms::Screen.setMousePointer(forms::vbDefault);
    // An exit that ran meanwhile has taken the panel (it saved its record); one asked meanwhile
    // (it waits for the tick below us) takes it as it is.
    if (waited == WaitEnd::Exit) return;
    if (!p || !waitingFor(symbol) || waitingFor(symbol)->panel != p) return;
    if (!p->IsLoaded()) return stopWaiting(*waiting_, p.get());

    cls_Config& c = Config();
    const std::string element = SymbolElementName(symbol);
    forms::ResumeNext([&] { rec->UseAlias(true); });
    forms::ResumeNext([&] {
        if (c.isExist("VoiceQuote", element)) {
            const std::string node = "VoiceQuote/" + element;
            forms::ResumeNext([&] { rec->VoiceDelta(forms::CLng(c.GetNodeAttrib(node, "PIPValue"))); });
            forms::ResumeNext([&] { rec->DeltaFormat(c.GetNodeAttrib(node, "PIPFormat")); });
            forms::ResumeNext([&] { rec->EnableDelta(settingFlag(c.GetNodeAttrib(node, "PIP"))); });
            forms::ResumeNext([&] { rec->VoiceInterval(forms::CLng(c.GetNodeAttrib(node, "IntervalValue"))); });
            forms::ResumeNext([&] { rec->IntervalFormat(c.GetNodeAttrib(node, "IntervalFormat")); });
            forms::ResumeNext([&] { rec->EnableInterval(settingFlag(c.GetNodeAttrib(node, "Interval"))); });
        } else {
            forms::ResumeNext([&] { rec->VoiceDelta(settingInteger<int32_t>(c.GetNodeAttrib("VoiceQuote", "defPIPValue"))); });
            forms::ResumeNext([&] { rec->DeltaFormat(c.GetNodeAttrib("VoiceQuote", "defPIPFormat")); });
            forms::ResumeNext([&] { rec->EnableDelta(settingFlag(c.GetNodeAttrib("VoiceQuote", "defPIP"))); });
            forms::ResumeNext([&] { rec->VoiceInterval(settingInteger<int32_t>(c.GetNodeAttrib("VoiceQuote", "defIntervalValue"))); });
            forms::ResumeNext([&] { rec->IntervalFormat(c.GetNodeAttrib("VoiceQuote", "defIntervalFormat")); });
            forms::ResumeNext([&] { rec->EnableInterval(settingFlag(c.GetNodeAttrib("VoiceQuote", "defInterval"))); });
        }
    });
    forms::ResumeNext([&] {
        const bool own = c.isExist("QuickOrder", element);
        const std::string node = own ? "QuickOrder/" + element : "QuickOrder";
        const std::string pre = own ? "" : "def";
        forms::ResumeNext([&] { p->Confirm(settingFlag(c.GetNodeAttrib(node, pre + "Confirm"))); });
        forms::ResumeNext([&] { p->SL(settingInteger<int16_t>(c.GetNodeAttrib(node, pre + "SL"))); });
        forms::ResumeNext([&] { p->TP(settingInteger<int16_t>(c.GetNodeAttrib(node, pre + "TP"))); });
        forms::ResumeNext([&] { p->Volume(c.GetNodeAttrib(node, pre + "Volume")); });
    });
    static const std::vector<std::pair<std::string, std::string>> kAliases = {
        {"GBPUSD", "英磅"}, {"EURUSD", "欧元"}, {"AUDUSD", "澳元"}, {"USDJPY", "日元"},
        {"GBPJPY", "磅日"}, {"USDCHF", "美瑞"}, {"EURJPY", "欧日"}};
    for (const auto& [sym, alias] : kAliases)
        if (sym == symbol) rec->Alias(alias);
    forms::ResumeNext([&] { rec->VoiceEnable(voice != 0); });
    forms::ResumeNext([&] { rec->PriceMode(static_cast<int16_t>(style)); });
    forms::ResumeNext([&] { p->ID(symbol); });
    forms::ResumeNext([&] { p->SymBol(symbol); });
    forms::ResumeNext([&] { p->Voice(voice != 0); });

    writePrice(*p, *rec, true);
    forms::ResumeNext([&] { p->Mode(style); });
    forms::ResumeNext([&] { p->MT4Loading(TerminalLoading); });
    forms::ResumeNext([&] { p->TimeOut(timeoutAlarm_); });
    forms::ResumeNext([&] { p->IconEvent(iconEvent); });
    forms::ResumeNext([&] { p->OrderBAR(quickOrder != 0); });
    // The panel is laid out once, here, with what the steps above asked for, and is placed on
    // the screen with the size that gives once its page has answered (or could not), while the
    // next panel's set-up goes on. Only then is it whole, and joins FloatForms.
    const long tpp = sys::Machine::twipsPerPixel;
    // A panel that unloads before it is placed (its steps are dropped) waits no more.
    std::shared_ptr<void> unplaced(nullptr, [waiting = std::weak_ptr<PanelsInWaiting>(waiting_), panel = p.get()](void*) {
        if (auto list = waiting.lock()) stopWaiting(*list, panel);
    });
    auto place = [main = weak_from_this(), weak = std::weak_ptr<FloatPanel>(p), left, top, framed = border != 0,
                  symbol, unplaced] {
        const auto self = main.lock();
        const auto p = weak.lock();
        if (!self || !p) return;
        PanelInWaiting* w = self->waitingFor(symbol);
        if (!w || w->panel != p || ExitAsked) return;  // an exit took it, or will
        // Kept on the screen by the size its page gave it: a panel whose page has not come yet
        // has no size of its own, and keeps its place.
        const bool sized = p->laidOut();
        if (left != -1) {
            forms::ResumeNext([&] {
                long x = static_cast<long>(left) * tpp;
                if (x < 0) x = 0;
                const long screen = static_cast<long>(win::GetSystemMetrics(78)) * tpp;
                if (sized && x + p->Width() > screen) x = screen - p->Width();
                p->setLeft(x);
            });
        }
        if (top != -1) {
            forms::ResumeNext([&] {
                long y = static_cast<long>(top) * tpp;
                if (y < 0) y = 0;
                const long screen = static_cast<long>(win::GetSystemMetrics(79)) * tpp;
                if (sized && y + p->Height() > screen) y = screen - p->Height();
                p->setTop(y);
            });
        }
        forms::ResumeNext([&] { p->Border(framed); });
        self->panelPlaced(p, symbol, w->showAnyway);
    };
    forms::ResumeNext([&] { p->layOut(place); });
}

void frmMain::panelPlaced(const std::shared_ptr<FloatPanel>& p, const std::string& symbol, bool showAnyway) {
    stopWaiting(*waiting_, p.get());
    forms::ResumeNext([&] { FloatForms.Add(p, symbol); });
    for (StoredPanel& stored : storedPanels_)
        if (sys::iequals(stored.symbol, symbol)) stored.joined = true;
    forms::ResumeNext([&] {
        if (showAnyway || !panelsHidden()) {
            p->Show(forms::vbModeless, this);
        } else {
            // Owned as a shown panel is, for when the panels are shown again.
            win::SetWindowLong(p->hWnd(), win::GWL_HWNDPARENT, hWnd());
        }
        SetTopMost(p->hWnd());
    });
    trace("panel opened: " + symbol);
}

void frmMain::SaveVoice(const std::string& symbol) {
    try {
        std::shared_ptr<cls_Quote> rec = Quotes.Item(symbol);
        VoiceQuoteDialog* dlg = VoiceQuoteForm;
        if (!rec || !dlg) return;
        rec->VoiceDelta(wholeOr(dlg->VoiceDelta(), rec->VoiceDelta()));
        rec->VoiceInterval(wholeOr(dlg->VoiceInterval(), rec->VoiceInterval()));
        rec->DeltaFormat(dlg->DeltaFormat());
        rec->IntervalFormat(dlg->IntervalFormat());
        rec->EnableDelta(dlg->EnableDelta());
        rec->EnableInterval(dlg->EnableInterval());
        // The voice box is handed back only when changed in the dialog: the panel menu's voice
        // command given while the dialog stood open is not undone by its close.
        if (dlg->VoiceChanged()) rec->VoiceEnable(dlg->VoiceEnable());
        if (dlg->SETChanged()) {
            cls_Config& c = Config();
            const std::string element = SymbolElementName(symbol);
            if (!c.isExist("VoiceQuote", element)) {
                c.AddVoice(element, rec->EnableDelta(), rec->VoiceDelta(), rec->DeltaFormat(), rec->EnableInterval(),
                           rec->VoiceInterval(), rec->IntervalFormat());
            } else {
                const std::string node = "VoiceQuote/" + element;
                c.SetNodeAttrib(node, "PIP", rec->EnableDelta() ? "1" : "0");
                c.SetNodeAttrib(node, "PIPValue", std::to_string(rec->VoiceDelta()));
                c.SetNodeAttrib(node, "PIPFormat", rec->DeltaFormat());
                c.SetNodeAttrib(node, "Interval", rec->EnableInterval() ? "1" : "0");
                c.SetNodeAttrib(node, "IntervalValue", std::to_string(rec->VoiceInterval()));
                c.SetNodeAttrib(node, "IntervalFormat", rec->IntervalFormat());
            }
        }
        if (auto* p = FloatForms.Find(symbol)) (*p)->Voice(rec->VoiceEnable());
        createSpeech();
    } catch (const std::exception&) {
        // Whatever was done stays; the rest is skipped.
    }
}
