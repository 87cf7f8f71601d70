/*
 * Runs HTTP and HTTPS downloads for a machine through one libcurl multi handle, driven by a pump
 * that the constructor registers. start() maps the address through a per-host setting, builds an
 * easy handle whose callbacks record progress as queued events on its Transfer, and counts it as
 * outside work of the machine. step() advances libcurl, turns finished transfers and passed
 * deadlines into a final event through finish(), and dispatch() hands the events to the caller's
 * callbacks on the pumping thread. detach() frees a transfer's libcurl handles and ends its
 * outside work, returning early once easy is null so that this happens once per transfer.
 */
#include "Http.h"

#include "platform/system/LoadedLibrary.h"
#include "platform/system/Machine.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <deque>
#include <charconv>
#include <climits>
#include <mutex>

namespace net {

namespace {

constexpr uint64_t kDefaultTimeLimitMs = 30000;
constexpr uint64_t kDefaultMaxBytes = 8ull << 20;
constexpr long kMaxRedirects = 5;

// Only a whole positive decimal number counts: empty text, trailing characters, overflow or zero
// give the fallback, so "5000" gives 5000 while "5s" or "0" give fallback.
uint64_t numberSetting(const sys::Machine& m, const std::string& key, uint64_t fallback) {
    const std::string text = m.setting(key);
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v == 0) return fallback;
    return v;
}

// Only A to Z change; every other byte, UTF-8 included, passes through unchanged.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// libcurl, loaded with the first download or address the machine maps.
#define CURL_FUNCTIONS(X)                                                                          \
    X(curl_global_init) X(curl_free) X(curl_easy_strerror) X(curl_url) X(curl_url_cleanup)          \
    X(curl_url_get) X(curl_url_set) X(curl_easy_init) X(curl_easy_setopt) X(curl_easy_getinfo)     \
    X(curl_easy_cleanup) X(curl_slist_append) X(curl_slist_free_all) X(curl_multi_init)            \
    X(curl_multi_cleanup) X(curl_multi_add_handle) X(curl_multi_remove_handle)                     \
    X(curl_multi_perform) X(curl_multi_info_read) X(curl_multi_poll) X(curl_multi_wakeup)
PENNANT_LOADED_LIBRARY(Curl, curl, PENNANT_CURL_LIBRARY, CURL_FUNCTIONS)

// One part of a parsed URL, "" when it has none.
std::string urlPart(CURLU* u, CURLUPart part) {
    // libcurl allocates the part; it is copied, then released with curl_free.
    char* p = nullptr;
    if (curl()->curl_url_get(u, part, &p, 0) != CURLUE_OK || !p) return "";
    std::string s(p);
    curl()->curl_free(p);
    return s;
}

// Without libcurl no address parses: nothing is mapped and nothing downloads.
struct UrlHandle {
    // Without the library u stays null, so parse() fails and no later use of u is reached.
    CURLU* u = curl() ? curl()->curl_url() : nullptr;
    ~UrlHandle() {
        if (u) curl()->curl_url_cleanup(u);
    }
    bool parse(const std::string& url) {
        return u && curl()->curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    }
};

} // namespace

// State of one download, passed to libcurl as the user pointer of its callbacks. The callbacks
// only queue events, and dispatch() delivers them later, so no handler of the caller runs inside
// curl_multi_perform.
struct Http::Transfer {
    // A progress notification, or, with done set, the final outcome, where ok and text carry the
    // result.
    struct Event {
        bool done = false;
        Status status = Status::FindingResource;
        std::string text;
        uint64_t read = 0, total = 0;
        bool ok = false;
    };

    uint64_t id = 0;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string url;
    Callbacks callbacks;
    std::string body;
    uint64_t total = 0;
    uint64_t maxBytes = 0;
    uint64_t timeLimitMs = 0;
    // Start tick plus timeLimitMs: started at tick 1000 with a limit of 30000, the transfer fails
    // at step() once the tick reaches 31000.
    uint64_t deadline = 0;  // machine tick
    // Both are reset at each status line, because every redirect or interim response brings its
    // own header block.
    long httpStatus = 0;
    std::string location;
    // Makes sure BeginDownloadData is queued only once, even when several 2xx header blocks
    // arrive.
    bool begun = false;
    std::string failure;  // why a callback of ours aborted the transfer
    std::deque<Event> events;
    // libcurl writes its detailed message here; step() prefers it over the generic text for the
    // result code.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    void queue(Status status, std::string text, uint64_t read = 0, uint64_t totalBytes = 0) {
        events.push_back(Event{false, status, std::move(text), read, totalBytes, false});
    }
    // The address reached after any redirects so far, else the one requested.
    std::string effectiveUrl() const {
        char* p = nullptr;
        if (easy && curl()->curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &p) == CURLE_OK && p) return p;
        return url;
    }
    std::string capText() const {
        return "The download exceeds the size limit of " + std::to_string(maxBytes) + " bytes";
    }

    // Called for each header line, including the status line and the blank line that ends a block.
    // Returning 0 instead of len makes libcurl abort the transfer; failure keeps the reason so
    // that step() reports it instead of libcurl's write error.
    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto& t = *static_cast<Transfer*>(user);
        const size_t len = size * count;
        std::string line(data, len);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // "HTTP/1.1 302 Found" yields 302, parsed after the first space; if no number follows, the
        // status stays 0.
        if (line.rfind("HTTP/", 0) == 0) {
            t.httpStatus = 0;
            t.location.clear();
            const auto sp = line.find(' ');
            if (sp != std::string::npos) {
                long code = 0;
                std::from_chars(line.data() + sp + 1, line.data() + line.size(), code);
                t.httpStatus = code;
            }
        } else if (line.size() > 9 && lowerAscii(line.substr(0, 9)) == "location:") {
            auto v = line.substr(9);
            v.erase(0, v.find_first_not_of(" \t"));
            t.location = v;
        } else if (line.empty()) {
            // A 3xx block with a target only reports the redirect, which libcurl follows on its
            // own.
            if (t.httpStatus >= 300 && t.httpStatus < 400 && !t.location.empty()) {
                t.queue(Status::Redirecting, t.location);
            } else if (t.httpStatus >= 200 && t.httpStatus < 300) {
                curl_off_t length = -1;
                curl()->curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                // An unknown length reads as -1 and becomes 0, so then only onWrite enforces the
                // limit.
                t.total = length > 0 ? static_cast<uint64_t>(length) : 0;
                // A declared length over the limit aborts before any body arrives: with 8 MiB
                // allowed, a Content-Length of 10 MiB ends here.
                if (t.total > t.maxBytes) {
                    t.failure = t.capText();
                    return 0;
                }
                if (!t.begun) {
                    t.begun = true;
                    t.queue(Status::BeginDownloadData, t.effectiveUrl(), 0, t.total);
                }
            }
        }
        return len;
    }

    static size_t onWrite(char* data, size_t size, size_t count, void* user) {
        auto& t = *static_cast<Transfer*>(user);
        const size_t len = size * count;
        // The limit is checked before appending, so body never exceeds maxBytes: with 100 allowed
        // and 90 held, a chunk of 20 aborts.
        if (t.body.size() + len > t.maxBytes) {
            t.failure = t.capText();
            return 0;
        }
        t.body.append(data, len);
        const uint64_t total = t.total;
        // One notification per pump round is enough for a progress bar.
        if (!t.events.empty() && !t.events.back().done && t.events.back().status == Status::DownloadingData) {
            t.events.back().read = t.body.size();
            t.events.back().total = total;
        } else {
            t.queue(Status::DownloadingData, t.effectiveUrl(), t.body.size(), total);
        }
        return len;
    }

    static curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* addr) {
        auto& t = *static_cast<Transfer*>(user);
        char text[INET6_ADDRSTRLEN] = {};
        // For any other family the text stays empty.
        if (addr->family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr->addr)->sin_addr, text, sizeof text);
        else if (addr->family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr->addr)->sin6_addr, text, sizeof text);
        t.queue(Status::Connecting, text);
        // The socket is made here so it carries SOCK_CLOEXEC; a failure returns -1, which libcurl
        // takes as a failed connect.
        return socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
    }

    // Called once the connection is made and before each request is sent, redirect hops included.
    static int onPrereq(void* user, char*, char*, int, int) {
        auto& t = *static_cast<Transfer*>(user);
        t.queue(Status::SendingRequest, t.effectiveUrl());
        return CURL_PREREQFUNC_OK;
    }
};

Http::Http(sys::Machine& machine) : machine_(machine) {
    static std::once_flag once;
    // Global initialisation happens once per process, however many machines build an Http.
    std::call_once(once, [] {
        if (curl()) curl()->curl_global_init(CURL_GLOBAL_DEFAULT);
    });
    // Without libcurl multi_ stays null: start() fails and the pump's step does nothing.
    multi_ = curl() ? curl()->curl_multi_init() : nullptr;
    sys::Machine::Pump pump;
    pump.step = [this] { step(); };
    pump.nextDue = [this] { return nextDue(); };
    // With transfers under way the pump sleeps in libcurl's own wait, so that their sockets
    // wake it; a wake() of the machine ends that wait through libcurl's wake-up call.
    sys::Machine::OwnWait wait;
    // With no transfer this returns false without waiting; otherwise it sleeps in curl_multi_poll
    // for at most ms, clamped to int, and returns true even when woken early.
    wait.wait = [this](uint64_t ms) {
        if (transfers_.empty()) return false;
        int ready = 0;
        curl()->curl_multi_poll(static_cast<CURLM*>(multi_), nullptr, 0,
                                static_cast<int>(std::min<uint64_t>(ms, INT_MAX)), &ready);
        return true;
    };
    // Captures the multi handle itself rather than this.
    wait.wake = [multi = multi_] {
        if (multi) curl()->curl_multi_wakeup(static_cast<CURLM*>(multi));
    };
    pumpId_ = machine_.addPump(std::move(pump), std::move(wait));
}

// The pump is removed first so that step() cannot run during teardown. Remaining transfers are
// detached, ending their outside work, and their done callbacks never run; the multi handle goes
// last, after every easy handle has left it.
Http::~Http() {
    machine_.removePump(pumpId_);
    for (auto& [id, t] : transfers_) detach(*t);
    transfers_.clear();
    if (multi_) curl()->curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

Http& Http::of(sys::Machine& machine) { return machine.service<Http>(machine); }

// When a setting "net.host.<host>" names a base address, the scheme, host and port come from the
// base and the base path is put before the path, while query and fragment stay. A base path
// "/cache/" turns "/a/b" into "/cache/a/b". A base without a port removes the original port. Any
// failure returns the address unchanged.
std::string Http::mapUrl(const std::string& url) const {
    UrlHandle u;
    if (!u.parse(url)) return url;
    const std::string host = lowerAscii(urlPart(u.u, CURLUPART_HOST));
    if (host.empty()) return url;
    const std::string baseText = machine_.setting("net.host." + host);
    UrlHandle base;
    if (baseText.empty() || !base.parse(baseText)) return url;
    std::string prefix = urlPart(base.u, CURLUPART_PATH);
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    const std::string path = prefix + urlPart(u.u, CURLUPART_PATH);
    const std::string port = urlPart(base.u, CURLUPART_PORT);
    const auto set = curl()->curl_url_set;
    if (set(u.u, CURLUPART_SCHEME, urlPart(base.u, CURLUPART_SCHEME).c_str(), 0) != CURLUE_OK ||
        set(u.u, CURLUPART_HOST, urlPart(base.u, CURLUPART_HOST).c_str(), 0) != CURLUE_OK ||
        set(u.u, CURLUPART_PORT, port.empty() ? nullptr : port.c_str(), 0) != CURLUE_OK ||
        set(u.u, CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK)
        return url;
    const std::string mapped = urlPart(u.u, CURLUPART_URL);
    return mapped.empty() ? url : mapped;
}

// Returns 0 with the reason in *error on failure, otherwise the new transfer's id. A nonzero limit
// in the request wins; otherwise the setting, otherwise 8 MiB and 30000 ms.
uint64_t Http::start(const Request& request, Callbacks callbacks, std::string* error) {
    auto fail = [&](const std::string& text) -> uint64_t {
        if (error) *error = text;
        return 0;
    };
    if (!multi_) return fail("The network layer is not available");
    const std::string url = mapUrl(request.url);
    UrlHandle u;
    // Checks are made on the mapped address, but messages quote the one requested.
    if (!u.parse(url)) return fail("Invalid URL: " + request.url);
    const std::string scheme = urlPart(u.u, CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https") return fail("Unsupported protocol: " + request.url);
    const std::string host = urlPart(u.u, CURLUPART_HOST);
    if (host.empty()) return fail("Invalid URL: " + request.url);

    auto t = std::make_shared<Transfer>();
    t->id = nextId_++;
    t->url = urlPart(u.u, CURLUPART_URL);
    t->callbacks = std::move(callbacks);
    t->maxBytes = request.maxBytes ? request.maxBytes : numberSetting(machine_, "net.maxBytes", kDefaultMaxBytes);
    t->timeLimitMs =
        request.timeLimitMs ? request.timeLimitMs : numberSetting(machine_, "net.timeoutMs", kDefaultTimeLimitMs);
    t->deadline = machine_.clock().tickMs() + t->timeLimitMs;

    const Curl& c = *curl();
    CURL* e = c.curl_easy_init();
    if (!e) return fail("The network layer is not available");
    t->easy = e;
    c.curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
    c.curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // The restriction to HTTP and HTTPS holds for redirect targets too, at most five of them.
    c.curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    c.curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    c.curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    // A status of 400 or more ends the transfer as a libcurl error instead of delivering the body.
    c.curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals, as a multi-threaded program needs.
    c.curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // An empty string accepts every encoding libcurl can decode; the body callbacks receive
    // decoded bytes.
    c.curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    c.curl_easy_setopt(e, CURLOPT_USERAGENT, "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)");
    // The machine clock holds the limit; the real one backs it when a virtual clock stands still.
    c.curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<uint64_t>(t->timeLimitMs, LONG_MAX)));
    // libcurl also refuses a response whose announced size is over the limit, which step() reports
    // with capText.
    c.curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t->maxBytes));
    c.curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
    c.curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    // Each callback gets the raw Transfer; detach() takes the easy handle out of libcurl before
    // the last shared_ptr to the Transfer is let go.
    c.curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    c.curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
    c.curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    c.curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Transfer::onOpenSocket);
    c.curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, t.get());
    c.curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::onPrereq);
    c.curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());
    if (request.forceUpdate) {
        // The list stays in headers because libcurl uses it until the handle is cleaned up.
        t->headers = c.curl_slist_append(t->headers, "Cache-Control: no-cache");
        t->headers = c.curl_slist_append(t->headers, "Pragma: no-cache");
        c.curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    }
    // The handle never joined the multi handle, so it is freed here and no outside work was begun.
    if (c.curl_multi_add_handle(static_cast<CURLM*>(multi_), e) != CURLM_OK) {
        c.curl_slist_free_all(t->headers);
        c.curl_easy_cleanup(e);
        return fail("The network layer is not available");
    }
    machine_.beginOutsideWork();
    // Queued, not delivered: the caller first hears of it at the next dispatch().
    t->queue(Status::FindingResource, host);
    transfers_.emplace(t->id, t);
    return t->id;
}

// Returns false for an unknown id or one whose done event was delivered. A transfer that finished
// but still has events queued is removed too, and its events, done included, are dropped;
// cancelling from a handler ends dispatch()'s loop for that id.
bool Http::cancel(uint64_t id) {
    auto it = transfers_.find(id);
    if (it == transfers_.end()) return false;
    auto t = it->second;
    transfers_.erase(it);
    detach(*t);
    return true;
}

// Returns at once when easy is already null, so each transfer ends its outside work once.
void Http::detach(Transfer& t) {
    if (!t.easy) return;
    const Curl& c = *curl();
    c.curl_multi_remove_handle(static_cast<CURLM*>(multi_), t.easy);
    c.curl_easy_cleanup(t.easy);
    c.curl_slist_free_all(t.headers);
    t.easy = nullptr;
    t.headers = nullptr;
    machine_.endOutsideWork();
}

void Http::finish(Transfer& t, bool ok, const std::string& text) {
    // The total reported is never below what was read: with an unknown length (0) and 500 bytes,
    // it reports 500.
    if (ok) t.queue(Status::EndDownloadData, t.effectiveUrl(), t.body.size(), std::max<uint64_t>(t.total, t.body.size()));
    detach(t);
    Transfer::Event done;
    done.done = true;
    done.ok = ok;
    done.text = text;
    t.events.push_back(std::move(done));
}

// Undelivered events make the pump due now; otherwise the earliest deadline of a transfer still
// running, or none when nothing runs.
std::optional<uint64_t> Http::nextDue() const {
    std::optional<uint64_t> due;
    for (auto& [id, t] : transfers_) {
        // Notifications not handed out yet are due now (a handler that pumped left them).
        if (!t->events.empty()) return machine_.clock().tickMs();
        if (t->easy && (!due || t->deadline < *due)) due = t->deadline;
    }
    return due;
}

void Http::step() {
    if (transfers_.empty()) return;
    const Curl& c = *curl();
    auto* multi = static_cast<CURLM*>(multi_);
    int running = 0;
    // libcurl's progress first, then finished transfers, then deadlines, then delivery.
    c.curl_multi_perform(multi, &running);

    int left = 0;
    while (CURLMsg* msg = c.curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        // Messages for handles no longer in transfers_ are skipped.
        auto found = std::find_if(transfers_.begin(), transfers_.end(),
                                  [&](auto& kv) { return kv.second->easy == msg->easy_handle; });
        if (found == transfers_.end()) continue;
        Transfer* t = found->second.get();
        const CURLcode result = msg->data.result;
        long code = 0;
        // Read before finish(), since detach() cleans up the easy handle.
        c.curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        // The cases are tried in order: success needs both CURLE_OK and a 2xx status, and the
        // reason our own callback gave comes before libcurl's result. CURLE_OK with another
        // status, such as a 3xx without a Location, reports the status.
        if (result == CURLE_OK && code >= 200 && code < 300) {
            finish(*t, true, "");
        } else if (!t->failure.empty()) {
            finish(*t, false, t->failure);
        } else if (result == CURLE_FILESIZE_EXCEEDED) {
            finish(*t, false, t->capText());
        } else if (result == CURLE_OK) {
            finish(*t, false, "The server answered with status " + std::to_string(code));
        } else {
            finish(*t, false, t->errorBuffer[0] ? std::string(t->errorBuffer) : c.curl_easy_strerror(result));
        }
    }

    const uint64_t now = machine_.clock().tickMs();
    // Transfers already finished have no easy handle and are skipped; the deadline uses the
    // machine's tick, not the real clock.
    for (auto& [id, t] : transfers_)
        if (t->easy && now >= t->deadline)
            finish(*t, false, "The operation timed out after " + std::to_string(t->timeLimitMs) + " ms");

    dispatch();
}

void Http::dispatch() {
    // Ids are collected first because handlers may start or cancel transfers and change the map; a
    // transfer started by a handler is delivered in a later round.
    std::vector<uint64_t> ids;
    for (auto& [id, t] : transfers_)
        if (!t->events.empty()) ids.push_back(id);
    for (uint64_t id : ids) {
        auto it = transfers_.find(id);
        if (it == transfers_.end()) continue;
        auto t = it->second;  // a handler may cancel it, start others or pump
        // One at a time, so a handler that pumps sees the rest in order.
        while (!t->events.empty() && transfers_.count(id)) {
            // Removed before its handler runs, so a handler that pumps never receives the same
            // event twice.
            Transfer::Event ev = std::move(t->events.front());
            t->events.pop_front();
            if (ev.done) {
                // Erased before done runs, so a cancel(id) from inside done returns false; the
                // body is handed over only on success.
                transfers_.erase(id);
                if (t->callbacks.done) t->callbacks.done(ev.ok, ev.ok ? std::move(t->body) : std::string(), ev.text);
                break;
            }
            if (t->callbacks.progress) t->callbacks.progress(ev.status, ev.text, ev.read, ev.total);
        }
    }
}

} // namespace net
