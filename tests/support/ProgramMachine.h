#pragma once
// A test machine made ready for the whole program as a user's is: the tests' stub voice as the
// default voice, the simulated terminal in its usual folder, and the program with its shipped
// settings. The test's target defines SPEECH_TEST_ENGINE and links terminal_sim.
#include "support/Program.h"
#include "support/StubVoice.h"
#include "terminal-sim/Terminal.h"

#include <string>

namespace testing_support {

inline const char* const kTerminalFolder = "C:\\Program Files\\MetaTrader 4";

// The program's own voice as its installer registers it, spoken here by the stub engine: with it
// on the machine the program switches the user's default voice while it runs. Returns its id.
inline std::string installProgramVoice(sys::Machine& m) {
    const std::string& key = m_Main::kVoiceTokenKey;
    return speech::registerVoiceToken(m, stubVoiceToken(key.substr(key.rfind('\\') + 1), "Voxling Mandarin Female"));
}

// Ends whatever run of the program came before, then installs.
inline void installWholeProgram(sys::Machine& m) {
    m_Main::EndProgram();
    installStubVoice(m);
    termsim::Terminal::install(m, kTerminalFolder);
    installProgram(m);
}

} // namespace testing_support
