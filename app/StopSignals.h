// SIGINT and SIGTERM end the program as the tray's Exit does. The pump sleeps until it has work:
// a stop is taken on a thread of its own, which can wake it (a signal handler could not).
#pragma once

namespace sys {
class Machine;
}

namespace m_Main {

// Blocks the two signals in this thread and in every thread started after, and takes them on a
// thread of its own; again, it does nothing. Call it before any other thread starts.
void TakeStopSignals();
// A stop was signalled.
bool StopSignalled();

// While it lives, a stop asks the machine's program for its exit, in the pump's turn: during
// start-up too, which pumps while it waits for the terminal and the pages.
class StopSignalsScope {
public:
    explicit StopSignalsScope(sys::Machine& machine);
    ~StopSignalsScope();
    StopSignalsScope(const StopSignalsScope&) = delete;
    StopSignalsScope& operator=(const StopSignalsScope&) = delete;
};

} // namespace m_Main
