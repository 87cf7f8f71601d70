/*
 * Implements a speech voice object. Speak validates flags, builds a fragment list on the caller's
 * thread and appends a Request to a queue that one worker thread per voice drains in order. For
 * each request the worker loads or reuses an engine for the request's voice token, waits its turn
 * on the machine-wide SpeakTurns service, and calls the engine's Speak with an EngineSite that
 * writes audio in slices and forwards events. Events travel through Machine::post to the pumping
 * thread, where deliver hands them to a callback or a bounded queue. Caller-side setters reach a
 * speaking engine only through atomic action bits that the site's getters read and clear.
 */
#include "SpVoice.h"

#include "SpeechThread.h"
#include "VoiceTokens.h"

#include "platform/media/AudioOutput.h"
#include "platform/system/CodePage.h"
#include "platform/system/Machine.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace speech {

using namespace win;

// Voices of one machine take turns on its audio output (named type: shared with server copies).
struct SpeakTurns {
    // Guards busy; busy is true while one voice's engine is speaking.
    std::mutex mutex;
    // Notified when a voice releases its turn; waiters also poll every 20 ms so they can notice an
    // abort.
    std::condition_variable cv;
    bool busy = false;
};

namespace {

// Cap on the delivered queue used when no callback is set; beyond it the oldest event is dropped.
constexpr size_t kMaxQueuedEvents = 10000;
// Most characters copied from one string event, so an engine string without a terminator cannot
// run unbounded.
constexpr size_t kMaxEventText = 4096;
// Bound used when waitUntilDone is given a negative time: 600000 ms, that is 10 minutes.
constexpr int64_t kDefaultWaitBoundMs = 600000;
// Bound on a synchronous Speak; when it expires the whole queue is purged and E_ABORT is returned.
constexpr auto kSyncSpeakBound = std::chrono::minutes(10);
// How long Skip waits for the engine to answer through CompleteSkip.
constexpr auto kSkipWait = std::chrono::seconds(2);

// Shared by the calling thread, which waits on done, and the worker; done and result are read
// under State::mutex after the worker sets them.
struct Request {
    // Assigned under State::mutex from nextStream, so streams are numbered 1, 2, 3 in queue order.
    ULONG stream = 0;
    // Only the SPF_NLP_MASK bits are passed to the engine; the rest steer Speak itself.
    DWORD flags = 0;
    FragmentList fragments;
    // The voice to speak with; its engine is loaded by the worker.
    std::string tokenId;
    // The explicit voice when one was set at Speak time; when it is null, prepareEngine opens the
    // token from tokenId.
    com::ComPtr<ISpObjectToken> token;
    // Filled in by prepareEngine from the voice's cached engine and format.
    com::ComPtr<ISpTTSEngine> engine;
    WAVEFORMATEX format{};
    bool done = false;
    HRESULT result = S_OK;
};

} // namespace

// Held through a shared_ptr so that closures posted to the pump can hold it weakly and skip
// delivery once the voice is gone.
struct SpVoice::State {
    // self is set by the SpVoice constructor, because a weak_ptr needs the owning shared_ptr to
    // exist first.
    explicit State(sys::Machine& m) : machine(m) {}

    sys::Machine& machine;
    std::weak_ptr<State> self;
    // COM reference count; it starts at 1 for the reference that create attaches.
    std::atomic<ULONG> refs{1};

    // Guards queue, current, stopping, nextStream, lastResult and both skip fields.
    mutable std::mutex mutex;
    std::condition_variable cv;  // queue changes, request completion, skip completion
    // Requests not yet started; each one counted once in the machine's outside work until it ends
    // or is purged.
    std::deque<std::shared_ptr<Request>> queue;
    // The request the worker is on; non-null from dequeue until its result is recorded.
    std::shared_ptr<Request> current;
    std::thread worker;
    bool stopping = false;
    // Next stream number to hand out.
    ULONG nextStream = 1;
    HRESULT lastResult = S_OK;
    // Sentences asked for by Skip; 0 when none is pending.
    LONG skipRequested = 0;
    // Sentences the engine reports skipped; -1 means it has not answered yet.
    LONG skipDone = -1;

    // SPVES bits the engine polls through GetActions: setters and purges set them, site getters
    // and run clear them.
    std::atomic<DWORD> actions{0};
    // Kept within -10..10 by SetRate.
    std::atomic<LONG> rate{0};
    // Kept within 0..100 by SetVolume, so it fits the USHORT that GetVolume hands the engine.
    std::atomic<LONG> volume{100};
    // Bit n set means event id n is forwarded.
    std::atomic<uint64_t> interest{SPFEI_ALL_TTS_EVENTS};

    // The voice set by the caller: used on the caller's thread only.
    com::ComPtr<ISpObjectToken> explicitVoice;
    // The loaded engine: used on the worker only. Loading it reads the engine's library and
    // voice files, which must not stall the caller (a user-interface thread).
    std::string engineTokenId;
    // Reused across requests while the token id matches case-insensitively.
    com::ComPtr<ISpTTSEngine> engine;
    WAVEFORMATEX engineFormat{};

    // Delivery to the program, on the pumping thread.
    std::mutex eventMutex;
    // Copied out under eventMutex and called outside it.
    std::function<void(const VoiceEvent&)> callback;
    // Set once by keepEvents; there is no call that clears it.
    bool keepEvents = false;
    std::deque<VoiceEvent> delivered;

    // Queues delivery of one event on the pumping thread.
    void post(VoiceEvent ev);
    // Runs on the pumping thread: hands the event to the callback, or to the queue when there is
    // no callback.
    void deliver(const VoiceEvent& ev);
    // Loads the request's voice unless it is the one loaded; fills in its engine and format.
    HRESULT prepareEngine(Request& r);
    // Body of the worker thread; returns only when stopping is set and the queue is empty.
    void run();
    // Speaks one prepared request while holding the machine's speaking turn.
    void speakOne(Request& r);
    // Drops queued requests; aborts the current one. Caller holds mutex.
    void purgeLocked();
    // Idle means nothing is queued and nothing is being spoken.
    bool idleLocked() const { return queue.empty() && !current; }
};

namespace {

// The site one request's engine speaks through; lives on the worker's stack for the call.
class EngineSite final : public ISpTTSEngineSite {
public:
    // Holds plain references, so the site must not outlive the speakOne call that creates it on
    // the stack.
    EngineSite(SpVoice::State& s, Request& r, media::AudioStream& out) : s_(s), r_(r), out_(out) {}

    // Hands back the same pointer for all three interfaces without counting, since AddRef and
    // Release do nothing.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISpEventSink || riid == IID_ISpTTSEngineSite) {
            *ppv = static_cast<ISpTTSEngineSite*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The site outlives the engine's Speak call and is not the engine's to keep.
    ULONG AddRef() override { return 2; }
    // Fixed values: an engine's Release never destroys the site.
    ULONG Release() override { return 1; }

    // Filters by the interest mask and converts each engine event into a VoiceEvent posted to the
    // pump.
    HRESULT AddEvents(const SPEVENT* events, ULONG count) override {
        if (count && !events) return E_INVALIDARG;
        const uint64_t interest = s_.interest.load();
        for (ULONG i = 0; i < count; ++i) {
            const SPEVENT& e = events[i];
            // Ids of 64 and above are skipped because shifting a 64-bit mask that far is
            // undefined; id 5 passes only if bit 1<<5 is set.
            if (e.eEventId >= 64 || !(interest & (1ull << e.eEventId))) continue;
            VoiceEvent ev;
            ev.id = static_cast<SPEVENTENUM>(e.eEventId);
            ev.paramType = static_cast<SPEVENTLPARAMTYPE>(e.elParamType);
            // The stream number comes from the request, not from the engine's event.
            ev.streamNumber = r_.stream;
            ev.audioOffset = e.ullAudioStreamOffset;
            ev.wParam = e.wParam;
            if (e.elParamType == SPET_LPARAM_IS_STRING) {
                // The engine's string lives only for this call.
                if (auto* p = reinterpret_cast<const char16_t*>(e.lParam))
                    for (size_t n = 0; n < kMaxEventText && p[n]; ++n) ev.text += p[n];
            } else if (e.elParamType == SPET_LPARAM_IS_UNDEFINED) {
                // Other parameter types leave lParam at 0.
                ev.lParam = e.lParam;
            }
            s_.post(std::move(ev));
        }
        return S_OK;
    }
    HRESULT GetEventInterest(ULONGLONG* interest) override {
        if (!interest) return E_POINTER;
        *interest = s_.interest.load();
        return S_OK;
    }
    DWORD GetActions() override { return s_.actions.load(); }
    // Writes the engine's audio to the output and stops early when SPVES_ABORT is set, returning
    // S_OK with written set to the bytes sent so far.
    HRESULT Write(const void* buf, ULONG cb, ULONG* written) override {
        if (written) *written = 0;
        if (cb && !buf) return E_INVALIDARG;
        // In slices, so an abort stops a long buffer promptly.
        const size_t slice = static_cast<size_t>(std::max(r_.format.nAvgBytesPerSec / 10, 512u));
        const auto* p = static_cast<const uint8_t*>(buf);
        ULONG done = 0;
        while (done < cb) {
            if (s_.actions.load() & SPVES_ABORT) break;
            const size_t n = std::min<size_t>(slice, cb - done);
            // A failed output write ends the call with SPERR_AUDIO_STOPPED, leaving written at the
            // bytes already accepted.
            if (!out_.write(p + done, n)) return SPERR_AUDIO_STOPPED;
            done += static_cast<ULONG>(n);
            // Running total that becomes the end event's audio offset.
            bytes_ += n;
            if (written) *written = done;
        }
        return S_OK;
    }
    HRESULT GetRate(LONG* rate) override {
        if (!rate) return E_POINTER;
        // Cleared before the read: a SetRate landing after the load sets the bit again, so the
        // engine asks again and does not miss it.
        s_.actions.fetch_and(~static_cast<DWORD>(SPVES_RATE));
        *rate = s_.rate.load();
        return S_OK;
    }
    HRESULT GetVolume(USHORT* volume) override {
        if (!volume) return E_POINTER;
        // Same clear-then-read order as GetRate.
        s_.actions.fetch_and(~static_cast<DWORD>(SPVES_VOLUME));
        *volume = static_cast<USHORT>(s_.volume.load());
        return S_OK;
    }
    // Always reports sentence skips, with the count Skip requested.
    HRESULT GetSkipInfo(SPVSKIPTYPE* type, LONG* count) override {
        if (!type || !count) return E_POINTER;
        std::lock_guard lock(s_.mutex);
        *type = SPVST_SENTENCE;
        *count = s_.skipRequested;
        return S_OK;
    }
    // Records the engine's answer and wakes Skip, which waits on the same condition variable.
    HRESULT CompleteSkip(LONG skipped) override {
        std::lock_guard lock(s_.mutex);
        s_.actions.fetch_and(~static_cast<DWORD>(SPVES_SKIP));
        s_.skipDone = skipped;
        s_.skipRequested = 0;
        s_.cv.notify_all();
        return S_OK;
    }

    uint64_t bytesWritten() const { return bytes_; }

private:
    SpVoice::State& s_;
    Request& r_;
    media::AudioStream& out_;
    uint64_t bytes_ = 0;
};

// Null once the voice's State has been destroyed.
std::shared_ptr<SpVoice::State> stateOf(const std::weak_ptr<SpVoice::State>& w) { return w.lock(); }

// Accepts only PCM with 1 or 2 channels, 8 or 16 bits and 1000 to 192000 samples per second,
// declared as a WAVEFORMATEX.
bool usableFormat(const GUID& id, const WAVEFORMATEX* f) {
    return id == SPDFID_WaveFormatEx && f && f->wFormatTag == WAVE_FORMAT_PCM && f->nChannels >= 1 &&
           f->nChannels <= 2 && (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) && f->nSamplesPerSec >= 1000 &&
           f->nSamplesPerSec <= 192000;
}

} // namespace

void SpVoice::State::post(VoiceEvent ev) {
    // The voice may be gone by the time the pump runs: hold it weakly.
    std::weak_ptr<State> weak = self;
    // The event moves into the closure, so it stays valid after the engine's call returns.
    machine.post([weak, ev = std::move(ev)] {
        if (auto s = stateOf(weak)) s->deliver(ev);
    });
}

// Calling the callback outside eventMutex lets it call setEventCallback or takeEvents on this
// voice without deadlocking.
void SpVoice::State::deliver(const VoiceEvent& ev) {
    std::function<void(const VoiceEvent&)> cb;
    {
        std::lock_guard lock(eventMutex);
        cb = callback;
        if (!cb) {
            // No reader: a voice that speaks all day would keep thousands of events for nobody.
            if (!keepEvents) return;
            delivered.push_back(ev);
            if (delivered.size() > kMaxQueuedEvents) delivered.pop_front();
            return;
        }
    }
    cb(ev);
}

// Speak began one unit of outside work per queued request; dropped requests never reach run, so
// each is ended here, while the current one ends in run.
void SpVoice::State::purgeLocked() {
    const size_t dropped = queue.size();
    queue.clear();
    for (size_t i = 0; i < dropped; ++i) machine.endOutsideWork();
    // The current request is only asked to stop; the worker still finishes it, records its result
    // and ends its work.
    if (current) actions.fetch_or(SPVES_ABORT);
    // Wakes the worker, which may be waiting for stopping, and waiters on request completion.
    cv.notify_all();
}

void SpVoice::State::run() {
    SpeechThreadScope scope(machine);
    for (;;) {
        std::shared_ptr<Request> r;
        {
            std::unique_lock lock(mutex);
            // A stopping voice finishes its queue first; the destructor purges it before setting
            // the worker free.
            cv.wait(lock, [&] { return stopping || !queue.empty(); });
            if (queue.empty()) return;  // stopping
            r = queue.front();
            queue.pop_front();
            current = r;
            // Clears bits left over from the previous request, so a purge aimed at that request
            // does not abort this one.
            actions.fetch_and(~static_cast<DWORD>(SPVES_ABORT | SPVES_SKIP));
            // Engines start each request at their normal rate and volume and read the site's
            // only when told of a change: tell them of the voice's own settings.
            DWORD changed = 0;
            // For example, after SetRate(3) the new request starts with SPVES_RATE set, and the
            // engine calls GetRate to learn 3.
            if (rate.load() != 0) changed |= SPVES_RATE;
            if (volume.load() != 100) changed |= SPVES_VOLUME;
            actions.fetch_or(changed);
            skipRequested = 0;
        }
        // Done outside the lock, because loading an engine can be slow and Speak or Skip must
        // still be able to take the mutex.
        r->result = prepareEngine(*r);
        if (SUCCEEDED(r->result)) speakOne(*r);
        {
            std::lock_guard lock(mutex);
            r->done = true;
            // Recorded for requests that failed to load as well, so an async caller learns of a
            // failure through lastResult.
            lastResult = r->result;
            current.reset();
            cv.notify_all();
        }
        // Wakes a pump waiting for the voice to be idle; a request that failed before it spoke
        // posted nothing that would.
        machine.endOutsideWork();
    }
}

HRESULT SpVoice::State::prepareEngine(Request& r) {
    // Only the worker touches engine and engineTokenId, so no lock is needed here.
    if (!engine || !sys::iequals(r.tokenId, engineTokenId)) {
        // Cleared first: a failed load leaves no engine, and the next request tries again.
        engine = nullptr;
        engineTokenId.clear();
        com::ComPtr<ISpObjectToken> token = r.token;
        if (!token) {
            HRESULT hr = openToken(machine, r.tokenId, token.put());
            if (FAILED(hr)) return hr;
        }
        com::ComPtr<ISpTTSEngine> created;
        HRESULT hr = token->CreateInstance(nullptr, CLSCTX_ALL, IID_ISpTTSEngine, created.putVoid());
        if (FAILED(hr)) return hr;
        // Asks for 22050 Hz mono 16-bit: a block of 2 bytes, 44100 bytes per second.
        WAVEFORMATEX target{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
        GUID fmtId = GUID_NULL;
        WAVEFORMATEX* fmt = nullptr;
        hr = created->GetOutputFormat(&SPDFID_WaveFormatEx, &target, &fmtId, &fmt);
        const bool usable = SUCCEEDED(hr) && usableFormat(fmtId, fmt);
        WAVEFORMATEX copy = usable ? *fmt : WAVEFORMATEX{};
        // Freed on every path after the format is copied out, including when it is unusable.
        CoTaskMemFree(fmt);
        if (FAILED(hr)) return hr;
        if (!usable) return SPERR_UNSUPPORTED_FORMAT;
        // Recomputed from the checked fields so Write's slice size rests on consistent numbers:
        // stereo 16-bit at 44100 Hz gives 4 and 176400.
        copy.nBlockAlign = static_cast<WORD>(copy.nChannels * copy.wBitsPerSample / 8);
        copy.nAvgBytesPerSec = copy.nSamplesPerSec * copy.nBlockAlign;
        engine = created;
        engineTokenId = r.tokenId;
        engineFormat = copy;
    }
    r.engine = engine;
    r.format = engineFormat;
    return S_OK;
}

// Waits for the machine's speaking turn, posts start and end events around the engine call, and
// gives the turn back.
void SpVoice::State::speakOne(Request& r) {
    auto& turns = machine.service<SpeakTurns>();
    {
        std::unique_lock lock(turns.mutex);
        while (turns.busy) {
            // An abort while waiting ends the request as successful without speaking or posting
            // any event.
            if (actions.load() & SPVES_ABORT) {
                r.result = S_OK;
                return;
            }
            turns.cv.wait_for(lock, std::chrono::milliseconds(20));
        }
        turns.busy = true;
    }

    VoiceEvent start;
    start.id = SPEI_START_INPUT_STREAM;
    start.streamNumber = r.stream;
    // Posted only once the turn is held, so a start event means the audio is about to play.
    post(start);

    media::AudioFormat fmt;
    fmt.sampleRate = static_cast<int>(r.format.nSamplesPerSec);
    fmt.channels = r.format.nChannels;
    fmt.bitsPerSample = r.format.wBitsPerSample;
    auto out = media::openAudioOutput(machine, fmt, "speech");
    EngineSite site(*this, r, *out);
    try {
        // The fragment list built by Speak goes to the engine along with the format it declared.
        r.result = r.engine->Speak(r.flags & SPF_NLP_MASK, SPDFID_WaveFormatEx, &r.format, r.fragments.head(), &site);
    } catch (...) {
        // An engine must not throw across the interface; keep the worker alive if one does.
        r.result = E_UNEXPECTED;
    }
    // Closed before the end event is posted.
    out->close();

    VoiceEvent end;
    end.id = SPEI_END_INPUT_STREAM;
    end.streamNumber = r.stream;
    end.audioOffset = site.bytesWritten();
    post(end);

    {
        // Released only after the end event is posted, then all waiting voices are woken to
        // compete for the turn.
        std::lock_guard lock(turns.mutex);
        turns.busy = false;
    }
    turns.cv.notify_all();
}

// ---- SpVoice ---------------------------------------------------------------------------------

void installSpeechService(sys::Machine& machine) {
    // Every creation makes a new SpVoice and returns whatever interface QueryInterface gives for
    // the requested iid.
    com::registerClassObject(machine, CLSID_SpVoice, kSpVoiceProgId, [&machine](const GUID& iid, void** out) {
        auto v = SpVoice::create(machine);
        return v->QueryInterface(iid, out);
    });
}

SpVoice::SpVoice(sys::Machine& machine) : s_(std::make_shared<State>(machine)) { s_->self = s_; }

// Aborts the current request and drops queued ones, then joins; the worker holds a plain State
// pointer, so it must end before s_ is released.
SpVoice::~SpVoice() {
    {
        std::lock_guard lock(s_->mutex);
        s_->stopping = true;
        s_->purgeLocked();
    }
    if (s_->worker.joinable()) s_->worker.join();
}

com::ComPtr<SpVoice> SpVoice::create(sys::Machine& machine) {
    // Takes over the initial reference of 1 without adding another.
    return com::ComPtr<SpVoice>::attach(new SpVoice(machine));
}

SpVoice* SpVoice::from(IUnknown* unknown) {
    return unknown ? dynamic_cast<SpVoice*>(unknown) : nullptr;
}

// Answers only IUnknown and ISpeechVoice, adding a reference on success.
HRESULT SpVoice::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISpeechVoice) {
        *ppv = static_cast<ISpeechVoice*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG SpVoice::AddRef() { return ++s_->refs; }

ULONG SpVoice::Release() {
    const ULONG n = --s_->refs;
    // The last Release destroys the voice, which joins its worker.
    if (n == 0) delete this;
    return n;
}

HRESULT SpVoice::Speak(LPCWSTR text, DWORD flags, ULONG* pStreamNumber) {
    // Zero on every failure path; set to the stream number only once the request is queued.
    if (pStreamNumber) *pStreamNumber = 0;
    constexpr DWORD known = SPF_ASYNC | SPF_PURGEBEFORESPEAK | SPF_IS_FILENAME | SPF_IS_XML | SPF_IS_NOT_XML |
                            SPF_PERSIST_XML | SPF_NLP_SPEAK_PUNC;
    // Unknown flags, or XML and not-XML together, are rejected before anything is purged.
    if ((flags & ~known) || ((flags & SPF_IS_XML) && (flags & SPF_IS_NOT_XML))) return E_INVALIDARG;
    // The purge comes before the text checks, so Speak(null, SPF_PURGEBEFORESPEAK) just stops
    // speech and returns S_OK.
    if (flags & SPF_PURGEBEFORESPEAK) {
        std::lock_guard lock(s_->mutex);
        s_->purgeLocked();
    }
    if (!text) return (flags & SPF_PURGEBEFORESPEAK) ? S_OK : E_INVALIDARG;
    if (flags & SPF_IS_FILENAME) return E_NOTIMPL;
    const std::u16string_view view(text);
    if (view.size() >= 0x7FFFFFFF) return E_INVALIDARG;

    // The voice: the user's default unless one was set. Its engine is loaded by the worker, so
    // an engine that cannot speak is known only when the request is done (lastResult), and at
    // once only to a synchronous call.
    auto& s = *s_;
    std::string id = s.explicitVoice ? tokenId(s.explicitVoice.get()) : defaultVoiceTokenId(s.machine);
    // Fails at once when there is no explicit voice and no default voice.
    if (id.empty()) return SPERR_NOT_FOUND;

    auto r = std::make_shared<Request>();
    r->flags = flags;
    r->fragments = FragmentList::build(view, speakParsesMarkup(view, flags));
    r->tokenId = std::move(id);
    r->token = s.explicitVoice;
    {
        std::lock_guard lock(s.mutex);
        r->stream = s.nextStream++;
        // Counted before the worker can see the request; run or purgeLocked ends it.
        s.machine.beginOutsideWork();
        s.queue.push_back(r);
        // Started on the first Speak; later requests reuse the same thread.
        if (!s.worker.joinable()) s.worker = std::thread([st = s_.get()] { st->run(); });
        s.cv.notify_all();
    }
    if (pStreamNumber) *pStreamNumber = r->stream;
    if (flags & SPF_ASYNC) return S_OK;

    std::unique_lock lock(s.mutex);
    // The wait also ends when the worker sets done; a timeout purges every queued request, not
    // just this one.
    if (!s.cv.wait_for(lock, kSyncSpeakBound, [&] { return r->done; })) {
        s.purgeLocked();
        return E_ABORT;
    }
    return r->result;
}

// A negative ms means the 600000 ms bound; the predicate holds its own copy of the state while the
// pump runs.
bool SpVoice::waitUntilDone(int64_t ms) {
    if (ms < 0) ms = kDefaultWaitBoundMs;
    auto s = s_;
    const bool done = s->machine.runUntil(
        [s] {
            std::lock_guard lock(s->mutex);
            return s->idleLocked();
        },
        static_cast<uint64_t>(ms));
    // The worker posts its last events before it turns idle: one more round delivers them.
    if (done) s->machine.pumpOnce();
    return done;
}

HRESULT SpVoice::WaitUntilDone(LONG msTimeout, BOOL* pDone) {
    const bool done = waitUntilDone(msTimeout);
    if (pDone) *pDone = done ? TRUE : FALSE;
    // S_FALSE means the bound passed with speech still queued or playing.
    return done ? S_OK : S_FALSE;
}

HRESULT SpVoice::GetRate(LONG* pRate) {
    if (!pRate) return E_POINTER;
    *pRate = s_->rate.load();
    return S_OK;
}

HRESULT SpVoice::SetRate(LONG rate) {
    if (rate < -10 || rate > 10) return E_INVALIDARG;
    // The bit is set only when the value changes, so repeating the current rate does not make the
    // engine re-read it.
    if (s_->rate.exchange(rate) != rate) s_->actions.fetch_or(SPVES_RATE);
    return S_OK;
}

HRESULT SpVoice::GetVolume(LONG* pVolume) {
    if (!pVolume) return E_POINTER;
    *pVolume = s_->volume.load();
    return S_OK;
}

HRESULT SpVoice::SetVolume(LONG volume) {
    if (volume < 0 || volume > 100) return E_INVALIDARG;
    // Same change-only signal as SetRate.
    if (s_->volume.exchange(volume) != volume) s_->actions.fetch_or(SPVES_VOLUME);
    return S_OK;
}

HRESULT SpVoice::GetVoice(ISpObjectToken** ppToken) {
    if (!ppToken) return E_POINTER;
    *ppToken = nullptr;
    // An explicit voice is returned as set; otherwise the default voice's token is opened afresh
    // on each call.
    if (s_->explicitVoice) {
        *ppToken = com::ComPtr<ISpObjectToken>(s_->explicitVoice).detach();
        return S_OK;
    }
    const std::string id = defaultVoiceTokenId(s_->machine);
    if (id.empty()) return SPERR_NOT_FOUND;
    return openToken(s_->machine, id, ppToken);
}

HRESULT SpVoice::SetVoice(ISpObjectToken* pToken) {
    // Affects the next Speak only: queued requests keep the token and id they were built with.
    // Passing null returns to the default voice.
    s_->explicitVoice = com::ComPtr<ISpObjectToken>::share(pToken);
    return S_OK;
}

// Asks the current request's engine to skip sentences and waits briefly for its answer.
HRESULT SpVoice::Skip(LONG numSentences, LONG* pSkipped) {
    if (pSkipped) *pSkipped = 0;
    if (numSentences < 0) return E_INVALIDARG;
    std::unique_lock lock(s_->mutex);
    if (!s_->current || numSentences == 0) return S_OK;
    s_->skipRequested = numSentences;
    // Reset so an answer to an earlier skip is not mistaken for this one.
    s_->skipDone = -1;
    s_->actions.fetch_or(SPVES_SKIP);
    // The engine answers at its next check; a busy or finished engine leaves the count at 0.
    s_->cv.wait_for(lock, kSkipWait, [&] { return s_->skipDone >= 0 || !s_->current; });
    // Only a positive engine answer is reported; a timeout or a finished request leaves *pSkipped
    // at 0.
    if (pSkipped && s_->skipDone > 0) *pSkipped = s_->skipDone;
    return S_OK;
}

HRESULT SpVoice::speak(std::string_view utf8Text, DWORD flags, ULONG* pStreamNumber) {
    // Converts UTF-8 to UTF-16, then follows the same path as Speak.
    const std::u16string w = sys::toUtf16(utf8Text);
    return Speak(w.c_str(), flags, pStreamNumber);
}

bool SpVoice::isSpeaking() const {
    std::lock_guard lock(s_->mutex);
    return !s_->idleLocked();
}

HRESULT SpVoice::lastResult() const {
    std::lock_guard lock(s_->mutex);
    return s_->lastResult;
}

void SpVoice::setEventCallback(std::function<void(const VoiceEvent&)> callback) {
    std::lock_guard lock(s_->eventMutex);
    s_->callback = std::move(callback);
}

void SpVoice::keepEvents() {
    std::lock_guard lock(s_->eventMutex);
    s_->keepEvents = true;
}

std::vector<VoiceEvent> SpVoice::takeEvents() {
    std::lock_guard lock(s_->eventMutex);
    std::vector<VoiceEvent> out(s_->delivered.begin(), s_->delivered.end());
    s_->delivered.clear();
    return out;
}

// The stored mask always keeps the SPFEI_FLAGCHECK bits set, whatever the caller passes.
void SpVoice::setEventInterest(uint64_t interest) { s_->interest = interest | SPFEI_FLAGCHECK; }

} // namespace speech
