#include "Chromium.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace web {

std::vector<std::string> hostProcessStat(int pid) {
    const std::string text = hostProcessFile(pid, "stat");
    const size_t close = text.rfind(')');  // the command name may hold spaces and brackets
    if (close == std::string::npos) return {};
    std::istringstream rest(text.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

std::string hostProcessFile(int pid, const char* name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) text.clear();
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

namespace fs = std::filesystem;

namespace {
// Moves a descriptor above the range the child will use, close-on-exec.
int highFd(int fd) {
    int h = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return h;
}
constexpr const char* kProfilePrefix = "pennant-chromium-";
constexpr const char* kOwnerNote = "pennant-owner";

// A process's start time in clock ticks since boot, so that a reused process id is not taken
// for the owner; 0 when the process is gone.
unsigned long long startTimeOf(pid_t pid) {
    const auto fields = hostProcessStat(pid);
    return fields.size() > 19 ? std::strtoull(fields[19].c_str(), nullptr, 10) : 0;
}

std::atomic<int> g_instances{0};
std::atomic<int> g_closesAsked{0};

void writeOwnerNote(const fs::path& dir) {
    std::ofstream(dir / kOwnerNote) << ::getpid() << ' ' << startTimeOf(::getpid()) << '\n';
}

} // namespace

void Chromium::removeStaleProfiles(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path dir = it->path();
        if (dir.filename().string().rfind(kProfilePrefix, 0) != 0) continue;
        std::error_code e;
        if (!fs::is_directory(fs::symlink_status(dir, e)) || e) continue;
        bool stale = false;
        std::ifstream note(dir / kOwnerNote);
        long long pid = 0;
        unsigned long long start = 0;
        if (note >> pid >> start) {
            stale = pid <= 0 || startTimeOf(static_cast<pid_t>(pid)) != start;
        } else {
            const auto age = fs::file_time_type::clock::now() - fs::last_write_time(dir, e);
            stale = !e && age > std::chrono::minutes(1);
        }
        if (stale) fs::remove_all(dir, e);
    }
}

int Chromium::instances() { return g_instances.load(); }
int Chromium::closesAsked() { return g_closesAsked.load(); }

Chromium::Chromium(Options options) {
    static std::once_flag swept;
    std::call_once(swept, [] { removeStaleProfiles(fs::temp_directory_path()); });
    const std::string pattern = (fs::temp_directory_path() / (std::string(kProfilePrefix) + "XXXXXX")).string();
    std::vector<char> tmpl(pattern.begin(), pattern.end());
    tmpl.push_back('\0');
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a browser profile folder");
    profileDir_ = tmpl.data();
    writeOwnerNote(profileDir_);

    int in[2], out[2];  // in: we write, browser reads (fd 3); out: browser writes (fd 4)
    if (pipe(in) != 0) throw std::runtime_error("pipe failed");
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    int childIn = highFd(in[0]), parentOut = highFd(in[1]);
    int parentIn = highFd(out[0]), childOut = highFd(out[1]);

    std::vector<std::string> args = {
        options.executable,
        "--remote-debugging-pipe",
        "--no-sandbox",
        "--disable-gpu",
        // Without a GPU the pages are composited in software all the same; the software GPU
        // would only serve WebGL, which no page uses, and costs the browser some 15 MB.
        "--disable-software-rasterizer",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-extensions",
        "--disable-default-apps",
        "--disable-breakpad",
        "--disable-crash-reporter",
        "--disable-domain-reliability",
        "--disable-client-side-phishing-detection",
        "--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup,SpareRendererForSitePerProcess,Translate,MediaRouter,OptimizationHints,AutofillServerCommunication,"
        "CertificateTransparencyComponentUpdater,InterestFeedContentSuggestions,"
        // The fixture sites stand for public ones on 127.0.0.1: pages may load their pictures.
        "LocalNetworkAccessChecks,BlockInsecurePrivateNetworkRequests,PrivateNetworkAccessSendPreflights",
        "--metrics-recording-only",
        "--no-pings",
        "--password-store=basic",
        "--use-mock-keychain",
        "--disable-popup-blocking",
        "--hide-scrollbars",
        "--mute-audio",
        // Compositing and the network in the browser's own process: two processes fewer, some
        // 20 MB less in all, and every page works as before.
        "--in-process-gpu",
        "--enable-features=NetworkServiceInProcess2",
        // Every page comes from one made-up site and trusts it: one renderer process serves
        // them all, in the browser's normal process model. A renderer that crashes takes only
        // the pages with it, which the host opens again.
        "--process-per-site",
        "--renderer-process-limit=1",
        // No zygote to fork renderers from (it is only there for the sandbox, which is off):
        // two processes fewer.
        "--no-zygote",
        "--user-data-dir=" + profileDir_.string(),
        "about:blank",
    };
    // Nobody looks at a page but a snapshot: a page draws only when the host asks it for a frame
    // (Page::frame), not each time it changes, and an animation at rest draws nothing.
    if (options.drawOnlyWhenAsked)
        for (const char* f : {"--enable-begin-frame-control", "--run-all-compositor-stages-before-draw"})
            args.insert(args.end() - 1, f);
    for (auto& f : options.extraFlags) args.insert(args.end() - 1, f);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const char* logPath = std::getenv("PENNANT_CHROMIUM_LOG");

    pid_ = fork();
    if (pid_ < 0) {
        close(childIn); close(parentOut); close(parentIn); close(childOut);
        fs::remove_all(profileDir_);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setpgid(0, 0);
        // The program may take its stop signals on a thread of its own; the browser takes its own.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(childIn, 3);
        dup2(childOut, 4);
        int null = open(logPath ? logPath : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        // Nothing of ours beyond the two pipe ends: not the program's files, sockets or other
        // pipes, which would otherwise live as long as the browser.
        close_range(5, ~0U, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(childIn);
    close(childOut);
    toBrowser_ = parentOut;
    fromBrowser_ = parentIn;
    deadlineFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);  // a dead browser must give EPIPE, not end us
    alive_ = true;
    reader_ = std::thread([this] { readerLoop(); });
    g_instances.fetch_add(1);
}

Chromium::~Chromium() {
    stopping_ = true;
    // One that was ended has nothing to close cleanly, and one stopped would hold this for the
    // whole wait.
    if (alive_ && !killed_) {
        g_closesAsked.fetch_add(1);
        send("Browser.close");
        // Give it a moment to close cleanly, then make sure.
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(2), [&] { return !alive_; });
    }
    kill();
    if (toBrowser_ >= 0) close(toBrowser_);
    if (reader_.joinable()) reader_.join();
    if (fromBrowser_ >= 0) close(fromBrowser_);
    if (deadlineFd_ >= 0) close(deadlineFd_);
    reap();
    g_instances.fetch_sub(1);
}

void Chromium::detach() {
    {
        std::lock_guard hooks(hooksMutex_);
        wake_ = nullptr;
        urgent_ = nullptr;
    }
    // Their completions may hold pages, whose end sends to a browser: let go outside the lock.
    std::map<int, Later> later;
    std::map<int, std::pair<std::function<void(Answer)>, Answer>> answers;
    std::deque<json> events;
    {
        std::lock_guard lock(mutex_);
        later.swap(later_);
        answers.swap(answers_);
        events.swap(events_);
    }
}

void Chromium::kill() {
    killed_ = true;
    std::lock_guard lock(processMutex_);
    if (pid_ > 0 && !reaped_) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
    }
}

void Chromium::reap() {
    {
        std::lock_guard lock(processMutex_);
        if (pid_ > 0 && !reaped_) {
            // The group first, while its leader's id is still held: renderers left behind would
            // keep memory and the profile folder.
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
        }
    }
    std::error_code ec;
    fs::remove_all(profileDir_, ec);
}

void Chromium::markDead() {
    {
        std::lock_guard lock(mutex_);
        alive_ = false;
        for (auto& [id, later] : later_)
            complete(std::move(later.done), CdpError{CdpError::Dead, "the browser ended during " + later.method});
        later_.clear();
    }
    cv_.notify_all();
    wakeOwner();
}

void Chromium::wakeOwner() {
    std::lock_guard hooks(hooksMutex_);
    if (wake_) wake_();
}

void Chromium::setWake(std::function<void()> wake) {
    std::lock_guard hooks(hooksMutex_);
    wake_ = std::move(wake);
}

bool Chromium::anyGone() {
    std::lock_guard lock(mutex_);
    return !newlyGone_.empty();
}

int Chromium::expireLater(int quiet) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // quiet < 0: no bound of its own, only the deadlines'.
    std::optional<std::chrono::steady_clock::time_point> next;
    if (quiet >= 0) next = now + std::chrono::milliseconds(quiet);
    for (auto it = later_.begin(); it != later_.end();) {
        if (it->second.deadline <= now) {
            complete(std::move(it->second.done), CdpError{CdpError::Timeout, "no answer to " + it->second.method});
            it = later_.erase(it);
            continue;
        }
        next = next ? std::min(*next, it->second.deadline) : it->second.deadline;
        ++it;
    }
    if (!next) return -1;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*next - now).count());
}

void Chromium::readerLoop() {
    std::string buffer;
    char chunk[65536];
    // A killed browser's renderers can hold the pipe open a while: its own end is watched too,
    // through a descriptor of the process where the kernel has them, else by a look now and then.
    const int exitFd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    for (;;) {
        const int timeout = expireLater(exitFd >= 0 ? -1 : 100);
        wakeIfAnswered();
        pollfd p[3] = {{fromBrowser_, POLLIN, 0}, {exitFd, POLLIN, 0}, {deadlineFd_, POLLIN, 0}};
        int r = poll(p, 3, timeout);
        if (r > 0 && (p[2].revents & POLLIN)) {
            // A new deadline: counted from the top of the loop.
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = read(deadlineFd_, &count, sizeof count);
            if (!(p[0].revents & POLLIN) && !p[1].revents) continue;
        }
        if (r < 0 && errno != EINTR) break;
        // Ended (what it wrote before is read first); not reaped here: its group is ended first.
        if (r > 0 && p[1].revents && !(p[0].revents & POLLIN)) break;
        if (r == 0) {
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
                break;
            continue;
        }
        if (r < 0) continue;
        ssize_t n = read(fromBrowser_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        size_t start = 0;
        for (;;) {
            size_t nul = buffer.find('\0', start);
            if (nul == std::string::npos) break;
            handleMessage(buffer.substr(start, nul - start));
            start = nul + 1;
        }
        buffer.erase(0, start);
        if (buffer.size() > (256u << 20)) break;  // no message is that large: the stream is corrupt
    }
    if (exitFd >= 0) close(exitFd);
    // Gone, or past use: no zombie and no profile folder while its pages wait for the next one.
    reap();
    markDead();
}

void Chromium::handleMessage(const std::string& text) {
    json msg = json::parse(text, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) return;
    if (auto id = msg.find("id"); id != msg.end() && id->is_number_integer()) {
        Later later;
        {
            std::lock_guard lock(mutex_);
            if (auto it = pending_.find(id->get<int>()); it != pending_.end()) {
                it->second = std::move(msg);
            } else if (auto l = later_.find(id->get<int>()); l != later_.end()) {
                later = std::move(l->second);
                later_.erase(l);
            } else {
                return;  // a sent-and-forgotten command
            }
        }
        if (!later.done) {
            cv_.notify_all();
            return;
        }
        Answer answer = resultOf(std::move(msg), later.method, later.sessionId);
        std::lock_guard lock(mutex_);
        complete(std::move(later.done), std::move(answer));
        return;
    }
    if (!msg.contains("method") || !msg["method"].is_string()) return;
    bool sessionEnded = false;
    {
        // A page whose renderer is gone: calls on it would wait for nothing.
        const std::string& method = msg["method"].get_ref<const std::string&>();
        const json& params = msg.contains("params") && msg["params"].is_object() ? msg["params"] : json::object();
        const auto text = [](const json& o, const char* key) {
            auto it = o.find(key);
            return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        std::lock_guard lock(mutex_);
        const size_t goneBefore = goneSessions_.size();
        if (method == "Target.attachedToTarget" && params.contains("targetInfo")) {
            const std::string target = text(params["targetInfo"], "targetId");
            const std::string session = text(params, "sessionId");
            // Its renderer may have died before we attached: the session is dead from birth.
            if (endedTargets_.erase(target))
                sessionWent(session, true);
            else
                sessionOfTarget_[target] = session;
        } else if (method == "Inspector.targetCrashed") {
            sessionWent(text(msg, "sessionId"), true);
        } else if (method == "Target.detachedFromTarget") {
            sessionWent(text(params, "sessionId"), false);
        } else if (method == "Target.targetCrashed" || method == "Target.targetDestroyed") {
            const std::string target = text(params, "targetId");
            if (auto it = sessionOfTarget_.find(target); it != sessionOfTarget_.end())
                sessionWent(it->second, method == "Target.targetCrashed");
            else if (method == "Target.targetCrashed" && !target.empty())
                endedTargets_.insert(target);
            else
                endedTargets_.erase(target);  // no attaching to it now: every closed page would stay here
        }
        sessionEnded = goneSessions_.size() > goneBefore;
    }
    bool handled = false;
    {
        std::lock_guard hooks(hooksMutex_);
        handled = urgent_ && urgent_(msg);
    }
    if (handled) {
        // A session gone at its birth is news for the owner, though its event was handled here.
        if (sessionEnded) wakeOwner();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(msg));
    }
    cv_.notify_all();
    wakeOwner();
}

void Chromium::sessionWent(const std::string& sessionId, bool crashed) {
    if (sessionId.empty()) return;
    if (crashed) crashedSessions_.insert(sessionId);
    if (!goneSessions_.insert(sessionId).second) return;
    newlyGone_.push_back(sessionId);
    for (auto it = sessionOfTarget_.begin(); it != sessionOfTarget_.end();) {
        if (it->second != sessionId) {
            ++it;
            continue;
        }
        // A session attached to it later (by the host, which did not hear of this one in time)
        // is gone at its birth as well.
        if (crashed) endedTargets_.insert(it->first);
        it = sessionOfTarget_.erase(it);
    }
    for (auto& [id, session] : sessionOf_)
        if (session == sessionId && !pending_[id]) pending_[id] = json{{"$gone", true}};
    for (auto it = later_.begin(); it != later_.end();) {
        if (it->second.sessionId != sessionId) {
            ++it;
            continue;
        }
        complete(std::move(it->second.done),
                 CdpError{CdpError::Gone, "the page's renderer has ended during " + it->second.method});
        it = later_.erase(it);
    }
    cv_.notify_all();
}

bool Chromium::sessionGone(const std::string& sessionId) {
    std::lock_guard lock(mutex_);
    return goneSessions_.count(sessionId) > 0;
}

std::string Chromium::sessionOfTarget(const std::string& targetId) {
    std::lock_guard lock(mutex_);
    auto it = sessionOfTarget_.find(targetId);
    return it == sessionOfTarget_.end() ? std::string() : it->second;
}

bool Chromium::sessionCrashed(const std::string& sessionId) {
    std::lock_guard lock(mutex_);
    return crashedSessions_.count(sessionId) > 0;
}

std::vector<std::string> Chromium::takeGoneSessions() {
    std::lock_guard lock(mutex_);
    return std::exchange(newlyGone_, {});
}

size_t Chromium::goneSessionCount() {
    std::lock_guard lock(mutex_);
    return goneSessions_.size();
}

size_t Chromium::callsUnderWay(const std::string& sessionId) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& [id, session] : sessionOf_)
        if ((sessionId.empty() || session == sessionId) && !pending_[id] && !unwritten_.count(id)) ++n;
    return n;
}

bool Chromium::writeMessage(const std::string& text) {
    std::lock_guard lock(writeMutex_);
    const char* p = text.c_str();
    size_t left = text.size() + 1;  // with the NUL
    while (left > 0) {
        ssize_t n = write(toBrowser_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

std::variant<json, CdpError> Chromium::call(const std::string& method, json params,
                                            const std::string& sessionId, int timeoutMs) {
    const int id = ask(method, std::move(params), sessionId);
    return answer(id, method, timeoutMs);
}

int Chromium::ask(const std::string& method, json params, const std::string& sessionId) {
    if (!alive_) return 0;
    int id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        if (goneSessions_.count(sessionId)) {
            pending_[id] = json{{"$gone", true}};  // not sent: its answer is known
            return id;
        }
        pending_[id] = std::nullopt;
        if (!sessionId.empty()) sessionOf_[id] = sessionId;
        unwritten_.insert(id);
    }
    json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!sessionId.empty()) msg["sessionId"] = sessionId;
    const bool written = writeMessage(msg.dump(-1, ' ', false, json::error_handler_t::replace));
    std::lock_guard lock(mutex_);
    unwritten_.erase(id);
    if (!written) {
        pending_.erase(id);
        sessionOf_.erase(id);
        return -1;
    }
    return id;
}

std::variant<json, CdpError> Chromium::answer(int id, const std::string& method, int timeoutMs) {
    if (id == 0) return CdpError{CdpError::Dead, "the browser is not running"};
    if (id < 0) return CdpError{CdpError::Dead, "the browser's pipe is closed"};
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pending_[id].has_value() || !alive_; });
    json answer = pending_[id] ? std::move(*pending_[id]) : json();
    pending_.erase(id);
    std::string session;
    if (auto it = sessionOf_.find(id); it != sessionOf_.end()) {
        session = std::move(it->second);
        sessionOf_.erase(it);
    }
    lock.unlock();
    if (answer.is_null()) {
        if (!alive_) return CdpError{CdpError::Dead, "the browser ended during " + method};
        return CdpError{CdpError::Timeout, "no answer to " + method};
    }
    return resultOf(std::move(answer), method, session);
}

bool Chromium::settles(int id, int timeoutMs) {
    if (id <= 0) return true;
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        const auto it = pending_.find(id);
        return it == pending_.end() || it->second.has_value() || !alive_;
    });
}

void Chromium::forget(int id) {
    std::lock_guard lock(mutex_);
    pending_.erase(id);
    sessionOf_.erase(id);
}

void Chromium::handOver(int id, const std::string& method, int timeoutMs, std::function<void(Answer)> done) {
    if (id <= 0) {
        std::lock_guard lock(mutex_);
        return complete(std::move(done), CdpError{CdpError::Dead, "the browser is not running"});
    }
    std::optional<json> came;
    std::string session;
    {
        std::lock_guard lock(mutex_);
        if (auto it = sessionOf_.find(id); it != sessionOf_.end()) {
            session = std::move(it->second);
            sessionOf_.erase(it);
        }
        if (auto it = pending_.find(id); it != pending_.end()) {
            came = std::move(it->second);
            pending_.erase(it);
        }
        if (!came) {
            if (!alive_) return complete(std::move(done), CdpError{CdpError::Dead, "the browser ended during " + method});
            later_[id] = {method, session, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs),
                          std::move(done)};
        }
    }
    if (!came) {
        // The reader's wait counts the new deadline.
        if (deadlineFd_ >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = write(deadlineFd_, &one, sizeof one);
        }
        return;
    }
    Answer answer = resultOf(std::move(*came), method, session);
    std::lock_guard lock(mutex_);
    complete(std::move(done), std::move(answer));
}

bool Chromium::navigationError(const std::string& message) {
    // A call under way when its page navigates, or one that came between two of its documents
    // (the new one has no script context yet): the page lives on in its new document. A target
    // that is closed or crashed says so by its events, not by this answer.
    for (const char* words : {"Inspected target navigated or closed", "Cannot find default execution context",
                              "Execution context was destroyed"})
        if (message.rfind(words, 0) == 0) return true;
    return false;
}

Chromium::Answer Chromium::resultOf(json answer, const std::string& method, const std::string& session) {
    if (answer.contains("$gone")) return CdpError{CdpError::Gone, "the page's renderer has ended during " + method};
    if (auto err = answer.find("error"); err != answer.end()) {
        std::string m = err->value("message", "error");
        if (navigationError(m)) return CdpError{CdpError::Navigated, m + " (" + method + ")"};
        // The browser's own words for a session or target that is no more.
        for (const char* gone : {"Session with given id not found", "Target closed"})
            if (m.rfind(gone, 0) == 0) {
                // Its crash may not have been told (or not yet): the page is known dead from here on.
                if (!session.empty()) {
                    std::lock_guard relock(mutex_);
                    sessionWent(session, false);
                }
                return CdpError{CdpError::Gone, m + " (" + method + ")"};
            }
        if (err->contains("data") && (*err)["data"].is_string()) m += ": " + (*err)["data"].get<std::string>();
        return CdpError{CdpError::Protocol, m};
    }
    return answer.value("result", json::object());
}

void Chromium::complete(std::function<void(Answer)> done, Answer answer) {
    if (!done) return;
    const int n = nextAnswer_++;
    answers_.emplace(n, std::make_pair(std::move(done), std::move(answer)));
    events_.push_back(json{{"$answer", n}});
    answerQueued_ = true;
    cv_.notify_all();
}

void Chromium::wakeIfAnswered() {
    bool answered = false;
    {
        std::lock_guard lock(mutex_);
        answered = std::exchange(answerQueued_, false);
    }
    if (answered) wakeOwner();
}

bool Chromium::runAnswer(const json& event) {
    auto n = event.find("$answer");
    if (n == event.end() || !n->is_number_integer()) return false;
    std::pair<std::function<void(Answer)>, Answer> answer;
    {
        std::lock_guard lock(mutex_);
        auto it = answers_.find(n->get<int>());
        if (it == answers_.end()) return true;
        answer = std::move(it->second);
        answers_.erase(it);
    }
    answer.first(std::move(answer.second));
    return true;
}

void Chromium::ask(const std::string& method, json params, const std::string& sessionId, int timeoutMs,
                   std::function<void(Answer)> done) {
    int id;
    {
        std::lock_guard lock(mutex_);
        if (!alive_) return complete(std::move(done), CdpError{CdpError::Dead, "the browser is not running"});
        if (goneSessions_.count(sessionId))
            return complete(std::move(done), CdpError{CdpError::Gone, "the page's renderer has ended during " + method});
        id = nextId_++;
        later_[id] = {method, sessionId, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs),
                      std::move(done)};
    }
    if (deadlineFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(deadlineFd_, &one, sizeof one);
    }
    json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!sessionId.empty()) msg["sessionId"] = sessionId;
    if (!writeMessage(msg.dump(-1, ' ', false, json::error_handler_t::replace))) {
        std::lock_guard lock(mutex_);
        if (auto it = later_.find(id); it != later_.end()) {
            complete(std::move(it->second.done), CdpError{CdpError::Dead, "the browser's pipe is closed"});
            later_.erase(it);
        }
    }
}

void Chromium::send(const std::string& method, json params, const std::string& sessionId) {
    if (!alive_ || (!sessionId.empty() && sessionGone(sessionId))) return;
    int id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
    }
    json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!sessionId.empty()) msg["sessionId"] = sessionId;
    writeMessage(msg.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::optional<json> Chromium::popEvent() {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return std::nullopt;
    json e = std::move(events_.front());
    events_.pop_front();
    return e;
}

bool Chromium::hasEvents() {
    std::lock_guard lock(mutex_);
    return !events_.empty();
}

bool Chromium::waitForEvent(int timeoutMs) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !events_.empty() || !alive_; });
}

void Chromium::setUrgentHandler(std::function<bool(const json&)> handler) {
    std::lock_guard hooks(hooksMutex_);
    urgent_ = std::move(handler);
}

} // namespace web
