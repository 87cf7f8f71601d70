#pragma once
// What the running program's page windows show, read from their pages: whether each is whole.
#include "core/Program.h"
#include "core/cls_Quote.h"
#include "notices/frmFXNotify.h"
#include "platform/desktop/Window.h"
#include "platform/forms/Form.h"
#include "platform/forms/Strings.h"
#include "platform/system/Machine.h"
#include "quotes/frmFloat.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <string>
#include <vector>

namespace testing_support {

// The program's loaded windows of a kind, found as any window is.
template <class Window>
std::vector<Window*> loadedWindows() {
    std::vector<Window*> found;
    const uint32_t self = sys::Machine::currentProcessId();
    win::EnumWindows(
        [&](win::HWND h, win::LPARAM) {
            win::DWORD pid = 0;
            win::GetWindowThreadProcessId(h, &pid);
            if (pid == self)
                if (auto* w = dynamic_cast<Window*>(forms::Form::fromHwnd(h))) found.push_back(w);
            return win::TRUE;
        },
        0);
    return found;
}

inline std::vector<frmFloat*> floatPanels() {
    std::vector<frmFloat*> out;
    for (const auto& p : m_Main::FloatForms)
        if (auto* f = dynamic_cast<frmFloat*>(p.get())) out.push_back(f);
    return out;
}

// At least `count` panels, each with its page complete and showing its symbol's quote as the
// price loop has it.
inline bool quotesShown(size_t count = 1) {
    const auto all = floatPanels();
    if (all.size() < count) return false;
    for (frmFloat* p : all) {
        if (p->Busy()) return false;
        auto* rec = m_Main::Quotes.Find(p->ID());
        if (!rec || (*rec)->BID().size() < 7) return false;
        try {
            if (p->PageDocument().all("Bid").innerText() != forms::Mid((*rec)->BID(), 5, 2)) return false;
        } catch (const std::exception&) {
            return false;  // a page between browsers
        }
    }
    return true;
}

// The notice window is there and its page shows what the window holds: the tab of its pane,
// every row it gave the table and, once its first content came, no loading face.
inline bool noticeShown() {
    auto* w = dynamic_cast<frmFXNotify*>(m_Main::FXNotifyForm());
    if (!w || !w->IsLoaded() || w->Busy()) return false;
    try {
        const auto shown = w->PageDocument().execScript(
            "(function (pane) { var e = document.getElementById(pane);"
            " return (e ? e.parentElement.id : '') + ' ' + document.getElementById('iTable').tBodies[0].rows.length"
            " + ' ' + document.getElementById('iFront').style.display; })(" +
            nlohmann::json(w->CurrentPane()).dump() + ")");
        return shown == "current " + std::to_string(w->RowRecord().size()) + (w->NewsShown() ? " none" : " ");
    } catch (const std::exception&) {
        return false;  // a page between browsers
    }
}

} // namespace testing_support
