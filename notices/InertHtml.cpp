/*
 * Parses HTML with libxml2 in recovery mode, with network loading off, and offers two uses of the
 * resulting tree. Fragment owns the parsed document through a shared pointer, and each Element it
 * hands out holds that same pointer, so an Element keeps its document alive after the Fragment is
 * gone. Element reads tag names, attributes, normalised text, table rows and cells. rebuild parses
 * a fragment on its own and writes fresh markup that keeps only allow-listed elements and
 * attributes, escapes every text and attribute value, and limits links and image addresses to
 * resolved http or https ones.
 */
#include "InertHtml.h"
#include "platform/system/Machine.h"

#include <libxml/HTMLparser.h>
#include <libxml/uri.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>

namespace inert {

namespace {

xmlNode* asNode(void* p) { return static_cast<xmlNode*>(p); }

// Tag match ignores case, and a null node or a non-element never matches, so callers can pass any
// sibling.
bool isElement(const xmlNode* n, const char* tag) {
    return n && n->type == XML_ELEMENT_NODE && n->name && xmlStrcasecmp(n->name, BAD_CAST tag) == 0;
}

// Recovered from whatever the markup is, fetching nothing; null only when libxml2 gives up.
htmlDocPtr readHtml(const std::string& text) {
    // RECOVER builds a tree even from broken markup, NOERROR and NOWARNING silence libxml2's
    // reports, and NONET stops it loading anything over the network.
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
    return htmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", options);
}

std::string attrText(const xmlNode* n, const xmlAttr* a) {
    // The final 1 makes libxml2 substitute entity references, so "a&amp;b" comes back as "a&b";
    // the buffer libxml2 returns is freed here.
    xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
}

bool hidden(const xmlNode* n) {
    return isElement(n, "script") || isElement(n, "style") || isElement(n, "noscript") || isElement(n, "template");
}

// Concatenates text and CDATA in document order and skips whatever hidden() names, with all its
// content. A space follows every child element and also precedes each br, so
// "<td>a</td><td>b</td>" reads "a b " before normalising.
void collectText(const xmlNode* n, std::string& out) {
    for (const xmlNode* c = n->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            if (c->content) out += reinterpret_cast<const char*>(c->content);
        } else if (c->type == XML_ELEMENT_NODE && !hidden(c)) {
            if (isElement(c, "br")) out += ' ';
            collectText(c, out);
            out += ' ';  // block and cell boundaries read as a blank; the normaliser folds them
        }
    }
}

// Preorder walk: a matching element is added before its own descendants, and "*" matches every
// element. The starting node itself is never included.
void collect(const std::shared_ptr<void>& doc, xmlNode* n, const std::string& tag, std::vector<Element>& out,
             const std::function<Element(xmlNode*)>& make) {
    for (xmlNode* c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (tag == "*" || isElement(c, tag.c_str())) out.push_back(make(c));
        collect(doc, c, tag, out, make);
    }
    (void)doc;
}

} // namespace

std::string Element::tag() const {
    return node_ && asNode(node_)->name ? sys::lowerAscii(reinterpret_cast<const char*>(asNode(node_)->name)) : "";
}

std::string Element::text() const {
    if (!node_) return "";
    std::string raw;
    collectText(asNode(node_), raw);
    return normaliseText(raw);
}

std::string Element::attr(const std::string& name) const {
    if (!node_) return "";
    // Attribute names match without case and the first match wins; an absent attribute reads the
    // same as an empty one.
    for (xmlAttr* a = asNode(node_)->properties; a; a = a->next)
        if (a->name && xmlStrcasecmp(a->name, BAD_CAST name.c_str()) == 0) return attrText(asNode(node_), a);
    return "";
}

std::vector<Element> Element::descendants(const std::string& tag) const {
    std::vector<Element> out;
    if (!node_) return out;
    // Every result is built with the shared document pointer, so the returned Elements keep the
    // tree alive on their own.
    auto doc = doc_;
    collect(doc, asNode(node_), sys::lowerAscii(tag), out, [doc](xmlNode* n) { return Element(doc, n); });
    return out;
}

// Takes tr children directly under this node, and tr one level inside thead, tbody or tfoot, in
// document order. Rows of nested tables are not included because the walk goes no deeper.
std::vector<Element> Element::rows() const {
    std::vector<Element> out;
    if (!node_) return out;
    for (xmlNode* c = asNode(node_)->children; c; c = c->next) {
        if (isElement(c, "tr")) out.push_back(Element(doc_, c));
        else if (isElement(c, "thead") || isElement(c, "tbody") || isElement(c, "tfoot"))
            for (xmlNode* r = c->children; r; r = r->next)
                if (isElement(r, "tr")) out.push_back(Element(doc_, r));
    }
    return out;
}

std::vector<Element> Element::cells() const {
    std::vector<Element> out;
    if (!node_) return out;
    // Only direct td and th children count, so cells of a table nested inside a cell are left out.
    for (xmlNode* c = asNode(node_)->children; c; c = c->next)
        if (isElement(c, "td") || isElement(c, "th")) out.push_back(Element(doc_, c));
    return out;
}

Fragment Fragment::parse(const std::string& html) {
    Fragment f;
    // An empty buffer gives no document; parse a blank instead so callers always get a root.
    htmlDocPtr doc = readHtml(html.empty() ? std::string(" ") : html);
    // xmlFreeDoc runs when the last holder of this pointer, Fragment or Element, lets go. If
    // parsing fails, doc_ stays empty and root() gives an empty Element.
    if (doc) f.doc_ = std::shared_ptr<void>(doc, [](void* d) { xmlFreeDoc(static_cast<xmlDocPtr>(d)); });
    return f;
}

Element Fragment::root() const {
    if (!doc_) return {};
    xmlNode* r = xmlDocGetRootElement(static_cast<xmlDocPtr>(doc_.get()));
    return r ? Element(doc_, r) : Element();
}

std::string normaliseText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool blank = false;
    // Each run of ASCII whitespace or UTF-8 no-break spaces becomes one space, and leading and
    // trailing runs vanish: "  a", a no-break space, " b\n" gives "a b".
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        // The two-byte no-break space counts as one blank, and i skips its second byte.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
            space = true;
            ++i;
        }
        if (space) {
            blank = true;
            continue;
        }
        // A pending blank is written only before a following character and never at the start,
        // which trims both ends.
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += static_cast<char>(c);
    }
    return out;
}

std::string checkedLink(const std::string& href, const std::string& pageUrl) {
    // Normalising first trims the href; any blank still left inside it is then refused by the
    // character check below.
    const std::string h = normaliseText(href);
    if (h.empty()) return "";
    xmlChar* built = xmlBuildURI(BAD_CAST h.c_str(), BAD_CAST pageUrl.c_str());
    if (!built) return "";
    std::string abs = reinterpret_cast<const char*>(built);
    xmlFree(built);
    // Controls, space, quotes, angle brackets, backslash and backtick reject the whole address
    // instead of being escaped.
    for (unsigned char c : abs)
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '`')
            return "";
    xmlURIPtr uri = xmlParseURI(abs.c_str());
    if (!uri) return "";
    const std::string scheme = uri->scheme ? sys::lowerAscii(uri->scheme) : "";
    const bool hasHost = uri->server && *uri->server;
    xmlFreeURI(uri);
    // Only http and https with a non-empty host pass, so javascript:, data:, mailto: and bare
    // paths with no host all return "".
    if ((scheme != "http" && scheme != "https") || !hasHost) return "";
    return abs;
}

// Replaces the five characters that could close element text or a single- or double-quoted
// attribute value; all other bytes, including UTF-8, pass unchanged.
std::string escapeHtml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// ---- Rebuilding markup from an allow-list ----

namespace {

// Elements kept with their children; anything not named here or below loses its tag and keeps
// its children.
const std::set<std::string> kKept = {
    "a",     "abbr",  "b",     "big",   "blockquote", "br",   "caption", "center", "cite",  "code", "col",
    "colgroup", "dd", "del",   "div",   "dl",         "dt",   "em",      "font",   "h1",    "h2",   "h3",
    "h4",    "h5",    "h6",    "hr",    "i",          "img",  "ins",     "li",     "ol",    "p",    "pre",
    "q",     "s",     "small", "span",  "strike",     "strong", "sub",   "sup",    "table", "tbody", "td",
    "tfoot", "th",    "thead", "tr",    "tt",         "u",    "ul"};
// Elements dropped with everything inside them.
const std::set<std::string> kDropped = {
    "script", "style",  "iframe", "frame",    "frameset", "object",  "applet",   "noscript", "template",
    "svg",    "math",   "title",  "head",     "audio",    "video",   "canvas",   "select",   "textarea",
    "option", "optgroup", "xml",  "portal",   "dialog",   "noembed", "noframes", "plaintext", "xmp",
    "map",    "picture"};
// Empty elements dropped alone: a parser that does not know one as empty puts the elements after
// it inside it, and those stay.
const std::set<std::string> kDroppedTag = {"embed", "input", "source", "track", "param", "keygen", "link",
                                           "meta",  "base",  "area",   "wbr",   "form",  "button"};
const std::set<std::string> kVoid = {"br", "hr", "img", "col"};
// Attributes kept as they stand (links, images and styles are handled apart).
const std::set<std::string> kPlainAttributes = {
    "class", "title",   "alt",   "width", "height", "align", "valign", "border", "cellpadding",
    "cellspacing", "colspan", "rowspan", "color", "size", "face",  "bgcolor", "nowrap", "start",
    "dir",   "lang",    "span",  "noshade", "type"};

// A style that can fetch, run or lay itself over the window's own controls is left out.
bool harmlessStyle(const std::string& style) {
    // Substring test on the lower-cased value, so the whole style goes if any listed word appears
    // anywhere: "background-image:none" is dropped for "image", while "color:red" stays.
    const std::string s = sys::lowerAscii(style);
    for (const char* bad : {"url", "expression", "javascript", "behavior", "binding", "@import", "\\", "position",
                            "&#", "image"})
        if (s.find(bad) != std::string::npos) return false;
    return true;
}

// Shared by every emit call of one rebuild; image refers to the caller's function, so a Walk must
// not outlive that call.
struct Walk {
    std::string base;
    const std::function<std::string(const std::string&)>& image;
};

void emit(xmlNode* n, const Walk& w, std::string& out);

void emitChildren(xmlNode* n, const Walk& w, std::string& out) {
    for (xmlNode* c = n->children; c; c = c->next) emit(c, w, out);
}

void emit(xmlNode* n, const Walk& w, std::string& out) {
    // Text is escaped again after libxml2 decoded its entities, so "&lt;b&gt;" in the source stays
    // literal text in the output.
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
        if (n->content) out += inert::escapeHtml(reinterpret_cast<const char*>(n->content));
        return;
    }
    // Comments, processing instructions and other node kinds are dropped along with their content.
    if (n->type != XML_ELEMENT_NODE || !n->name) return;
    const std::string tag = sys::lowerAscii(reinterpret_cast<const char*>(n->name));
    if (kDropped.count(tag)) return;
    // Elements dropped by tag alone, and unknown elements, are unwrapped: their children still
    // pass through the same rules.
    if (kDroppedTag.count(tag) || !kKept.count(tag)) {
        emitChildren(n, w, out);
        return;
    }
    std::string attributes;
    std::string link;
    for (xmlAttr* a = n->properties; a; a = a->next) {
        if (!a->name) continue;
        const std::string name = sys::lowerAscii(reinterpret_cast<const char*>(a->name));
        const std::string value = attrText(n, a);
        // href counts only on a and src only on img; any attribute not listed, such as onclick, is
        // dropped. When an attribute repeats, the later value wins.
        if (name == "href" && tag == "a") link = inert::checkedLink(value, w.base);
        else if (name == "src" && tag == "img") link = inert::checkedLink(value, w.base);
        else if (name == "style" && harmlessStyle(value)) attributes += " style=\"" + inert::escapeHtml(value) + "\"";
        else if (kPlainAttributes.count(name)) attributes += " " + name + "=\"" + inert::escapeHtml(value) + "\"";
    }
    if (tag == "img") {
        // A picture from nowhere it may come from is left out.
        if (link.empty()) return;
        // The image callback may rewrite the checked address; if it returns "", the img is still
        // written, only without src.
        if (w.image) link = w.image(link);
        out += "<img" + (link.empty() ? std::string() : " src=\"" + inert::escapeHtml(link) + "\"") + attributes + ">";
        return;
    }
    if (tag == "a") {
        // A link to anything but a web page keeps its text only.
        if (link.empty()) {
            emitChildren(n, w, out);
            return;
        }
        // The checked href comes first and target="_blank" follows it, ahead of the kept
        // attributes.
        attributes = " href=\"" + inert::escapeHtml(link) + "\" target=\"_blank\"" + attributes;
    }
    out += "<" + tag + attributes + ">";
    // Void elements get no closing tag, and any children the parser gave them are not written.
    if (kVoid.count(tag)) return;
    emitChildren(n, w, out);
    out += "</" + tag + ">";
}

xmlNode* child(xmlNode* n, const char* tag) {
    for (xmlNode* c = n ? n->children : nullptr; c; c = c->next)
        if (isElement(c, tag)) return c;
    return nullptr;
}

} // namespace

std::string rebuild(const std::string& markup, const std::string& pageUrl,
                    const std::function<std::string(const std::string&)>& imageAddress) {
    // Wrapping the fragment makes the parser place it inside body, and only body's children are
    // written, so the wrapper tags never reach the output.
    htmlDocPtr doc = readHtml("<html><body>" + markup + "</body></html>");
    if (!doc) return "";
    std::string out;
    if (xmlNode* body = child(xmlDocGetRootElement(doc), "body")) emitChildren(body, Walk{pageUrl, imageAddress}, out);
    // The document is freed before returning; out is a separate string and does not point into the
    // document.
    xmlFreeDoc(doc);
    return out;
}

} // namespace inert
