#pragma once
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <thread>
#include <variant>
#include <vector>

namespace web {

// The fields of a host process's status line after its command name (state, parent, ...);
// empty when the process is gone.
std::vector<std::string> hostProcessStat(int pid);
// A host process's file under /proc (cmdline, environ, ...); empty when the process is gone,
// or goes while the file is read (the read then fails, and must not throw).
std::string hostProcessFile(int pid, const char* name);

using json = nlohmann::json;

// Why a protocol call failed: the browser went away, it did not answer in time, the page's
// renderer crashed or its target went while the browser lives, the page left the document the
// call was for (it navigated; the page lives), or it answered with an error.
struct CdpError {
    enum Kind { Dead, Timeout, Gone, Protocol, Navigated } kind;
    std::string message;
};

// One headless Chromium driven over the DevTools protocol on a pipe (fd 3 in, fd 4 out,
// NUL-delimited JSON). A reader thread splits the stream: answers wake their caller,
// events go to a queue that the owner drains, and "urgent" events (those the browser
// waits on, such as paused requests) are handled on the reader thread at once.
class Chromium {
public:
    struct Options {
        // The headless shell: the same engine without the desktop browser around it, which
        // starts in half the time and needs some 160 MB less for ten page windows.
        std::string executable = "/usr/lib/chromium/chromium-headless-shell";
        std::vector<std::string> extraFlags;
        // Off: a page draws each change, as a browser on a screen does (the bench's comparison).
        bool drawOnlyWhenAsked = true;
    };
    // Starts the browser; throws std::runtime_error when it cannot be started.
    explicit Chromium(Options options);
    ~Chromium();
    Chromium(const Chromium&) = delete;
    Chromium& operator=(const Chromium&) = delete;

    // A round trip: sends the command and waits, in real time and bounded, for its answer.
    // Events that arrive meanwhile are queued, never handled here.
    // Returns the result object or the error.
    std::variant<json, CdpError> call(const std::string& method, json params = json::object(),
                                      const std::string& sessionId = "", int timeoutMs = 15000);
    // The two halves of a call, so that several commands (to several pages) are under way at
    // once: ask sends and returns the id to collect with answer (each id exactly once).
    int ask(const std::string& method, json params = json::object(), const std::string& sessionId = "");
    std::variant<json, CdpError> answer(int id, const std::string& method, int timeoutMs = 15000);
    // Waits, in real time and bounded, for the answer to an asked command without taking it:
    // true once it came, or the browser ended.
    bool settles(int id, int timeoutMs);
    // Nobody will collect the answer to an asked command: it is dropped, now or when it comes.
    void forget(int id);
    // Sends without waiting; the answer is dropped.
    void send(const std::string& method, json params = json::object(), const std::string& sessionId = "");

    // Whether the browser's error message is that of a call that met its page between documents.
    static bool navigationError(const std::string& message);

    using Answer = std::variant<json, CdpError>;
    // A command whose answer nobody waits on: its answer, or the failure (the browser ended, the
    // page went, no answer within timeoutMs of real time), is queued among the events in the
    // place it came, for whoever drains them to hand to `done` (runAnswer).
    void ask(const std::string& method, json params, const std::string& sessionId, int timeoutMs,
             std::function<void(Answer)> done);
    // Its caller gives up waiting for an asked command: its answer, or the failure (as for a
    // command asked with a completion, within timeoutMs from now), goes to `done` through the
    // events, as ask's completion does.
    void handOver(int id, const std::string& method, int timeoutMs, std::function<void(Answer)> done);
    // Runs the completion of a queued answer; false for any other event.
    bool runAnswer(const json& event);

    // A page session whose renderer crashed, or whose target went, while the browser lives. The
    // reader knows it the moment the browser says so: from then on every call on the session
    // fails at once, under way or sent later, and nothing waits on it.
    bool sessionGone(const std::string& sessionId);
    // The session the browser attached to the target with, as it said so; "" when none (yet),
    // or when it went.
    std::string sessionOfTarget(const std::string& targetId);
    // A gone session whose renderer crashed (the browser said so), not one closed or detached.
    bool sessionCrashed(const std::string& sessionId);
    // The sessions that went since the last time this was asked.
    std::vector<std::string> takeGoneSessions();
    // How many sessions went, all told.
    size_t goneSessionCount();
    // Calls sent on the session ("": on any page's session) and not answered yet.
    size_t callsUnderWay(const std::string& sessionId);

    // Events in arrival order.
    std::optional<json> popEvent();
    bool hasEvents();
    // Runs on the reader thread for every event; returns true when it has handled it.
    void setUrgentHandler(std::function<bool(const json&)> handler);
    // Called from the reader thread whenever the owner has something to take up: an event
    // queued, a session gone, the browser dead.
    void setWake(std::function<void()> wake);
    // A session went that takeGoneSessions has not handed out yet.
    bool anyGone();

    bool alive() const { return alive_; }
    // Ends the browser at once (it stopped answering); the reader then reports it dead.
    void kill();
    // Its owner has moved on: the reader calls nobody back from here on (once this returns, no
    // wake or urgent handler of the owner runs or is under way), and the completions and events
    // nobody will take up are dropped.
    void detach();
    // Browsers not yet destroyed in this process (each holds a process, a reader and descriptors).
    static int instances();
    // How many were asked to close cleanly as they went: only one its owner did not end first.
    static int closesAsked();
    pid_t pid() const { return pid_; }
    // Blocks (bounded) until an event is queued or the browser dies; false on time-out.
    bool waitForEvent(int timeoutMs);

    // Removes the profile folders under `folder` that runs which were killed left behind: those
    // whose owning process is gone (a folder without its owner note is left for a minute, as
    // its owner may be writing it). Done once per process before the first browser starts.
    static void removeStaleProfiles(const std::filesystem::path& folder);

private:
    void readerLoop();
    void handleMessage(const std::string& text);
    void markDead();
    bool writeMessage(const std::string& text);
    // The session's page is gone (its renderer crashed, or it was closed): its calls under way
    // fail now, later ones at once. Holds mutex_.
    void sessionWent(const std::string& sessionId, bool crashed);
    // Ends the browser's process group and reaps it, once; the profile folder goes with it.
    void reap();
    // A command's answer as its caller gets it; takes mutex_ for a session the answer says is gone.
    Answer resultOf(json answer, const std::string& method, const std::string& session);
    // Queues the answer for its completion. Holds mutex_.
    void complete(std::function<void(Answer)> done, Answer answer);
    // Fails the completions past their time; how long until the next is due (ms), or `quiet`
    // (-1: no bound but theirs).
    int expireLater(int quiet);

    pid_t pid_ = -1;
    int toBrowser_ = -1;    // our end of the browser's fd 3
    int fromBrowser_ = -1;  // our end of the browser's fd 4
    // Rouses the reader from its wait when a command with a deadline is asked, so that the
    // deadline counts although the reader sleeps until the browser writes or ends.
    int deadlineFd_ = -1;
    std::filesystem::path profileDir_;
    std::atomic<bool> alive_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> reaped_{false};
    std::atomic<bool> killed_{false};  // ended by its owner: nothing to close cleanly
    // Guards signals and the reaping: no signal goes to a process id once it is reaped.
    std::mutex processMutex_;
    std::thread reader_;

    std::mutex writeMutex_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int nextId_ = 1;
    std::map<int, std::optional<json>> pending_;  // id -> answer once it came
    std::map<int, std::string> sessionOf_;        // id -> the page session it was sent on
    std::set<int> unwritten_;                     // asked, not yet in the pipe
    std::deque<json> events_;
    std::map<std::string, std::string> sessionOfTarget_;  // attached target id -> session id
    std::set<std::string> endedTargets_;  // crashed before we attached to them, not yet destroyed
    std::set<std::string> goneSessions_;
    std::set<std::string> crashedSessions_;  // of the gone ones
    std::vector<std::string> newlyGone_;
    // The owner's hooks, called on the reader thread under hooksMutex_ so that detach can wait
    // out a call under way.
    std::mutex hooksMutex_;
    std::function<bool(const json&)> urgent_;
    std::function<void()> wake_;
    void wakeOwner();
    bool answerQueued_ = false;  // an answer went among the events since the owner was woken
    void wakeIfAnswered();
    struct Later {
        std::string method, sessionId;
        std::chrono::steady_clock::time_point deadline;
        std::function<void(Answer)> done;
    };
    std::map<int, Later> later_;  // id -> a command asked with a completion, not answered yet
    // Answers queued among the events, by their place's number.
    std::map<int, std::pair<std::function<void(Answer)>, Answer>> answers_;
    int nextAnswer_ = 1;
};

} // namespace web
