/*
 * Runs the sound-file loads queued by load() on one thread, started lazily, one job at a time in
 * arrival order, and hands each result back through the machine's post so that done runs on the
 * pumping thread. Each queued job holds one unit of the machine's outside work from load() until
 * run() finishes it or the destructor drops it. The job's cancel flag is checked before loading,
 * after loading and again inside the posted task, so a cancel at any point keeps done from
 * running.
 */
#include "SoundWorker.h"

#include "platform/system/Machine.h"

namespace media {

SoundWorker::SoundWorker(sys::Machine& machine) : machine_(machine) {}

// Sets stopping_ and the running job's flag under the lock, so the thread cuts its render short
// and leaves at the top of its loop. Jobs that never ran have their outside work ended here, one
// call each; the running job ends its own in run().
SoundWorker::~SoundWorker() {
    size_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped = queue_.size();
        queue_.clear();
        if (current_) *current_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (size_t i = 0; i < dropped; ++i) machine_.endOutsideWork();
}

void SoundWorker::load(std::string hostPath, std::string soundfont, Cancel cancelled,
                       std::function<void(SoundLoad)> done) {
    // A null flag is replaced so that run() can always dereference it.
    if (!cancelled) cancelled = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    // Once the destructor has begun, a load is ignored: done never runs and no outside work is
    // begun.
    if (stopping_) return;
    // While it loads, a virtual clock waits for it as for any work outside the pump.
    machine_.beginOutsideWork();
    queue_.push_back(Job{std::move(hostPath), std::move(soundfont), std::move(cancelled), std::move(done)});
    // The thread starts with the first load and then stays, asleep on cv_ while the queue is
    // empty.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    cv_.notify_all();
}

bool SoundWorker::idle() {
    std::lock_guard lock(mutex_);
    return queue_.empty() && !busy_;
}

void SoundWorker::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Stopping wins over queued jobs, which the destructor has already counted and
            // cleared.
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            // Published so that the destructor, on another thread, can cut this load short.
            current_ = job.cancelled;
            busy_ = true;
        }
        if (!*job.cancelled) {
            // Held by shared_ptr so that copies of the posted callable share one result instead of
            // copying the PCM.
            auto loaded = std::make_shared<SoundLoad>(loadSoundFile(job.hostPath, job.soundfont, job.cancelled.get()));
            if (!*job.cancelled) {
                machine_.post([done = std::move(job.done), loaded, cancelled = job.cancelled] {
                    // Checked again on the pumping thread, since a cancel can come between the
                    // post and the run.
                    if (!*cancelled) done(std::move(*loaded));
                });
            }
        }
        {
            std::lock_guard lock(mutex_);
            current_.reset();
            busy_ = false;
        }
        // After the result is posted: a wait for the load sees it once it wakes.
        machine_.endOutsideWork();
    }
}

SoundWorker& soundWorker(sys::Machine& machine) { return machine.service<SoundWorker>(machine); }

} // namespace media
