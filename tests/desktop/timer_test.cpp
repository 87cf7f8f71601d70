/*
 * Tests timers and the message pump on the machine clock. SetTimer with a procedure makes a timer
 * whose id the system chooses and which calls that procedure. With a window and an id, it posts
 * WM_TIMER to that window instead. machine->runFor advances the virtual clock and pumps, so ticks
 * land at exact multiples of the interval, counted from when the timer was set. The last test
 * turns the virtual clock off and counts pump rounds instead of milliseconds.
 */
#include "DesktopFixture.h"

#include <atomic>
#include <thread>

using namespace win;

TEST_F(DesktopTest, TimersTickPeriodicallyFromTheirSetTimeInDueOrder) {
    HWND h = top("w");
    std::vector<std::pair<std::string, DWORD>> ticks;
    const DWORD t0 = GetTickCount();
    const UINT a = SetTimer(0, 0, 300, [&](HWND, UINT m, UINT, DWORD) {
        EXPECT_EQ(m, WM_TIMER);
        ticks.push_back({"a", GetTickCount() - t0});
    });
    ASSERT_NE(a, 0u);
    // A window timer returns the id it was given.
    EXPECT_EQ(SetTimer(h, 7, 200), 7u);
    const UINT b = SetTimer(0, 0, 500, [&](HWND, UINT, UINT id, DWORD) {
        EXPECT_NE(id, a);
        ticks.push_back({"b", GetTickCount() - t0});
    });
    EXPECT_NE(a, b);
    machine->runFor(1000);
    std::vector<DWORD> windowTicks;
    for (auto& l : log)
        if (l.msg == WM_TIMER) {
            EXPECT_EQ(l.wParam, 7u);
            // Only the count matters; each WM_TIMER must carry id 7.
            windowTicks.push_back(0);
        }
    EXPECT_EQ(windowTicks.size(), 5u);  // 200, 400, 600, 800, 1000
    // a ticks at 300, 600 and 900, and b at 500 and 1000, merged in due order.
    std::vector<std::pair<std::string, DWORD>> want{{"a", 300}, {"b", 500}, {"a", 600}, {"a", 900}, {"b", 1000}};
    EXPECT_EQ(ticks, want);
    EXPECT_TRUE(KillTimer(0, a));
    EXPECT_FALSE(KillTimer(0, a));
    EXPECT_TRUE(KillTimer(h, 7));
    // After a and the window timer are killed, only b is left.
    EXPECT_EQ(activeTimerCount(), 1u);
}

TEST_F(DesktopTest, ALateTimerTicksOnceAndKeepsItsRhythm) {
    std::vector<DWORD> at;
    const DWORD t0 = GetTickCount();
    SetTimer(0, 0, 100, [&](HWND, UINT, UINT, DWORD) { at.push_back(GetTickCount() - t0); });
    // The clock moves 350 ms and the ticks due at 100, 200 and 300 are missed. They collapse into
    // the single tick at the next pump.
    Sleep(350);  // blocks without pumping
    DoEvents();
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(at[0], 350u);
    // The next due time stays on the 100 ms grid from the set time.
    machine->runFor(100);
    EXPECT_EQ(at, (std::vector<DWORD>{350, 400}));  // 400 is next, not 450
    machine->runFor(100);
    EXPECT_EQ(at.back(), 500u);
}

TEST_F(DesktopTest, SettingAWindowTimerAgainRestartsItAndDestroyEndsIt) {
    HWND h = top("w");
    SetTimer(h, 1, 1000);
    machine->runFor(600);
    SetTimer(h, 1, 1000);  // a full new interval from now
    machine->runFor(900);
    // At 1500 ms from the first set nothing has fired, because resetting dropped the old due time
    // at 1000.
    EXPECT_EQ(count(h, WM_TIMER), 0u);
    machine->runFor(100);
    EXPECT_EQ(count(h, WM_TIMER), 1u);
    DestroyWindow(h);
    // Destroying the window also kills its timers.
    EXPECT_EQ(activeTimerCount(), 0u);
    // SetTimer on a destroyed window returns 0.
    EXPECT_EQ(SetTimer(h, 1, 100), 0u);
    EXPECT_EQ(SetTimer(0, 0, 100), 0u);  // no window and no procedure
}

TEST_F(DesktopTest, AHandlerThatPumpsGetsOtherTicksAndKillingItselfStopsIt) {
    int slow = 0, fast = 0;
    UINT slowId = 0;
    // The slow handler pumps for 50 ms inside itself, so the fast timer's ticks are delivered
    // while it waits.
    slowId = SetTimer(0, 0, 100, [&](HWND, UINT, UINT, DWORD) {
        ++slow;
        const DWORD t = GetTickCount();
        while (GetTickCount() - t < 50) DoEvents();
        // Killing its own timer inside the handler stops it after the third tick.
        if (slow == 3) KillTimer(0, slowId);
    });
    SetTimer(0, 0, 20, [&](HWND, UINT, UINT, DWORD) { ++fast; });
    machine->runFor(1000);
    EXPECT_EQ(slow, 3);
    // The fast timer gets at least 45 of its 50 possible ticks in 1000 ms, even with the slow
    // handler busy-waiting.
    EXPECT_GE(fast, 45);
}

// In real time the window system's pump sleeps: a timer's tick comes in the round at its due
// time, with none between, and a message posted from another thread while the pump sleeps is
// handled in the very next round. Counted in rounds, which no load changes.
TEST(RealTimePump, TimersAndPostsFromOtherThreadsWakeTheSleepingPump) {
    sys::MachineOptions options;
    // With the real clock, time passes by the wall clock, and the test measures the pump in
    // rounds.
    options.virtualClock = false;
    testing_support::TestMachine machine(options);
    std::vector<uint64_t> ticks;
    const UINT timer = SetTimer(0, 0, 200, [&](HWND, UINT, UINT, DWORD) { ticks.push_back(machine->rounds()); });
    const uint64_t start = machine->rounds();
    ASSERT_TRUE(machine->runUntil([&] { return ticks.size() == 2; }, 30000));
    // At most two rounds from start to the first tick, and between ticks, show the pump sleeps
    // until the due time rather than spinning.
    EXPECT_LE(ticks[0] - start, 2u);
    EXPECT_LE(ticks[1] - ticks[0], 2u);
    KillTimer(0, timer);

    WNDCLASS wc;
    wc.lpszClassName = "PostTarget";
    uint64_t handledIn = 0;
    wc.lpfnWndProc = registerWndProc([&](HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == WM_USER + 1) handledIn = machine->rounds();
        return DefWindowProc(h, m, w, l);
    });
    RegisterClass(wc);
    const HWND h = CreateWindowEx(0, "PostTarget", "", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, 0);
    std::atomic<uint64_t> postedAfter{0};
    std::thread other([&] {
        // The thread waits until the pump is asleep, then notes the round and posts.
        testing_support::waitOutside([&] { return machine->asleep(); });
        postedAfter = machine->rounds();
        PostMessage(h, WM_USER + 1, 0, 0);
    });
    const bool handled = machine->runUntil([&] { return handledIn != 0; }, 30000);
    other.join();
    ASSERT_TRUE(handled);
    // The post wakes the sleeping pump, and the message is handled in the round right after the
    // one noted at posting.
    EXPECT_EQ(handledIn, postedAfter + 1);
    DestroyWindow(h);
}
