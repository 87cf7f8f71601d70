#pragma once
#include "WebBrowser.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace forms { class RuntimeError; }

namespace web {

class BrowserHost;
class Chromium;

// One window target of the browser with its session: the state behind a WebBrowser and the
// proxies of its document.
class Page : public std::enable_shared_from_this<Page> {
public:
    Page(BrowserHost& host, std::shared_ptr<Chromium> browser);
    ~Page();

    // Runs operations of the page's handle table in one round trip; returns their results.
    // Throws RuntimeError. token: the document the handles belong to ("" for any).
    json run(const std::string& token, json ops);
    // As run, without waiting: the pump hands `done` the ops' results, or the failure, once the
    // page has answered, or has gone or its browser ended (whatever the browser does after).
    // Always from the pump, never inside this call, a page that is away included; and never once
    // the control has let go of the page.
    using Ran = std::function<void(const json* results, const forms::RuntimeError* error)>;
    void runThen(const std::string& token, json ops, Ran done);
    // The page is lost, or the browser its reads were asked of is let go: each read runThen has
    // under way fails, from the pump.
    void failRuns();
    // The host has let go of the page's browser: nothing the page waits on from it comes (its
    // reads fail, its commands asked ahead and the pop-ups it waits to see are given up).
    void browserLetGo();
    // A write: queued while a batch is open, else run at once. One meant for a document the
    // page has left is dropped from a batch (it would fail whoever sends the batch).
    void write(const std::string& token, json op);
    void beginBatch() { ++batchDepth_; }
    void endBatch();
    void flushBatch();
    // Ends a batch by sending what it collected without waiting for the page: the caller goes
    // on at once, a later round trip finds the writes done (one session keeps its order), and
    // a failing write is dropped. For display writes that nothing waits on.
    void endBatchNoWait();
    // Collects the writes of this pump round, from here on, into one message sent without
    // waiting when the round ends (endRound); a read before then takes them along.
    void collectRound();
    void endRound();

    // A handle the page has never handed out, for the element the host names by the id
    // (HTMLDocument::named).
    int namedHandle(const std::string& id);
    // The elements the document lacks, by the ids they were asked for by: found so by a look-up
    // once it had loaded, or told by the page for a named one. The one record of them, kept with
    // the document and forgotten with it. lacking records one and is true only the first time in
    // the document: its caller tells it then, so each is told once per document. found: one the
    // document has come to have (its markup was replaced).
    bool lacks(const std::string& id) const;
    bool lacking(const std::string& id);
    void found(const std::string& id);
    // The document's own handle: every page's table holds it from the start (compat.js).
    static constexpr int kDocumentHandle = 1;

    // The record of what the page shows, by a window's own keys ("Bid.color"): the value taken
    // as shown under the key, or null; takeAsShown takes one. The record is the page's own, and
    // goes as it does (see shown_). forgotten counts the times it went: a write that it went
    // under is not taken as shown.
    const json* shown(const std::string& key) const;
    void takeAsShown(const std::string& key, json value);
    uint64_t forgotten() const { return forgotten_; }

    // The commands this page has sent to its browser: calls and writes sent without waiting.
    uint64_t sentCount() const { return sent_; }
    // Those of them whose caller waited for the answer there and then.
    uint64_t waitedCount() const { return waited_; }
    // The sizes the page was given, each sent to its browser.
    uint64_t sizesGiven() const { return sized_; }

    // A protocol call on this page's session.
    json call(const std::string& method, json params = json::object());
    // The browser draws a page only when asked. With picture: a frame of the page as it is now,
    // as PNG bytes ("" when none could be drawn); without: only what a frame runs besides
    // drawing (the page's resize events, input that waits for a frame). Throws RuntimeError.
    std::string frame(bool picture);
    bool alive() const;

    void navigate(const std::string& url);
    // A page on its way back after a restart (its browser starting, its window target being
    // made anew) is busy, as after a navigation, until its document completes or the restart
    // fails (onBrowserDied, "#gone").
    void awaitReturn();
    // Back without a window target of its own yet (it was never sent anywhere): no longer
    // waiting, nor busy.
    void stopWaiting();
    // The document the page shows, as far as the host has heard, without asking the page: a
    // new document's first round trip tells its token, and until then its handles go by the
    // navigation that brought it (see canonical).
    HTMLDocument document();
    void setViewport(int width, int height);
    // A failure that only takes the page away for a while: its renderer or its browser ended,
    // unheard of yet, and the page comes back with what it was last told.
    bool comesBack(const forms::RuntimeError& e) const;
    // The command that sets the viewport, to send along with others.
    std::pair<std::string, json> viewportCommand(int width, int height);

    // Event sinks bound in the current document.
    int addSink(std::shared_ptr<EventSink> sink);
    // Lets go of every sink (the control goes away: the sinks may hold its window).
    void dropSinks();
    size_t sinkCount() const { return sinks_.size(); }

    // Routed by the host, on the pumping thread.
    void onEvent(const std::string& method, const json& params);
    void onBrowserDied();

    // The address the page shows, or the one it was sent to and has not reached yet: where a
    // new browser opens it again.
    const std::string& address() const { return navigatingTo_.empty() ? url : navigatingTo_; }

    // Maps between the made-up origin and the "res://" base the page was opened with.
    std::string toHostUrl(const std::string& url) const;

    BrowserHost& host;
    std::shared_ptr<Chromium> browser;
    // The page's window target and session in its browser, as the host's record of the page
    // holds them: both change when the page is opened again, and go with its browser.
    std::string targetId() const;
    std::string sessionId() const;
    WebBrowser* control = nullptr;
    bool busy = false;
    bool dead = false;
    bool orphan = false;  // the machine and its host are gone
    // How often the page was opened again in a new browser (its old one dead or crashed): the
    // document that completes next is a page put back, not a fresh start.
    int restarts = 0;
    int width = 0, height = 0;
    std::string url;
    std::string resBase;  // "res://...exe/" of the last navigation to the resources
    // The windows of the page's createPopup, by their number.
    std::map<int, std::shared_ptr<Page>> popups;
    // A pop-up the page asked to show before the browser told of its window: shown once it is
    // taken up, so its window never stands blank.
    std::map<int, WebBrowser::PopupRequest> heldPopups;
    // Its windows, when the control is placed in one.
    win::HWND parentHwnd = 0, controlHwnd = 0, serverHwnd = 0;
    bool fillParent = false;
    std::vector<int32_t> procs;  // window procedures to release
    std::map<int, win::HWND> popupHwnds;
    void createServerWindow();
    // The control paints the window's words for a page that is away; told when the page goes
    // or comes back.
    void repaintControl();
    void paintControl();
    void showPopupWindow(const WebBrowser::PopupRequest& req);
    // Sizes the pop-up's view, shows or hides its window, and tells the control.
    void applyPopup(const WebBrowser::PopupRequest& req);
    void destroyWindows();
    // The page itself or one of its pop-ups (0).
    Page& view(int popupId);

private:
    void setBusy(bool b);
    // Holds the machine's outside work while the browser works for the page (see setBusy).
    void holdClock();
    // A protocol call as it stands, without sending the collected writes first.
    json command(const std::string& method, json params);
    // A command whose answer the page's next round trip collects before it goes (settle): the
    // pump goes on meanwhile, and whatever the page is asked next finds its work done. A frame
    // is waited for there as BrowserHost::frame waits; past that, the pump takes it.
    struct Asked {
        std::weak_ptr<Chromium> browser;
        int id;
        std::string method;
        bool frame;
    };
    std::vector<Asked> asked_;
    // The document listens for its window's size (a round trip's answer said so): a resize then
    // asks for a frame, which runs its handlers.
    bool listensForResize_ = false;
    void askAhead(const std::string& method, json params);
    void askFrameAhead();
    void settle();
    void forgetAsked();
    // What runThen asked and its browser has not answered, by number: failed, from the pump,
    // once the page is lost or its browser ends, whose answers may go with it.
    std::map<uint64_t, Ran> running_;
    uint64_t runs_ = 0;
    // `done` hears of the failure from the pump, if the control still holds the page then.
    void failLater(Ran done, forms::RuntimeError error);
    // Puts the writes collected for the token's document in front of the ops; how many.
    size_t carry(const std::string& token, json& ops);
    // The ops' results from the answer of their round trip; throws RuntimeError. current: the
    // page shows the document it showed when they were sent.
    json took(const json& answer, const json& ops, size_t carried, bool current);
    // What a call to a page that is away fails with.
    forms::RuntimeError goneError() const;
    // each: the ops, from the first, that run each on their own (writes sent ahead). answered:
    // the caller reads the result, and with it the forwarders the page let go of.
    std::string runExpression(const std::string& token, const json& ops, size_t each, bool answered = true) const;
    // Writes that ran each on their own failed in the page (its descriptions of them): each
    // failure it has not told before is told, and the control hears of them.
    void writesFailed(const json& failures);
    // The document is left (a new one, a dead browser): writes queued for it go.
    void leaveDocument();
    // What the page is taken to show in the document it shows: what it was last told of each
    // element property (by the operation, the element and the property), so that the same value
    // is not written again, and what its window took it to show by keys of its own. Forgotten
    // whenever anything else may have changed the page: its own code runs (an event, input, a
    // frame, its load, a script or method the host runs), markup is replaced, a write fails, or
    // the document changes or goes.
    std::map<std::string, json> shown_;
    uint64_t forgotten_ = 0;
    void forgetShown();
    void forgetShown(const json& ops);
    uint64_t sent_ = 0, waited_ = 0, sized_ = 0;
    int named_ = 0;
    // The ids of the handles named in the document.
    std::map<int, std::string> names_;
    // Each id the document was found to lack, told once: true while it still lacks it. Nothing
    // more is written to a named element it lacks.
    std::map<std::string, bool> lacking_;
    bool collecting_ = false;
    int batchDepth_ = 0;
    std::string batchToken_;
    json batch_ = json::array();
    // The token of the document the page shows, once a call has told it; empty while a new
    // document has not answered yet.
    std::string docToken_;
    // Documents the page has left: a handle taken before the page told its document's token is
    // marked with the count at the time ("#3"), and a later document's page never takes it.
    uint64_t documentsLeft_ = 0;
    std::string mark() const;  // the current document's mark
    std::string currentToken() const;
    // A token as the host keeps it: the mark of the current document is its token once known.
    std::string canonical(const std::string& token) const;
    std::map<int, std::shared_ptr<EventSink>> sinks_;
    int nextSink_ = 1;
    bool outsideWork_ = false;
    std::deque<std::string> pendingOpens_;
    std::string navigatingTo_;
};

} // namespace web
