#pragma once
// What every page window does with its browser control: load the page, bind page events to
// its own members through forwarders, and report Busy until the page is complete.
#include "platform/browser/WebBrowser.h"
#include "platform/forms/CallByName.h"
#include "platform/forms/RuntimeError.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CTimer;

class PageWindow {
public:
    virtual ~PageWindow();
    // True while the control is busy or the page has not been marked complete; false once the
    // window let go of its page (it unloaded). A page held back while the browser keeps ending
    // is not busy: it shows the window's unavailable face until it comes back, and nothing
    // waits for it meanwhile.
    bool Busy() const;
    // A page that could not be put back is loaded again this many times, this far apart on the
    // machine's clock; the last of those loads is put back as far as it goes and taken as it is.
    static constexpr int kRestoreTries = 3;
    static constexpr int32_t kRestoreRetryMs = 10000;
    // Test side: the window's browser control, from the load step until the window lets it go.
    web::WebBrowser* browserControl() const { return WebBrowser1.get(); }

protected:
    // The load step: the control fills the window, navigates to the page's address (the page
    // base followed by the page's file name), accepts no dropped files and shows no dialogs.
    void loadPage(win::HWND window, const std::string& url);
    // Binds an element's event property ("onclick", ...) to a member of this window through
    // a new forwarder; false when the page has no such element.
    bool bindEvent(const std::string& elementId, const std::string& eventProperty, const std::string& member);
    bool bindEvent(const web::HTMLElement& element, const std::string& eventProperty, const std::string& member);
    // The box of an element in page pixels: its offsets summed up the offset parents below BODY
    // (an element that is not laid out ends the sum).
    struct ElementBox {
        int32_t left = 0, top = 0, width = 0, height = 0;
    };
    // The boxes of elements in one round trip, in order; a missing element raises ObjectRequired
    // with `source` as the error's source.
    std::vector<ElementBox> elementBoxes(const std::vector<std::string>& ids, const char* source) const;
    ElementBox elementBox(const std::string& id, const char* source) const { return elementBoxes({id}, source)[0]; }
    // The same without waiting: the pump hands `done` the boxes, or the run-time error, once the
    // page has answered or has gone. Always from the pump, never inside this call (a page that is
    // away fails there too), and never once the control has gone; a window that unloaded while
    // its control lives may still hear: `done` checks. Without a document it throws
    // ObjectRequired here, and `done` is not called.
    using BoxesDone = std::function<void(const std::vector<ElementBox>* boxes, const forms::RuntimeError* error)>;
    void elementBoxesThen(const std::vector<std::string>& ids, const char* source, BoxesDone done) const;
    // The elements a window writes to, looked up once per document, so that its writes need no
    // lookups. None is handed out once its document is left (a navigation, a reload, the page
    // back after its browser ended) or its page has gone. lookUpElements finds several in one
    // round trip; element gives one, asking the page for an id not looked up yet; lookedUp gives
    // one looked up already, or a null element. pageElement asks the page each time, for an
    // element inside markup that is replaced. Without a document they raise
    // ObjectVariableNotSet, the window's name the source. An element the page lacks is told
    // once in each document that lacks it, by its id, and raises MissingElement wherever it is
    // used; one the loaded document lacks (found so by a look-up) is known to be missing for the
    // rest of that document, so that nothing is asked or written for it again. The page keeps
    // that record, with its document (web::Page::lacks).
    void lookUpElements(const std::vector<std::string>& ids);
    // The same for elements of a page that has them all (the window's own), named instead of
    // looked up: while the window collects its writes, the names go with its next writes or
    // read and nothing waits for them.
    void nameElements(const std::vector<std::string>& ids);
    web::HTMLElement& element(const std::string& id);
    web::HTMLElement lookedUp(const std::string& id) const;
    web::HTMLElement pageElement(const std::string& id) const;
    // What the use of an element the page lacks raises (ObjectRequired, with the id): it is
    // told where it is found, so a step or a show that it ends tells it no more.
    struct MissingElement : forms::RuntimeError {
        using forms::RuntimeError::RuntimeError;
    };
    // The window's page set-up once its document is complete; forwarders bound here. The page
    // is complete once it has run: a run-time error it raises (see eachStep) is told, unless it
    // is the page going away.
    virtual void pageComplete() {}
    // The set-up of a page the browser put back after it had to be started again: the window
    // shows it as the user left it, from its own state, instead of as on a fresh start. True
    // when the page is whole; false (or a run-time error) leaves the page on the window's
    // "unavailable" face, and the page is loaded again a few times until it comes back whole.
    // The last of those tries is taken as it is, so each step should go as far as it can (see
    // eachStep): what it put back is all the page will show. Only asked of a window whose page
    // was set up before. By default the page is set up as on a fresh start and then gets what
    // the window wrote into it (setKept) once more.
    virtual bool pageRestore();
    // Runs the steps of a page's set-up each on its own, so that one that fails keeps nothing
    // else from the page. The page going away ends them at once; an element the page lacks ends
    // only its step; the first other run-time error is raised once the last step has run.
    void eachStep(std::initializer_list<std::function<void()>> steps) const;
    // The face of a page that could not be put back (plain text).
    virtual std::string unavailableText() const { return "页面暂不可用, 正在重新连接…"; }
    // Whether the error is the page going away (web::pageWentError, or no page left to the
    // window): its next document sets the window up again.
    bool pageGone(const forms::RuntimeError& e) const;
    // Whether the error is the window's page not having come yet: no document, or one still
    // loading.
    bool pageNotCome(const forms::RuntimeError& e) const;
    // Either: the window's page is away, and the work on it is lost, not wrong. What every catch
    // of a window's page work asks; any other error is the program's own.
    bool pageAway(const forms::RuntimeError& e) const { return pageGone(e) || pageNotCome(e); }
    // A value the user may change on the page, read there while it can be, else the one the
    // window kept: a page that is away, or lacks the element, loses at most the user's last
    // change of it.
    template <class T, class Read>
    T readPage(Read&& read, T keptValue) const {
        try {
            return read();
        } catch (const MissingElement&) {
            return keptValue;
        } catch (const forms::RuntimeError& e) {
            if (!pageAway(e)) throw;
            return keptValue;
        }
    }
    // Keeps what the page's fields hold now (boxes ticked, lists chosen, text typed), as the user
    // left them: a page put back gets it again with setKeptAgain. One round trip.
    void keepPageFields();
    // Writes the window's state into its page now, if the page is there: a page that is away
    // or has not come yet is set up from that state when it comes, so its absence is no error of
    // the setter's caller. Any other error is raised. `doing` names the work in the log line of a
    // page that went; without it the page's going is not logged.
    void writePage(const std::function<void()>& write, const char* doing = nullptr) const;
    // The window's record of what it wrote into its page, for a page put back (a page loaded
    // anew starts with none). setKept keeps the value of a property of an element and sets it
    // through writePage: the element's own property ("innerText", "checked", ...) or, as
    // "style.<name>", one of its inline style. A document not loaded yet takes it once loaded;
    // a loaded one without the element raises ObjectRequired, the window's name the source; a
    // style value that is not a string raises TypeMismatch and is not kept. keep only keeps a value the page came to hold by itself (a
    // box the user ticked). A later value of the same element and property takes the earlier
    // one's place.
    void setKept(const std::string& id, const std::string& property, const web::json& value);
    void keep(const std::string& id, const std::string& property, const web::json& value);
    // The value kept for the element's property; null when none was.
    web::json kept(const std::string& id, const std::string& property) const;
    // Sets everything kept once more, in the order first kept, each to its latest value; a write
    // that fails keeps none of the others from the page (see eachStep).
    void setKeptAgain();
    // Collects the window's page writes of this pump round into one message, sent without
    // waiting when the round ends (a read before then takes them along): a tick of the price
    // loop reaches the page in one message. Only into a complete page: elements of a page that
    // reloads belong to its old document. sendWrites sends them at once.
    void collectWrites();
    void sendWrites();
    // What the window takes its page to show, by keys of its own ("Bid.color"), so that what the
    // page shows already is not written again: a view of the page's record of what it shows,
    // which goes whenever something else may have changed the page (a new document, a failed
    // write, the page's own code running, markup replaced). shown gives the value taken under
    // the key (null when none is). show runs write unless the page shows the value already (or
    // again is true), and takes the value as shown once the write is made, for a collected
    // write once it is queued; a write under which the record went takes nothing, and one to an
    // element the page lacks is not made at all (false). The window's next step after the
    // record went writes everything again, but for the elements known missing. True when it
    // wrote.
    const web::json* shown(const std::string& key) const;
    bool show(const std::string& key, const web::json& value, const std::function<void()>& write, bool again = false);
    // The window as the forwarders' target.
    virtual std::shared_ptr<forms::Dispatch> forwardTarget() = 0;
    // Lets go of the control, its page and its forwarders (the window unloads): the control
    // raises no more events to this window and goes once the messages in hand are handled.
    void unloadPage();

    std::unique_ptr<web::WebBrowser> WebBrowser1;
    web::HTMLDocument Document;
    bool PageComplete = false;
    // A page not set up (yet), or whose browser is gone, shows its defaults, not the window's state.
    bool pageReadable() const { return PageComplete && WebBrowser1 && WebBrowser1->alive(); }

private:
    // The boxes a layout read's answer gives (elementBoxes).
    static std::vector<ElementBox> boxesOf(const web::json& text, size_t count, const char* source);
    // A document is complete: set up afresh or put back after a restart.
    void documentComplete();
    void restore();
    void showUnavailable();
    struct KeptWrite {
        std::string id, property;
        web::json value;
    };
    std::vector<KeptWrite> kept_;
    void write(const KeptWrite& w) const;
    std::map<std::string, web::HTMLElement> elements_;
    web::HTMLDocument elementsOf_;  // the document they were found in
    bool documentLoaded_ = false;  // the document has loaded: an element it lacks is missing
    // The page's record of the elements its document lacks (null without a control).
    web::Page* page() const;
    bool elementsCurrent() const;
    // Elements of another document are let go.
    void useDocument();
    // An element the document lacks: recorded with the page, and told the first time in the
    // document, by its id; raised as MissingElement.
    void tellMissing(const std::string& id) const;
    [[noreturn]] void raiseMissing(const std::string& id) const;
    // Runs one of several steps: the page going away is raised at once, the first other run-time
    // error is kept for the end.
    void stepOn(const std::function<void()>& step, std::optional<forms::RuntimeError>& first) const;
    // The window's name, as the source of its run-time errors.
    std::string errorSource() const;
    std::string url_;
    bool letGo_ = false;         // unloadPage let go of the control
    bool setUpOnce_ = false;     // a document of this window was set up
    int restartsSeen_ = 0;       // the control's restarts when a document last completed
    bool restorePending_ = false;  // the page came back and is not whole yet
    int restoreTries_ = 0;
    std::shared_ptr<CTimer> retry_;
};
