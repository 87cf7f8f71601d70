/*
 * Turns a host sound file into 16-bit PCM: the file is read whole, its leading bytes tell wave
 * from MIDI, and it is either decoded as a RIFF wave or checked as MIDI and rendered by a
 * synthesiser library loaded at run time. Each outcome is a SoundLoad whose error and message say
 * what went wrong. The wave path widens 8-bit samples to 16-bit. The MIDI path writes 44100 Hz
 * stereo and ends a tune with a short faded ring-out. loadSoundFile stamps each result with the
 * thread that did the work, and soundfontPath picks the soundfont the renderer needs.
 */
#include "SoundFile.h"

#include "platform/system/LoadedLibrary.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <mutex>

namespace media {
namespace {

// The synthesiser, loaded when the first tune is rendered.
#define FLUID_FUNCTIONS(X)                                                                        \
    X(new_fluid_settings) X(delete_fluid_settings) X(fluid_settings_setnum) X(fluid_settings_setint) \
    X(fluid_settings_setstr) X(new_fluid_synth) X(delete_fluid_synth) X(fluid_synth_sfload)       \
    X(fluid_synth_write_s16) X(new_fluid_player) X(delete_fluid_player) X(fluid_player_add_mem)   \
    X(fluid_player_play) X(fluid_player_stop) X(fluid_player_get_status)                          \
    X(fluid_player_get_total_ticks) X(fluid_player_get_current_tick) X(fluid_set_log_function)
// Defines Fluid, a table of the listed functions, and fluid(); renderMidi takes a null result from
// fluid() to mean there is no synthesiser.
PENNANT_LOADED_LIBRARY(Fluid, fluid, PENNANT_FLUIDSYNTH_LIBRARY, FLUID_FUNCTIONS)

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// RIFF fields are little-endian and MIDI fields big-endian; the top byte is widened to uint32_t
// before the 24-bit shift so it cannot spill into the sign of a promoted int.
uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

// Builds a result with no clip, so callers can tell failure by the missing clip alone.
SoundLoad fail(SoundError e, std::string message) {
    SoundLoad r;
    r.error = e;
    r.message = std::move(message);
    return r;
}

bool startsWith(std::string_view bytes, const char* magic) {
    return bytes.size() >= std::strlen(magic) && std::memcmp(bytes.data(), magic, std::strlen(magic)) == 0;
}

// Reads a MIDI variable-length quantity (at most four bytes).
bool readVlq(const uint8_t*& p, const uint8_t* end, uint32_t& value) {
    // Seven bits per byte, with the high bit set on all but the last; p moves past what was read.
    // Example: bytes 0x81 0x00 give 1, then 128. It fails if the fourth byte still has the high
    // bit set or if the bytes run out.
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (p >= end) return false;
        const uint8_t b = *p++;
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return false;
}

// Walks one track's events; false on anything a player would choke on.
bool checkTrack(const uint8_t* p, const uint8_t* end, std::string& why) {
    // running holds the last channel status, reused when an event starts with a data byte; meta
    // and system exclusive events clear it.
    uint8_t running = 0;
    while (p < end) {
        uint32_t delta;
        if (!readVlq(p, end, delta)) { why = "bad delta time"; return false; }
        if (p >= end) { why = "event cut off"; return false; }
        uint8_t status = *p;
        if (status & 0x80) {
            ++p;
        } else if (running) {
            status = running;
        } else {
            why = "data byte without a status";
            return false;
        }
        if (status == 0xFF) {
            if (p >= end) { why = "meta event cut off"; return false; }
            const uint8_t type = *p++;
            uint32_t len;
            // The length is checked against what is left before p moves, so p never passes end.
            if (!readVlq(p, end, len) || len > uint32_t(end - p)) { why = "meta event cut off"; return false; }
            p += len;
            if (type == 0x2F) return true;  // end of track; trailing bytes are ignored
            running = 0;
        } else if (status == 0xF0 || status == 0xF7) {
            uint32_t len;
            if (!readVlq(p, end, len) || len > uint32_t(end - p)) { why = "system exclusive cut off"; return false; }
            p += len;
            running = 0;
        } else if (status >= 0xF0) {
            why = "system message in a file";
            return false;
        } else {
            const int kind = status & 0xF0;
            // Program change and channel pressure carry one data byte, every other channel event
            // two; each must have its high bit clear.
            const int dataBytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
            if (end - p < dataBytes) { why = "channel event cut off"; return false; }
            for (int i = 0; i < dataBytes; ++i) {
                if (p[i] & 0x80) { why = "bad data byte"; return false; }
            }
            p += dataBytes;
            running = status;
        }
    }
    return true;  // no end-of-track event: players accept this
}

void quietSynthLog(const Fluid* fl) {
    static std::once_flag once;
    // call_once does this once per process even when tunes render on several threads; it clears
    // the library's log handler for each of the four levels.
    std::call_once(once, [fl] {
        for (int level : {FLUID_WARN, FLUID_INFO, FLUID_DBG, FLUID_ERR}) fl->fluid_set_log_function(level, nullptr, nullptr);
    });
}

} // namespace

const char* soundErrorName(SoundError e) {
    switch (e) {
    case SoundError::None: return "none";
    case SoundError::NotFound: return "not found";
    case SoundError::Unreadable: return "unreadable";
    case SoundError::UnknownFormat: return "unknown format";
    case SoundError::Damaged: return "damaged";
    case SoundError::Unsupported: return "unsupported encoding";
    case SoundError::RenderFailed: return "render failed";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

SoundLoad decodeWav(std::string_view bytes) {
    const auto* base = reinterpret_cast<const uint8_t*>(bytes.data());
    // At least the 12-byte RIFF header must be present before the chunk walk reads anything.
    if (bytes.size() < 12 || !startsWith(bytes, "RIFF") || std::memcmp(base + 8, "WAVE", 4) != 0)
        return fail(SoundError::UnknownFormat, "not a RIFF wave file");

    // The RIFF size may be wrong (streamed writers leave it 0); the file's own end is the limit.
    const uint8_t* p = base + 12;
    const uint8_t* end = base + bytes.size();
    const uint8_t* fmt = nullptr;
    uint32_t fmtSize = 0;
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
    // Each chunk is a four-byte id and a little-endian size followed by its body, padded to an
    // even length; only the first fmt and data chunks count.
    while (end - p >= 8) {
        const uint8_t* id = p;
        const uint32_t size = le32(p + 4);
        p += 8;
        const size_t avail = size_t(end - p);
        if (std::memcmp(id, "data", 4) == 0) {
            if (!data) {
                data = p;
                dataSize = std::min<size_t>(size, avail);  // a cut-off file plays what it holds
            }
        } else if (std::memcmp(id, "fmt ", 4) == 0) {
            if (size > avail) return fail(SoundError::Damaged, "format chunk cut off");
            if (!fmt) {
                fmt = p;
                fmtSize = size;
            }
        } else if (size > avail) {
            break;  // a trailing chunk cut off after the audio does not matter
        }
        // Stops when the chunk and its pad byte reach or pass the end, so p never moves past end.
        // Example: with 10 bytes left and a size of 9, 9 + 1 >= 10 ends the walk.
        if (size_t(size) + (size & 1) >= avail) break;
        p += size + (size & 1);
    }
    if (!fmt) return fail(SoundError::Damaged, "no format chunk");
    if (fmtSize < 16) return fail(SoundError::Damaged, "format chunk too short");
    if (!data) return fail(SoundError::Damaged, "no data chunk");

    // Fields at offsets 0, 2, 4 and 14 hold the format tag, channel count, sample rate and bits
    // per sample.
    uint16_t tag = le16(fmt);
    const int channels = le16(fmt + 2);
    const uint32_t rate = le32(fmt + 4);
    const int bits = le16(fmt + 14);
    // An extensible header carries the real tag in its sub-format, 24 bytes in, and needs a
    // 40-byte chunk.
    if (tag == 0xFFFE) {
        if (fmtSize < 40) return fail(SoundError::Damaged, "extensible format chunk too short");
        tag = le16(fmt + 24);  // first two bytes of the sub-format GUID
    }
    if (tag != 1) return fail(SoundError::Unsupported, "compressed wave (format " + std::to_string(tag) + ")");
    if (channels < 1) return fail(SoundError::Damaged, "no channels");
    if (channels > 2) return fail(SoundError::Unsupported, std::to_string(channels) + " channels");
    if (bits != 8 && bits != 16) return fail(SoundError::Unsupported, std::to_string(bits) + "-bit samples");
    if (rate < 1000 || rate > 384000) return fail(SoundError::Damaged, "sample rate " + std::to_string(rate));

    SoundClip clip;
    // The clip is always 16-bit, whatever the file holds; rate and channels pass through.
    clip.format = AudioFormat{int(rate), channels, 16};
    const size_t frameBytes = size_t(channels) * bits / 8;
    // Only whole frames are kept: a stereo 16-bit data chunk of 4003 bytes gives 1000 frames and
    // drops the last 3 bytes.
    const size_t frames = dataSize / frameBytes;
    if (bits == 16) {
        clip.pcm.assign(data, data + frames * frameBytes);
    } else {
        clip.pcm.resize(frames * channels * 2);
        for (size_t i = 0; i < frames * channels; ++i) {
            // 8-bit wave samples are unsigned around 128; shifting the signed difference up fills
            // the 16-bit range. Example: 200 becomes 72 << 8 = 18432 and 0 becomes -32768, each
            // written low byte first.
            const int16_t s = int16_t((int(data[i]) - 128) << 8);
            clip.pcm[2 * i] = uint8_t(s & 0xFF);
            clip.pcm[2 * i + 1] = uint8_t((s >> 8) & 0xFF);
        }
    }
    SoundLoad r;
    r.clip = std::move(clip);
    return r;
}

SoundError checkMidi(std::string_view bytes, std::string* why) {
    // why is optional: callers pass null when only the error matters.
    auto bad = [&](SoundError e, std::string text) {
        if (why) *why = std::move(text);
        return e;
    };
    const auto* base = reinterpret_cast<const uint8_t*>(bytes.data());
    if (!startsWith(bytes, "MThd")) return bad(SoundError::UnknownFormat, "not a MIDI file");
    if (bytes.size() < 14) return bad(SoundError::Damaged, "MIDI header cut off");
    const uint32_t headerLen = be32(base + 4);
    // headerLen may exceed 6, but the header must fit in the file after its 8-byte chunk head; the
    // earlier 14-byte check keeps the subtraction from wrapping.
    if (headerLen < 6 || headerLen > bytes.size() - 8) return bad(SoundError::Damaged, "bad MIDI header length");
    const int format = be16(base + 8);
    const int tracks = be16(base + 10);
    const int division = be16(base + 12);
    if (format > 2) return bad(SoundError::Damaged, "MIDI format " + std::to_string(format));
    if (tracks < 1) return bad(SoundError::Damaged, "no tracks");
    if (division == 0) return bad(SoundError::Damaged, "zero time division");

    const uint8_t* p = base + 8 + headerLen;
    const uint8_t* end = base + bytes.size();
    int found = 0;
    // Chunks not named MTrk are skipped without being counted; the walk stops after the declared
    // number of tracks, so bytes after them are never read.
    while (found < tracks) {
        if (end - p < 8) return bad(SoundError::Damaged, "track " + std::to_string(found + 1) + " missing");
        const uint32_t len = be32(p + 4);
        // end - p is at least 8 here, so the subtraction cannot go negative.
        if (len > uint32_t(end - p - 8)) return bad(SoundError::Damaged, "track chunk cut off");
        if (std::memcmp(p, "MTrk", 4) == 0) {
            std::string trackWhy;
            if (!checkTrack(p + 8, p + 8 + len, trackWhy))
                return bad(SoundError::Damaged, "track " + std::to_string(found + 1) + ": " + trackWhy);
            ++found;
        }
        p += 8 + len;
    }
    return SoundError::None;
}

SoundLoad renderMidi(std::string_view bytes, const std::string& sf2, const std::atomic<bool>* cancelled) {
    std::string why;
    // The file is checked before the soundfont and library are touched, so a damaged tune reports
    // Damaged rather than a render failure.
    if (SoundError e = checkMidi(bytes, &why); e != SoundError::None) return fail(e, why);
    std::error_code ec;
    if (sf2.empty() || !std::filesystem::is_regular_file(sf2, ec))
        return fail(SoundError::RenderFailed, "no soundfont at \"" + sf2 + "\"");

    const Fluid* fl = fluid();
    if (!fl) return fail(SoundError::RenderFailed, "no MIDI synthesiser (" PENNANT_FLUIDSYNTH_LIBRARY ")");
    quietSynthLog(fl);
    constexpr int kRate = 44100;
    fluid_settings_t* settings = fl->new_fluid_settings();
    if (!settings) return fail(SoundError::RenderFailed, "synthesiser settings");
    fl->fluid_settings_setnum(settings, "synth.sample-rate", kRate);
    fl->fluid_settings_setnum(settings, "synth.gain", 0.6);
    fl->fluid_settings_setint(settings, "synth.threadsafe-api", 0);
    // Offline rendering: the player advances with the samples written, not with wall time.
    fl->fluid_settings_setstr(settings, "player.timing-source", "sample");
    // Only the instruments the tune plays are read from the soundfont, not all of its samples.
    fl->fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
    fluid_synth_t* synth = fl->new_fluid_synth(settings);
    fluid_player_t* player = nullptr;
    SoundLoad result;
    // Frees the player, synth and settings in the reverse of their making; every return after the
    // settings exist goes through it.
    auto cleanup = [&] {
        if (player) fl->delete_fluid_player(player);
        if (synth) fl->delete_fluid_synth(synth);
        fl->delete_fluid_settings(settings);
    };
    if (!synth || fl->fluid_synth_sfload(synth, sf2.c_str(), 1) == FLUID_FAILED) {
        cleanup();
        return fail(SoundError::RenderFailed, "cannot load soundfont \"" + sf2 + "\"");
    }
    player = fl->new_fluid_player(synth);
    if (!player || fl->fluid_player_add_mem(player, bytes.data(), bytes.size()) != FLUID_OK ||
        fl->fluid_player_play(player) != FLUID_OK) {
        cleanup();
        return fail(SoundError::RenderFailed, "MIDI player refused the file");
    }

    constexpr int kBlock = 1024;
    // Caps a rendered tune, ring-out included, at kMaxMidiSeconds worth of frames.
    constexpr uint64_t kMaxFrames = uint64_t(kMaxMidiSeconds) * kRate;
    // Little-endian 16-bit stereo, written as it is rendered: no second copy of the sound.
    std::vector<uint8_t> pcm;
    std::vector<int16_t> block(kBlock * 2);
    uint64_t frames = 0;
    auto renderBlock = [&]() -> bool {
        if (cancelled && cancelled->load(std::memory_order_relaxed)) return false;
        // Left samples go to the even slots and right samples to the odd slots of one buffer,
        // giving interleaved stereo: 1024 frames fill all 2048 values. The cancel flag is read
        // before each block, so a cancel takes effect within one block.
        if (fl->fluid_synth_write_s16(synth, kBlock, block.data(), 0, 2, block.data(), 1, 2) != FLUID_OK) return false;
        frames += kBlock;
        return true;
    };
    auto keepBlock = [&] {
        for (int16_t v : block) {
            pcm.push_back(uint8_t(v & 0xFF));
            pcm.push_back(uint8_t((v >> 8) & 0xFF));
        }
    };
    // The player would wait for every voice to die away, which for bells takes many seconds;
    // we stop at the last event and give the notes a short, faded ring-out instead.
    bool ok = true;
    auto finished = [&] {
        // A tune whose total ticks are not known (0 or less) ends only when the player reports
        // that it stopped.
        const int total = fl->fluid_player_get_total_ticks(player);
        return fl->fluid_player_get_status(player) != FLUID_PLAYER_PLAYING ||
               (total > 0 && fl->fluid_player_get_current_tick(player) >= total);
    };
    while (ok && !finished() && frames < kMaxFrames) {
        ok = renderBlock();
        if (ok) keepBlock();
    }
    // Integer division gives 86 blocks of ring-out, about 2 s, of which the last 21, about 0.49 s,
    // are faded.
    constexpr int kRingBlocks = 2 * kRate / kBlock;
    constexpr int kFadeBlocks = kRate / 2 / kBlock;
    for (int i = 0; ok && i < kRingBlocks && frames < kMaxFrames; ++i) {
        ok = renderBlock();
        if (!ok) break;
        const bool silent = std::all_of(block.begin(), block.end(), [](int16_t s) { return s > -8 && s < 8; });
        // j counts the fade blocks from 0 to 20, and the gain falls linearly over their 21 × 2048
        // samples, from 1 at the first to nearly 0 at the last. A block already near silence is
        // kept unfaded and ends the ring-out.
        if (const int j = i - (kRingBlocks - kFadeBlocks); j >= 0 && !silent) {
            const size_t n = block.size();
            const double fadeLen = double(kFadeBlocks) * n;
            for (size_t k = 0; k < n; ++k) block[k] = int16_t(block[k] * (1.0 - (double(j) * n + k) / fadeLen));
        }
        keepBlock();
        if (silent) break;
    }
    fl->fluid_player_stop(player);
    cleanup();
    if (ok) {
        SoundClip clip;
        clip.format = AudioFormat{kRate, 2, 16};
        clip.pcm = std::move(pcm);
        clip.pcm.shrink_to_fit();  // the synthesiser is gone by now: the copy costs no peak
        result.clip = std::move(clip);
    }
    // The soundfont's samples and the synthesiser were only needed to render: hand their pages
    // back, which the heap would otherwise keep for good once something smaller sits above them.
    std::vector<uint8_t>().swap(pcm);
    std::vector<int16_t>().swap(block);
    malloc_trim(0);
    // The flag tells a cancelled render from a synthesiser failure; both give RenderFailed.
    if (!ok) return fail(SoundError::RenderFailed, cancelled && *cancelled ? "cancelled" : "synthesiser error");
    return result;
}

SoundLoad decodeSound(std::string_view bytes, const std::string& sf2, const std::atomic<bool>* cancelled) {
    // The leading bytes decide the format, so a RIFF file of any other kind fails in decodeWav as
    // not a wave.
    if (startsWith(bytes, "RIFF")) return decodeWav(bytes);
    if (startsWith(bytes, "MThd")) return renderMidi(bytes, sf2, cancelled);
    // An empty buffer matches neither magic and is reported as damaged rather than unknown.
    if (bytes.empty()) return fail(SoundError::Damaged, "empty file");
    return fail(SoundError::UnknownFormat, "neither a wave nor a MIDI file");
}

namespace {

SoundLoad readSoundFile(const std::string& hostPath, const std::string& sf2, const std::atomic<bool>* cancelled) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path path(hostPath);
    // An empty path fails as not found before the file system is asked.
    if (hostPath.empty() || !fs::exists(path, ec)) return fail(SoundError::NotFound, "no file \"" + hostPath + "\"");
    if (!fs::is_regular_file(path, ec)) return fail(SoundError::Unreadable, "not a file: \"" + hostPath + "\"");
    const auto size = fs::file_size(path, ec);
    if (ec) return fail(SoundError::Unreadable, "cannot size \"" + hostPath + "\"");
    // The size is checked before the buffer is allocated, so an oversized file is never read.
    if (size > kMaxSoundFileBytes) return fail(SoundError::Unreadable, "file too large: \"" + hostPath + "\"");
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(SoundError::Unreadable, "cannot open \"" + hostPath + "\"");
    std::string bytes(size, '\0');
    if (!in.read(bytes.data(), std::streamsize(size))) return fail(SoundError::Unreadable, "cannot read \"" + hostPath + "\"");
    return decodeSound(bytes, sf2, cancelled);
}

} // namespace

SoundLoad loadSoundFile(const std::string& hostPath, const std::string& sf2, const std::atomic<bool>* cancelled) {
    SoundLoad loaded = readSoundFile(hostPath, sf2, cancelled);
    // Stamped after the work on every outcome, failed or not; on the sound worker this is the
    // worker's thread, which Player passes to openAudioOutput for the record.
    loaded.openedOn = std::this_thread::get_id();
    return loaded;
}

std::string soundfontPath(const std::string& configured) {
    // A configured path is returned unchecked; renderMidi fails later if no regular file is there.
    if (!configured.empty()) return configured;
    std::error_code ec;
    // Otherwise the first of three fixed system paths that is a regular file is used; if none is,
    // the empty result makes renderMidi report that there is no soundfont.
    for (const char* p : {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/default-GM.sf2",
                          "/usr/share/soundfonts/default.sf2"}) {
        if (std::filesystem::is_regular_file(p, ec)) return p;
    }
    return "";
}

} // namespace media
