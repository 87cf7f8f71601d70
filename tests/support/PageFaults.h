#pragma once
// Faults put into the program's pages from the test side: a page that comes without one of its
// elements, and an element that refuses the next write of a property.
#include "platform/browser/WebBrowser.h"
#include "platform/system/Resources.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

// Pages of the program's resources changed for a test, put back as they were when it ends.
class ChangedPages {
public:
    ChangedPages() = default;
    ChangedPages(const ChangedPages&) = delete;
    ChangedPages& operator=(const ChangedPages&) = delete;
    ~ChangedPages() {
        for (auto it = changed_.rbegin(); it != changed_.rend(); ++it)
            sys::addResource(sys::kPageResourceType, it->first, it->second);
    }
    // From now on the program's page comes without the element: its id is another attribute.
    void withoutElement(const std::string& page, const std::string& id) {
        const auto bytes = sys::findResource(sys::kPageResourceType, page);
        ASSERT_TRUE(bytes) << page;
        std::string text(*bytes);
        const std::string attribute = "id=\"" + id + "\"";
        const size_t at = text.find(attribute);
        ASSERT_NE(at, std::string::npos) << page << " has no element " << id;
        text.replace(at, attribute.size(), "data-was=\"" + id + "\"");
        changed_.emplace_back(page, *bytes);
        // The resource table holds the bytes where they are.
        kept_.push_back(std::make_unique<std::string>(std::move(text)));
        sys::addResource(sys::kPageResourceType, page, *kept_.back());
    }

private:
    std::vector<std::pair<std::string, std::string_view>> changed_;
    std::vector<std::unique_ptr<std::string>> kept_;
};

// The element of the page refuses the next write of the property ("title", or "style.display"
// for its inline style) with an error; the writes after it are taken as ever.
inline void refuseNextWrite(const web::HTMLDocument& page, const std::string& id, const std::string& property) {
    page.execScript(
        "(function (id, property) { var e = document.getElementById(id), style = property.indexOf('style.') === 0;"
        " var target = style ? e.style : e, name = style ? property.slice(6) : property, d = null;"
        " for (var p = Object.getPrototypeOf(target); p && !d; p = Object.getPrototypeOf(p))"
        "  d = Object.getOwnPropertyDescriptor(p, name);"
        " Object.defineProperty(target, name, { configurable: true,"
        "  get: function () { return d.get.call(target); },"
        "  set: function () { delete target[name]; throw new Error('refused'); } }); })(" +
        web::json(id).dump() + "," + web::json(property).dump() + ")");
}

} // namespace testing_support
