#pragma once
#include "Chromium.h"
#include "platform/forms/RuntimeError.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sys { class Machine; }

namespace web {

class Page;

// The program's one headless Chromium, attached to the machine as a service: it starts the
// browser on first use, serves the program's resources to it, and routes its events to the
// pages through the machine's pump.
//
// Its states, what holds each, and every move between them (state() reads the state,
// onStateChanged hears each move as it is told). The host checks each move it tells against
// the moves below (listed): one they do not list is a fault of the host, told in the log, and
// on a virtual clock (a test) the process ends there.
//
// | state      | held by                                                                      |
// |------------|------------------------------------------------------------------------------|
// | NoBrowser  | nothing running; records marked toRevive: the pages of a browser or renderer |
// |            | that ended, for the pump's next step                                         |
// | Starting   | launched_: started ahead by launch(), alive, not yet used                    |
// | Up         | browser_, alive, with the records' sessions and targets (the pages it shows) |
// |            | and lost_ (pages a renderer took, gathered until the browser has told them   |
// |            | all)                                                                         |
// | Reopening  | as Up, and records marked reopening: the pages being made again in it        |
// | Restarting | starting_: a Revival (its browser, also launched_ until it has answered;     |
// |            | retry: that browser was started ahead; autoAttach: its answer to the         |
// |            | auto-attach request, once it came) and the records marked reviving           |
// | PagesHeld  | heldUntil_ and toRevive: the bound of restarts holds the pages back until    |
// |            | the pump brings them back; browser_ may live on (a renderer ended), and      |
// |            | Reopening's pages still being made go on                                     |
//
// | move                    | by                                                              |
// |-------------------------|-----------------------------------------------------------------|
// | NoBrowser -> Starting   | launch()                                                        |
// | NoBrowser -> Up         | browser(), the first use, with none started ahead               |
// | NoBrowser -> Restarting | the pump, pages to revive (startFor)                            |
// | NoBrowser -> PagesHeld  | the pump, pages to revive past the bound (reviveDeadPages)      |
// | Starting -> Up          | browser() takes the one started ahead (or, if it ended, a new)  |
// | Starting -> NoBrowser   | the one started ahead ended unused (the pump lets it go), or    |
// |                         | browser() failed to start one                                   |
// | Starting -> Restarting  | the pump, pages to revive: the one ahead is the restart's       |
// | Starting -> PagesHeld   | the pump, pages to revive past the bound: the one ahead goes    |
// | Up -> Reopening         | a renderer ended: its pages are made again in the browser       |
// | Up -> PagesHeld         | a renderer ended past the bound                                 |
// | Up -> NoBrowser         | the browser ended (browserDied) or refused a page's set-up      |
// |                         | (refused: a failed start)                                       |
// | Reopening -> Up         | the last page being made is made, or went (reopened)            |
// | Reopening -> PagesHeld  | a renderer ended past the bound                                 |
// | Reopening -> NoBrowser  | as Up -> NoBrowser; the pages being made revive with the others |
// | Restarting -> Reopening | its browser answered and is taken (takeIntoUse, reopenAll)      |
// | Restarting -> Up        | the same, with no page left to make                             |
// | Restarting -> NoBrowser | its start failed (startFailed): ended, did not answer, refused  |
// | PagesHeld -> Restarting | the bound let the pages back, no browser lives: one is started  |
// | PagesHeld -> Reopening  | the bound let the pages back while the browser lives            |
// | PagesHeld -> Up         | the same with no page left to make, or every held window went   |
// | PagesHeld -> NoBrowser  | every held window went, or the pages' browser failed to start   |
//
// Held in every state: state_ (the state, changed by move() alone), recentRestarts_ (the
// machine's clock at each restart within the bound's window), pagesDown_ (what the pages'
// listener was last told), eventsLeft_ (the last pump round left events for the next),
// started_ (every browser started, alive or not, to end with the host), records_ (one for each
// page made, with what the host knows of it), the counts deaths_, crashes_ and restarts_, and the
// scripts sent since the renderer's last collection (scriptsIn_, scripts_).
class BrowserHost {
public:
    explicit BrowserHost(sys::Machine& machine);
    ~BrowserHost();
    static BrowserHost& of(sys::Machine& machine);

    // The made-up origin the program's resources are served under.
    static constexpr const char* kOrigin = "http://pages.invalid/";
    // Bound, in real time, of one round trip. A browser that does not answer in time is hung
    // (all pages share one renderer): it is ended, and the next page starts a new one. The
    // machine setting "browser.callTimeoutMs" changes it (a machine loaded far beyond its
    // cores answers slowly without being hung).
    int callTimeoutMs = 15000;

    sys::Machine& machine() { return machine_; }
    // Starts the browser when it is not running (again, after it died). Throws RuntimeError.
    Chromium& browser();
    // Starts the browser's process without waiting for it, so that it comes up while the
    // program does other things; the first use waits for it. Nothing when it runs already.
    void launch();
    // The browser launch() started, until its first use takes it; the one started again for the
    // pages of a browser that ended, until it has answered.
    std::shared_ptr<Chromium> browserAhead() const { return launched_; }
    std::shared_ptr<Chromium> browserIfRunning();
    // The browser's process and its children (renderers and helpers).
    std::vector<int> processTree();
    // How often the browser has ended on its own.
    int deaths() const { return deaths_; }
    // How often a renderer ended while its browser lived (all its pages at once count once).
    int crashes() const { return crashes_; }
    // True while the pages wait out the bound of restarts, until the pump brings them back: no
    // browser is started meanwhile.
    bool pagesHeld() const { return heldUntil_.has_value(); }
    // How often the pages were opened again, in a new browser for the pages a dead one left or
    // in the same one for the pages of a renderer that crashed. A browser that keeps dying is
    // not started for ever: no more than kMaxRestarts within kRestartWindowMs of the machine's
    // clock; past that the pages wait until the oldest of those restarts has left the window,
    // then come back. One that dies now and then over a long day comes back each time.
    int restarts() const { return restarts_; }
    static constexpr int kMaxRestarts = 5;
    // The machine's clock at each restart within the window, oldest first.
    const std::vector<uint64_t>& recentRestarts() const { return recentRestarts_; }
    static constexpr uint64_t kRestartWindowMs = 5 * 60 * 1000;
    // Told when the pages are down and wait for the bound's window to pass (back = false), and
    // when they are opened again after such a wait (back = true). Empty to stop telling.
    void onPagesChanged(std::function<void(bool back)> listener) { pagesChanged_ = std::move(listener); }

    enum class State { NoBrowser, Starting, Up, Reopening, Restarting, PagesHeld };
    State state() const { return state_; }
    static const char* nameOf(State state);
    // Whether the table above lists the move.
    static bool listed(State from, State to);
    // Told as the host moves from one state to another, at the move: a restart's browser is
    // told before it is asked anything, pages about to be made again before the first is sent.
    // Empty to stop telling.
    void onStateChanged(std::function<void(State)> listener) { stateChanged_ = std::move(listener); }
    // Told as the browser answers the making of a page's window target, before the page takes
    // up its session.
    void onTargetMade(std::function<void(const Page&)> listener) { targetMade_ = std::move(listener); }

    // A round trip for a page; throws forms::RuntimeError on failure.
    json call(const std::shared_ptr<Chromium>& browser, const std::string& method, json params,
              const std::string& sessionId);
    // The answer to a command sent with Chromium::ask, as call gives it.
    json answer(const std::shared_ptr<Chromium>& browser, int id, const std::string& method);
    // A frame of the page (HeadlessExperimental.beginFrame with the params), for a caller that
    // must have it at once (a snapshot, a control's picture, input handed over with a frame): it
    // waits no longer than kFrameWaitMs, or the call bound if that is shorter, and nothing more.
    // Past it the call fails as for a page that went, and the frame's answer goes to the pump.
    // The browser takes no other frame for a page while one is under way: until that one is
    // answered, another fails at once. A frame that never comes (within the call bound) while
    // the browser answers is the page's loss when the renderer draws the other pages, and the
    // renderer's when it draws none: it is ended then, once, as a hung renderer is, and all its
    // pages come back together.
    json frame(const std::shared_ptr<Page>& page, json params);
    static constexpr int kFrameWaitMs = 5000;
    int frameWaitMs() const { return std::min(kFrameWaitMs, callTimeoutMs); }
    // The two halves of frame, for a frame the page asks ahead of its next round trip: askFrame
    // sends it (0 while one is under way), frameSettles waits for it as frame does, false once it
    // was handed to the pump. An id that settled is collected with answer.
    int askFrame(const std::shared_ptr<Page>& page, json params);
    bool frameSettles(const std::shared_ptr<Page>& page, int id);
    // A command the pump does not wait on: `done` gets the answer, or the failure, from the pump,
    // in its place among the browser's events. A browser that does not answer in time is ended,
    // as for a call.
    using Answer = Chromium::Answer;
    // The run-time error a call fails with for the failure.
    static forms::RuntimeError errorOf(const CdpError& error, const std::string& method);
    void ask(const std::shared_ptr<Chromium>& browser, const std::string& method, json params,
             const std::string& sessionId, std::function<void(Answer)> done, int timeoutMs = 0);

    // A page of that viewport; its window target is made where it is first sent (makeTarget).
    std::shared_ptr<Page> openPage(int width, int height);
    // Makes the page's window target at its first address, where the browser loads it as its
    // first document; it waits for the answer. A page that goes as it is made comes back as
    // every page does.
    void makeTarget(const std::shared_ptr<Page>& page, const std::string& address);
    // Takes a target the browser already has (a window a page opened), without waiting: the
    // pump hands `done` the page once it is attached, or null and the reason it could not be.
    void attachPage(const std::string& targetId, bool ours,
                    std::function<void(std::shared_ptr<Page>, const std::string& why)> done);
    // Takes a target its caller made in the browser (a snapshot's canvas), waiting for the
    // answer: a page the host knows as any other, which goes with that browser. Throws
    // RuntimeError; the target is closed then.
    std::shared_ptr<Page> attachTarget(const std::shared_ptr<Chromium>& browser, const std::string& targetId);
    void closePage(Page& page);
    // The page's window target and its session in its browser, as the browser named them; ""
    // while it has none there.
    std::string targetOf(const Page& page) const;
    std::string sessionOf(const Page& page) const;

    // A page's script of writes or reads has gone to its browser. A renderer that draws only
    // when asked has no idle time between frames, where it would collect its garbage: it lets
    // what each script leaves (the script itself, the nodes it replaced) pile up for long
    // stretches. So every kScriptsBetweenCollections scripts it is asked for a collection, with
    // the script that fills the count: paced by the work, never by the clock, so that a browser
    // whose pages change nothing is asked nothing.
    void scriptSent(const Page& page);
    static constexpr uint64_t kScriptsBetweenCollections = 1000;

    // Dispatches the queued browser events (one pump step).
    void pump();
    // When the pump has work for pump(): now while events wait or pages are to come back.
    std::optional<uint64_t> nextDue();

    // Windows that show a page (the inner window of a control, a pop-up window).
    void addView(int32_t hwnd, const Page& page, int popupId);
    void removeView(int32_t hwnd);
    // The page a window shows, with its pop-up number; null when it shows none.
    std::shared_ptr<Page> viewOf(int32_t hwnd, int* popupId = nullptr);
    // Controls that follow their parent's client area.
    void addFollower(const Page& page);
    // The page is going: the host forgets it.
    void forget(const Page& page);

private:
    // A new browser process, its events and answers routed here; throws RuntimeError.
    std::shared_ptr<Chromium> start();
    // The host has moved on from the browser (it ended, did not answer, or another took its
    // place): it is ended and calls nobody back, and the pages that showed it let go of it, so
    // that it goes, with its process, reader and descriptors, with the caller's hold on it.
    // Whatever waited on its answers goes with it here, the one place: the frames under way in
    // it, the pages being made again in it, the lost pages it was to tell of, and the pages'
    // sessions and targets in it.
    void letGo(std::shared_ptr<Chromium> browser);
    // The browser has answered its start, a first one or a restart's: it is the one the pages
    // use once it holds every window target it makes for its page (`autoAttach` answers that
    // request), and the windows it opens by itself go (`targets` lists them). A browser that
    // refused is let go and the reason returned; "" when taken.
    std::string takeIntoUse(std::shared_ptr<Chromium> browser, const Answer& autoAttach, const Answer& targets);
    // The browser refused a page's set-up command: it cannot show our pages, and is let go as a
    // start that failed, not as a crash.
    void refused(Chromium& browser, const std::string& method, const std::string& why);
    // Why a browser's start failed, for the log: it ended, did not answer, or refused.
    static std::string whyNotStarted(const CdpError& error, const std::string& method);
    bool urgent(Chromium& browser, const json& event);
    void serveResource(Chromium& browser, const json& params);
    void dispatch(const json& event);
    // counted: the browser ended on its own (a death), not one let go because it refused us.
    void browserDied(bool counted = true);
    // The browser answered the making of the page's window target, whether first or again: the
    // page takes its session, or the host attaches to a target it was not told of in time.
    // Throws RuntimeError.
    void targetMade(const std::shared_ptr<Page>& page, const json& made);
    // Whether the browser told of the made target in time: the page then takes its session.
    bool targetKnown(const std::shared_ptr<Page>& page, const json& made);
    // The making failed, or the page went while it was made: it comes back as every page does,
    // in the same browser while that lives (its renderer's end is one crash, however many pages
    // it took) or in the next. wait: the browser is asked which other pages went and its answer
    // waited for here, outside the pump; otherwise they are taken once it answers.
    void notMade(const std::shared_ptr<Page>& page, const CdpError& error, const std::string& method, bool wait);
    // Sends the commands that ready a window target's session, whoever attached it (the browser,
    // on the reader thread, or the host), without waiting: the pump checks their answers, and one
    // the browser refused is a failed start (refused).
    void readyTarget(Chromium& browser, const std::string& sessionId, std::vector<std::pair<std::string, json>> commands);
    // What the fields hold (the table's second column), and the move there.
    State holding() const;
    void tellState();
    // The one way the state changes: checked against the table, then told.
    void move(State to);
    using Command = std::pair<std::string, json>;
    // What readies a window target: its page's events on; for one of ours the compatibility
    // script and its resources served by us; for one held before its first document (waiting),
    // letting it go on.
    static std::vector<Command> preparation(bool ours, bool waiting);
    void attached(Page& page, const json& answer);
    static json windowParams(const std::string& url, int width, int height);
    static json autoAttachParams();
    // The page waits for the pages to come back (held by the bound, or a browser starting).
    void waitForReturn(const std::shared_ptr<Page>& page);
    [[noreturn]] void failed(const std::shared_ptr<Chromium>& browser, const CdpError& error, const std::string& method);
    // A restart whose browser has not answered yet: the pages it brings back once it has. They
    // are busy meanwhile (a virtual clock gives the browser its real time).
    struct Revival {
        std::shared_ptr<Chromium> browser;
        bool retry = false;  // the browser was started ahead: one that ended unused is replaced
        std::optional<Answer> autoAttach;  // its answer to the auto-attach request, once it came
    };
    // Starts a browser for the pages without waiting for it; they are reopened once it answers.
    void startFor(std::vector<std::shared_ptr<Page>> pages);
    void awaitBrowser(const std::shared_ptr<Revival>& revival);
    // A start's answer, when the restart it is for is still the one under way.
    void browserAnswered(const std::shared_ptr<Revival>& revival, const Answer& r);
    // The revival's browser could not be started: its pages wait for the next try.
    void startFailed(const std::shared_ptr<Revival>& revival, const std::string& why);
    // Opens the pages again in the running browser while the pump goes on; a page stays dead
    // (its window's writes wait in the window) until its window target is made again at its
    // address. A page never sent anywhere is back at once.
    void reopenAll(const std::vector<std::shared_ptr<Page>>& pages, bool started);
    // Asks for the page's window target at its address and takes it up, without waiting.
    void remake(const std::shared_ptr<Page>& page, const std::string& address);
    // Whether a step of the reopening was answered; a failure brings the page back (notMade)
    // unless the browser's end does.
    bool settled(const std::shared_ptr<Page>& page, const Answer& answer, const std::string& method);
    // The page is back in its window target; width and height: the size it was reopened at.
    void revived(const std::shared_ptr<Page>& page, int width, int height);
    // The page is no longer being reopened.
    void reopened(const std::shared_ptr<Page>& page);
    std::shared_ptr<Page> makePage(std::shared_ptr<Chromium> browser, const std::string& targetId);
    void reviveDeadPages();
    // The answer to a frame its caller gave up on, from the pump.
    void frameCame(const std::shared_ptr<Page>& page, const std::shared_ptr<Chromium>& browser, const Answer& answer);
    // The page's frame never came while its browser answers: it is lost, or its renderer is.
    void frameStuck(const std::shared_ptr<Page>& page);
    // Ends the browser's renderer (all its pages go, one crash); false when there is none.
    bool endRenderer();
    // A page whose target crashed, went or stopped drawing while the browser lives: its
    // pop-ups are closed, and it comes back as the pages of a dead browser do. why: the
    // browser's news of it, if any.
    void pageLost(const std::shared_ptr<Page>& page, const json& why = json::object());
    // Closes the page's pop-ups in the browser and forgets them.
    void closePopups(Page& page);
    // Takes the pages whose renderer the browser said has ended (or whose target went), all of
    // one renderer together; true when a renderer ended (a crash, counted once).
    // wait: the browser's answer is waited for here (a page being made needs to know now);
    // otherwise the pages are taken when it comes, and the pump goes on meanwhile.
    bool noticeLostPages(bool wait = false);
    bool takeLostPages(Chromium& browser);
    // The pages a renderer took, gathered from the browser in use until it has told them all.
    struct Lost {
        std::weak_ptr<Chromium> browser;    // whose they are
        std::vector<std::string> sessions;  // gone, to be taken once the browser has answered
        bool asked = false;                 // it was asked which went, and has not answered
    } lost_;
    static bool revivable(const Page& page);
    void tellPages(bool back);

    sys::Machine& machine_;
    int pumpId_ = 0;
    std::shared_ptr<Chromium> browser_;
    std::shared_ptr<Chromium> launched_;  // started ahead, not yet taken into use
    std::shared_ptr<Revival> starting_;   // the restart whose browser has not answered yet
    bool eventsLeft_ = false;  // the last round ended with events still queued
    int deaths_ = 0;
    int crashes_ = 0;
    int restarts_ = 0;
    std::vector<uint64_t> recentRestarts_;  // machine ticks of the restarts within the window
    // The browser whose scripts scripts_ counts since its last collection; a new browser starts
    // the count again.
    std::weak_ptr<Chromium> scriptsIn_;
    uint64_t scripts_ = 0;
    std::optional<uint64_t> heldUntil_;  // machine tick when the bound lets the pages come back
    bool pagesDown_ = false;             // the listener was told so and not yet told back
    std::function<void(bool back)> pagesChanged_;
    std::function<void(State)> stateChanged_;
    std::function<void(const Page&)> targetMade_;
    State state_ = State::NoBrowser;
    std::vector<std::weak_ptr<Chromium>> started_;  // every browser started, to let go at the end
    // What the host knows of a page, from its making until it goes (forget).
    struct Record {
        std::weak_ptr<Page> page;
        uint64_t made = 0;             // the order of making, which lists of pages keep
        std::string session, target;   // as the browser named them while the page shows there
        std::map<int32_t, int> views;  // the windows that show it, with their pop-up numbers
        bool follower = false;         // its control follows its parent's client area
        bool reopening = false;        // being made again in the running browser
        bool toRevive = false;         // its browser or renderer ended; or held by the bound
        bool reviving = false;         // brought back by the restart under way (starting_)
        // The browser in which a frame its caller gave up on is still under way.
        std::weak_ptr<Chromium> frameDue;
    };
    std::map<const Page*, Record> records_;
    uint64_t made_ = 0;
    // Look-ups by session, target and window, over the records: changed by edit() alone.
    std::map<std::string, const Page*> bySession_, byTarget_;
    std::map<int32_t, const Page*> byWindow_;
    // Changes the page's record, and the look-ups with it.
    void edit(const Page& page, const std::function<void(Record&)>& change);
    std::shared_ptr<Page> find(const std::map<std::string, const Page*>& index, const std::string& key) const;
    const Record* recordOf(const Page& page) const;
    // The live pages whose records hold (all without a test), in the order they were made.
    std::vector<std::shared_ptr<Page>> pages(const std::function<bool(const Record&)>& holds = nullptr) const;
    bool any(const std::function<bool(const Record&)>& holds) const;
    // Marks the pages, or clears the mark of all (the mark: one of the record's flags).
    void mark(bool Record::*flag, const std::vector<std::shared_ptr<Page>>& pages);
    void unmarkAll(bool Record::*flag);
    void followParents();
    bool followersBehind();
};

// The compatibility script injected into every document.
extern const char* const kCompatScript;

// Encodes bytes as base64 (protocol bodies).
std::string base64(std::string_view bytes);
std::string unbase64(std::string_view text);

} // namespace web
