/*
 * Plays a decoded sound clip by writing the whole clip to an audio stream at once and then
 * following its progress only on the machine's clock. Each open first releases what the player
 * held, then decodes here or on the sound worker and keeps the clip. The pump's step notices when
 * the clock passes the clip's length and calls the end handler. A shared cancel flag ties each
 * asynchronous load to its player, and system sounds share one player made on first use per
 * machine.
 */
#include "Player.h"

#include "ProgramSounds.h"
#include "platform/system/Machine.h"

#include <algorithm>

namespace media {

Player::Player() : Player(sys::Machine::current()) {}

Player::Player(sys::Machine& machine) : machine_(machine) {
    // The second function tells the pump when this player next needs a step: the clip's end tick
    // while playing, nothing otherwise. Example: a 3000 ms clip started at tick 1000 answers 4000.
    pumpId_ = machine_.addPump(sys::Machine::Pump{
        [this] { step(); },
        [this]() -> std::optional<uint64_t> {
            if (!playing_) return std::nullopt;
            return startTick_ + clip_->durationMs();
        },
    });
}

Player::~Player() {
    // The pump goes before release, so no step follows; release then sets any pending load's
    // cancel flag, so that load's callback returns early.
    machine_.removePump(pumpId_);
    release();
}

void Player::dropLoading() {
    // The flag is shared with the worker and with the load's callback, which returns early once it
    // is set.
    if (!loading_) return;
    *loading_ = true;
    loading_.reset();
}

void Player::release() {
    dropLoading();
    playing_ = false;
    stoppedAtMs_ = 0;
    if (stream_) stream_->discard();
    stream_.reset();
    clip_.reset();
}

bool Player::load(SoundLoad loaded, std::string purpose) {
    // Even a failed load leaves the player empty: the error and message are kept, but the old clip
    // is gone.
    release();
    error_ = loaded.error;
    message_ = std::move(loaded.message);
    if (!loaded.clip) return false;
    clip_ = std::make_shared<const SoundClip>(std::move(*loaded.clip));
    openedOn_ = loaded.openedOn;
    purpose_ = std::move(purpose);
    return true;
}

bool Player::open(const std::string& winPath) {
    // An empty path fails as not found without asking the machine for a host path.
    if (winPath.empty()) {
        release();
        error_ = SoundError::NotFound;
        message_ = "no file name";
        return false;
    }
    const auto host = machine_.hostPath(winPath);
    return load(loadSoundFile(host.string(), soundfontPath(machine_.setting("media.soundfont"))), winPath);
}

bool Player::openHost(const std::filesystem::path& hostPath) {
    return load(loadSoundFile(hostPath.string(), soundfontPath(machine_.setting("media.soundfont"))),
                hostPath.filename().string());
}

void Player::openAsync(const std::string& winPath, std::function<void(bool)> done) {
    // An empty Windows path stays empty rather than being mapped; readSoundFile fails an empty
    // path as not found.
    loadAsync(winPath.empty() ? std::string() : machine_.hostPath(winPath).string(), winPath, std::move(done));
}

void Player::openHostAsync(const std::filesystem::path& hostPath, std::function<void(bool)> done) {
    loadAsync(hostPath.string(), hostPath.filename().string(), std::move(done));
}

void Player::loadAsync(std::string hostPath, std::string purpose, std::function<void(bool)> done) {
    release();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    loading_ = cancelled;
    // The result comes only while this load is the player's: a release or the player's end
    // sets cancelled first.
    soundWorker(machine_).load(
        std::move(hostPath), soundfontPath(machine_.setting("media.soundfont")), cancelled,
        [this, cancelled, purpose = std::move(purpose), done = std::move(done)](SoundLoad loaded) {
            if (*cancelled) return;
            // Cleared before load, so load's release does not flag a load that has already
            // finished; nothing touches the player after done, which may destroy it.
            loading_.reset();
            // The handler may destroy this player.
            const bool ok = load(std::move(loaded), purpose);
            done(ok);
        });
}

void Player::play() {
    if (!clip_) return;
    // A stream still sounding from an earlier play is silenced first; the clip is then written and
    // closed at once, so only the clock tells where playback is.
    if (stream_) stream_->discard();
    stream_ = openAudioOutput(machine_, clip_->format, purpose_, openedOn_);
    // The recorded and file outputs take the clip at once; the device queues it.
    stream_->write(clip_->pcm.data(), clip_->pcm.size());
    stream_->close();
    startTick_ = machine_.clock().tickMs();
    stoppedAtMs_ = 0;
    playing_ = true;
}

void Player::stop() {
    if (!clip_) return;
    if (playing_) {
        // positionMs is read before playing_ is cleared, because it uses the clock only while
        // playing. Example: started at tick 1000 and stopped at 1750, the kept position is 750.
        stoppedAtMs_ = positionMs();
        playing_ = false;
    }
    if (stream_) stream_->discard();
    stream_.reset();
}

uint64_t Player::durationMs() const { return clip_ ? clip_->durationMs() : 0; }

uint64_t Player::positionMs() const {
    if (!clip_) return 0;
    if (!playing_) return stoppedAtMs_;
    const uint64_t now = machine_.clock().tickMs();
    // The inner min keeps a clock behind startTick_ from wrapping the unsigned subtraction; the
    // outer min holds the position at the end. Example: start 1000, now 5000, length 3000 gives
    // 3000.
    return std::min(now - std::min(now, startTick_), clip_->durationMs());
}

double Player::duration() const { return double(durationMs()) / 1000.0; }
double Player::position() const { return double(positionMs()) / 1000.0; }

void Player::step() {
    if (!playing_ || machine_.clock().tickMs() < startTick_ + clip_->durationMs()) return;
    playing_ = false;
    // Once the clock reaches the end, the position stays at the full length and the stream,
    // already closed by play, is dropped.
    stoppedAtMs_ = clip_->durationMs();
    stream_.reset();
    if (onEnd_) {
        auto fn = onEnd_;  // the handler may destroy this player
        fn();
    }
}

// ---- System sounds ----------------------------------------------------------------------

namespace {

// One system sound at a time, as the platform's asynchronous sound call behaves.
struct SystemSounds {
    std::unique_ptr<Player> player;
};

} // namespace

bool playSystemSound(sys::Machine& machine, const std::string& alias) {
    auto& sounds = machine.service<SystemSounds>();
    // Made on first use and kept by the machine's service, so every system sound on a machine goes
    // through this one player.
    if (!sounds.player) sounds.player = std::make_unique<Player>(machine);
    if (alias.empty()) {
        // Whether it plays or is still being opened.
        sounds.player->stop();
        sounds.player->cancelOpen();
        return true;
    }
    const auto file = systemSoundFile(machine, alias);
    if (file.empty()) return false;
    // Opened off the pumping thread: a wave of a few hundred kilobytes read and decoded there
    // would hold up the program's windows.
    Player* player = sounds.player.get();
    // openHostAsync releases the previous sound or load first, which is how a new alias cuts off
    // the last one; the raw pointer is used only by a callback that returns early once the player
    // has released or ended.
    player->openHostAsync(file, [player](bool ok) {
        if (ok) player->play();
    });
    return true;
}

bool playSystemSound(const std::string& alias) { return playSystemSound(sys::Machine::current(), alias); }

} // namespace media
