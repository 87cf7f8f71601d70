#include "Page.h"
#include "BrowserHost.h"

#include "platform/forms/RuntimeError.h"
#include "platform/system/Machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>

namespace web {

namespace {
// Raises a control's event through a copy of its handler: the handler may clear or replace
// itself (its window unloads and lets the control go) while it runs.
template <class Handler, class... Args>
void raiseEvent(const Handler& handler, Args&&... args) {
    if (Handler copy = handler) copy(std::forward<Args>(args)...);
}
} // namespace

Page::Page(BrowserHost& h, std::shared_ptr<Chromium> b) : host(h), browser(std::move(b)) {}

Page::~Page() {
    forgetAsked();
    if (orphan) return;
    host.forget(*this);
    running_.clear();
    setBusy(false);
    for (auto& [id, p] : popups) host.closePage(*p);
}

Page& Page::view(int popupId) {
    if (popupId == 0) return *this;
    auto it = popups.find(popupId);
    if (it == popups.end()) throw forms::RuntimeError(kErrObjectRequired, "No such pop-up window", "WebBrowser");
    return *it->second;
}

bool Page::alive() const { return !dead && browser && browser->alive(); }

std::string Page::targetId() const { return orphan ? std::string() : host.targetOf(*this); }

std::string Page::sessionId() const { return orphan ? std::string() : host.sessionOf(*this); }

namespace {
void tellNavigationFailed(const std::string& address, const std::string& why) {
    std::fprintf(stderr, "pennant: navigation to %s failed: %s\n", address.c_str(), why.c_str());
}

// PENNANT_CDP_TRACE: what each page sends, beside the events the host receives.
void traceSend(const std::string& url, const std::string& method, const json& params, bool waited) {
    static const bool on = std::getenv("PENNANT_CDP_TRACE") != nullptr;
    if (!on) return;
    std::fprintf(stderr, "cdp< %s %s %s %.200s\n", waited ? "call" : "send", url.substr(url.rfind('/') + 1).c_str(),
                 method.c_str(), params.dump().c_str());
}
} // namespace

json Page::call(const std::string& method, json params) {
    // Input, a frame or anything else sees every write made before it.
    flushBatch();
    return command(method, std::move(params));
}

json Page::command(const std::string& method, json params) {
    settle();
    traceSend(url, method, params, true);
    ++sent_;
    ++waited_;
    // Input runs the page's own handlers.
    if (method.rfind("Input.", 0) == 0) forgetShown();
    if (dead || orphan) throw goneError();
    if (method == "HeadlessExperimental.beginFrame" && browser && browser->alive())
        return host.frame(shared_from_this(), std::move(params));
    // A mouse move is handed to the page with its next frame, and answered only then.
    const bool waitsForFrame = method == "Input.dispatchMouseEvent" &&
                               (params.value("type", "") == "mouseMoved" || params.value("type", "") == "mouseWheel");
    const std::string session = sessionId();
    if (!waitsForFrame || !browser || !browser->alive()) return host.call(browser, method, std::move(params), session);
    const int id = browser->ask(method, std::move(params), session);
    try {
        // The frame may come before the event reaches the page: another one then hands it over.
        for (int i = 0; i < 20 && id > 0 && browser->callsUnderWay(session) > 0; ++i) frame(false);
    } catch (...) {
        // Its answer waits for a frame that did not come: no second wait for it.
        browser->forget(id);
        throw;
    }
    return host.answer(browser, id, method);
}

forms::RuntimeError Page::goneError() const {
    if (browser && browser->alive() && !orphan)
        return forms::RuntimeError(kErrPageGone, "The page has gone (its renderer ended)", "WebBrowser");
    return forms::RuntimeError(kErrBrowserGone, "The page browser has ended", "WebBrowser");
}

std::string Page::frame(bool picture) {
    // A frame runs the page's resize handlers and the input it hands over.
    if (!picture) forgetShown();
    json params = picture ? json{{"screenshot", {{"format", "png"}}}} : json{{"noDisplayUpdates", true}};
    // A renderer that is starting, or that has just been resized, may give its first frame no picture.
    for (int i = 0; i < 5; ++i) {
        json r = call("HeadlessExperimental.beginFrame", params);
        if (!picture) return "";
        if (const std::string data = r.value("screenshotData", ""); !data.empty()) return unbase64(data);
    }
    return "";
}

namespace {
// The key under which a write is remembered as what the page shows ("" for other operations):
// the operation, the element and the property.
std::string shownKey(const json& op) {
    if (!op.is_array() || op.size() < 3 || !op[0].is_string() || !op[1].is_number_integer() || !op[2].is_string())
        return "";
    std::string kind = op[0].get<std::string>();
    if (kind == "removeAttr") kind = "setAttr";
    else if (kind != "set" && kind != "sset" && kind != "setAttr") return "";
    return kind + '\x1f' + std::to_string(op[1].get<long long>()) + '\x1f' + op[2].get<std::string>();
}

bool isWrite(const json& op) { return !shownKey(op).empty() || (op.is_array() && !op.empty() && op[0] == "bind"); }

// Whether an operation may run the page's own code or replace its markup, after which what the
// host last wrote is no longer known to be what the page shows.
bool mayChangeThePage(const json& op) {
    static const std::set<std::string> plain = {"doc", "byId", "name", "get", "sget", "attr", "set", "sset", "setAttr",
                                                "removeAttr", "bind", "drop"};
    const std::string kind = op.is_array() && !op.empty() && op[0].is_string() ? op[0].get<std::string>() : "";
    if (!plain.count(kind)) return true;
    if (kind != "set" || op.size() < 3 || !op[2].is_string()) return false;
    const std::string& prop = op[2].get_ref<const std::string&>();
    return prop == "innerHTML" || prop == "outerHTML";
}
} // namespace

void Page::forgetShown(const json& ops) {
    for (const json& op : ops)
        if (mayChangeThePage(op)) {
            forgetShown();
            return;
        }
}

void Page::forgetShown() {
    shown_.clear();
    ++forgotten_;
}

namespace {
// A window's keys never meet the host's, which start with an operation's name.
std::string windowKey(const std::string& key) { return '\x1e' + key; }
} // namespace

const json* Page::shown(const std::string& key) const {
    const auto it = shown_.find(windowKey(key));
    return it == shown_.end() ? nullptr : &it->second;
}

void Page::takeAsShown(const std::string& key, json value) { shown_[windowKey(key)] = std::move(value); }

std::string Page::mark() const { return "#" + std::to_string(documentsLeft_); }

std::string Page::currentToken() const { return docToken_.empty() ? mark() : docToken_; }

std::string Page::canonical(const std::string& token) const {
    if (token.empty() || token[0] != '#' || docToken_.empty()) return token;
    return token == mark() ? docToken_ : token;
}

size_t Page::carry(const std::string& token, json& ops) {
    if (batch_.empty() || token != batchToken_) {
        flushBatch();
        return 0;
    }
    json all = std::exchange(batch_, json::array());
    const size_t carried = all.size();
    for (json& op : ops) all.push_back(std::move(op));
    ops = std::move(all);
    return carried;
}

json Page::run(const std::string& given, json ops) {
    const std::string token = canonical(given);
    // Writes collected for the same document go first in the same round trip, each on its own:
    // one that fails is told and keeps neither the others nor the ops from running. The answer
    // is the ops' own.
    const size_t carried = carry(token, ops);
    forgetShown(ops);
    json r;
    try {
        r = command("Runtime.evaluate", {{"expression", runExpression(token, ops, carried)},
                                         {"returnByValue", true},
                                         {"userGesture", true}});
        host.scriptSent(*this);
    } catch (...) {
        forgetShown();
        throw;
    }
    return took(r, ops, carried, true);
}

void Page::runThen(const std::string& given, json ops, Ran done) {
    const std::string token = canonical(given);
    const size_t carried = carry(token, ops);
    forgetShown(ops);
    if (dead || orphan || !browser || !browser->alive()) {
        forgetShown();
        return failLater(std::move(done), goneError());
    }
    settle();
    json params = {{"expression", runExpression(token, ops, carried)}, {"returnByValue", true}, {"userGesture", true}};
    traceSend(url, "Runtime.evaluate", params, false);
    ++sent_;
    const uint64_t run = ++runs_;
    running_[run] = std::move(done);
    holdClock();
    host.ask(browser, "Runtime.evaluate", std::move(params), sessionId(),
             [weak = weak_from_this(), ops = std::move(ops), carried, left = documentsLeft_, run](BrowserHost::Answer answer) {
                 auto page = weak.lock();
                 if (!page) return;
                 auto it = page->running_.find(run);
                 if (it == page->running_.end()) return;
                 const Ran done = std::move(it->second);
                 page->running_.erase(it);
                 page->holdClock();
                 if (!page->control) return;
                 std::optional<json> results;
                 std::optional<forms::RuntimeError> error;
                 try {
                     if (const auto* e = std::get_if<CdpError>(&answer))
                         throw BrowserHost::errorOf(*e, "Runtime.evaluate");
                     results = page->took(std::get<json>(answer), ops, carried, page->documentsLeft_ == left);
                 } catch (const forms::RuntimeError& e) {
                     page->forgetShown();
                     error = e;
                 }
                 // Outside the try: what `done` raises is its own.
                 done(results ? &*results : nullptr, error ? &*error : nullptr);
             });
    host.scriptSent(*this);
}

json Page::took(const json& r, const json& ops, size_t carried, bool current) {
    if (r.contains("exceptionDetails")) {
        // Some of the writes may not have been made.
        forgetShown();
        const json& d = r["exceptionDetails"];
        // The browser keeps a thrown object for the caller, once as the result and once as the
        // exception, until told otherwise.
        for (const json& o : {r.value("result", json()), d.value("exception", json())})
            if (o.is_object() && o.contains("objectId") && browser)
                browser->send("Runtime.releaseObject", {{"objectId", o["objectId"]}}, sessionId());
        std::string text = d.value("text", "error");
        if (d.contains("exception")) text = d["exception"].value("description", text);
        if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
        // The page script's own refusals: a call for a document it has left, or for an element
        // it does not hold.
        const long number = text.find("the document has been replaced") != std::string::npos ? kErrDocumentReplaced
                            : text.find("no such element") != std::string::npos              ? kErrObjectRequired
                                                                                             : kErrScript;
        forms::RuntimeError error(number, text, "WebBrowser");
        // A write the caller waited for failed: its window hears of it as of any other.
        if (std::any_of(ops.begin() + static_cast<std::ptrdiff_t>(carried), ops.end(), isWrite) && control)
            raiseEvent(control->WriteFailed, error);
        throw error;
    }
    const json& v = r["result"]["value"];
    if (!v.is_array() || v.size() != 5 || !v[1].is_array() || v[1].size() < carried)
        throw forms::RuntimeError(kErrScript, "The page gave no answer", "WebBrowser");
    // An answer that comes after the page has left its document tells nothing of the one it shows.
    if (current) {
        const std::string mark = currentToken();
        docToken_ = v[0].is_string() ? v[0].get<std::string>() : "";
        // Writes collected under the document's mark are its own.
        if (mark[0] == '#' && batchToken_ == mark) batchToken_ = currentToken();
        if (v[3] == true) listensForResize_ = true;
        // Forwarders of elements that have left the page, or were bound anew, are called no more.
        if (v[2].is_array())
            for (const json& id : v[2])
                if (id.is_number_integer())
                    if (auto it = sinks_.find(id.get<int>()); it != sinks_.end()) {
                        // Let go of once the map is whole again: the sink may hold the last of
                        // its window, whose going drops the sinks too.
                        const auto gone = std::move(it->second);
                        sinks_.erase(it);
                    }
    }
    if (v[4].is_array() && !v[4].empty()) writesFailed(v[4]);
    if (carried == 0) return v[1];
    return json(v[1].begin() + static_cast<std::ptrdiff_t>(carried), v[1].end());
}

std::string Page::runExpression(const std::string& token, const json& ops, size_t each, bool answered) const {
    // The current document's mark goes as any document's: none has come since, as far as the
    // host has heard. An older mark goes as it is, and the page refuses it as replaced.
    json tok = token.empty() || token == mark() ? json(nullptr) : json(token);
    return "__pn.run(" + tok.dump() + "," + ops.dump(-1, ' ', false, json::error_handler_t::replace) + "," +
           std::to_string(each) + (answered ? ")" : ",true)");
}

void Page::writesFailed(const json& failures) {
    // The page's own code may have run, and what it shows is not what it was told.
    forgetShown();
    std::string first;
    for (const json& f : failures) {
        if (!f.is_object()) continue;
        const std::string text = f.value("text", "");
        if (first.empty()) first = text;
        bool tell = f.value("tell", false);
        // A named element the document lacks is told once in it, however it was found missing.
        if (f.contains("lacked") && f["lacked"].is_number_integer()) {
            const auto name = names_.find(f["lacked"].get<int>());
            tell = name != names_.end() && lacking(name->second);
        }
        if (tell)
            std::fprintf(stderr, "pennant: a write to the page %s failed: %s\n", toHostUrl(url).c_str(), text.c_str());
    }
    if (first.empty()) first = "A write to the page failed";
    if (control) raiseEvent(control->WriteFailed, forms::RuntimeError(kErrScript, first, "WebBrowser"));
}

void Page::endBatchNoWait() {
    if (batchDepth_ == 0 || --batchDepth_ > 0 || batch_.empty()) return;
    json ops = std::exchange(batch_, json::array());
    if (dead || orphan || !browser) return;
    forgetShown(ops);
    // The statement's value would be kept in the browser as a remote object for each batch. Each
    // write runs on its own, as the separate steps that made them did, and one that fails there
    // is told back as a page event; a replaced document fails them all, and its window sets the
    // new one up anyway.
    const std::string expr = "try { " + runExpression(batchToken_, ops, ops.size(), false) + "; } catch (e) {} void 0";
    traceSend(url, "Runtime.evaluate", expr, false);
    ++sent_;
    browser->send("Runtime.evaluate", {{"expression", expr}, {"userGesture", true}}, sessionId());
    host.scriptSent(*this);
}

void Page::collectRound() {
    if (collecting_ || orphan) return;
    collecting_ = true;
    beginBatch();
    host.machine().post([weak = weak_from_this()] {
        if (auto page = weak.lock()) page->endRound();
    });
}

void Page::endRound() {
    if (!std::exchange(collecting_, false)) return;
    endBatchNoWait();
}

void Page::write(const std::string& given, json op) {
    const std::string token = canonical(given);
    // One that is not the last document's is stale.
    const bool current = token.empty() || token == currentToken();
    if (op.size() > 1 && op[1].is_number_integer())
        if (const auto name = names_.find(op[1].get<int>()); name != names_.end() && lacks(name->second)) return;
    if (const std::string key = current ? shownKey(op) : ""; !key.empty()) {
        const json value = op[0] == "removeAttr" ? json() : op.size() > 3 ? op[3] : json();
        if (auto it = shown_.find(key); it != shown_.end() && it->second == value) return;
        shown_[key] = value;
    }
    if (batchDepth_ == 0) {
        run(token, json::array({std::move(op)}));
        return;
    }
    if (!current) return;
    if (!batch_.empty() && token != batchToken_) flushBatch();
    batchToken_ = token;
    batch_.push_back(std::move(op));
}

void Page::flushBatch() {
    if (batch_.empty()) return;
    // run() sends what was collected for its document first.
    run(batchToken_, json::array());
}

void Page::endBatch() {
    if (batchDepth_ > 0 && --batchDepth_ == 0) flushBatch();
}

void Page::setBusy(bool b) {
    busy = b;
    holdClock();
}

void Page::holdClock() {
    if (orphan) return;
    // While the browser works on a navigation or a call nobody waits on, a virtual clock must
    // give it real time: a wait on its answer would otherwise run to its bound at once.
    const bool working = busy || !running_.empty();
    if (working && !outsideWork_) {
        host.machine().beginOutsideWork();
        outsideWork_ = true;
    } else if (!working && outsideWork_) {
        host.machine().endOutsideWork();
        outsideWork_ = false;
    }
}

std::string Page::toHostUrl(const std::string& u) const {
    const std::string origin = BrowserHost::kOrigin;
    if (!resBase.empty() && u.rfind(origin, 0) == 0) return resBase + u.substr(origin.size());
    return u;
}

void Page::navigate(const std::string& address) {
    std::string target = address;
    if (address.size() > 6 && sys::iequals(std::string_view(address).substr(0, 6), "res://")) {
        // "res://C:\...\pennant.exe/TS.htm": the page name follows the last slash.
        auto slash = address.rfind('/');
        resBase = address.substr(0, slash + 1);
        target = std::string(BrowserHost::kOrigin) + address.substr(slash + 1);
    }
    navigatingTo_ = target;
    // A page that has gone goes there when it comes back.
    if (dead && !orphan) return;
    setBusy(true);
    if (!orphan && targetId().empty()) {
        // Its first address: the window target is made there.
        try {
            host.makeTarget(shared_from_this(), target);
        } catch (...) {
            setBusy(false);
            throw;
        }
        return;
    }
    try {
        // Writes still collected were for the document the page leaves.
        json r = command("Page.navigate", {{"url", target}});
        if (const std::string why = r.value("errorText", ""); !why.empty()) tellNavigationFailed(address, why);
    } catch (const forms::RuntimeError& e) {
        setBusy(false);
        if (!comesBack(e)) throw;
    } catch (...) {
        setBusy(false);
        throw;
    }
}

void Page::awaitReturn() {
    dead = true;
    if (!orphan) setBusy(true);
}

void Page::stopWaiting() {
    dead = false;
    setBusy(false);
}

HTMLDocument Page::document() {
    return HTMLDocument(HTMLElement(shared_from_this(), currentToken(), kDocumentHandle));
}

void Page::setViewport(int w, int h) {
    auto [method, params] = viewportCommand(w, h);
    // A page that has gone takes the size when it comes back, one not made yet when it is made.
    if (!orphan && (dead || targetId().empty())) return;
    try {
        // Writes made before the resize are laid out at the old size, as they were made.
        flushBatch();
        ++sized_;
        if (!listensForResize_) {
            askAhead(method, std::move(params));
            return;
        }
        // A page hears of its new size in a frame, one that does not listen for it needs none;
        // the frame only once the browser has taken the size, or it may come without it.
        call(method, std::move(params));
        askFrameAhead();
    } catch (const forms::RuntimeError& e) {
        if (!comesBack(e)) throw;
    }
}

void Page::askAhead(const std::string& method, json params) {
    if (dead || orphan || !browser || !browser->alive()) {
        command(method, std::move(params));  // fails as a call does
        return;
    }
    // One command ahead at a time: resizes with no round trip between them (a window dragged
    // to size) would otherwise pile up answers nobody collects.
    settle();
    traceSend(url, method, params, false);
    ++sent_;
    asked_.push_back({browser, browser->ask(method, std::move(params), sessionId()), method, false});
}

void Page::askFrameAhead() {
    settle();
    json params = {{"noDisplayUpdates", true}};
    traceSend(url, "HeadlessExperimental.beginFrame", params, false);
    // A frame under way already runs the page's handlers.
    if (const int id = host.askFrame(shared_from_this(), std::move(params))) {
        ++sent_;
        asked_.push_back({browser, id, "HeadlessExperimental.beginFrame", true});
    }
}

void Page::settle() {
    for (Asked& a : std::exchange(asked_, {})) {
        auto b = a.browser.lock();
        if (!b) continue;
        if (a.frame && b != browser) {
            b->forget(a.id);
            continue;
        }
        try {
            // A frame is waited for only as long as a caller waits for one; past that the pump
            // takes it.
            if (!a.frame || host.frameSettles(shared_from_this(), a.id)) host.answer(b, a.id, a.method);
        } catch (const forms::RuntimeError& e) {
            // Nobody waits on it: a page or a browser that went fails the round trip that
            // follows, and anything else only this command.
            if (!pageWentError(e.Number))
                std::fprintf(stderr, "pennant: %s on the page %s failed: %s\n", a.method.c_str(),
                             toHostUrl(url).c_str(), e.Description.c_str());
        }
    }
}

void Page::forgetAsked() {
    for (const Asked& a : std::exchange(asked_, {}))
        if (auto b = a.browser.lock()) b->forget(a.id);
}

bool Page::comesBack(const forms::RuntimeError& e) const { return !orphan && pageEndedError(e.Number); }

std::pair<std::string, json> Page::viewportCommand(int w, int h) {
    width = std::max(1, w);
    height = std::max(1, h);
    return {"Emulation.setDeviceMetricsOverride",
            {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}}};
}

int Page::addSink(std::shared_ptr<EventSink> sink) {
    int id = nextSink_++;
    sinks_[id] = std::move(sink);
    return id;
}

void Page::leaveDocument() {
    listensForResize_ = false;
    docToken_.clear();
    ++documentsLeft_;
    batch_ = json::array();
    forgetShown();
    names_.clear();
    lacking_.clear();
}

int Page::namedHandle(const std::string& id) {
    names_[--named_] = id;
    return named_;
}

bool Page::lacks(const std::string& id) const {
    const auto it = lacking_.find(id);
    return it != lacking_.end() && it->second;
}

bool Page::lacking(const std::string& id) {
    const auto [it, news] = lacking_.emplace(id, true);
    it->second = true;
    return news;
}

void Page::found(const std::string& id) {
    if (const auto it = lacking_.find(id); it != lacking_.end()) it->second = false;
}

void Page::failLater(Ran done, forms::RuntimeError error) {
    host.machine().post([weak = weak_from_this(), done = std::move(done), error = std::move(error)] {
        if (auto page = weak.lock(); page && page->control) done(nullptr, &error);
    });
}

void Page::failRuns() {
    // As a call would have failed. Now, not when the browser's answer comes: what the browser
    // queued for them goes with it if it ends first.
    for (auto& [run, done] : std::exchange(running_, {})) failLater(std::move(done), goneError());
}

void Page::browserLetGo() {
    forgetAsked();
    failRuns();
    heldPopups.clear();
    pendingOpens_.clear();
    browser.reset();
}

void Page::dropSinks() {
    // A sink may hold the last of its window, whose going drops the sinks again: they go once
    // the map is empty.
    const auto gone = std::exchange(sinks_, {});
}

void Page::onBrowserDied() {
    forgetAsked();
    failRuns();
    dead = true;
    leaveDocument();
    dropSinks();
    setBusy(false);
}

void Page::onEvent(const std::string& method, const json& params) {
    if (method == "Page.frameStartedLoading") {
        if (params.value("frameId", "") == targetId()) setBusy(true);
    } else if (method == "Page.frameNavigated") {
        const json& frame = params["frame"];
        if (frame.contains("parentId")) return;
        // A new document: the forwarders and the queued writes of the old one go with it.
        dropSinks();
        leaveDocument();
        url = frame.value("url", "") + frame.value("urlFragment", "");
        // The blank document a new window starts with may come after the address it was sent to.
        if (url != "about:blank") navigatingTo_.clear();
        if (control) raiseEvent(control->NavigateComplete2, toHostUrl(url));
    } else if (method == "Page.loadEventFired") {
        // Its load handlers have run.
        forgetShown();
        setBusy(false);
        createServerWindow();
        if (control) raiseEvent(control->DocumentComplete, toHostUrl(url));
    } else if (method == "Page.frameStoppedLoading") {
        // A navigation that ended without a load event (an error page, a cancelled one).
        if (params.value("frameId", "") == targetId() && busy) setBusy(false);
    } else if (method == "Runtime.bindingCalled") {
        if (params.value("name", "") != "__pennantEvent") return;
        // The page's own code has run.
        forgetShown();
        json msg = json::parse(params.value("payload", ""), nullptr, false);
        if (!msg.is_object()) return;
        if (msg.contains("s") && msg["s"].is_number_integer()) {
            auto it = sinks_.find(msg["s"].get<int>());
            if (it == sinks_.end()) return;
            auto sink = it->second;  // the handler may rebind and drop it
            // The event's caller is the page, which has no one to tell: an error goes where an error
            // of the pump's own work goes (the program's last resort), not here, where the events
            // after it are still to be handled.
            const auto toLastResort = [&] { host.machine().post([error = std::current_exception()] { std::rethrow_exception(error); }); };
            try {
                sink->Invoke();
            } catch (const forms::RuntimeError& e) {
                // A page that went under the handler (its renderer or its browser ended, or its
                // document was replaced) is nothing wrong with the program: the click was lost.
                if (pageWentError(e.Number))
                    std::fprintf(stderr, "pennant: page event %s failed: %s\n", msg.value("t", "").c_str(), e.what());
                else
                    toLastResort();
            } catch (...) {
                toLastResort();
            }
        } else if (msg.value("k", "") == "writeFailed") {
            // Writes sent without waiting: the window hears of them now, and nothing is taken as
            // shown any more, so the same value goes again.
            if (msg.contains("errors") && msg["errors"].is_array()) writesFailed(msg["errors"]);
        } else if (msg.value("k", "") == "popup") {
            WebBrowser::PopupRequest req{msg.value("id", 0), msg.value("op", "") == "show",
                                         msg.value("x", 0), msg.value("y", 0), msg.value("w", 0), msg.value("h", 0)};
            if (msg.contains("rel") && msg["rel"].is_object()) {
                req.x += msg["rel"].value("left", 0);
                req.y += msg["rel"].value("top", 0);
            }
            // The page's word and the browser's news of the window come apart.
            if (req.show && !popups.count(req.id)) heldPopups[req.id] = req;
            else if (req.show || !heldPopups.erase(req.id)) applyPopup(req);
        }
    } else if (method == "Inspector.targetCrashed" || method == "#gone") {
        failRuns();
        heldPopups.clear();
        dead = true;
        leaveDocument();
        setBusy(false);
    } else if (method == "Page.windowOpen") {
        pendingOpens_.push_back(params.value("url", ""));
    } else if (method == "#opened") {
        // A window the page opened: createPopup's own windows stay; others are offered.
        // The new target does not carry the address yet; the page's own notice came first.
        std::string u = params.value("url", "");
        std::string id = params.value("targetId", "");
        if (!pendingOpens_.empty()) {
            u = pendingOpens_.front();
            pendingOpens_.pop_front();
        }
        if (auto mark = u.find("#pnpopup-"); mark != std::string::npos) {
            const int n = std::atoi(u.c_str() + mark + 9);
            // Shown once it is attached: until then the page's word to show it is held.
            host.attachPage(id, false, [weak = weak_from_this(), n, opened = browser](std::shared_ptr<Page> popup,
                                                                                      const std::string& why) {
                const auto page = weak.lock();
                if (!popup) {
                    std::fprintf(stderr, "pennant: a page's pop-up window cannot be shown: %s\n", why.c_str());
                    if (page) page->heldPopups.erase(n);
                    return;
                }
                // The page went meanwhile, or is in another browser: the pop-up is no longer its.
                if (!page || page->orphan || page->dead || page->browser != opened) return popup->host.closePage(*popup);
                page->popups[n] = popup;
                if (auto held = page->heldPopups.extract(n)) page->applyPopup(held.mapped());
            });
            return;
        }
        bool cancel = false;
        if (control) raiseEvent(control->NewWindow2, toHostUrl(u), cancel);
        // There is nowhere to show another browser window: it is closed either way.
        if (browser && browser->alive()) browser->send("Target.closeTarget", {{"targetId", id}});
    }
}

void Page::applyPopup(const WebBrowser::PopupRequest& req) {
    if (auto it = popups.find(req.id); it != popups.end() && req.show && req.w > 0 && req.h > 0) {
        try {
            it->second->setViewport(req.w, req.h);
        } catch (const std::exception&) {
        }
    }
    showPopupWindow(req);
    if (control) raiseEvent(control->PopupChanged, req);
}

} // namespace web
