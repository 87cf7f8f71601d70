/*
 * Opens audio output streams for a machine. Every stream passes what is written to the machine's
 * AudioRecorder and, given a path, into a WAV file whose header sizes are rewritten on close.
 * openAudioOutput picks a device stream when the output setting is "device" or empty, the format
 * is playable and a PulseAudio server answered the probe; otherwise it gives a plain recorded
 * stream. A device stream queues copies of written buffers in a shared Feed, which a feeder thread
 * plays through the simple API. AudioDevice owns those threads, reaps finished ones whenever a
 * stream starts, and aborts and joins the rest when it is destroyed.
 */
#include "AudioOutput.h"

#include "platform/system/Machine.h"

#include "platform/system/LoadedLibrary.h"

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <thread>

namespace media {
namespace {

// Low byte first: v 0x1234 with 2 bytes writes 0x34 then 0x12.
void putLE(std::FILE* f, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
}

// Writes the RIFF header; sizes are patched on close.
void writeWavHeader(std::FILE* f, const AudioFormat& fmt, uint32_t dataBytes) {
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size counts the 36 header bytes after this field plus the data: 1000 data bytes
    // give 1036.
    putLE(f, 36 + dataBytes, 4);
    std::fwrite("WAVEfmt ", 1, 8, f);
    putLE(f, 16, 4);
    // Format tag 1 is uncompressed PCM.
    putLE(f, 1, 2);
    putLE(f, static_cast<uint32_t>(fmt.channels), 2);
    putLE(f, static_cast<uint32_t>(fmt.sampleRate), 4);
    putLE(f, static_cast<uint32_t>(fmt.bytesPerSecond()), 4);
    // Block alignment: 2 channels of 16 bits give 4 bytes per frame.
    putLE(f, static_cast<uint32_t>(fmt.channels * fmt.bitsPerSample / 8), 2);
    putLE(f, static_cast<uint32_t>(fmt.bitsPerSample), 2);
    std::fwrite("data", 1, 4, f);
    putLE(f, dataBytes, 4);
}

class RecordedStream : public AudioStream {
public:
    RecordedStream(AudioRecorder& rec, size_t index, std::filesystem::path wavPath, AudioFormat fmt)
        : rec_(rec), index_(index), wavPath_(std::move(wavPath)), fmt_(fmt) {
        // An empty path writes no file. A failed open leaves file_ null, and the stream still
        // passes its data to the recorder.
        if (!wavPath_.empty()) {
            file_ = std::fopen(wavPath_.c_str(), "wb");
            if (file_) writeWavHeader(file_, fmt_, 0);
        }
    }
    ~RecordedStream() override { close(); }
    bool write(const void* data, size_t bytes) override {
        // Writes after close are refused with false and reach neither the recorder nor the file.
        if (closed_) return false;
        rec_.append(index_, data, bytes);
        if (file_) {
            std::fwrite(data, 1, bytes, file_);
            written_ += bytes;
        }
        return true;
    }
    // Runs at most once. The header is rewritten at the start of the file with the final byte
    // count cut to 32 bits, and the recorder is told of the finish even when there was no file,
    // with an empty path then.
    void close() override {
        if (closed_) return;
        closed_ = true;
        if (file_) {
            std::fseek(file_, 0, SEEK_SET);
            writeWavHeader(file_, fmt_, static_cast<uint32_t>(written_));
            std::fclose(file_);
            file_ = nullptr;
        }
        rec_.finish(index_, wavPath_.string());
    }

protected:
    AudioRecorder& rec_;
    size_t index_;
    std::filesystem::path wavPath_;
    AudioFormat fmt_;
    std::FILE* file_ = nullptr;
    // Bytes that reached the file, used for the sizes in the final header.
    size_t written_ = 0;
    bool closed_ = false;
};

// ---- The sound device (PulseAudio) ---------------------------------------------------

// How long we wait for a server to answer before the machine goes without a device.
constexpr int kProbeMs = 1500;

// The sound server's client, loaded when the machine first asks for its device (it is the
// simple API's library, which brings the other).
#define PULSE_FUNCTIONS(X)                                                                         \
    X(pa_mainloop_new) X(pa_mainloop_get_api) X(pa_mainloop_iterate) X(pa_mainloop_free)           \
    X(pa_context_new) X(pa_context_connect) X(pa_context_get_state) X(pa_context_disconnect)       \
    X(pa_context_unref) X(pa_timeval_add) X(pa_gettimeofday) X(pa_sample_spec_valid)               \
    X(pa_simple_new) X(pa_simple_write) X(pa_simple_free) X(pa_simple_flush) X(pa_simple_drain)
PENNANT_LOADED_LIBRARY(Pulse, pulse, PENNANT_PULSE_LIBRARY, PULSE_FUNCTIONS)

// Asks whether a server answers, never autospawning one; bounded by kProbeMs.
bool probePulseServer() {
    // pulse() gives null when the library cannot be loaded, and then there is no device.
    const Pulse* pa = pulse();
    if (!pa) return false;
    pa_mainloop* loop = pa->pa_mainloop_new();
    if (!loop) return false;
    pa_mainloop_api* api = pa->pa_mainloop_get_api(loop);
    pa_context* ctx = pa->pa_context_new(api, "pennant");
    bool answered = false;
    bool timedOut = false;
    timeval deadline;
    // The deadline is now plus 1500 ms, passed as 1,500,000 microseconds; its timer event only
    // sets timedOut.
    pa->pa_timeval_add(pa->pa_gettimeofday(&deadline), pa_usec_t(kProbeMs) * 1000);
    pa_time_event* timer = api->time_new(
        api, &deadline, [](pa_mainloop_api*, pa_time_event*, const timeval*, void* flag) { *static_cast<bool*>(flag) = true; },
        &timedOut);
    // A connect that fails at once leaves answered false; the timer and context are still freed
    // below.
    if (ctx && timer && pa->pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        for (;;) {
            const pa_context_state_t st = pa->pa_context_get_state(ctx);
            if (st == PA_CONTEXT_READY) { answered = true; break; }
            if (!PA_CONTEXT_IS_GOOD(st) || timedOut) break;
            // A blocking iteration sleeps until an event comes; the deadline timer bounds that
            // sleep, so the loop neither spins nor waits past kProbeMs.
            if (pa->pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
        }
    }
    if (timer) api->time_free(timer);
    if (ctx) {
        pa->pa_context_disconnect(ctx);
        pa->pa_context_unref(ctx);
    }
    pa->pa_mainloop_free(loop);
    return answered;
}

// What one device stream still has to play; shared by the stream and its feeder thread.
struct Feed {
    AudioFormat format;
    std::string name;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::vector<uint8_t>> queue;
    // closed: no more data will come, so play what is left and drain; aborted: stop at once and
    // flush; done: set by the feeder as it ends, so AudioDevice can reap its thread.
    bool closed = false;
    bool aborted = false;
    bool done = false;
};

void feedDevice(const std::shared_ptr<Feed>& feed) {
    // Only a device that answered has streams: its library is loaded.
    const Pulse* pa = pulse();
    pa_sample_spec spec{};
    // 8-bit samples are unsigned; every other width is played as 16-bit signed little-endian.
    spec.format = feed->format.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    spec.rate = uint32_t(feed->format.sampleRate);
    spec.channels = uint8_t(feed->format.channels);
    int err = 0;
    // With an invalid spec or a failed open, dev is null and the loop below still takes chunks off
    // the queue without playing them.
    pa_simple* dev = pa && pa->pa_sample_spec_valid(&spec)
        ? pa->pa_simple_new(nullptr, "pennant", PA_STREAM_PLAYBACK, nullptr, feed->name.c_str(), &spec, nullptr, nullptr, &err)
        : nullptr;
    // Small pieces, so a stop is heard promptly.
    const size_t piece = std::max<size_t>(size_t(feed->format.bytesPerSecond() / 10) & ~size_t(3), 4);
    for (;;) {
        std::vector<uint8_t> chunk;
        {
            std::unique_lock lock(feed->mutex);
            feed->wake.wait(lock, [&] { return feed->aborted || feed->closed || !feed->queue.empty(); });
            // Closed with chunks left still plays them; aborted stops at once.
            if (feed->aborted || (feed->queue.empty() && feed->closed)) break;
            chunk = std::move(feed->queue.front());
            feed->queue.pop_front();
        }
        for (size_t off = 0; dev && off < chunk.size(); off += piece) {
            {
                std::lock_guard lock(feed->mutex);
                // The abort flag is checked between pieces, so a stop waits for at most one piece.
                if (feed->aborted) break;
            }
            // A write error frees the device; later chunks are taken off the queue unplayed.
            if (pa->pa_simple_write(dev, chunk.data() + off, std::min(piece, chunk.size() - off), &err) < 0) {
                pa->pa_simple_free(dev);
                dev = nullptr;
            }
        }
    }
    if (dev) {
        bool aborted;
        {
            std::lock_guard lock(feed->mutex);
            aborted = feed->aborted;
        }
        // Flush drops the audio buffered in the server; drain waits for it to finish playing.
        if (aborted) pa->pa_simple_flush(dev, &err);
        else pa->pa_simple_drain(dev, &err);
        pa->pa_simple_free(dev);
    }
    std::lock_guard lock(feed->mutex);
    // Set last, under the lock, so a reaper that sees done can join the thread without waiting on
    // playback.
    feed->done = true;
}

// Per machine: whether the device exists, and the feeder threads of its streams.
class AudioDevice {
public:
    ~AudioDevice() {
        // The list is moved out under the lock, then each feed is aborted and its thread joined
        // outside it, so no feeder is left running.
        std::vector<std::pair<std::shared_ptr<Feed>, std::thread>> feeders;
        {
            std::lock_guard lock(mutex_);
            feeders.swap(feeders_);
        }
        for (auto& [feed, thread] : feeders) {
            {
                std::lock_guard lock(feed->mutex);
                feed->aborted = true;
            }
            feed->wake.notify_all();
            thread.join();
        }
    }
    bool available() {
        // The probe runs once per device, so once per machine, and its answer, false included, is
        // kept.
        std::call_once(probed_, [this] { available_ = probePulseServer(); });
        return available_;
    }
    void start(std::shared_ptr<Feed> feed) {
        std::lock_guard lock(mutex_);
        // Reap feeders that have finished.
        for (auto it = feeders_.begin(); it != feeders_.end();) {
            bool done;
            {
                std::lock_guard l(it->first->mutex);
                done = it->first->done;
            }
            if (done) {
                it->second.join();
                it = feeders_.erase(it);
            } else {
                ++it;
            }
        }
        // The thread holds its own share of the Feed, so the Feed outlives a DeviceStream
        // destroyed mid-playback.
        std::thread t([feed] { feedDevice(feed); });
        feeders_.emplace_back(std::move(feed), std::move(t));
    }

private:
    std::once_flag probed_;
    bool available_ = false;
    std::mutex mutex_;
    std::vector<std::pair<std::shared_ptr<Feed>, std::thread>> feeders_;
};

class DeviceStream : public RecordedStream {
public:
    DeviceStream(AudioRecorder& rec, size_t index, AudioFormat fmt, AudioDevice& device, std::string name)
        : RecordedStream(rec, index, {}, fmt), feed_(std::make_shared<Feed>()) {
        feed_->format = fmt;
        feed_->name = std::move(name);
        device.start(feed_);
    }
    ~DeviceStream() override { close(); }
    bool write(const void* data, size_t bytes) override {
        // A closed stream queues nothing; the buffer is copied into the queue, since the caller
        // may reuse it.
        if (!RecordedStream::write(data, bytes)) return false;
        auto* p = static_cast<const uint8_t*>(data);
        {
            std::lock_guard lock(feed_->mutex);
            feed_->queue.emplace_back(p, p + bytes);
        }
        feed_->wake.notify_all();
        return true;
    }
    void close() override {
        // Marks the feed closed after the recorder has been told, so the feeder plays what is
        // queued and then drains.
        RecordedStream::close();
        {
            std::lock_guard lock(feed_->mutex);
            feed_->closed = true;
        }
        feed_->wake.notify_all();
    }
    void discard() override {
        {
            std::lock_guard lock(feed_->mutex);
            feed_->aborted = true;
            feed_->queue.clear();
        }
        close();
    }

private:
    std::shared_ptr<Feed> feed_;
};

} // namespace

bool audioDeviceAvailable(sys::Machine& machine) { return machine.service<AudioDevice>().available(); }

size_t AudioRecorder::begin(std::string purpose, AudioFormat format, std::thread::id openedOn) {
    std::lock_guard lock(mutex_);
    // Clips are only appended, so the returned index stays valid for append and finish.
    clips_.push_back(PlayedClip{std::move(purpose), format, {}, {}, false, openedOn});
    return clips_.size() - 1;
}

void AudioRecorder::append(size_t index, const void* data, size_t bytes) {
    std::lock_guard lock(mutex_);
    // Indices outside the list are ignored.
    if (index >= clips_.size()) return;
    auto* p = static_cast<const uint8_t*>(data);
    clips_[index].pcm.insert(clips_[index].pcm.end(), p, p + bytes);
}

void AudioRecorder::finish(size_t index, std::string wavPath) {
    std::lock_guard lock(mutex_);
    if (index >= clips_.size()) return;
    clips_[index].wavPath = std::move(wavPath);
    clips_[index].closed = true;
}

AudioRecorder& audioRecorder(sys::Machine& machine) { return machine.service<AudioRecorder>(); }

std::unique_ptr<AudioStream> openAudioOutput(sys::Machine& machine, AudioFormat format, std::string purpose,
                                             std::thread::id openedOn) {
    auto& rec = audioRecorder(machine);
    const std::string kind = machine.setting("audio.output");
    std::filesystem::path wav;
    if (kind == "wav") {
        std::filesystem::path dir = machine.setting("audio.wavdir", (machine.root() / "audio").string());
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // One counter for the whole process, shared by every machine, so files are named
        // out-1.wav, out-2.wav and so on, each name used once per run.
        static std::atomic<unsigned> serial{0};
        wav = dir / ("out-" + std::to_string(++serial) + ".wav");
    }
    // Any value other than "device" or empty never plays on a device; "wav" never does, so wav
    // stays empty whenever a device stream is made.
    const bool wantDevice = kind == "device" || kind.empty();
    // Only 1 to 8 channels, a positive rate and 8- or 16-bit samples go to the device.
    const bool knownFormat = format.channels >= 1 && format.channels <= 8 && format.sampleRate > 0 &&
                             (format.bitsPerSample == 8 || format.bitsPerSample == 16);
    // The name is copied before purpose moves into the recorder.
    std::string name = purpose;
    const size_t index =
        machine.setting("audio.record") == "1" ? rec.begin(std::move(purpose), format, openedOn) : AudioRecorder::kNotRecorded;
    if (wantDevice && knownFormat) {
        auto& device = machine.service<AudioDevice>();
        if (device.available()) return std::make_unique<DeviceStream>(rec, index, format, device, std::move(name));
    }
    // Without a server, or with an unplayable format, the stream only records; wav is empty unless
    // the setting was "wav".
    return std::make_unique<RecordedStream>(rec, index, wav, format);
}

} // namespace media
