#pragma once
// The renderer processes of the machine's page browser, found as a user finds them: the
// browser's children that render.
#include "platform/browser/BrowserHost.h"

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

} // namespace testing_support
