#pragma once
// Reads and decodes sound files on a thread of the machine's own, so the pumping thread never
// waits for a MIDI tune to be rendered (tens of milliseconds, more on a busy machine). One thread
// per machine, asleep while there is nothing to load; the machine's end cuts a render short and
// joins it, so the thread never calls into a machine that has ended.
#include "SoundFile.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sys { class Machine; }

namespace media {

class SoundWorker {
public:
    explicit SoundWorker(sys::Machine& machine);
    ~SoundWorker();
    SoundWorker(const SoundWorker&) = delete;
    SoundWorker& operator=(const SoundWorker&) = delete;

    // Set by whoever no longer wants a load: it is cut short or skipped, and its result dropped.
    using Cancel = std::shared_ptr<std::atomic<bool>>;
    // Loads a host file (loadSoundFile) off the pumping thread; done(result) runs on the pumping
    // thread, unless the load was cancelled first.
    void load(std::string hostPath, std::string soundfont, Cancel cancelled, std::function<void(SoundLoad)> done);

    // Nothing queued or being loaded: every result is on its way to the pump (tests).
    bool idle();

private:
    struct Job {
        std::string hostPath, soundfont;
        Cancel cancelled;
        std::function<void(SoundLoad)> done;
    };
    void run();

    sys::Machine& machine_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> queue_;
    Cancel current_;  // the load under way, cut short by the machine's end
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// The machine's sound worker.
SoundWorker& soundWorker(sys::Machine& machine);

} // namespace media
