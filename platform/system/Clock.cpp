/*
 * Provides two Clock implementations: a real one reading the host's steady and system clocks, and
 * a virtual one whose time moves only through advance and sleep. It also provides helpers that
 * turn a civil date into milliseconds and map a page's wall time onto the host's monotonic clock.
 */
#include "Clock.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace sys {
namespace {

class RealClock final : public Clock {
public:
    // Counts from the moment the clock was created, never backwards.
    uint64_t tickMs() const override {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start_).count());
    }
    int64_t localMs() const override {
        auto now = std::chrono::system_clock::now();
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
        std::time_t t = static_cast<std::time_t>(ms / 1000);
        std::tm tm{};
        localtime_r(&t, &tm);
        // Shifts UTC by the current zone offset, for example +7200000 ms at UTC+2.
        return ms + static_cast<int64_t>(tm.tm_gmtoff) * 1000;
    }
    bool isVirtual() const override { return false; }
    void advance(uint64_t) override {}
    void sleep(uint64_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

class VirtualClock final : public Clock {
public:
    explicit VirtualClock(int64_t start) : startLocal_(start) {}
    uint64_t tickMs() const override { return elapsed_.load(); }
    // Right after creation this equals the start time given, since elapsed_ starts at kBoot.
    int64_t localMs() const override { return startLocal_ + static_cast<int64_t>(elapsed_.load() - kBoot); }
    bool isVirtual() const override { return true; }
    void advance(uint64_t ms) override { elapsed_ += ms; }
    // Never blocks: a sleeping thread just moves virtual time on.
    void sleep(uint64_t ms) override { elapsed_ += ms; }

private:
    int64_t startLocal_;
    // Machines are not booted at tick zero; this keeps tick arithmetic honest.
    static constexpr uint64_t kBoot = 100000;
    std::atomic<uint64_t> elapsed_{kBoot};
};

} // namespace

std::unique_ptr<Clock> makeRealClock() { return std::make_unique<RealClock>(); }
std::unique_ptr<Clock> makeVirtualClock(int64_t startLocalMs) { return std::make_unique<VirtualClock>(startLocalMs); }

int64_t localMsFrom(int year, int month, int day, int hour, int minute, int second) {
    // Days from civil (Howard Hinnant's algorithm).
    year -= month <= 2;
    // Years run March to February so a leap day falls at the end of a year. As a worked case,
    // 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 -
    // 719468 = 0.
    const int era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
    return ((days * 24 + hour) * 60 + minute) * 60000LL + second * 1000LL;
}

double hostMonotonicAt(double pageWallMs) {
    using namespace std::chrono;
    const double wall = duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
    const double monotonic = duration<double>(steady_clock::now().time_since_epoch()).count();
    // A page's moment is never later than now; a wall clock a little ahead of the page's says 0.
    return monotonic - std::max(0.0, wall - pageWallMs) / 1000.0;
}

} // namespace sys
