#pragma once
// What the plan and the run share: the machine's symbols and the tray's commands.
#include "FaultRun.h"

#include <cstddef>
#include <string>
#include <vector>

namespace faultrun {

constexpr size_t kPanels = 10;
constexpr size_t kSymbols = 16;  // the terminal's list: some symbols have no panel at the start
std::vector<std::string> allSymbols();

// The tray menu's commands besides the symbols, and their items as the user reads them.
inline const char* const kTrayCommands[] = {"FXQuote", "FXNews", "Settings", "About", "InsScript",
                                            "Terminal", "HideFloat", "HideMT4"};
inline const char* const kTrayCaptions[] = {"实时报价(Q)...", "即时市况速递(G)...", "配置选项(S)...", "关于(A)...",
                                            "安装MT4脚本(C)...", "弹出MT4终端(R)", "隐藏所有漂浮窗口(W)", "隐藏MT4界面(F)"};
static_assert(sizeof(kTrayCaptions) == sizeof(kTrayCommands));
constexpr int kTrayOthers = sizeof(kTrayCommands) / sizeof(kTrayCommands[0]);

const char* kindName(Kind k);

} // namespace faultrun
