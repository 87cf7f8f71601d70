#pragma once
// The program's installation on a test machine. A test ends the program with m_Main::EndProgram,
// which forgets every process-wide value, as the executable does.
#include "core/Program.h"
#include "platform/desktop/Window.h"
#include "platform/system/Machine.h"
#include "toolkit/cls_Config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

inline const char* const kProgramFolder = "C:\\Program Files\\Pennant";
inline const char* const kProgramSettings = "C:\\Program Files\\Pennant\\Pennant.xml";

// The settings file as it ships.
inline std::string shippedSettings() {
    std::ifstream in(std::string(PENNANT_SOURCE_DIR) + "/core/Pennant.xml", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The shipped settings whose panel list holds these items (XML) instead of its own.
inline std::string settingsWithPanelItems(const std::string& items) {
    const std::string xml = shippedSettings();
    const size_t window = xml.find("<Window");
    const size_t from = xml.find("<Float>", window), to = xml.find("</Float>", window);
    return xml.substr(0, from) + "<Float>" + items + xml.substr(to);
}

// A quote panel as the settings keep it.
struct StoredPanel {
    std::string symbol;
    int style = 0;  // its mode
    bool quickOrder = false, voice = false;
};

// The shipped settings with these quote panels, side by side.
inline std::string settingsWithPanels(const std::vector<StoredPanel>& panels) {
    std::string items;
    for (size_t i = 0; i < panels.size(); i++)
        items += "<Item Symbol=\"" + panels[i].symbol + "\" Left=\"" + std::to_string(40 + 60 * i) +
                 "\" Top=\"100\" Style=\"" + std::to_string(panels[i].style) + "\" Border=\"1\" QuickOrder=\"" +
                 (panels[i].quickOrder ? "1" : "0") + "\" Voice=\"" + (panels[i].voice ? "1" : "0") +
                 "\" IconEvent=\"0\"/>";
    return settingsWithPanelItems(items);
}

// A panel in the first mode, without its order bar, for each symbol.
inline std::string settingsWithPanels(const std::vector<std::string>& symbols, bool voice = false) {
    std::vector<StoredPanel> panels;
    for (const std::string& symbol : symbols) panels.push_back({symbol, 0, false, voice});
    return settingsWithPanels(panels);
}

// The program folder with the shipped settings, and the entry routine pointed at it.
inline void installProgram(sys::Machine& m) {
    m.makeDirs(kProgramFolder);
    m.writeFileAtomic(kProgramSettings, shippedSettings());
    m_Main::setProgram(kProgramFolder, "Pennant");
}

// Sets (creating it when missing) an attribute of the installed settings file.
inline void setSettingsAttrib(const std::string& path, const std::string& name, const std::string& value) {
    cls_Config c;
    c.XmlFile(kProgramSettings);
    ASSERT_TRUE(c.Initialize());
    if (!c.isExistAttrib(path, name)) ASSERT_TRUE(c.CreateAttrib(path, name, value));
    else ASSERT_TRUE(c.SetNodeAttrib(path, name, value));
    c.XMLSave();
}

// The windows of the program's own process (the visible ones only when asked).
inline std::vector<win::HWND> programWindows(bool visibleOnly = false) {
    std::vector<win::HWND> found;
    const uint32_t self = sys::Machine::currentProcessId();
    win::EnumWindows(
        [&](win::HWND h, win::LPARAM) {
            win::DWORD pid = 0;
            win::GetWindowThreadProcessId(h, &pid);
            if (pid == self && (!visibleOnly || win::IsWindowVisible(h))) found.push_back(h);
            return win::TRUE;
        },
        0);
    return found;
}

} // namespace testing_support
