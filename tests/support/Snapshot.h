#pragma once
// Writes the machine's screen to <build>/snapshots/<name>.png, for a person to look at what a
// test shows, and hands the picture back for the test to check. Only for tests that link
// platform_browser.
#include "platform/browser/ScreenSnapshot.h"
#include "platform/gdi/ImageCodec.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

inline std::string writeSnapshot(const std::string& name, const web::SnapshotOptions& options = {}) {
    std::filesystem::path dir = std::filesystem::current_path() / "snapshots";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string path = (dir / (name + ".png")).string();
    return web::writeScreenSnapshot(path, options) ? path : "";
}

// The screen as written by writeSnapshot, with the texts it shows; nothing when it could not be
// made.
struct Shot {
    gdi::Image image;
    std::vector<web::SnapshotText> texts;
    // 0xRRGGBB of a screen pixel.
    uint32_t at(int x, int y) const {
        const uint8_t* p = &image.bgra[(static_cast<size_t>(y) * image.width + x) * 4];
        return (p[2] << 16) | (p[1] << 8) | p[0];
    }
    // The texts shown wholly inside a screen rectangle, top to bottom and left to right.
    std::vector<web::SnapshotText> textsIn(const win::RECT& r) const {
        std::vector<web::SnapshotText> in;
        for (const auto& t : texts)
            if (t.rect.left >= r.left && t.rect.top >= r.top && t.rect.right <= r.right && t.rect.bottom <= r.bottom)
                in.push_back(t);
        std::stable_sort(in.begin(), in.end(), [](const auto& a, const auto& b) {
            return a.rect.top != b.rect.top ? a.rect.top < b.rect.top : a.rect.left < b.rect.left;
        });
        return in;
    }
};
inline std::optional<Shot> takeSnapshot(const std::string& name, web::SnapshotOptions options = {}) {
    options.texts = true;
    web::ScreenSnapshot snapshot;
    try {
        snapshot = web::screenSnapshot(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "no screen snapshot: %s\n", e.what());
        return std::nullopt;
    }
    std::filesystem::path dir = std::filesystem::current_path() / "snapshots";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream((dir / (name + ".png")).string(), std::ios::binary | std::ios::trunc) << snapshot.png;
    auto image = gdi::decodeImage(snapshot.png);
    if (!image) return std::nullopt;
    return Shot{std::move(*image), std::move(snapshot.texts)};
}

} // namespace testing_support
