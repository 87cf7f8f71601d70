#pragma once
// The state layers a quote window lays over its prices: quotes timed out, terminal closed,
// terminal loading. The window keeps the three reports as flags and shows what follows from
// them, so no order of reports can leave a layer over an unveiled price, or a veil over nothing.
#include "platform/browser/WebBrowser.h"

#include <optional>
#include <string>
#include <utility>

struct QuoteOverlays {
    bool timedOut = false, closed = false, loading = false;

    struct Layers {
        bool veil = false, timeOut = false, closedPicture = false, loadingPicture = false;
        bool operator==(const Layers&) const = default;
    };
    // The page's layer of each; both quote pages name them alike.
    static constexpr std::pair<const char*, bool Layers::*> kLayers[] = {
        {"iOverlay", &Layers::veil},
        {"iTimeOut", &Layers::timeOut},
        {"iClose", &Layers::closedPicture},
        {"iLoad", &Layers::loadingPicture},
    };

    // While the terminal loads, the other two reports leave their flags as they were: the
    // loading layer is all that shows.
    void TimeOut(bool on) {
        if (!loading) timedOut = on;
    }
    void MT4Close(bool on) {
        if (!loading) closed = on;
    }
    void MT4Loading(bool on) { loading = on; }

    // Shows the layers (their display) and the loading picture (its source; an empty one stops
    // it) in the window's page, in one batch: show is the window's PageWindow::show, which writes
    // only what the page does not show already, and element(id) its element of the page.
    template <class Show, class Element>
    void showIn(const web::HTMLDocument& page, Show&& show, Element&& element) const {
        std::optional<web::PageBatch> batch;
        const auto write = [&](const char* id, const char* property, const std::string& value) {
            show(std::string(id) + '.' + property, value, [&] {
                if (!batch) batch.emplace(page);
                const web::HTMLElement& e = element(id);
                if (std::string(property) == "src") e.set("src", value);
                else e.style().display(value);
            });
        };
        write("mtload", "src", loading ? "loadx.gif" : "");
        const Layers want = layers();
        for (const auto& [id, member] : kLayers) write(id, "display", want.*member ? "" : "none");
    }

    // Loading covers everything; a closed terminal covers stale quotes.
    Layers layers() const {
        Layers l;
        l.loadingPicture = loading;
        l.closedPicture = !loading && closed;
        l.timeOut = !loading && !closed && timedOut;
        l.veil = l.loadingPicture || l.closedPicture || l.timeOut;
        return l;
    }
};
