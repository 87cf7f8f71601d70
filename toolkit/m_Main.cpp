/*
 * Defines the process-wide paths and output hook, along with the helpers the program shares. The
 * two icon-place routines keep a 36-pixel icon window on the screen: IconPlaceToStore clamps what
 * is saved, and StoredIconPlace clamps it again on reading, so a saved place never reads back as
 * the -1 that means none. Most helpers turn failure into an empty or false result, but
 * SaveResToFile and GetTagValue throw runtime errors instead.
 */
#include "m_Main.h"
#include "cLibrary.h"

#include "platform/desktop/Input.h"
#include "platform/desktop/Screen.h"
#include "platform/forms/ShellExecute.h"
#include "platform/forms/Interaction.h"
#include "platform/forms/RuntimeError.h"
#include "platform/forms/Strings.h"
#include "platform/media/Player.h"
#include "platform/system/Machine.h"
#include "platform/system/CodePage.h"
#include "platform/system/Resources.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace m_Main {

std::string AppDir;
std::string ExePath;
std::string TempDir;
std::string PageBase;
std::function<void()> BalloonReturn;
std::function<void(const std::string& line)> Tell;

// An empty path and any exception from the machine layer both give false.
bool FileExists(const std::string& path) {
    try {
        return !path.empty() && sys::Machine::current().fileExists(path);
    } catch (...) {
        return false;
    }
}

// A path that names a file also counts as existing here.
bool DirExists(const std::string& path) {
    try {
        auto& m = sys::Machine::current();
        return !path.empty() && (m.dirExists(path) || m.fileExists(path));
    } catch (...) {
        return false;
    }
}

bool GetWorkArea(win::RECT& rect) {
    return win::SystemParametersInfo(win::SPI_GETWORKAREA, 0, &rect, 0) != 0;
}

namespace {

constexpr long kIconSize = 36;

// Truncates, then clamps to the range 0 through the screen size less the icon: on a 1920-pixel
// screen, 2000.7 gives 1884, -5.3 gives 0 and NaN gives 0.
long iconOnScreen(double pixels, int metric) {
    const long limit = std::max(win::GetSystemMetrics(metric) - kIconSize, 0L);
    if (!std::isfinite(pixels)) return 0;
    return static_cast<long>(std::clamp(std::trunc(pixels), 0.0, static_cast<double>(limit)));
}

} // namespace

win::POINT StoredIconPlace(double left, double top) {
    // A non-finite value, or one that truncates to -1 (so -1.4 as well), picks the default place;
    // on a 1920-pixel screen that is x 1848, y 36.
    auto stored = [](double v) { return std::isfinite(v) && std::trunc(v) != -1; };
    const long x = stored(left) ? iconOnScreen(left, win::SM_CXSCREEN) : win::GetSystemMetrics(win::SM_CXSCREEN) - 2 * kIconSize;
    const long y = stored(top) ? iconOnScreen(top, win::SM_CYSCREEN) : kIconSize;
    return {static_cast<win::LONG>(x), static_cast<win::LONG>(y)};
}

win::POINT IconPlaceToStore(long left, long top) {
    return {static_cast<win::LONG>(iconOnScreen(static_cast<double>(left), win::SM_CXSCREEN)),
            static_cast<win::LONG>(iconOnScreen(static_cast<double>(top), win::SM_CYSCREEN))};
}

bool SaveResToFile(const std::string& modulePath, const std::string& resName, const std::string& resType,
                   const std::string& outPath) {
    cLibrary library;
    library.Filename(modulePath);
    if (!library.hModule()) return false;
    // A named resource type returns false before any lookup.
    if (resType.empty() || !forms::IsNumeric(resType)) return false;
    const auto bytes = win::moduleResource(library.hModule(), static_cast<int>(forms::CLng(resType)), resName);
    if (!bytes || bytes->empty()) return false;

    // Truncated: written over a longer file, the old tail would follow the new bytes.
    const auto host = sys::Machine::current().hostPath(outPath);
    std::FILE* f = std::fopen(host.c_str(), "wb");
    if (!f) throw forms::RuntimeError(75, "路径/文件访问错误", "m_Main.SaveResToFile");
    const bool ok = std::fwrite(bytes->data(), 1, bytes->size(), f) == bytes->size();
    if (std::fclose(f) != 0 || !ok) throw forms::RuntimeError(75, "路径/文件访问错误", "m_Main.SaveResToFile");
    return true;
}

void SetTopMost(win::HWND hwnd) {
    win::SetWindowPos(hwnd, win::HWND_TOPMOST, 0, 0, 0, 0, win::SWP_NOSIZE | win::SWP_NOMOVE | win::SWP_NOACTIVATE);
}

std::string GetTagValue(const std::string& text, const std::string& name, const std::string& open,
                        const std::string& close) {
    // Name plus open is matched ignoring case, but close is matched case-sensitively. For text
    // a=<b>, name a, open =<, close >: at is 1, start is 4, end is 5, and the result is b.
    const long at = forms::InStr(forms::UCase(text), forms::UCase(name + open));
    if (at == 0) return "";
    const long start = at + forms::Len(name + open);
    const long end = forms::InStr(start, text, close);
    if (end == 0) throw forms::RuntimeError(5, "无效的过程调用或参数", "m_Main.GetTagValue");
    return forms::Mid(text, start, end - start);
}

std::string GetTempDir() {
    std::string temp = sys::Machine::current().env("TEMP");
    // An unset TEMP gives an empty result.
    if (temp.empty()) return "";
    if (temp.back() != '\\') temp += "\\";
    return GetLongPath(temp);
}

std::string GetLongPath(const std::string& path) {
    auto& m = sys::Machine::current();
    if (path.empty() || !(m.fileExists(path) || m.dirExists(path))) return "";
    // A path that names nothing, or whose ANSI form reaches 254 bytes, gives an empty result.
    if (sys::toAnsi(path).size() >= 254) return "";
    return path;
}

void PlaySysSound(const std::string& alias) {
    tell("system sound: " + alias);
    media::playSystemSound(alias);
}

int32_t KeyLParam(int32_t key, bool keyUp) {
    // Repeat count 1, the scan code in bits 16 to 23, and bits 30 and 31 set on key-up: scan code
    // 0x1E released gives 0xC01E0001.
    const uint32_t scan = win::MapVirtualKey(static_cast<win::UINT>(key), 0) & 0xFF;
    return static_cast<int32_t>((keyUp ? 0xC0000000u : 0u) | (scan << 16) | 1u);
}

std::string GetParentDir(const std::string& path) {
    // Keeps the trailing backslash: C:\a\b.txt gives C:\a\, and a path with no backslash gives an
    // empty result.
    const auto pos = path.rfind('\\');
    return pos == std::string::npos ? "" : path.substr(0, pos + 1);
}

void OpenLink(const std::string& target) {
    if (target.empty()) return;
    // The result of ShellExecute is not checked.
    forms::Screen.setMousePointer(forms::vbHourglass);
    win::ShellExecute(0, "open", target, "", "", win::SW_SHOWNORMAL);
    forms::Screen.setMousePointer(forms::vbDefault);
}

} // namespace m_Main
