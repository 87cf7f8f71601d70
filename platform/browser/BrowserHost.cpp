#include "BrowserHost.h"
#include "Page.h"

#include "platform/forms/RuntimeError.h"
#include "platform/system/Machine.h"
#include "platform/system/Resources.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <dirent.h>
#include <iterator>
#include <set>

namespace web {

namespace {
const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string percentDecode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string contentType(const std::string& name) {
    auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : sys::upperAscii(name.substr(dot + 1));
    if (ext == "HTM" || ext == "HTML") return "text/html; charset=utf-8";
    if (ext == "JS") return "application/javascript; charset=utf-8";
    if (ext == "CSS") return "text/css; charset=utf-8";
    if (ext == "PNG" || ext == "MPI") return "image/png";
    if (ext == "GIF") return "image/gif";
    if (ext == "JPG" || ext == "JPEG") return "image/jpeg";
    if (ext == "ICO") return "image/x-icon";
    if (ext == "BMP") return "image/bmp";
    return "application/octet-stream";
}

// A browser that did not answer in time is ended; the pump sees its end as any other.
void endUnanswering(Chromium& b, const std::string& method, int ms) {
    std::fprintf(stderr, "pennant: the page browser did not answer %s in %d ms; ending it\n", method.c_str(), ms);
    b.kill();
}

[[noreturn]] void fail(const CdpError& e, const std::string& method) { throw BrowserHost::errorOf(e, method); }
} // namespace

forms::RuntimeError BrowserHost::errorOf(const CdpError& e, const std::string& method) {
    switch (e.kind) {
    case CdpError::Dead:
        return forms::RuntimeError(kErrBrowserGone, "The page browser has ended (" + e.message + ")", "WebBrowser");
    case CdpError::Timeout:
        return forms::RuntimeError(kErrBrowserTimeout, "The page browser did not answer " + method, "WebBrowser");
    case CdpError::Gone:
        return forms::RuntimeError(kErrPageGone, "The page has gone (" + e.message + ")", "WebBrowser");
    case CdpError::Navigated:
        // As a call to a document the page has left fails: the page itself is there.
        return forms::RuntimeError(kErrDocumentReplaced, "The document has been replaced (" + e.message + ")",
                                   "WebBrowser");
    default:
        return forms::RuntimeError(kErrScript, e.message, "WebBrowser");
    }
}

std::string base64(std::string_view in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    if (i < in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        if (i + 1 < in.size()) v |= uint8_t(in[i + 1]) << 8;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string unbase64(std::string_view in) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        const char* p = c ? std::strchr(kB64, c) : nullptr;
        if (!p) continue;  // padding, line breaks
        acc = (acc << 6) | uint32_t(p - kB64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

BrowserHost::BrowserHost(sys::Machine& machine) : machine_(machine) {
    if (const int ms = std::atoi(machine_.setting("browser.callTimeoutMs").c_str()); ms > 0) callTimeoutMs = ms;
    pumpId_ = machine_.addPump({[this] { pump(); }, [this] { return nextDue(); }});
}

BrowserHost::~BrowserHost() {
    machine_.removePump(pumpId_);
    for (auto& p : pages()) {
        p->onBrowserDied();
        p->orphan = true;
        // The browser ends with its host, not with the last page a window still holds.
        p->browser.reset();
    }
    // None of them may call into the host or the machine once they are gone. Every one but the
    // one in use is ended first, a restart's that is starting among them, so that none is waited
    // for as it goes; the one in use closes cleanly.
    for (auto& weak : started_)
        if (auto b = weak.lock(); b && b != browser_) {
            b->kill();
            b->detach();
        }
    launched_.reset();
    starting_.reset();
    if (browser_) browser_->detach();
    browser_.reset();
}

BrowserHost& BrowserHost::of(sys::Machine& machine) { return machine.service<BrowserHost>(machine); }

std::shared_ptr<Chromium> BrowserHost::browserIfRunning() {
    return browser_ && browser_->alive() ? browser_ : nullptr;
}

std::shared_ptr<Chromium> BrowserHost::start() {
    std::shared_ptr<Chromium> b;
    Chromium::Options options;
    // Another build of the browser, or one that stands in for it.
    if (std::string executable = machine_.setting("browser.executable"); !executable.empty())
        options.executable = std::move(executable);
    try {
        b = std::make_shared<Chromium>(std::move(options));
    } catch (const std::exception& e) {
        throw forms::RuntimeError(kErrBrowserGone, std::string("The page browser cannot start: ") + e.what(),
                                  "WebBrowser");
    }
    Chromium* raw = b.get();
    b->setUrgentHandler([this, raw](const json& ev) { return urgent(*raw, ev); });
    b->setWake([m = &machine_] { m->wake(); });
    std::erase_if(started_, [](const std::weak_ptr<Chromium>& w) { return w.expired(); });
    started_.push_back(b);
    return b;
}

void BrowserHost::letGo(std::shared_ptr<Chromium> b) {
    if (!b) return;
    b->kill();
    b->detach();
    // Its answers go with it: nothing waits on them any more, whichever state its pages are in.
    for (auto& p : pages()) {
        const bool shown = p->browser == b;
        edit(*p, [&](Record& r) {
            if (r.frameDue.lock() == b) r.frameDue.reset();
            if (!shown) return;
            r.session.clear(), r.target.clear();
            r.reopening = false;
        });
        if (shown) p->browserLetGo();
    }
    if (lost_.browser.lock() == b) lost_ = {};
    // The last holder was here or above on this thread's stack: the browser ends with it.
}

std::string BrowserHost::takeIntoUse(std::shared_ptr<Chromium> b, const Answer& autoAttach, const Answer& targets) {
    // Without it, a window target loads before its page is ready for it: none of our pages
    // would work in this browser. A list it could not give tells only of one that ended or hangs.
    std::string why;
    if (const auto* e = std::get_if<CdpError>(&autoAttach))
        why = whyNotStarted(*e, "Target.setAutoAttach");
    else if (const auto* t = std::get_if<CdpError>(&targets); t && t->kind != CdpError::Protocol)
        why = whyNotStarted(*t, "Target.getTargets");
    if (!why.empty()) {
        letGo(std::move(b));
        return why;
    }
    // The window the browser opens by itself and its preloaded address-bar pop-ups are not
    // ours; they would keep a renderer of their own.
    if (const json* t = std::get_if<json>(&targets)) {
        for (auto& info : t->value("targetInfos", json::array())) {
            std::string type = info.value("type", "");
            if (type == "page" || type == "browser_ui")
                b->send("Target.closeTarget", {{"targetId", info.value("targetId", "")}});
        }
    }
    if (browser_ != b) letGo(std::exchange(browser_, nullptr));
    browser_ = std::move(b);
    tellState();
    return "";
}

std::string BrowserHost::whyNotStarted(const CdpError& e, const std::string& method) {
    switch (e.kind) {
    case CdpError::Dead:
        return "it ended (" + e.message + ")";
    case CdpError::Timeout:
        return "it did not answer " + method;
    default:
        return "it refused " + method + " (" + e.message + ")";
    }
}

void BrowserHost::refused(Chromium& b, const std::string& method, const std::string& why) {
    std::fprintf(stderr, "pennant: the page browser cannot be used: it refused %s (%s)\n", method.c_str(), why.c_str());
    if (browser_.get() == &b) browserDied(false);
}

void BrowserHost::launch() {
    // Pages held back start no browser, nor one ahead of them; nor does a restart under way, or
    // a browser whose end the pump has not taken up yet (it starts the next for the pages).
    if (browser_ || starting_ || (launched_ && launched_->alive()) || pagesHeld()) return;
    letGo(std::exchange(launched_, nullptr));
    try {
        launched_ = start();
    } catch (const std::exception&) {
        launched_.reset();  // the first use tries again and reports it
    }
    tellState();
}

Chromium& BrowserHost::browser() {
    if (browser_ && browser_->alive()) return *browser_;
    if (browser_) browserDied();
    // The first answer says the browser is up; start-up takes real time.
    const auto up = [&](Chromium& b) {
        machine_.beginOutsideWork();
        auto r = b.call("Target.setDiscoverTargets", {{"discover", true}}, "", std::max(30000, callTimeoutMs));
        machine_.endOutsideWork();
        return r;
    };
    std::shared_ptr<Chromium> b = std::move(launched_);
    // A failed start leaves no browser: whoever heard of the one started ahead hears so.
    const auto failedStart = [&](const CdpError& e, const std::string& method) {
        letGo(std::exchange(b, nullptr));
        tellState();
        std::fprintf(stderr, "pennant: the page browser cannot be started: %s\n", whyNotStarted(e, method).c_str());
        fail(e, "start-up");
    };
    std::variant<json, CdpError> r = CdpError{CdpError::Dead, "not started"};
    if (b && b->alive()) r = up(*b);
    // The one started ahead may have ended before its first use, unseen yet by its reader: it
    // is no loss, a fresh one takes its place.
    if (auto* e = std::get_if<CdpError>(&r); e && e->kind == CdpError::Dead) {
        letGo(std::exchange(b, nullptr));
        try {
            b = start();
        } catch (const forms::RuntimeError&) {
            tellState();
            throw;
        }
        r = up(*b);
    }
    if (auto* e = std::get_if<CdpError>(&r)) failedStart(*e, "Target.setDiscoverTargets");
    // Answered in order: the windows made from here on are held for their pages.
    const int attach = b->ask("Target.setAutoAttach", autoAttachParams());
    const int listing = b->ask("Target.getTargets");
    const Answer attached = b->answer(attach, "Target.setAutoAttach", callTimeoutMs);
    const Answer targets = b->answer(listing, "Target.getTargets", callTimeoutMs);
    if (const std::string why = takeIntoUse(std::move(b), attached, targets); !why.empty()) {
        tellState();
        std::fprintf(stderr, "pennant: the page browser cannot be started: %s\n", why.c_str());
        fail(CdpError{CdpError::Dead, "cannot be started: " + why}, "start-up");
    }
    return *browser_;
}

json BrowserHost::call(const std::shared_ptr<Chromium>& b, const std::string& method, json params,
                       const std::string& sessionId) {
    if (!b || !b->alive()) fail(CdpError{CdpError::Dead, "not running"}, method);
    return answer(b, b->ask(method, std::move(params), sessionId), method);
}

json BrowserHost::answer(const std::shared_ptr<Chromium>& b, int id, const std::string& method) {
    auto r = b->answer(id, method, callTimeoutMs);
    if (auto* e = std::get_if<CdpError>(&r)) failed(b, *e, method);
    return std::move(std::get<json>(r));
}

json BrowserHost::frame(const std::shared_ptr<Page>& page, json params) {
    static const std::string method = "HeadlessExperimental.beginFrame";
    const int id = askFrame(page, std::move(params));
    if (id == 0) fail(CdpError{CdpError::Gone, "its last frame has not come"}, method);
    if (!frameSettles(page, id))
        fail(CdpError{CdpError::Gone, "its frame did not come in " + std::to_string(frameWaitMs()) + " ms"}, method);
    return answer(page->browser, id, method);
}

int BrowserHost::askFrame(const std::shared_ptr<Page>& page, json params) {
    if (const Record* r = recordOf(*page); r && !r->frameDue.expired()) return 0;
    return page->browser->ask("HeadlessExperimental.beginFrame", std::move(params), page->sessionId());
}

bool BrowserHost::frameSettles(const std::shared_ptr<Page>& page, int id) {
    const auto b = page->browser;
    const int bound = frameWaitMs();
    if (b->settles(id, bound)) return true;
    // The caller goes on without it; the pump takes the answer, or its absence.
    edit(*page, [&](Record& r) { r.frameDue = b; });
    b->handOver(id, "HeadlessExperimental.beginFrame", std::max(0, callTimeoutMs - bound),
                [this, weak = std::weak_ptr<Page>(page), weakBrowser = std::weak_ptr<Chromium>(b)](Answer r) {
                    if (auto p = weak.lock()) frameCame(p, weakBrowser.lock(), r);
                });
    return false;
}

void BrowserHost::frameCame(const std::shared_ptr<Page>& page, const std::shared_ptr<Chromium>& b, const Answer& r) {
    edit(*page, [](Record& r) { r.frameDue.reset(); });
    const auto* e = std::get_if<CdpError>(&r);
    // Come late, or gone with its page or its browser, whose ends bring the page back.
    if (!e || e->kind != CdpError::Timeout || !b || b != browser_ || page->browser != b || !b->alive()) return;
    std::fprintf(stderr, "pennant: a page's frame did not come in %d ms\n", callTimeoutMs);
    // A browser that does not answer either is ended (ask), and its pages come back with it.
    ask(b, "Browser.getVersion", json::object(), "",
        [this, weak = std::weak_ptr<Page>(page), weakBrowser = std::weak_ptr<Chromium>(b)](Answer version) {
            const auto p = weak.lock();
            const auto b = weakBrowser.lock();
            if (p && b && b == browser_ && p->browser == b && p->alive() && std::holds_alternative<json>(version))
                frameStuck(p);
        });
}

void BrowserHost::frameStuck(const std::shared_ptr<Page>& page) {
    // One renderer draws every page: whether it still draws is asked of the others.
    const auto others = pages([&](const Record& r) { return !r.session.empty() && r.frameDue.expired(); });
    std::vector<std::shared_ptr<Page>> asked;
    for (const auto& p : others)
        if (p != page && p->alive() && p->browser == browser_) asked.push_back(p);
    struct Tally {
        size_t left = 0;
        bool drew = false;
    };
    const auto tally = std::make_shared<Tally>(Tally{asked.size(), false});
    const auto decide = [this, weak = std::weak_ptr<Page>(page), weakBrowser = std::weak_ptr<Chromium>(browser_), tally] {
        const auto p = weak.lock();
        const auto b = weakBrowser.lock();
        if (!p || !b || b != browser_ || p->browser != b || !p->alive()) return;
        if (!tally->drew && endRenderer()) {
            std::fprintf(stderr, "pennant: the page renderer draws no page; it is ended and its pages reload\n");
            return;
        }
        std::fprintf(stderr, "pennant: a page's frame never came; the page is opened again\n");
        pageLost(p);
    };
    if (asked.empty()) return decide();
    // Not through ask: a frame that does not come is no sign of a hung browser.
    for (const auto& p : asked)
        browser_->ask("HeadlessExperimental.beginFrame", {{"noDisplayUpdates", true}}, p->sessionId(),
                      std::min(kFrameWaitMs, callTimeoutMs), [tally, decide](Answer r) {
                          tally->drew = tally->drew || std::holds_alternative<json>(r);
                          if (--tally->left == 0) decide();
                      });
}

void BrowserHost::scriptSent(const Page& page) {
    const auto b = page.browser;
    if (!b || !b->alive()) return;
    if (scriptsIn_.lock() != b) {
        scriptsIn_ = b;
        scripts_ = 0;
    }
    if (++scripts_ < kScriptsBetweenCollections) return;
    const std::string session = sessionOf(page);
    if (session.empty()) return;  // the next script's page asks
    scripts_ = 0;
    b->send("HeapProfiler.collectGarbage", json::object(), session);
}

bool BrowserHost::endRenderer() {
    bool ended = false;
    for (const int pid : processTree()) {
        if (hostProcessFile(pid, "cmdline").find("--type=renderer") == std::string::npos) continue;
        ended = ::kill(pid, SIGKILL) == 0 || ended;
    }
    return ended;
}

void BrowserHost::ask(const std::shared_ptr<Chromium>& b, const std::string& method, json params,
                      const std::string& sessionId, std::function<void(Answer)> done, int timeoutMs) {
    if (timeoutMs <= 0) timeoutMs = callTimeoutMs;
    if (!b) {
        machine_.post([done = std::move(done), method] { done(CdpError{CdpError::Dead, "not running (" + method + ")"}); });
        return;
    }
    std::weak_ptr<Chromium> weak = b;
    b->ask(method, std::move(params), sessionId, timeoutMs,
           [weak, method, timeoutMs, done = std::move(done)](Answer r) {
               if (auto* e = std::get_if<CdpError>(&r); e && e->kind == CdpError::Timeout)
                   if (auto b = weak.lock(); b && b->alive()) endUnanswering(*b, method, timeoutMs);
               done(std::move(r));
           });
}

void BrowserHost::failed(const std::shared_ptr<Chromium>& b, const CdpError& e, const std::string& method) {
    // A page whose renderer ended is the page's loss, not the browser's: the pump brings it back.
    if (e.kind == CdpError::Timeout) endUnanswering(*b, method, callTimeoutMs);
    if ((e.kind == CdpError::Dead || e.kind == CdpError::Timeout) && b == browser_) browserDied();
    fail(e, method);
}

void BrowserHost::browserDied(bool counted) {
    if (!browser_) return;
    if (counted) {
        ++deaths_;
        std::fprintf(stderr, "pennant: the page browser (process %d) has ended; its pages are closed\n",
                     static_cast<int>(browser_->pid()));
    }
    auto dying = std::move(browser_);
    std::vector<std::shared_ptr<Page>> back;
    for (auto& p : pages([](const Record& r) { return !r.session.empty(); })) {
        // A snapshot's canvas may be drawn by a browser of its own.
        if (p->browser != dying) continue;
        p->onBrowserDied();
        p->repaintControl();
        // Pages a window shows come back in the next browser; pop-ups come back with them.
        if (revivable(*p)) back.push_back(p);
    }
    // So do those a restart was reopening in it.
    for (auto& p : pages([](const Record& r) { return r.reopening; }))
        if (revivable(*p)) {
            p->onBrowserDied();
            back.push_back(p);
        }
    mark(&Record::toRevive, back);
    letGo(std::move(dying));
    tellState();
}

std::shared_ptr<Page> BrowserHost::openPage(int width, int height) {
    // The window target is made once the page is sent somewhere, at that address (makeTarget):
    // the renderer then loads one document, not a blank one before it.
    auto page = makePage(browser_, "");
    page->width = std::max(1, width);
    page->height = std::max(1, height);
    // While the pages wait out the bound, or for the browser started for them, a new window
    // starts no browser either: it is shown once the pages come back, with the others.
    if (pagesHeld() || starting_) {
        waitForReturn(page);
        return page;
    }
    // Up meanwhile: the window's own set-up comes before its page is sent anywhere.
    launch();
    return page;
}

void BrowserHost::waitForReturn(const std::shared_ptr<Page>& page) {
    if (!starting_) {
        page->onBrowserDied();
        mark(&Record::toRevive, {page});
    } else {
        page->awaitReturn();
        mark(&Record::reviving, {page});
    }
}

void BrowserHost::makeTarget(const std::shared_ptr<Page>& page, const std::string& address) {
    if (pagesHeld() || starting_) return waitForReturn(page);
    std::string method = "Target.createTarget";
    try {
        browser();
        page->browser = browser_;
        const json made = call(browser_, method, windowParams(address, page->width, page->height), "");
        method = "Target.attachToTarget";
        targetMade(page, made);
    } catch (const forms::RuntimeError& e) {
        // The browser or the renderer went while the page was being made: it comes back as
        // every page does. So does a target that could not be taken up.
        const bool went = pageEndedError(e.Number);
        if (!went && method == "Target.createTarget") throw;
        notMade(page, CdpError{went ? CdpError::Gone : CdpError::Protocol, e.Description}, method, true);
    }
}

bool BrowserHost::targetKnown(const std::shared_ptr<Page>& page, const json& made) {
    edit(*page, [&](Record& r) { r.target = made.value("targetId", ""); });
    if (auto listener = targetMade_) listener(*page);
    // The browser tells of the window it holds for its page before it answers its making: the
    // reader has readied it and let it go on by then (readyTarget).
    const std::string session = page->browser->sessionOfTarget(page->targetId());
    if (session.empty()) return false;
    attached(*page, json{{"sessionId", session}});
    return true;
}

void BrowserHost::targetMade(const std::shared_ptr<Page>& page, const json& made) {
    if (targetKnown(page, made)) return;
    // Not told of it, or its renderer went as it was made: attached here, it is readied as every
    // window of ours is and sent to its address once more, as it loaded without being ready.
    // A session gone at its birth fails the navigation at once, and the page comes back with
    // its renderer's others.
    attached(*page, call(page->browser, "Target.attachToTarget", {{"targetId", page->targetId()}, {"flatten", true}}, ""));
    readyTarget(*page->browser, page->sessionId(), preparation(true, true));
    call(page->browser, "Page.navigate", {{"url", page->address()}}, page->sessionId());
}

void BrowserHost::notMade(const std::shared_ptr<Page>& page, const CdpError& error, const std::string& method, bool wait) {
    if (error.kind == CdpError::Protocol)
        std::fprintf(stderr, "pennant: a page's window could not be made (%s): %s\n", method.c_str(), error.message.c_str());
    if (browser_ && browser_->alive() && page->browser == browser_) {
        // Its renderer ended: one crash, however many other pages it took. Attached by then, the
        // page is taken with them, now or once the browser has told them all.
        const std::string session = page->sessionId();
        const bool attached = !session.empty() && find(bySession_, session) == page;
        noticeLostPages(wait);
        const bool taken = attached && (find(bySession_, session) != page ||
                                        std::find(lost_.sessions.begin(), lost_.sessions.end(), session) != lost_.sessions.end());
        if (!taken) pageLost(page);
    } else {
        // Its browser ended: the pages come back with the next one.
        page->onBrowserDied();
        mark(&Record::toRevive, {page});
    }
    reopened(page);
}

json BrowserHost::windowParams(const std::string& url, int width, int height) {
    // A window of its own, not a tab: a background tab does not render. Its size is the page's
    // viewport.
    return {{"url", url}, {"newWindow", true}, {"background", false},
            {"width", std::max(1, width)}, {"height", std::max(1, height)}};
}

json BrowserHost::autoAttachParams() {
    // Every window target made from here on is held before its first document until its page is
    // ready for it: events on, the compatibility script and the resources in place.
    return {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
}

std::shared_ptr<Page> BrowserHost::makePage(std::shared_ptr<Chromium> browser, const std::string& targetId) {
    auto page = std::make_shared<Page>(*this, std::move(browser));
    Record& r = records_[page.get()];
    r.page = page;
    r.made = ++made_;
    edit(*page, [&](Record& r) { r.target = targetId; });
    return page;
}

void BrowserHost::attachPage(const std::string& targetId, bool ours,
                             std::function<void(std::shared_ptr<Page>, const std::string& why)> done) {
    auto page = makePage(browser_, targetId);
    // The browser holds the page until it answers; one that is let go drops it.
    ask(page->browser, "Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}}, "",
        [this, page, ours, done = std::move(done)](Answer r) {
            if (const auto* e = std::get_if<CdpError>(&r)) {
                closePage(*page);
                return done(nullptr, errorOf(*e, "Target.attachToTarget").Description);
            }
            if (!page->browser || !page->browser->alive()) return done(nullptr, "the page browser has ended");
            attached(*page, std::get<json>(r));
            // The browser let it go on as it opened it.
            readyTarget(*page->browser, page->sessionId(), preparation(ours, false));
            done(page, "");
        });
}

std::shared_ptr<Page> BrowserHost::attachTarget(const std::shared_ptr<Chromium>& b, const std::string& targetId) {
    auto page = makePage(b, targetId);
    try {
        attached(*page, call(b, "Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}}, ""));
    } catch (...) {
        closePage(*page);
        throw;
    }
    return page;
}

void BrowserHost::attached(Page& page, const json& answer) {
    edit(page, [&](Record& r) { r.session = answer.value("sessionId", ""); });
}

std::vector<BrowserHost::Command> BrowserHost::preparation(bool ours, bool waiting) {
    std::vector<Command> commands = {{"Page.enable", json::object()}};
    if (ours) {
        commands.push_back({"Runtime.enable", json::object()});
        commands.push_back({"Runtime.addBinding", {{"name", "__pennantEvent"}}});
        commands.push_back({"Page.addScriptToEvaluateOnNewDocument", {{"source", kCompatScript}, {"runImmediately", true}}});
        commands.push_back({"Fetch.enable", {{"patterns", json::array({{{"urlPattern", std::string(kOrigin) + "*"}}})}}});
    }
    if (waiting) commands.push_back({"Runtime.runIfWaitingForDebugger", json::object()});
    return commands;
}

void BrowserHost::startFor(std::vector<std::shared_ptr<Page>> pages) {
    auto revival = std::make_shared<Revival>();
    for (auto& p : pages) p->awaitReturn();
    mark(&Record::reviving, pages);
    revival->retry = launched_ && launched_->alive();
    if (!revival->retry) {
        letGo(std::exchange(launched_, nullptr));
        try {
            launched_ = start();
        } catch (const std::exception& e) {
            return startFailed(revival, e.what());
        }
    }
    revival->browser = launched_;
    starting_ = revival;
    tellState();
    // A listener may have let the host go on meanwhile.
    if (starting_ == revival) awaitBrowser(revival);
}

void BrowserHost::awaitBrowser(const std::shared_ptr<Revival>& revival) {
    // The first answer says the browser is up; start-up takes real time. The browser holds the
    // answer's completion: it holds the restart weakly, so a restart the host moved on from goes.
    ask(revival->browser, "Target.setDiscoverTargets", {{"discover", true}}, "",
        [this, weak = std::weak_ptr<Revival>(revival)](Answer r) {
            if (auto revival = weak.lock(); revival && starting_ == revival) browserAnswered(revival, r);
        },
        std::max(30000, callTimeoutMs));
}

void BrowserHost::browserAnswered(const std::shared_ptr<Revival>& revival, const Answer& r) {
    if (auto* e = std::get_if<CdpError>(&r)) {
        // One started ahead that ended before its first use is no loss: a fresh one takes its place.
        if (e->kind != CdpError::Dead || !std::exchange(revival->retry, false))
            return startFailed(revival, whyNotStarted(*e, "Target.setDiscoverTargets"));
        letGo(std::exchange(revival->browser, nullptr));
        launched_.reset();
        try {
            launched_ = revival->browser = start();
        } catch (const std::exception& x) {
            return startFailed(revival, x.what());
        }
        return awaitBrowser(revival);
    }
    // Answered in order: the first answer is in hand when the second comes.
    const std::weak_ptr<Revival> weak = revival;
    ask(revival->browser, "Target.setAutoAttach", autoAttachParams(), "", [weak](Answer attached) {
        if (auto revival = weak.lock()) revival->autoAttach = std::move(attached);
    });
    ask(revival->browser, "Target.getTargets", json::object(), "", [this, weak](Answer targets) {
        const auto revival = weak.lock();
        if (!revival || starting_ != revival) return;
        launched_.reset();
        // Answered in order: an auto-attach answer not in by now never came.
        const Answer attached = revival->autoAttach.value_or(
            Answer(CdpError{CdpError::Timeout, "no answer to Target.setAutoAttach"}));
        if (const std::string why = takeIntoUse(revival->browser, attached, targets); !why.empty())
            return startFailed(revival, why);
        starting_.reset();
        const auto back = this->pages([](const Record& r) { return r.reviving; });
        unmarkAll(&Record::reviving);
        reopenAll(back, true);
    });
}

void BrowserHost::startFailed(const std::shared_ptr<Revival>& revival, const std::string& why) {
    // The pages stay dead; a browser that dies again brings them back later.
    std::fprintf(stderr, "pennant: the page browser cannot be started again: %s\n", why.c_str());
    if (starting_ == revival) starting_.reset();
    if (launched_ && launched_ == revival->browser) launched_.reset();
    letGo(std::exchange(revival->browser, nullptr));
    const auto back = pages([](const Record& r) { return r.reviving; });
    for (auto& p : back) p->onBrowserDied();
    unmarkAll(&Record::reviving);
    mark(&Record::toRevive, back);
    tellState();
}

void BrowserHost::reopenAll(const std::vector<std::shared_ptr<Page>>& waiting, bool started) {
    std::vector<std::shared_ptr<Page>> pages;
    for (auto& p : waiting)
        if (!p->alive() && revivable(*p)) pages.push_back(p);
    if (started) std::fprintf(stderr, "pennant: the page browser was started again; %zu page(s) reload\n", pages.size());
    else std::fprintf(stderr, "pennant: %zu page(s) whose renderer ended reload\n", pages.size());
    std::vector<std::pair<std::shared_ptr<Page>, std::string>> toMake;
    for (auto& page : pages) {
        page->browser = browser_;
        edit(*page, [](Record& r) { r.session.clear(), r.target.clear(); });
        closePopups(*page);  // the page makes its pop-ups again
        const std::string address = page->address();
        if (address.empty() || address == "about:blank") {
            // Never sent anywhere: its window target is made where its window sends it.
            page->stopWaiting();
            page->repaintControl();
            continue;
        }
        page->awaitReturn();  // dead until its window target is there
        ++page->restarts;
        mark(&Record::reopening, {page});
        toMake.emplace_back(page, address);
    }
    // Told before the first is asked for.
    tellState();
    for (auto& [page, address] : toMake) remake(page, address);
    tellPages(true);
}

void BrowserHost::remake(const std::shared_ptr<Page>& page, const std::string& address) {
    // The page a step's answer is for: none when its window let it go, or it is being reopened
    // anew (its renderer ended, or its browser, in the meantime). The browser holds these steps:
    // they hold it only weakly, through the page that still shows it.
    const int generation = page->restarts;
    const std::weak_ptr<Page> weak = page;
    const std::weak_ptr<Chromium> weakBrowser = browser_;
    const auto current = [weak, weakBrowser, generation]() -> std::shared_ptr<Page> {
        auto p = weak.lock();
        const auto b = weakBrowser.lock();
        return p && b && revivable(*p) && p->restarts == generation && p->browser == b ? p : nullptr;
    };
    const int width = page->width, height = page->height;
    // Made at its address: the reader readies it before its first document (readyTarget).
    ask(browser_, "Target.createTarget", windowParams(address, width, height), "", [=, this](Answer created) {
        const auto p = current();
        const json* target = std::get_if<json>(&created);
        if (!p) {
            if (const auto b = weakBrowser.lock(); target && b && b->alive())
                b->send("Target.closeTarget", {{"targetId", target->value("targetId", "")}});
            return reopened(nullptr);
        }
        if (!settled(p, created, "Target.createTarget")) return;
        if (targetKnown(p, std::get<json>(created))) return revived(p, width, height);
        // Not told of it: attached, readied and sent to its address once more as targetMade does,
        // with the pump going on between the steps.
        ask(p->browser, "Target.attachToTarget", {{"targetId", p->targetId()}, {"flatten", true}}, "",
            [=, this, targetId = p->targetId()](Answer taken) {
                const auto p = current();
                if (!p) {
                    if (const auto b = weakBrowser.lock(); std::holds_alternative<json>(taken) && b && b->alive())
                        b->send("Target.closeTarget", {{"targetId", targetId}});
                    return reopened(nullptr);
                }
                if (!settled(p, taken, "Target.attachToTarget")) return;
                attached(*p, std::get<json>(taken));
                readyTarget(*p->browser, p->sessionId(), preparation(true, true));
                // Attached, the page is the host's to close or take as lost from here on.
                ask(p->browser, "Page.navigate", {{"url", p->address()}}, p->sessionId(), [=, this](Answer sent) {
                    const auto p = current();
                    if (!p) return reopened(nullptr);
                    if (settled(p, sent, "Page.navigate")) revived(p, width, height);
                });
            });
    });
}

bool BrowserHost::settled(const std::shared_ptr<Page>& page, const Answer& answer, const std::string& method) {
    const auto* e = std::get_if<CdpError>(&answer);
    if (!e) return true;
    // The browser's end brings the page back with the others (browserDied): the answer is all
    // that is left of this try.
    if (e->kind != CdpError::Dead && e->kind != CdpError::Timeout) notMade(page, *e, method, false);
    return false;
}

void BrowserHost::revived(const std::shared_ptr<Page>& page, int width, int height) {
    page->dead = false;
    page->repaintControl();
    // A size its window gave it meanwhile.
    if (page->width != width || page->height != height) page->setViewport(page->width, page->height);
    reopened(page);
}

void BrowserHost::reopened(const std::shared_ptr<Page>& page) {
    for (auto& p : pages([](const Record& r) { return r.reopening; }))
        if (p == page || !revivable(*p)) edit(*p, [](Record& r) { r.reopening = false; });
    tellState();
}

bool BrowserHost::revivable(const Page& p) { return p.control && !p.orphan; }

void BrowserHost::pageLost(const std::shared_ptr<Page>& page, const json& why) {
    page->onEvent("#gone", why);
    // Its pop-ups were its own: the page makes them again once it is back.
    closePopups(*page);
    // Its session and target are gone: later news of them is not the page's.
    closePage(*page);
    page->repaintControl();
    // A page of no window (a snapshot's, a pop-up's) has no one to show it again.
    if (revivable(*page)) mark(&Record::toRevive, {page});
}

void BrowserHost::closePopups(Page& page) {
    for (auto& [id, popup] : std::exchange(page.popups, {})) closePage(*popup);
    page.heldPopups.clear();
}

bool BrowserHost::noticeLostPages(bool wait) {
    if (!browser_ || !browser_->alive()) return false;
    auto gone = browser_->takeGoneSessions();
    // Sessions of pages closed on purpose go as well: those are no one's loss.
    std::erase_if(gone, [&](const std::string& s) { return !bySession_.count(s); });
    if (!gone.empty()) lost_.browser = browser_;
    for (auto& s : gone) lost_.sessions.push_back(std::move(s));
    if (lost_.sessions.empty() || (lost_.asked && !wait)) return false;
    // The browser tells every page of a renderer that ended before it answers a command sent now:
    // once it has answered, all of them are known, and they come back as one restart.
    auto b = browser_;
    if (wait) {
        auto r = b->call("Target.getTargets", json::object(), "", callTimeoutMs);
        if (auto* e = std::get_if<CdpError>(&r); e && e->kind == CdpError::Timeout)
            endUnanswering(*b, "Target.getTargets", callTimeoutMs);
        return takeLostPages(*b);
    }
    // The pump goes on meanwhile: calls on those pages fail at once.
    lost_.asked = true;
    ask(b, "Target.getTargets", json::object(), "", [this, weak = std::weak_ptr<Chromium>(b)](Answer) {
        lost_.asked = false;
        const auto b = weak.lock();
        if (b && b == browser_ && b->alive()) takeLostPages(*b);
        else lost_ = {};  // the browser's end took them all
    });
    return false;
}

bool BrowserHost::takeLostPages(Chromium& b) {
    auto gone = std::exchange(lost_.sessions, {});
    for (auto& s : b.takeGoneSessions()) gone.push_back(std::move(s));
    bool crashed = false;
    for (const auto& session : gone) {
        if (auto page = find(bySession_, session)) {
            pageLost(page);
            // A page whose target was closed (not by us: ours are no longer here) is lost, but
            // it is no crash.
            crashed = crashed || b.sessionCrashed(session);
        }
    }
    if (crashed) ++crashes_;
    return crashed;
}

BrowserHost::State BrowserHost::holding() const {
    if (pagesHeld()) return State::PagesHeld;
    if (starting_) return State::Restarting;
    if (browser_ && browser_->alive()) return any([](const Record& r) { return r.reopening; }) ? State::Reopening : State::Up;
    if (launched_ && launched_->alive()) return State::Starting;
    return State::NoBrowser;
}

const char* BrowserHost::nameOf(State state) {
    switch (state) {
    case State::NoBrowser: return "NoBrowser";
    case State::Starting: return "Starting";
    case State::Up: return "Up";
    case State::Reopening: return "Reopening";
    case State::Restarting: return "Restarting";
    case State::PagesHeld: return "PagesHeld";
    }
    return "?";
}

bool BrowserHost::listed(State from, State to) {
    using enum State;
    // One row each of the table in BrowserHost.h.
    static constexpr std::pair<State, State> kMoves[] = {
        {NoBrowser, Starting},   {NoBrowser, Up},        {NoBrowser, Restarting}, {NoBrowser, PagesHeld},
        {Starting, Up},          {Starting, NoBrowser},  {Starting, Restarting},  {Starting, PagesHeld},
        {Up, Reopening},         {Up, PagesHeld},        {Up, NoBrowser},
        {Reopening, Up},         {Reopening, PagesHeld}, {Reopening, NoBrowser},
        {Restarting, Reopening}, {Restarting, Up},       {Restarting, NoBrowser},
        {PagesHeld, Restarting}, {PagesHeld, Reopening}, {PagesHeld, Up},         {PagesHeld, NoBrowser},
    };
    return std::find(std::begin(kMoves), std::end(kMoves), std::pair{from, to}) != std::end(kMoves);
}

void BrowserHost::tellState() { move(holding()); }

void BrowserHost::move(State to) {
    if (to == state_) return;
    if (!listed(state_, to)) {
        std::fprintf(stderr, "pennant: fault: the page host moved from %s to %s, a move its table does not list\n",
                     nameOf(state_), nameOf(to));
        // Thrown, it could be taken by whichever handler made the move. A test (on the virtual
        // clock) ends here, whatever it checks; the program goes on with what it has.
        if (machine_.clock().isVirtual()) std::abort();
    }
    state_ = to;
    if (auto listener = stateChanged_) listener(to);
}

void BrowserHost::tellPages(bool back) {
    if (back == !pagesDown_) return;
    pagesDown_ = !back;
    if (auto listener = pagesChanged_) listener(back);
}

void BrowserHost::reviveDeadPages() {
    // A browser that ended since the pump last looked is gone before its pages are placed: they
    // are not reopened in it, nor is a restart started while it still counts as up.
    if (browser_ && !browser_->alive()) browserDied();
    const uint64_t now = machine_.clock().tickMs();
    std::vector<std::shared_ptr<Page>> pages;
    for (auto& p : this->pages([](const Record& r) { return r.toRevive; }))
        if (!p->alive() && !p->orphan && p->control) pages.push_back(p);
    if (pages.empty()) {
        // Every window that waited has gone: nothing is down any more, and whoever heard that
        // the pages were down hears that they are back (the next window starts the browser).
        unmarkAll(&Record::toRevive);
        heldUntil_.reset();
        tellState();
        tellPages(true);
        return;
    }
    if (heldUntil_ && now < *heldUntil_) return;
    heldUntil_.reset();
    unmarkAll(&Record::toRevive);
    std::erase_if(recentRestarts_, [now](uint64_t at) { return now - at >= kRestartWindowMs; });
    if (recentRestarts_.size() >= static_cast<size_t>(kMaxRestarts)) {
        // The pages wait, not for ever: once the oldest restart has left the window, they try again.
        heldUntil_ = recentRestarts_.front() + kRestartWindowMs;
        mark(&Record::toRevive, pages);
        // Nor does a browser started ahead of them wait that long.
        letGo(std::exchange(launched_, nullptr));
        // Counted by restarts, not ends: a restart's browser that failed to start is neither a
        // death nor a crash, yet it used up a restart.
        std::fprintf(stderr, "pennant: the pages were opened again %zu times within %llu s and their browser or "
                     "renderer has ended once more; they come back in %llu s\n", recentRestarts_.size(),
                     static_cast<unsigned long long>(kRestartWindowMs / 1000),
                     static_cast<unsigned long long>((*heldUntil_ - now + 999) / 1000));
        tellPages(false);
        tellState();
        return;
    }
    recentRestarts_.push_back(now);
    ++restarts_;
    // The price loop goes on while the browser starts and the pages are reopened: each step
    // waits for its answer in a later round of the pump.
    // Read once: one that ends from here on is taken up by the pump as it would be while its
    // pages are being made again.
    const auto running = browser_;
    if (!running) return startFor(std::move(pages));
    // A window may have started the new browser already: what ended is told by the pages.
    const bool started = std::any_of(pages.begin(), pages.end(), [&](const auto& p) { return p->browser != running; });
    reopenAll(pages, started);
}

void BrowserHost::closePage(Page& page) {
    const std::string target = targetOf(page);
    edit(page, [](Record& r) { r.session.clear(), r.target.clear(); });
    if (page.browser && page.browser->alive() && !target.empty()) page.browser->send("Target.closeTarget", {{"targetId", target}});
}

std::string BrowserHost::targetOf(const Page& page) const {
    const Record* r = recordOf(page);
    return r ? r->target : "";
}

std::string BrowserHost::sessionOf(const Page& page) const {
    const Record* r = recordOf(page);
    return r ? r->session : "";
}

const BrowserHost::Record* BrowserHost::recordOf(const Page& page) const {
    const auto it = records_.find(&page);
    return it == records_.end() ? nullptr : &it->second;
}

bool BrowserHost::urgent(Chromium& b, const json& ev) {
    const std::string method = ev.value("method", "");
    const json& params = ev.contains("params") ? ev["params"] : json::object();
    const std::string session = ev.value("sessionId", "");
    if (method == "Fetch.requestPaused") {
        serveResource(b, ev);
        return true;
    }
    if (method == "Target.attachedToTarget" && session.empty()) {
        // A window target made from now on waits before its first document. One of ours (made by
        // the host, with no page that opened it) gets its events, the compatibility script and
        // its resources first, all on their way before the browser answers its making; any other
        // goes on at once, and whoever takes it up attaches to it.
        if (!params.value("waitingForDebugger", false)) return false;
        const std::string attached = params.value("sessionId", "");
        const json& info = params.contains("targetInfo") ? params["targetInfo"] : json::object();
        const bool ours = info.value("type", "") == "page" && info.value("openerId", "").empty();
        if (ours) {
            readyTarget(b, attached, preparation(true, true));
        } else {
            readyTarget(b, attached, {{"Runtime.runIfWaitingForDebugger", json::object()}});
            b.send("Target.detachFromTarget", {{"sessionId", attached}});
        }
        return true;
    }
    if (method == "Page.javascriptDialogOpening") {
        // No dialog of its own: an alert or confirm is answered at once.
        b.send("Page.handleJavaScriptDialog", {{"accept", true}}, session);
        return true;
    }
    return false;
}

void BrowserHost::readyTarget(Chromium& b, const std::string& session, std::vector<Command> commands) {
    // Their answers come to the pump; one the browser refused means no page of ours works in it.
    // A page that went meanwhile is no refusal: it comes back as every page does.
    for (auto& command : commands)
        b.ask(command.first, std::move(command.second), session, callTimeoutMs,
              [this, raw = &b, method = command.first](Answer r) {
                  if (const auto* e = std::get_if<CdpError>(&r); e && e->kind == CdpError::Protocol)
                      refused(*raw, method, e->message);
              });
}

void BrowserHost::serveResource(Chromium& b, const json& ev) {
    const json& params = ev["params"];
    const std::string session = ev.value("sessionId", "");
    const std::string requestId = params.value("requestId", "");
    std::string url = params.contains("request") ? params["request"].value("url", "") : "";
    std::string path = url.rfind(kOrigin, 0) == 0 ? url.substr(std::strlen(kOrigin)) : "";
    if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
    path = percentDecode(path);
    // Resources are named by their file names alone.
    std::string name = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    std::optional<std::string_view> bytes;
    if (!name.empty()) bytes = sys::findResource(sys::kPageResourceType, name);
    if (!bytes) {
        b.send("Fetch.fulfillRequest",
               {{"requestId", requestId}, {"responseCode", 404},
                {"responseHeaders", json::array({{{"name", "Content-Type"}, {"value", "text/plain"}}})},
                {"body", ""}}, session);
        return;
    }
    b.send("Fetch.fulfillRequest",
           {{"requestId", requestId}, {"responseCode", 200},
            {"responseHeaders", json::array({{{"name", "Content-Type"}, {"value", contentType(name)}},
                                             {{"name", "Cache-Control"}, {"value", "no-store"}}})},
            {"body", base64(*bytes)}}, session);
}

std::shared_ptr<Page> BrowserHost::viewOf(int32_t hwnd, int* popupId) {
    auto it = byWindow_.find(hwnd);
    if (it == byWindow_.end()) return nullptr;
    const Record& r = records_.at(it->second);
    if (popupId) *popupId = r.views.at(hwnd);
    return r.page.lock();
}

void BrowserHost::addView(int32_t hwnd, const Page& page, int popupId) {
    // A window goes from the page that showed in it before.
    removeView(hwnd);
    edit(page, [&](Record& r) { r.views[hwnd] = popupId; });
}

void BrowserHost::removeView(int32_t hwnd) {
    if (auto it = byWindow_.find(hwnd); it != byWindow_.end())
        edit(*it->second, [&](Record& r) { r.views.erase(hwnd); });
}

void BrowserHost::addFollower(const Page& page) {
    edit(page, [](Record& r) { r.follower = true; });
}

void BrowserHost::forget(const Page& page) {
    edit(page, [](Record& r) { r = Record{}; });
    records_.erase(&page);
}

void BrowserHost::edit(const Page& page, const std::function<void(Record&)>& change) {
    const auto it = records_.find(&page);
    if (it == records_.end()) return;
    Record& r = it->second;
    const auto drop = [&](auto& index, const auto& key) {
        if (auto i = index.find(key); i != index.end() && i->second == &page) index.erase(i);
    };
    drop(bySession_, r.session);
    drop(byTarget_, r.target);
    for (const auto& [hwnd, popup] : r.views) drop(byWindow_, hwnd);
    change(r);
    if (!r.session.empty()) bySession_[r.session] = &page;
    if (!r.target.empty()) byTarget_[r.target] = &page;
    for (const auto& [hwnd, popup] : r.views) byWindow_[hwnd] = &page;
}

std::shared_ptr<Page> BrowserHost::find(const std::map<std::string, const Page*>& index, const std::string& key) const {
    const auto it = index.find(key);
    return it == index.end() ? nullptr : records_.at(it->second).page.lock();
}

std::vector<std::shared_ptr<Page>> BrowserHost::pages(const std::function<bool(const Record&)>& holds) const {
    std::vector<std::pair<uint64_t, std::shared_ptr<Page>>> found;
    for (const auto& [key, r] : records_)
        if (!holds || holds(r))
            if (auto p = r.page.lock()) found.emplace_back(r.made, std::move(p));
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::shared_ptr<Page>> result;
    for (auto& [made, p] : found) result.push_back(std::move(p));
    return result;
}

bool BrowserHost::any(const std::function<bool(const Record&)>& holds) const {
    return std::any_of(records_.begin(), records_.end(),
                       [&](const auto& entry) { return !entry.second.page.expired() && holds(entry.second); });
}

void BrowserHost::mark(bool Record::*flag, const std::vector<std::shared_ptr<Page>>& marked) {
    for (const auto& p : marked) edit(*p, [flag](Record& r) { r.*flag = true; });
}

void BrowserHost::unmarkAll(bool Record::*flag) {
    for (auto& [key, r] : records_) r.*flag = false;
}

std::optional<uint64_t> BrowserHost::nextDue() {
    const uint64_t now = machine_.clock().tickMs();
    // Events left for the next round, or come meanwhile, are due now; so are those of a
    // restart's browser before it is the one in use.
    if (eventsLeft_) return now;
    if (browser_ && (!browser_->alive() || browser_->hasEvents() || (!lost_.asked && browser_->anyGone()))) return now;
    if (!browser_ && starting_ && starting_->browser && starting_->browser->hasEvents()) return now;
    if (launched_ && !starting_ && !launched_->alive()) return now;
    // One restart at a time: pages that go while its browser starts wait for it.
    if ((heldUntil_ || any([](const Record& r) { return r.toRevive; })) && !starting_)
        return heldUntil_ && *heldUntil_ > now ? *heldUntil_ : now;
    if (followersBehind()) return now;
    // While the pages wait out the bound, a virtual clock jumps to the moment they come back.
    return heldUntil_;
}

void BrowserHost::pump() {
    followParents();
    if (browser_ && !browser_->alive()) browserDied();
    // One started ahead that ended unused: the first use starts another.
    if (launched_ && !starting_ && !launched_->alive()) {
        letGo(std::exchange(launched_, nullptr));
        tellState();
    }
    noticeLostPages();
    // One restart at a time: pages that go while its browser starts come back once it is up.
    if ((heldUntil_ || any([](const Record& r) { return r.toRevive; })) && !starting_) reviveDeadPages();
    // The answers a restart waits for come from its browser before it is the one in use; its
    // other events are no page's yet.
    const auto b = browser_ ? browser_ : starting_ ? starting_->browser : nullptr;
    eventsLeft_ = false;
    if (!b) return tellState();
    // One event at a time: a handler may pump, and the next events then run inside it.
    int budget = 64;
    while (budget-- > 0) {
        auto ev = b->popEvent();
        if (!ev) break;
        if (!b->runAnswer(*ev) && browser_ == b) {
            // A window takes up its page's new document and sets it up once complete, in round
            // trips that take a while on a busy machine (a renderer loading a dozen pages): the
            // program's other work, the price loop's tick, comes before the next page's.
            const std::string method = ev->value("method", "");
            dispatch(*ev);
            if (method == "Page.frameNavigated" || method == "Page.loadEventFired") break;
        }
        // The browser ended or another took its place.
        if (browser_ != b && !(starting_ && starting_->browser == b)) break;
    }
    const auto next = browser_ ? browser_ : starting_ ? starting_->browser : nullptr;
    eventsLeft_ = next && next->hasEvents();
    tellState();
}

void BrowserHost::dispatch(const json& ev) {
    const std::string method = ev.value("method", "");
    const json params = ev.contains("params") ? ev["params"] : json::object();
    const std::string session = ev.value("sessionId", "");
    if (std::getenv("PENNANT_CDP_TRACE")) std::fprintf(stderr, "cdp> %.300s\n", ev.dump().c_str());
    if (session.empty()) {
        if (method == "Target.targetCreated" || method == "Target.targetInfoChanged") {
            // A window opened by one of our pages: the page decides about it.
            const json& info = params.contains("targetInfo") ? params["targetInfo"] : json::object();
            std::string opener = info.value("openerId", "");
            if (method == "Target.targetCreated" && !opener.empty()) {
                if (auto p = find(byTarget_, opener))
                    p->onEvent("#opened", info);
                else if (browser_)
                    browser_->send("Target.closeTarget", {{"targetId", info.value("targetId", "")}});
            }
        } else if (method == "Target.targetDestroyed" || method == "Target.targetCrashed") {
            if (auto p = find(byTarget_, params.value("targetId", ""))) {
                // Not a session the reader knew of (it went before it was attached).
                if (!browser_ || !browser_->sessionGone(p->sessionId())) {
                    pageLost(p, params);
                    if (method == "Target.targetCrashed") ++crashes_;
                }
            }
            noticeLostPages();
        }
        return;
    }
    auto page = find(bySession_, session);
    if (!page) return;
    if (method == "Inspector.targetCrashed") {
        noticeLostPages();
        return;
    }
    // A page being opened again takes up the documents it is sent to, not the blank one its new
    // window starts with.
    if (page->dead) return;
    page->onEvent(method, params);
}

std::vector<int> BrowserHost::processTree() {
    std::vector<int> result;
    if (!browser_) return result;
    std::map<int, int> parent;
    if (DIR* d = opendir("/proc")) {
        while (auto* e = readdir(d)) {
            int pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            const auto fields = hostProcessStat(pid);
            if (fields.size() > 1) parent[pid] = std::atoi(fields[1].c_str());
        }
        closedir(d);
    }
    std::set<int> tree{browser_->pid()};
    bool grew = true;
    while (grew) {
        grew = false;
        for (auto& [pid, pp] : parent)
            if (tree.count(pp) && !tree.count(pid)) {
                tree.insert(pid);
                grew = true;
            }
    }
    return {tree.begin(), tree.end()};
}

} // namespace web
