#pragma once
// What the settings file may hold after a run: every element and attribute of the file the run
// started with keeps the file's own value, unless a step of the run set it; then it holds the last
// value set (or, for a step the exit cut into, the value before or the one set).
//
// An element is named by its path from the root, each list item by its key:
//   "Window/FXQuote", "Settings/HotKey/Quote", "VoiceQuote/EURUSD",
//   "Window/Float/Item[EURUSD]" (an item of a list is named by its Symbol attribute).
// An element's text is the attribute "" of that element. Repeated siblings without a key (a
// downloaded calendar's items) are told apart by their place: "FXCalendar/Week1/Item#2".
#include <map>
#include <set>
#include <string>
#include <vector>

namespace faultrun {

enum class Presence { Present, Absent, Either };

class FileModel {
public:
    // The file the run starts with: every element and attribute as it stands.
    void load(const std::string& xml);

    // A step set this value. exitDuring: the exit ran inside the step, so the value before is
    // allowed beside it.
    void set(const std::string& element, const std::string& attr, const std::string& value, bool exitDuring = false);
    // The values a step leaves possible (a move of a place the model holds more than one of).
    void allow(const std::string& element, const std::string& attr, std::set<std::string> values);
    // A step changed it to something the model does not follow (defaults of a new panel, a
    // downloaded calendar): any value, present or not.
    void any(const std::string& element, const std::string& attr);
    // The element and all under it, and whether it is there: opened with defaults the model does
    // not follow, or a cache the program fills from downloads.
    void anyElement(const std::string& element);
    void presence(const std::string& element, Presence p, bool exitDuring = false);

    // The values allowed now (empty when the model follows none).
    std::set<std::string> allowed(const std::string& element, const std::string& attr) const;
    // The one value allowed, or "" when it is not known or several are.
    std::string value(const std::string& element, const std::string& attr) const;

    // What of the file after the exit breaks the model, a line each (empty: it holds).
    std::vector<std::string> check(const std::string& xml) const;

private:
    struct Element {
        std::string name;  // as the file spells it, for the failures told
        Presence presence = Presence::Present;
        bool fromFile = false;
        // Attributes absent from the map: any value when anyAttrs, else none may appear. An
        // empty set: any value, or none.
        bool anyAttrs = false;
        std::map<std::string, std::set<std::string>> attrs;
    };
    Element& element(const std::string& path);
    bool underAny(const std::string& key) const;
    std::map<std::string, Element> elements_;  // by the upper-cased path
    std::set<std::string> anySubtrees_;
    std::vector<std::string> order_;  // the file's list items (keys), in the file's order
};

} // namespace faultrun
