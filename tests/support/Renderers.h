#pragma once
// The machine's page browser from outside: its renderer processes, found as a user finds them
// (the browser's children that render), and its end, as a crash ends it.
#include "platform/browser/BrowserHost.h"
#include "support/TestMachine.h"

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testing_support {

inline std::vector<int> rendererProcesses(web::BrowserHost& host) {
    std::vector<int> found;
    for (int pid : host.processTree()) {
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (args.find("--type=renderer") != std::string::npos) found.push_back(pid);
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

} // namespace testing_support
