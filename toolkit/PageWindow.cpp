#include "PageWindow.h"
#include "CTimer.h"
#include "clsForward.h"
#include "frmBalloon.h"

#include "platform/browser/Page.h"
#include "platform/forms/Form.h"
#include "platform/forms/RuntimeError.h"

#include <nlohmann/json.hpp>

#include <cstdio>

PageWindow::~PageWindow() {
    if (retry_) retry_->Interval(0);
}

bool PageWindow::Busy() const {
    // A page let go never completes: nothing may wait for it.
    if (!WebBrowser1) return !letGo_;
    if (WebBrowser1->held()) return false;
    return WebBrowser1->Busy() || !PageComplete;
}

void PageWindow::loadPage(win::HWND window, const std::string& url) {
    PageComplete = false;
    documentLoaded_ = false;
    letGo_ = false;
    url_ = url;
    setUpOnce_ = restorePending_ = false;
    restartsSeen_ = restoreTries_ = 0;
    kept_.clear();
    if (retry_) retry_->Interval(0);
    // Made at its window's size: the page is not laid out once more for the window.
    win::RECT client{};
    win::GetClientRect(window, &client);
    WebBrowser1 = client.right > 0 && client.bottom > 0
                      ? std::make_unique<web::WebBrowser>(client.right, client.bottom)
                      : std::make_unique<web::WebBrowser>();
    WebBrowser1->UnavailableText = unavailableText();
    WebBrowser1->attach(window, true);
    WebBrowser1->NavigateComplete2 = [this](const std::string&) {
        // A new document (a reload too): the window's page is not complete until this one is.
        PageComplete = false;
        documentLoaded_ = false;
        Document = web::HTMLDocument();
        writePage([&] { Document = WebBrowser1->Document(); }, "set it up");
    };
    WebBrowser1->DocumentComplete = [this](const std::string&) {
        documentLoaded_ = true;
        // The browser ended or the document was replaced under the set-up: the page comes back
        // with a new document, whose completion sets the window up again.
        writePage(
            [&] {
                if (Document.isNull()) Document = WebBrowser1->Document();
                documentComplete();
            },
            "set it up");
    };
    WebBrowser1->Navigate(url);
    WebBrowser1->RegisterAsDropTarget = false;
    WebBrowser1->Silent = true;
}

bool PageWindow::pageGone(const forms::RuntimeError& e) const {
    if (!WebBrowser1 || web::pageWentError(e.Number)) return true;
    // A page that went again before its new document was taken leaves the window none to use;
    // any other error, the window's own, is no less one for the page being down.
    return Document.isNull() && !WebBrowser1->alive() && !dynamic_cast<const MissingElement*>(&e) &&
           (e.Number == forms::err::ObjectVariableNotSet || e.Number == forms::err::ObjectRequired);
}

bool PageWindow::pageNotCome(const forms::RuntimeError& e) const {
    // A document not loaded yet (the page is slow, held back, or loading again after its renderer
    // ended) has no element to take a write: its set-up writes the window's state once it is.
    return !documentLoaded_ && !dynamic_cast<const MissingElement*>(&e) &&
           (e.Number == forms::err::ObjectVariableNotSet || e.Number == forms::err::ObjectRequired);
}

void PageWindow::writePage(const std::function<void()>& write, const char* doing) const {
    try {
        write();
    } catch (const forms::RuntimeError& e) {
        if (!pageGone(e) && !pageNotCome(e)) throw;
        if (doing) std::fprintf(stderr, "pennant: a page went away while its window %s: %s\n", doing, e.Description.c_str());
    }
}

void PageWindow::documentComplete() {
    // A page the browser opened again after a restart, once this window had set one up, is put
    // back from the window's state; until it is whole, every new document of it is.
    if (const int restarts = WebBrowser1->restarts(); restarts != restartsSeen_) {
        restartsSeen_ = restarts;
        restoreTries_ = 0;
        if (setUpOnce_) restorePending_ = true;
    }
    if (restorePending_) {
        restore();
        return;
    }
    try {
        pageComplete();
    } catch (const MissingElement&) {
        // Told where it was found.
    } catch (const forms::RuntimeError& e) {
        // A step of the set-up that failed lost only what it did (see eachStep): the page is
        // the window's with the rest.
        if (pageGone(e)) throw;
        std::fprintf(stderr, "pennant: a page's set-up did not all run: %s\n", e.Description.c_str());
    }
    // The set-up may have unloaded the window.
    if (!WebBrowser1) return;
    // What the window was given before its page was complete (the page was held back, or slow
    // to come) went nowhere: the page gets it now.
    if (!setUpOnce_ && !kept_.empty()) {
        try {
            setKeptAgain();
        } catch (const forms::RuntimeError& e) {
            if (pageGone(e)) throw;
            std::fprintf(stderr, "pennant: a page did not take all its window gave it: %s\n", e.Description.c_str());
        }
    }
    PageComplete = true;
    setUpOnce_ = true;
}

void PageWindow::restore() {
    // The last try is taken as far as it went: the window works again, and shows all of what
    // the user had that the page could take, instead of a fresh start's page.
    const bool lastTry = restoreTries_ >= kRestoreTries;
    bool whole = false;
    try {
        whole = pageRestore();
    } catch (const MissingElement&) {
        // A page that lacks an element is put back as far as it goes; reloading it brings no more.
        whole = true;
    } catch (const forms::RuntimeError& e) {
        // A page that went away comes back with the browser's next start, and is put back then.
        if (pageGone(e)) throw;
        std::fprintf(stderr, "pennant: a page could not be put back%s: %s\n", lastTry ? " whole" : "",
                     e.Description.c_str());
    }
    if (!WebBrowser1) return;
    if (whole || lastTry) {
        restorePending_ = false;
        restoreTries_ = 0;
        PageComplete = true;
        return;
    }
    if (!WebBrowser1->alive()) return;
    showUnavailable();
    ++restoreTries_;
    if (!retry_) {
        retry_ = CTimer::create();
        retry_->ThatTime = [this] {
            retry_->Interval(0);
            if (WebBrowser1 && !PageComplete && WebBrowser1->alive()) WebBrowser1->Navigate(url_);
        };
    }
    retry_->Interval(kRestoreRetryMs);
}

bool PageWindow::pageRestore() {
    eachStep({[&] { pageComplete(); }, [&] { setKeptAgain(); }});
    return true;
}

void PageWindow::eachStep(std::initializer_list<std::function<void()>> steps) const {
    std::optional<forms::RuntimeError> first;
    for (const auto& step : steps) stepOn(step, first);
    if (first) throw *first;
}

void PageWindow::stepOn(const std::function<void()>& step, std::optional<forms::RuntimeError>& first) const {
    try {
        step();
    } catch (const MissingElement&) {
        // Told where it was found; the step lost what used it.
    } catch (const forms::RuntimeError& e) {
        if (pageGone(e)) throw;
        if (!first) first = e;
    }
}

void PageWindow::setKept(const std::string& id, const std::string& property, const web::json& value) {
    keep(id, property, value);
    writePage([&] { write({id, property, value}); });
}

void PageWindow::keep(const std::string& id, const std::string& property, const web::json& value) {
    // An inline style takes text only; another value would fail every page put back.
    if (property.rfind("style.", 0) == 0 && !value.is_string()) forms::raise(forms::err::TypeMismatch, errorSource());
    for (KeptWrite& w : kept_)
        if (w.id == id && w.property == property) {
            w.value = value;
            return;
        }
    kept_.push_back({id, property, value});
}

void PageWindow::keepPageFields() {
    const web::json text = Document.execScript(
        "(function () { var out = [], all = document.querySelectorAll('input[id], select[id], textarea[id]');"
        " for (var i = 0; i < all.length; i++) { var e = all[i];"
        "  if (e.readOnly || /^(button|submit|reset|image|hidden|file)$/.test(e.type)) continue;"
        "  if (e.type == 'checkbox' || e.type == 'radio') out.push([e.id, 'checked', e.checked]);"
        "  else if (e.tagName == 'SELECT') out.push([e.id, 'selectedIndex', e.selectedIndex]);"
        "  else out.push([e.id, 'value', e.value]); }"
        " return JSON.stringify(out); })()");
    const web::json fields = text.is_string() ? web::json::parse(text.get<std::string>(), nullptr, false) : web::json();
    if (!fields.is_array()) return;
    for (const web::json& f : fields)
        if (f.is_array() && f.size() == 3 && f[0].is_string() && f[1].is_string())
            keep(f[0].get<std::string>(), f[1].get<std::string>(), f[2]);
}

web::json PageWindow::kept(const std::string& id, const std::string& property) const {
    for (const KeptWrite& w : kept_)
        if (w.id == id && w.property == property) return w.value;
    return nullptr;
}

void PageWindow::setKeptAgain() {
    std::optional<forms::RuntimeError> first;
    for (const KeptWrite& w : kept_) stepOn([&] { write(w); }, first);
    if (first) throw *first;
}

std::string PageWindow::errorSource() const {
    const auto* form = dynamic_cast<const forms::Form*>(this);
    return form ? form->Name() : "";
}

void PageWindow::write(const KeptWrite& w) const {
    const web::HTMLElement e = pageElement(w.id);
    if (w.property.rfind("style.", 0) == 0) e.style().set(w.property.substr(6), w.value.get<std::string>());
    else e.set(w.property, w.value);
}

void PageWindow::showUnavailable() {
    // Over whatever the page shows: a plain face of its own, never a loading sign.
    try {
        Document.execScript(
            "(function (t) { var d = document.getElementById('pennantUnavailable');"
            " if (!d) { d = document.createElement('div'); d.id = 'pennantUnavailable';"
            "  d.style.cssText = 'position:fixed;left:0;top:0;right:0;bottom:0;z-index:2147483647;"
            "background:#FFFFFF;color:#333333;font-size:12px;display:flex;align-items:center;"
            "justify-content:center;text-align:center;padding:8px';"
            "  (document.body || document.documentElement).appendChild(d); }"
            " d.innerText = t; })(" + nlohmann::json(unavailableText()).dump() + ")");
    } catch (const forms::RuntimeError& e) {
        std::fprintf(stderr, "pennant: a page's unavailable face could not be shown: %s\n", e.Description.c_str());
    }
}

bool PageWindow::bindEvent(const std::string& elementId, const std::string& eventProperty, const std::string& member) {
    return bindEvent(Document.all(elementId), eventProperty, member);
}

bool PageWindow::bindEvent(const web::HTMLElement& element, const std::string& eventProperty, const std::string& member) {
    if (!element) return false;
    auto forward = std::make_shared<clsForward>();
    forward->Set_Destination(forwardTarget(), member);
    element.setEvent(eventProperty, forward);
    return true;
}

const web::json* PageWindow::shown(const std::string& key) const {
    const web::Page* p = page();
    return p ? p->shown(key) : nullptr;
}

bool PageWindow::show(const std::string& key, const web::json& value, const std::function<void()>& write, bool again) {
    if (const web::json* was = shown(key); !again && was && *was == value) return false;
    // The page the write goes to: the window may let go of its control meanwhile.
    const std::shared_ptr<web::Page> p = WebBrowser1 ? WebBrowser1->page() : nullptr;
    const uint64_t forgotten = p ? p->forgotten() : 0;
    try {
        write();
    } catch (const MissingElement&) {
        return false;
    }
    // A write that failed as it was sent (a batch sent there and then) took everything with it.
    if (p && p->forgotten() == forgotten) p->takeAsShown(key, value);
    return true;
}

void PageWindow::collectWrites() {
    if (WebBrowser1 && !Busy()) WebBrowser1->page()->collectRound();
}

void PageWindow::sendWrites() {
    if (WebBrowser1) WebBrowser1->page()->endRound();
}

bool PageWindow::elementsCurrent() const {
    // A page that has gone comes back with a new document, whose elements are looked up anew.
    return elementsOf_.node() == Document.node() && WebBrowser1 && WebBrowser1->alive();
}

web::Page* PageWindow::page() const { return WebBrowser1 ? WebBrowser1->page().get() : nullptr; }

void PageWindow::useDocument() {
    if (elementsCurrent()) return;
    elements_.clear();
    elementsOf_ = Document;
}

void PageWindow::lookUpElements(const std::vector<std::string>& ids) {
    useDocument();
    elements_.clear();
    const std::vector<web::HTMLElement> found = Document.all(ids);
    for (size_t i = 0; i < ids.size(); ++i) {
        if (found[i]) {
            elements_[ids[i]] = found[i];
            if (web::Page* p = page()) p->found(ids[i]);
            continue;
        }
        if (documentLoaded_) tellMissing(ids[i]);
    }
}

void PageWindow::nameElements(const std::vector<std::string>& ids) {
    useDocument();
    elements_.clear();
    const std::vector<web::HTMLElement> named = Document.named(ids);
    for (size_t i = 0; i < ids.size(); ++i) elements_[ids[i]] = named[i];
}

web::HTMLElement& PageWindow::element(const std::string& id) {
    useDocument();
    // A named one the page lacks is handed out all the same: the page takes no writes to it.
    if (const auto it = elements_.find(id); it != elements_.end()) return it->second;
    if (web::Page* p = page(); p && p->lacks(id)) raiseMissing(id);
    return elements_.emplace(id, pageElement(id)).first->second;
}

web::HTMLElement PageWindow::lookedUp(const std::string& id) const {
    const auto it = elements_.find(id);
    return it == elements_.end() || !elementsCurrent() ? web::HTMLElement() : it->second;
}

web::HTMLElement PageWindow::pageElement(const std::string& id) const {
    if (Document.isNull()) forms::raise(forms::err::ObjectVariableNotSet, errorSource());
    web::HTMLElement e = Document.all(id);
    // A document still loading may not have it yet.
    if (e.isNull() && !documentLoaded_) forms::raise(forms::err::ObjectRequired, errorSource());
    if (e.isNull()) raiseMissing(id);
    if (web::Page* p = page()) p->found(id);
    return e;
}

void PageWindow::tellMissing(const std::string& id) const {
    web::Page* p = page();
    if (!p || !p->lacking(id)) return;
    const std::string window = errorSource();
    std::fprintf(stderr, "pennant: the page of %s has no element \"%s\"; what uses it is left out\n",
                 window.empty() ? url_.c_str() : window.c_str(), id.c_str());
}

void PageWindow::raiseMissing(const std::string& id) const {
    tellMissing(id);
    throw MissingElement(forms::err::ObjectRequired,
                         forms::errorDescription(forms::err::ObjectRequired) + ": no element \"" + id + "\"",
                         errorSource());
}

void PageWindow::unloadPage() {
    elements_.clear();
    elementsOf_ = web::HTMLDocument();
    Document = web::HTMLDocument();
    PageComplete = documentLoaded_ = false;
    if (retry_) retry_->Interval(0);
    if (!WebBrowser1) return;
    letGo_ = true;
    // The unload may run inside one of the control's events, and events already received for
    // the page are still delivered this round: the control outlives them, telling no one.
    WebBrowser1->detachEvents();
    KeepUntilIdle(std::shared_ptr<web::WebBrowser>(std::move(WebBrowser1)));
}

namespace {
std::string boxesScript(const std::vector<std::string>& ids) {
    return "(function (ids) { return JSON.stringify(ids.map(function (id) {"
           " var e = document.getElementById(id); if (!e) return null;"
           " var r = [0, 0, e.offsetWidth, e.offsetHeight];"
           " while (e && e.tagName != 'BODY') { r[0] += e.offsetLeft; r[1] += e.offsetTop; e = e.offsetParent; }"
           " return r; })); })(" + nlohmann::json(ids).dump() + ")";
}

} // namespace

std::vector<PageWindow::ElementBox> PageWindow::boxesOf(const web::json& text, size_t count, const char* source) {
    const nlohmann::json rects =
        text.is_string() ? nlohmann::json::parse(text.get<std::string>(), nullptr, false) : nlohmann::json();
    if (!rects.is_array() || rects.size() != count) forms::raise(forms::err::ObjectRequired, source);
    std::vector<ElementBox> boxes;
    for (const auto& r : rects) {
        if (!r.is_array() || r.size() != 4) forms::raise(forms::err::ObjectRequired, source);
        boxes.push_back({r[0].get<int32_t>(), r[1].get<int32_t>(), r[2].get<int32_t>(), r[3].get<int32_t>()});
    }
    return boxes;
}

std::vector<PageWindow::ElementBox> PageWindow::elementBoxes(const std::vector<std::string>& ids,
                                                             const char* source) const {
    return boxesOf(Document.execScript(boxesScript(ids)), ids.size(), source);
}

void PageWindow::elementBoxesThen(const std::vector<std::string>& ids, const char* source, BoxesDone done) const {
    Document.execScriptThen(boxesScript(ids), [count = ids.size(), source, done = std::move(done)](
                                                  const nlohmann::json* text, const forms::RuntimeError* error) {
        if (!text) return done(nullptr, error);
        std::vector<ElementBox> boxes;
        try {
            boxes = boxesOf(*text, count, source);
        } catch (const forms::RuntimeError& e) {
            return done(nullptr, &e);
        }
        done(&boxes, nullptr);
    });
}
