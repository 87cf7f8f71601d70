#pragma once
// The whole program with its real panels on a test machine with the simulated terminal.
#include "app/ProgramWindows.h"
#include "core/Program.h"
#include "platform/speech/SpVoice.h"
#include "quotes/frmFloat.h"
#include "support/PriceTicks.h"
#include "support/Program.h"
#include "support/TestMachine.h"
#include "terminal-sim/Terminal.h"

#include <functional>
#include <string>

namespace quotes_testing {

struct PanelProgram {
    testing_support::TestMachine m;
    testing_support::PriceTicks ticks;
    // Hears each event the program tells, as it tells it.
    std::function<void(const std::string&)> onEvent;

    PanelProgram() {
        m_Main::EndProgram();
        speech::installSpeechService(*m);
        termsim::Terminal::install(*m, "C:\\Program Files\\MetaTrader 4");
        testing_support::installProgram(*m);
        m_Main::InstallWindows([this, counted = ticks.trace()](const std::string& event) {
            counted(event);
            if (onEvent) onEvent(event);
        });
    }
    ~PanelProgram() { m_Main::EndProgram(); }
    // Runs the program, giving the browser its real time.
    bool runUntil(const std::function<bool()>& pred, uint64_t ms = testing_support::kOutsideWaitMs) { return m.runUntilReal(pred, ms); }
    void runFor(uint64_t ms) { m.runForReal(ms); }
    bool nextTick() { return ticks.next(m); }
    frmFloat* panel(const std::string& symbol) {
        auto* p = m_Main::FloatForms.Find(symbol);
        return p ? dynamic_cast<frmFloat*>(p->get()) : nullptr;
    }
    std::string text(frmFloat& p, const std::string& id) { return p.PageDocument().all(id).innerText(); }
    bool shown(frmFloat& p, const std::string& id) { return p.PageDocument().all(id).style().display().empty(); }
};

} // namespace quotes_testing
