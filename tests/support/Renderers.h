#pragma once
// The machine's page browser from outside: its renderer processes, found as a user finds them
// (the browser's children that render), and its end, as a crash ends it, once or until the host
// holds its pages.
#include "platform/browser/BrowserHost.h"
#include "support/TestMachine.h"

#include <csignal>
#include <string>
#include <vector>

namespace testing_support {

inline std::vector<int> rendererProcesses(web::BrowserHost& host) {
    std::vector<int> found;
    for (int pid : host.processTree()) {
        if (web::hostProcessFile(pid, "cmdline").find("--type=renderer") != std::string::npos) found.push_back(pid);
    }
    return found;
}

// Kills the page browser and waits, in real time, until the host knows it has gone; false when
// none was running or it outlived the wait.
inline bool endBrowser(web::BrowserHost& host) {
    const auto browser = host.browserIfRunning();
    if (!browser) return false;
    ::kill(browser->pid(), SIGKILL);
    return waitOutside([&] { return !browser->alive(); });
}

// Ends each new page browser as soon as it is up, until the host holds its pages at the bound
// of its restarts (a machine slow enough to spread them past the bound's window only takes more
// ends); false when the host never held them or no browser ran to end.
inline bool holdPages(web::BrowserHost& host, TestMachine& machine) {
    for (int ends = 0; !host.pagesHeld(); ++ends) {
        const auto browser = host.browserIfRunning();
        if (ends >= 3 * web::BrowserHost::kMaxRestarts || !browser) return false;
        const int restarts = host.restarts(), deaths = host.deaths();
        ::kill(browser->pid(), SIGKILL);
        if (!machine.runUntilReal([&] {
                return host.deaths() > deaths &&
                       (host.pagesHeld() || (host.restarts() > restarts && host.browserIfRunning()));
            }))
            return false;
    }
    return true;
}

} // namespace testing_support
