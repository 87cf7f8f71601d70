/*
 * Builds a case-insensitive model of a settings XML file and checks a later file against it. load
 * reads the starting file through walk, which gives every element a path key. The set, allow, any,
 * anyElement and presence calls then widen or narrow what each element and attribute may hold.
 * check walks the file written after the exit and reports each mismatch as one line. Keys are
 * upper-cased paths, so lookups ignore case while Element::name keeps the spelling for messages;
 * load clears every earlier change, so it comes first.
 */
#include "FileModel.h"

#include <pugixml.hpp>

#include <algorithm>
#include <functional>

namespace faultrun {

namespace {

// Upper-cases byte by byte, through unsigned char so bytes above 127 never reach toupper as
// negative values.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

struct Seen {
    std::string path;  // as spelt
    pugi::xml_node node;
    bool listItem = false;
};

// Every element under the root with its path, in document order.
std::vector<Seen> walk(const pugi::xml_document& doc) {
    std::vector<Seen> out;
    // A std::function rather than a plain lambda, so the lambda can call itself for each child's
    // subtree.
    const std::function<void(pugi::xml_node, const std::string&)> visit = [&](pugi::xml_node parent,
                                                                             const std::string& prefix) {
        // Counts names among these siblings only; each level of the recursion has its own map.
        std::map<std::string, int> repeats;
        for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
            if (n.type() != pugi::node_element) continue;
            std::string path = prefix + n.name();
            bool listItem = false;
            // A Symbol attribute names the item and takes precedence, so keyed items never get a
            // "#" index and do not advance the count.
            if (const pugi::xml_attribute key = n.attribute("Symbol")) {
                path += "[" + std::string(key.value()) + "]";
                listItem = true;
            } else if (const int k = repeats[n.name()]++; k > 0 || n.next_sibling(n.name())) {
                // A name seen once gets no index; repeats are numbered from 1, e.g. three unkeyed
                // Item siblings become Item#1, Item#2, Item#3, the first numbered because a later
                // sibling shares its name.
                path += "#" + std::to_string(k + 1);
            }
            out.push_back({path, n, listItem});
            visit(n, path + "/");
        }
    };
    // The root element gets no path of its own; paths start at its children with an empty prefix.
    visit(doc.document_element(), "");
    return out;
}

std::string text(pugi::xml_node n) { return n.child_value(); }
// Only direct text or CDATA children count, so an element holding only child elements has no ""
// attribute.
bool hasText(pugi::xml_node n) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) return true;
    return false;
}

std::string oneOf(const std::set<std::string>& values) {
    std::string out;
    for (const std::string& v : values) out += (out.empty() ? "\"" : " or \"") + v + "\"";
    return out;
}

} // namespace

FileModel::Element& FileModel::element(const std::string& path) {
    // Upper-cased keys let "window/fxquote" find the element loaded as "Window/FXQuote".
    auto [it, made] = elements_.try_emplace(upper(path));
    if (made) {
        // Made by a step, not read from the file: what else it holds is the program's choice.
        it->second.name = path;
        it->second.anyAttrs = true;
    }
    return it->second;
}

bool FileModel::underAny(const std::string& key) const {
    for (const std::string& root : anySubtrees_)
        if (key == root || key.rfind(root + "/", 0) == 0) return true;
    return false;
}

void FileModel::load(const std::string& xml) {
    elements_.clear();
    anySubtrees_.clear();
    order_.clear();
    pugi::xml_document doc;
    // A file that does not parse leaves the model empty.
    if (!doc.load_string(xml.c_str())) return;
    for (const Seen& s : walk(doc)) {
        Element& e = elements_[upper(s.path)];
        e.name = s.path;
        e.fromFile = true;
        for (pugi::xml_attribute a : s.node.attributes()) e.attrs[a.name()] = {a.value()};
        if (hasText(s.node)) e.attrs[""] = {text(s.node)};
        if (s.listItem) order_.push_back(upper(s.path));
    }
}

void FileModel::set(const std::string& path, const std::string& attr, const std::string& value, bool exitDuring) {
    Element& e = element(path);
    // The element is made before this test, but under an open subtree the value is not recorded.
    if (underAny(upper(path))) return;
    auto& allowed = e.attrs[attr];
    // A followed value keeps its old values beside the new one; an empty set is replaced by the
    // one value.
    if (exitDuring && !allowed.empty()) allowed.insert(value);
    else allowed = {value};
    // Only an element taken away is brought back; Either stays Either.
    if (e.presence == Presence::Absent) e.presence = exitDuring ? Presence::Either : Presence::Present;
}

void FileModel::allow(const std::string& path, const std::string& attr, std::set<std::string> values) {
    if (!underAny(upper(path))) element(path).attrs[attr] = std::move(values);
}

void FileModel::any(const std::string& path, const std::string& attr) { element(path).attrs[attr].clear(); }

void FileModel::anyElement(const std::string& path) {
    Element& e = element(path);
    e.presence = Presence::Either;
    e.anyAttrs = true;
    e.attrs.clear();
    anySubtrees_.insert(upper(path));
}

void FileModel::presence(const std::string& path, Presence p, bool exitDuring) {
    Element& e = element(path);
    // A presence change cut by the exit leaves both states possible, e.g. Absent asked for Present
    // gives Either.
    e.presence = exitDuring && e.presence != p ? Presence::Either : p;
}

std::set<std::string> FileModel::allowed(const std::string& path, const std::string& attr) const {
    const auto it = elements_.find(upper(path));
    if (it == elements_.end()) return {};
    const auto a = it->second.attrs.find(attr);
    return a == it->second.attrs.end() ? std::set<std::string>{} : a->second;
}

std::string FileModel::value(const std::string& path, const std::string& attr) const {
    const std::set<std::string> values = allowed(path, attr);
    return values.size() == 1 ? *values.begin() : "";
}

std::vector<std::string> FileModel::check(const std::string& xml) const {
    std::vector<std::string> out;
    pugi::xml_document doc;
    // Only a parse failure ends the check early; the other checks need a whole document.
    if (const pugi::xml_parse_result r = doc.load_string(xml.c_str()); !r) {
        out.push_back(std::string("the settings file is not whole: ") + r.description());
        return out;
    }
    std::set<std::string> seen;
    std::vector<std::string> order;
    for (const Seen& s : walk(doc)) {
        const std::string key = upper(s.path);
        // The same key twice, e.g. two items with one Symbol or names differing only in case, is
        // reported once and not checked further.
        if (!seen.insert(key).second) {
            out.push_back("the file holds " + s.path + " twice");
            continue;
        }
        if (s.listItem) order.push_back(key);
        const auto it = elements_.find(key);
        // Passes when under an open subtree and either unmodelled or open to any attribute; a
        // modelled element there with anyAttrs false is still compared.
        if (underAny(key) && (it == elements_.end() || it->second.anyAttrs)) continue;
        if (it == elements_.end()) {
            out.push_back("the file holds " + s.path + ", which neither the file had nor the run made");
            continue;
        }
        const Element& e = it->second;
        // Reported, but its attributes are still compared below.
        if (e.presence == Presence::Absent) out.push_back("the file holds " + s.path + ", which the user took away");
        std::map<std::string, std::string> values;
        for (pugi::xml_attribute a : s.node.attributes()) values[a.name()] = a.value();
        if (hasText(s.node)) values[""] = text(s.node);
        for (const auto& [attr, value] : values) {
            const auto a = e.attrs.find(attr);
            const std::string what = s.path + (attr.empty() ? " text" : " " + attr);
            if (a == e.attrs.end()) {
                if (!e.anyAttrs) out.push_back(what + "=\"" + value + "\" in the file, which the file never had");
            } else if (!a->second.empty() && !a->second.count(value)) {
                out.push_back(what + "=\"" + value + "\" in the file, the user set " + oneOf(a->second));
            }
        }
        // The other direction: each attribute the model pins to values must appear in the file.
        for (const auto& [attr, allowed] : e.attrs)
            if (!allowed.empty() && !values.count(attr))
                out.push_back(s.path + (attr.empty() ? " lost its text" : " lost " + attr) + ", the user set " +
                              oneOf(allowed));
    }
    // Elements the model needs that never appeared; Either and Absent ones may be missing.
    for (const auto& [key, e] : elements_)
        if (e.presence == Presence::Present && !seen.count(key) && !underAny(key))
            out.push_back("the file lost " + e.name);
    // The file's own list items keep the file's order.
    std::vector<std::string> kept, want;
    // E.g. the start held A, B, C and the file now holds C, D, A: kept is C, A (D is new), want is
    // A, C, so the order is reported.
    for (const std::string& key : order)
        if (std::find(order_.begin(), order_.end(), key) != order_.end()) kept.push_back(key);
    for (const std::string& key : order_)
        if (std::find(kept.begin(), kept.end(), key) != kept.end()) want.push_back(key);
    // Only relative order counts; added or removed items do not count against it.
    if (kept != want) out.push_back("the file's list items are out of the file's order");
    return out;
}

} // namespace faultrun
