// The pennant program: runs on an emulated machine whose root folder is given (see scripts/run,
// which prepares one), in real time, until interrupted or the given time has passed. It prints one
// line for each event of the price loop worth seeing.
//
// usage: pennant --machine-root DIR [--folder WINPATH] [--seconds N] [--sound-files DIR]
//                [--snapshot=FILE [--snapshot-after=MS]] [--setting KEY=VALUE ...] [--report-quotes-shown]
// --sound-files writes every sound the program plays or speaks as a WAV file into DIR, so it can be
// heard or measured without a sound server; --setting sets a machine setting, such as
// "net.host.<host>=<base>"; --report-quotes-shown tells when each panel's page first shows a price
// (read back from the page), with the system's monotonic clock, for timing the start from outside.
#include "app/ProgramWindows.h"
#include "app/StopSignals.h"
#include "app/WindowLines.h"
#include "core/Program.h"
#include "core/cls_Quote.h"
#include "core/frmMain.h"
#include "platform/browser/BrowserHost.h"
#include "platform/browser/Page.h"
#include "platform/browser/ScreenSnapshot.h"
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/Window.h"
#include "platform/speech/SpVoice.h"
#include "platform/forms/RuntimeError.h"
#include "platform/system/Clock.h"
#include "platform/system/Machine.h"
#include "quotes/frmFloat.h"
#include "terminal-sim/Terminal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

sys::Machine* g_machine = nullptr;
std::function<void()> g_readQuotesShown;  // --report-quotes-shown

void say(const std::string& text) {
    // One event, one line: a balloon's or a box's own line breaks are folded.
    std::string line;
    for (char c : text) {
        if (c == '\n') line += " / ";
        else if (c != '\r') line += c;
    }
    const int64_t ms = g_machine ? g_machine->clock().localMs() : 0;
    const int64_t s = (ms / 1000) % 86400;
    std::printf("[%02d:%02d:%02d] %s\n", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                static_cast<int>(s % 60), line.c_str());
    std::fflush(stdout);
}

// Each panel's page is read as soon as the program has opened the panel, and then every few
// milliseconds while the price loop holds no quote for it or the page shows none. A read is not
// waited on, so that it keeps nothing of the start-up waiting; its answer comes to the pump in
// its turn, behind the pages' events, so the page tells the time it was read at. Returns the read,
// for the program's word that a panel opened.
std::function<void()> reportQuotesShown(sys::Machine& machine) {
    struct Reads {
        std::set<std::string> shown, asked;
        uint64_t last = 0;
    };
    auto reads = std::make_shared<Reads>();
    auto read = [&machine, reads] {
        reads->last = machine.clock().tickMs();
        for (const auto& panel : m_Main::FloatForms) {
            auto* window = dynamic_cast<frmFloat*>(panel.get());
            if (!window || window->Busy() || !window->browserControl()) continue;
            const std::string symbol = window->ID();
            if (reads->shown.count(symbol) || reads->asked.count(symbol) || !m_Main::Quotes.Exists(symbol) ||
                m_Main::Quotes.Item(symbol)->BID().empty())
                continue;
            const auto page = window->browserControl()->page();
            if (!page || !page->alive()) continue;
            reads->asked.insert(symbol);
            const web::json params = {{"expression", "(function () { var e = document.getElementById('Bid'); "
                                                     "return [e ? e.innerText : '', Date.now()]; })()"},
                                      {"returnByValue", true}};
            page->host.ask(page->browser, "Runtime.evaluate", params, page->sessionId(), [reads, symbol](web::BrowserHost::Answer r) {
                reads->asked.erase(symbol);
                const auto* result = std::get_if<web::json>(&r);
                if (!result) return;
                const web::json value = result->value("result", web::json::object()).value("value", web::json());
                if (!value.is_array() || value.size() != 2 || !value[0].is_string() || !value[1].is_number()) return;
                const std::string text = value[0].get<std::string>();
                if (text.empty() || text[0] < '0' || text[0] > '9' || !reads->shown.insert(symbol).second) return;
                char clock[32];
                std::snprintf(clock, sizeof clock, "%.6f", sys::hostMonotonicAt(value[1].get<double>()));
                say("quote shown on the " + symbol + " panel: " + text + " (monotonic clock " + clock + " s)");
            });
        }
    };
    machine.addPump({[&machine, reads, read] {
                         if (machine.clock().tickMs() - reads->last >= 5) read();
                     },
                     // Due again while a panel has not shown its price: a pump that sleeps until
                     // something is due reads on time, and sleeps on once every panel is told.
                     [reads]() -> std::optional<uint64_t> {
                         for (const auto& panel : m_Main::FloatForms)
                             if (auto* window = dynamic_cast<frmFloat*>(panel.get()); window && !reads->shown.count(window->ID()))
                                 return reads->last + 5;
                         return std::nullopt;
                     }});
    return read;
}

int usage() {
    std::fprintf(stderr, "usage: pennant --machine-root DIR [--folder WINPATH] [--seconds N] [--sound-files DIR] "
                         "[--snapshot=FILE [--snapshot-after=MS]] [--setting KEY=VALUE ...] [--report-quotes-shown]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const auto snapshot = web::takeSnapshotSwitch(args);
    std::string root, folder = "C:\\Program Files\\Pennant", soundFiles;
    double seconds = 0;
    bool quotesShown = false;
    std::vector<std::pair<std::string, std::string>> settings;
    for (size_t i = 0; i < args.size(); i++) {
        const bool more = i + 1 < args.size();
        if (args[i] == "--machine-root" && more) root = args[++i];
        else if (args[i] == "--folder" && more) folder = args[++i];
        else if (args[i] == "--seconds" && more) seconds = std::atof(args[++i].c_str());
        else if (args[i] == "--sound-files" && more) soundFiles = args[++i];
        else if (args[i] == "--report-quotes-shown") quotesShown = true;
        else if (args[i] == "--setting" && more && args[i + 1].find('=') != std::string::npos) {
            const std::string& kv = args[++i];
            settings.emplace_back(kv.substr(0, kv.find('=')), kv.substr(kv.find('=') + 1));
        }
        else return usage();
    }
    if (root.empty() || !std::filesystem::is_directory(root)) return usage();

    m_Main::TakeStopSignals();

    sys::MachineOptions options;
    options.root = root;
    options.virtualClock = false;
    sys::Machine machine(options);
    sys::MachineScope scope(machine);
    m_Main::StopSignalsScope stopScope(machine);
    if (!soundFiles.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(soundFiles, ec);
        machine.setSetting("audio.output", "wav");
        machine.setSetting("audio.wavdir", std::filesystem::absolute(soundFiles).string());
    }
    g_machine = &machine;
    for (const auto& [key, value] : settings) machine.setSetting(key, value);
    speech::installSpeechService(machine);
    termsim::Terminal::registerProgram();

    m_Main::InstallWindows([](const std::string& event) {
        say(event);
        if (g_readQuotesShown && event.rfind("panel opened: ", 0) == 0) g_readQuotesShown();
    });
    m_Main::setProgram(folder, "Pennant");

    // What the user is told in a box is told on the console too: a start-up refused, a save
    // that failed at exit. So are the balloons, toasts and notice sources, and the program's own
    // windows that come and go (the terminal's are its own business).
    win::watchMessageBoxes([](const win::MessageBoxRecord& box) { say("message box: " + box.text); });
    m_Main::Tell = say;
    m_Main::WindowLines windows(say);
    say("pennant starting on " + root);
    if (quotesShown) g_readQuotesShown = reportQuotesShown(machine);
    // What still escapes the pump's handler (a fault before it is set, or in it) is told the
    // same way, and the run then ends as below: the program never aborts on it.
    const auto guarded = [](const std::function<void()>& step) {
        try {
            step();
            return true;
        } catch (...) {
            try {
                m_Main::FaultAtPump(std::current_exception());
            } catch (...) {
            }
            return false;
        }
    };
    bool started = false;
    if (!guarded([&] { started = m_Main::Main(); }) || !started) {
        say("start-up ended early");
        guarded([] { m_Main::EndProgram(); });
        guarded([&] { machine.runFor(50); });
        return 1;
    }
    if (snapshot)
        web::scheduleSnapshot(machine, *snapshot, [](bool ok) { say(ok ? "snapshot written" : "snapshot failed"); });
    const uint64_t start = machine.clock().tickMs();
    const uint64_t runMs = seconds > 0 ? static_cast<uint64_t>(seconds * 1000) : UINT64_MAX;
    const auto ended = [] { return m_Main::StopSignalled() || !m_Main::MainForm || !m_Main::MainForm->IsLoaded(); };
    while (!ended()) {
        const uint64_t ran = machine.clock().tickMs() - start;
        if (ran >= runMs) break;
        if (!guarded([&] { machine.runUntil(ended, std::min<uint64_t>(runMs - ran, 60000)); })) break;
    }
    say("stopping");
    // Leave the way the user does, so panels, positions and settings are saved.
    guarded([&] {
        if (m_Main::MainForm && m_Main::MainForm->IsLoaded()) {
            m_Main::MainForm->m_frmSysTray_MenuClick("Exit");
            machine.runUntil([] { return !m_Main::MainForm || !m_Main::MainForm->IsLoaded(); }, 5000);
        }
    });
    // A run that ended on an error says so to whoever started it.
    const int code = m_Main::ExitCode();
    // Unloads what the exit left, which saves the settings and gives the voice back.
    guarded([] { m_Main::EndProgram(); });
    // Windows let go of once their last call was over go now, while their machine is current.
    guarded([&] { machine.runFor(50); });
    g_readQuotesShown = nullptr;  // it reads through the machine
    return code;
}
