/*
 * Runs the window system's message traffic on a simulated machine: a posted-message queue guarded
 * by postMutex, the timer list, and a per-process hung mark that both the pump and the send paths
 * read. pumpStep drains one round of posted messages and due timers. nextDue tells the machine
 * when the next round has work, so the two must agree on which messages can be delivered.
 * PinnedMemory gives host buffers 32-bit addresses that text messages carry in lParam, and
 * pinnedAt maps an address back; each pin lasts only its scope.
 */
#include "DesktopState.h"

#include <algorithm>

namespace win {
namespace detail {

namespace {

// Pinned buffers keyed by their 32-bit base address. next is the address the next pin gets. The
// map is ordered so a lookup can find the block starting at or below any address.
struct PinTable {
    std::mutex mutex;
    std::map<uint32_t, std::pair<char*, size_t>> blocks;  // by base address
    uint32_t next = 0x10000000;
};
PinTable& pins() {
    static PinTable t;
    return t;
}

} // namespace

bool processHung(DWORD pid) {
    auto& s = state();
    // The atomic flag lets the usual case, with no hung process, skip taking postMutex on every
    // send and queued message.
    if (!s.anyHung.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(s.postMutex);
    return s.hungProcesses.count(pid) != 0;
}

void DesktopState::pumpStep() {
    // Posted messages: those queued when the round began, one at a time, so a nested pump
    // keeps their order. A hung process's messages wait.
    size_t n;
    {
        // The count is taken first, so messages posted by handlers during this round wait for the
        // next one; a handler that keeps posting cannot stop the round from ending.
        std::lock_guard lock(postMutex);
        n = posted.size();
    }
    std::vector<Posted> held;
    for (size_t i = 0; i < n; ++i) {
        Posted m;
        {
            // Each message is popped under the lock but dispatched without it, so a procedure may
            // post, or a nested pump may take from the queue, in the meantime.
            std::lock_guard lock(postMutex);
            if (posted.empty()) break;
            m = posted.front();
            posted.pop_front();
        }
        Wnd* w = find(m.hwnd);
        // A message whose window has gone is dropped.
        if (!w) continue;
        if (processHung(w->pid)) {
            held.push_back(m);
            continue;
        }
        dispatch(m.hwnd, m.msg, m.wParam, m.lParam);
    }
    // Held messages go back at the end of the queue, behind anything posted during the round, and
    // keep their relative order.
    if (!held.empty()) {
        std::lock_guard lock(postMutex);
        posted.insert(posted.end(), held.begin(), held.end());
    }

    // Timers due now, each once, earliest first.
    const uint64_t t = now();
    // Due entries are copied because a procedure may set, kill or replace timers and reshape the
    // vector. Ties on due time fall back to seq.
    std::vector<TimerEntry> due;
    for (auto& e : timers)
        if (e.due <= t) due.push_back(e);
    std::sort(due.begin(), due.end(), [](const TimerEntry& a, const TimerEntry& b) {
        return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    for (const auto& d : due) {
        // The live entry is looked up again by seq on each pass, because an earlier tick's
        // procedure may have changed the vector and left any iterator invalid.
        auto it = std::find_if(timers.begin(), timers.end(), [&](const TimerEntry& e) { return e.seq == d.seq; });
        if (it == timers.end()) continue;  // killed or replaced meanwhile
        DWORD pid = it->pid;
        if (it->hwnd) {
            Wnd* w = find(it->hwnd);
            // A window timer whose window has gone is skipped and not rescheduled.
            if (!w) continue;
            pid = w->pid;
        }
        // Missed periods are skipped, not replayed: due 100, elapse 30 and cur 175 move due
        // through 130 and 160 to 190, giving a single tick now. This runs before the hung check,
        // so a hung program's ticks are lost rather than queued.
        const uint64_t cur = now();
        while (it->due <= cur) it->due += it->elapse;
        if (processHung(pid)) continue;  // a hung program misses its ticks
        // Handle, id and procedure are copied first because the call may erase this entry.
        const HWND h = it->hwnd;
        const UINT id = it->id;
        TIMERPROC proc = it->proc;
        if (proc) {
            sys::ProcessScope scope(pid);
            // A timer procedure gets the current tick as its last argument. A timer without a
            // procedure reaches the window as WM_TIMER with lParam 0.
            proc(h, WM_TIMER, id, static_cast<DWORD>(cur));
        } else {
            dispatch(h, WM_TIMER, id, 0);
        }
    }
}

// Returns now when any queued message can be delivered, otherwise the earliest timer; an overdue
// timer gives a time before now. As in pumpStep, messages for hung processes alone do not count as
// work.
std::optional<uint64_t> DesktopState::nextDue() {
    std::optional<uint64_t> best;
    {
        std::lock_guard lock(postMutex);
        for (const auto& m : posted) {
            Wnd* w = find(m.hwnd);
            if (w && !hungProcesses.count(w->pid)) {
                best = now();
                break;
            }
        }
    }
    for (const auto& e : timers)
        if (!best || e.due < *best) best = e.due;
    return best;
}

} // namespace detail

using namespace detail;

PinnedMemory::PinnedMemory(void* data, size_t size) {
    auto& t = pins();
    std::lock_guard lock(t.mutex);
    address_ = static_cast<LPARAM>(t.next);
    // Blocks never share a 64 KiB span, so an address past one block's end finds no other.
    const uint64_t span = ((std::max<size_t>(size, 1) + 0xFFFF) / 0x10000 + 1) * 0x10000;
    // The span is the size rounded up to 64 KiB plus one empty 64 KiB. Size 0, 1 or 0x10000 gives
    // 0x20000, and size 0x10001 gives 0x30000.
    t.next = static_cast<uint32_t>(t.next + span);
    // Addresses stay in [0x10000000, 0x7F000000). Past the top, or on 32-bit wrap, allocation
    // starts again at the bottom.
    if (t.next >= 0x7F000000u || t.next < 0x10000000u) t.next = 0x10000000;
    t.blocks[static_cast<uint32_t>(address_)] = {static_cast<char*>(data), size};
}

PinnedMemory::~PinnedMemory() {
    auto& t = pins();
    std::lock_guard lock(t.mutex);
    t.blocks.erase(static_cast<uint32_t>(address_));
}

char* pinnedAt(LPARAM address, size_t* size) {
    auto& t = pins();
    std::lock_guard lock(t.mutex);
    const uint32_t a = static_cast<uint32_t>(address);
    // upper_bound followed by a step back finds the last block starting at or below the address.
    // An address before every block, or at or past that block's end, gives nullptr. Example: a
    // 10-byte block at 0x10000000 and address 0x10000004 give offset 4 and size 6.
    auto it = t.blocks.upper_bound(a);
    if (it == t.blocks.begin()) return nullptr;
    --it;
    const uint32_t off = a - it->first;
    if (off >= it->second.second) return nullptr;
    if (size) *size = it->second.second - off;
    return it->second.first + off;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Wnd* w = findWnd(hwnd);
    if (!w) return 0;
    // Only another process's window counts as not answering. A process sending to its own window
    // is dispatched even when it is marked hung.
    if (w->pid != sys::Machine::currentProcessId() && processHung(w->pid)) return 0;
    return dispatch(*w, hwnd, msg, wParam, lParam);
}

LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                           DWORD* result) {
    if (result) *result = 0;
    Wnd* w = findWnd(hwnd);
    if (!w) return 0;
    // Here the hung check applies to every process, including the caller's own.
    if (processHung(w->pid)) {
        // Without SMTO_ABORTIFHUNG the caller waits out the full time-out on the machine clock
        // before failing.
        if (!(flags & SMTO_ABORTIFHUNG)) state().machine->clock().sleep(timeoutMs);
        return 0;
    }
    const LRESULT r = dispatch(*w, hwnd, msg, wParam, lParam);
    if (result) *result = static_cast<DWORD>(r);
    return 1;
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto& s = state();
    if (!s.find(hwnd)) return FALSE;
    {
        std::lock_guard lock(s.postMutex);
        s.posted.push_back({hwnd, msg, wParam, lParam});
    }
    s.machine->wake();  // it may come from another thread
    return TRUE;
}

BOOL IsHungAppWindow(HWND hwnd) {
    Wnd* w = findWnd(hwnd);
    return w && processHung(w->pid) ? TRUE : FALSE;
}

LRESULT SendMessageSetText(HWND hwnd, UINT msg, WPARAM wParam, const std::string& ansi) {
    // The copy gains a NUL so a reader bounded by the block stops at the end of the text. The pin
    // lasts until SendMessage returns.
    std::string buf = ansi;
    buf.push_back('\0');
    PinnedMemory mem(buf.data(), buf.size());
    return SendMessage(hwnd, msg, wParam, mem.address());
}

LRESULT SendMessageGetText(HWND hwnd, UINT msg, int maxBytes, std::string& ansiOut) {
    ansiOut.clear();
    if (maxBytes <= 0) return 0;
    // The buffer is zero-filled, so c_str below stops at the NUL the procedure writes. A procedure
    // that writes nothing gives an empty string.
    std::string buf(static_cast<size_t>(maxBytes), '\0');
    PinnedMemory mem(buf.data(), buf.size());
    const LRESULT r = SendMessage(hwnd, msg, static_cast<WPARAM>(maxBytes), mem.address());
    ansiOut.assign(buf.c_str());
    return r;
}

void DoEvents() {
    auto& m = sys::Machine::current();
    state(m);  // the window system's pump takes part even before the first window
    // On a virtual clock a round advances time by 1 ms. Otherwise the machine runs one pass of its
    // pumps.
    if (m.clock().isVirtual()) m.runFor(1);
    else m.pumpOnce();
}

void deliverPostedInput(size_t mark, DWORD processId) {
    auto& s = state();
    // A hung process takes nothing, so its input stays queued until it recovers.
    if (processHung(processId)) return;
    std::vector<Posted> taken;
    {
        std::lock_guard lock(s.postMutex);
        // Only the UI thread takes from the queue, and it is here: what was before mark is still there.
        auto it = s.posted.begin() + static_cast<std::ptrdiff_t>(std::min(mark, s.posted.size()));
        // Example: with mark 3 and five queued messages, only positions 3 and 4 are examined. Each
        // one for a window of processId is taken; the others stay in place.
        while (it != s.posted.end()) {
            const Wnd* w = s.find(it->hwnd);
            if (w && w->pid == processId) {
                taken.push_back(*it);
                it = s.posted.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Each window is looked up again because an earlier message's procedure may have destroyed it.
    for (const Posted& m : taken)
        if (s.find(m.hwnd)) dispatch(m.hwnd, m.msg, m.wParam, m.lParam);
}

void setProcessHung(DWORD processId, bool hung) {
    auto& s = state();
    std::lock_guard lock(s.postMutex);
    if (hung) s.hungProcesses.insert(processId);
    else s.hungProcesses.erase(processId);
    // The flag is updated under postMutex together with the set, so processHung's fast path never
    // reads false while the set has a member.
    s.anyHung.store(!s.hungProcesses.empty(), std::memory_order_release);
}

size_t pendingPostedMessages() {
    auto& s = state();
    std::lock_guard lock(s.postMutex);
    return s.posted.size();
}

} // namespace win
