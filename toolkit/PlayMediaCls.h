#pragma once
// Plays one sound file (wave or MIDI) and tells its owner when a play has reached the end. The
// end is found by polling position against duration every 100 ms on a CTimer, so it arrives
// on the pumping thread like every other toolkit event.
#include "CTimer.h"

#include <functional>
#include <memory>
#include <string>

namespace media { class Player; }

class PlayMediaCls {
public:
    PlayMediaCls();
    ~PlayMediaCls();
    PlayMediaCls(const PlayMediaCls&) = delete;
    PlayMediaCls& operator=(const PlayMediaCls&) = delete;

    // Releases what was open, then opens the file (a Windows path). False when it cannot be
    // played (missing, unreadable, unknown or damaged format); the object is then not valid.
    bool OpenMedia(const std::string& fileName);
    // The same off the pumping thread (a MIDI tune is rendered meanwhile): MediaOpened follows
    // through the pump once the object is valid or known not to be. Another open, a close or
    // the object's end drops an open under way, and no MediaOpened follows for it.
    void OpenMediaAsync(const std::string& fileName);
    bool Opening() const;
    bool Valid() const { return valid_; }
    // From the start; starts the end poll. Nothing when not valid. While an OpenMediaAsync is
    // under way, the sound plays once it is open (and not if it cannot be).
    void Play();
    // Silences the sound; no EndPlay follows. While an open is under way, no play follows it.
    void Stop_();
    // Lets go of the open sound and its decoded audio; the object is then not valid.
    void CloseMedia() { release(); }

    // Raised once when a Play reaches the end. The handler may destroy this object.
    std::function<void()> EndPlay;
    // Raised once an OpenMediaAsync is done, with whether the object is valid. The handler may
    // destroy this object.
    std::function<void(bool ok)> MediaOpened;

private:
    void release();
    void stopPoll();
    void pollTimer_ThatTime();

    std::unique_ptr<media::Player> player_;
    bool valid_ = false;
    bool playWhenOpen_ = false;  // a Play asked while the sound was being opened
    std::shared_ptr<CTimer> pollTimer_;
};
