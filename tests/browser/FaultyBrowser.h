#pragma once
// A page browser that stands in for the real one in front of it, for the browser tests.
#include "platform/browser/Chromium.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

// What a page browser does with one command: answers it with an error, never answers it, or ends
// as it comes.
enum class Fault { Refuse, Silent, End };

// A page browser that does so with one command and passes everything else to the real one behind
// it, over the same pipes. noAutoAttach: it holds no window for its page (the host attaches each).
// commandLog: a file it notes each command in, its method and the target it names, one a line.
// spared: how many of that command it passes on before the fault. openedLate: it tells of a window
// a page opened only after the page's next event.
inline std::string faultyBrowser(const std::string& method, Fault fault, bool noAutoAttach = false,
                                 const std::string& commandLog = "", int spared = 0, bool openedLate = false) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("pennant-faulty-browser-" + std::to_string(::getpid()));
    std::ofstream out(path);
    out << "#!/usr/bin/env python3\n"
           "import json, os, signal, sys, threading\n"
           "FAULTY = " << nlohmann::json(method).dump() << "\n"
           "FAULT = " << static_cast<int>(fault) << "\n"
           "NO_AUTO_ATTACH = " << (noAutoAttach ? "True" : "False") << "\n"
           "LOG = " << nlohmann::json(commandLog).dump() << "\n"
           "SPARED = " << spared << "\n"
           "OPENED_LATE = " << (openedLate ? "True" : "False") << "\n"
           "REAL = " << nlohmann::json(web::Chromium::Options{}.executable).dump() << "\n"
           R"PY(
to_real_r, to_real_w = os.pipe()
from_real_r, from_real_w = os.pipe()
pid = os.fork()
if pid == 0:
    os.dup2(to_real_r, 3)
    os.dup2(from_real_w, 4)
    os.execv(REAL, [REAL] + sys.argv[1:])
os.close(to_real_r)
os.close(from_real_w)
lock = threading.Lock()
def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]
def messages(fd):
    buf = b""
    while True:
        chunk = os.read(fd, 65536)
        if not chunk:
            return
        buf += chunk
        *whole, buf = buf.split(b"\0")
        yield from whole
def to_host(msg):
    with lock:
        write_all(4, msg + b"\0")
def from_real():
    held = []
    for msg in messages(from_real_r):
        if OPENED_LATE:
            try:
                event = json.loads(msg)
            except ValueError:
                event = {}
            method = event.get("method", "")
            if method == "Target.targetCreated" and event.get("params", {}).get("targetInfo", {}).get("openerId"):
                held.append(msg)
                continue
            if method == "Runtime.bindingCalled" and held:
                to_host(msg)
                for h in held:
                    to_host(h)
                held = []
                continue
        to_host(msg)
    os._exit(0)
threading.Thread(target=from_real, daemon=True).start()
for msg in messages(3):
    try:
        command = json.loads(msg)
    except ValueError:
        command = {}
    if LOG:
        with open(LOG, "a") as log:
            log.write("%s %s\n" % (command.get("method", ""), command.get("params", {}).get("targetId", "")))
    if command.get("method") == FAULTY and "id" in command and SPARED > 0:
        SPARED -= 1
    elif command.get("method") == FAULTY and "id" in command:
        if FAULT == 0:
            to_host(json.dumps({"id": command["id"], "error": {"code": -32601, "message": "not here"}}).encode())
        elif FAULT == 2:
            os.kill(pid, signal.SIGKILL)
            os._exit(0)
        continue
    if NO_AUTO_ATTACH and command.get("method") == "Target.setAutoAttach":
        command["params"]["autoAttach"] = False
        command["params"]["waitForDebuggerOnStart"] = False
        msg = json.dumps(command).encode()
    write_all(to_real_w, msg + b"\0")
os._exit(0)
)PY";
    out.close();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
}
