// The short-sentence file through pugixml: no DTD, predefined entities only.
#include "kelvo/sentencefile/ShortSentenceFile.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <sstream>

namespace vx::host {

namespace {

// All the text inside an element, as a document's text property gives it.
void CollectText(const pugi::xml_node& node, std::string& out)
{
    // Text and CDATA are joined in document order, going down into nested elements, while comments
    // and processing instructions add nothing: "a<b>b</b>c" gives "abc".
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            out += child.value();
        else if (child.type() == pugi::node_element)
            CollectText(child, out);
    }
}

// Reads the first child of that name. A missing child and an empty one both give an empty string,
// which ParseShortCut and ParseFlag turn into 0.
std::string ChildText(const pugi::xml_node& parent, const char* name)
{
    std::string text;
    if (const pugi::xml_node child = parent.child(name))
        CollectText(child, text);
    return text;
}

std::string Trimmed(std::string_view text)
{
    // The cast matters: a UTF-8 byte above 0x7F can be a negative char, and std::isspace is
    // undefined for negative values other than EOF.
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

bool ParseInteger(std::string_view text, std::int64_t& value)
{
    // std::from_chars skips no blanks and knows no plus sign, so both are removed before it runs.
    const std::string trimmed = Trimmed(text);
    std::string_view digits = trimmed;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty())
        return false;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text has to be a number: "12a" stops at the "a" and is refused, and a value beyond
    // 64 bits comes back as an error.
    return error == std::errc() && end == digits.data() + digits.size();
}

bool ParseShortCut(std::string_view text, std::int32_t& value)
{
    // Only a text without any character means the default. One made of blanks is trimmed to
    // nothing in ParseInteger and refused.
    if (text.empty()) {
        value = 0;
        return true;
    }
    // Reading into 64 bits first lets the range test see the true number: 2147483648 is refused
    // here instead of wrapping to a negative shortcut.
    std::int64_t wide = 0;
    if (!ParseInteger(text, wide) || wide < std::numeric_limits<std::int32_t>::min() ||
        wide > std::numeric_limits<std::int32_t>::max())
        return false;
    value = static_cast<std::int32_t>(wide);
    return true;
}

// "True"/"False" in any case, or a number where 0 is false.
bool ParseFlag(std::string_view text, std::int16_t& value)
{
    if (text.empty()) {
        value = 0;
        return true;
    }
    std::string lower = Trimmed(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "true" || lower == "false") {
        // True is -1, the VARIANT_BOOL form, and numbers are brought to the same two values: "2"
        // gives -1, "0" gives 0.
        value = lower == "true" ? -1 : 0;
        return true;
    }
    std::int64_t number = 0;
    if (!ParseInteger(lower, number))
        return false;
    value = number != 0 ? -1 : 0;
    return true;
}

bool XmlCharacter(char32_t c)
{
    // The gap between 0xD7FF and 0xE000 is the surrogate range, so a low surrogate that reaches
    // this test alone is dropped. XmlText passes single UTF-16 units and copies whole pairs
    // without asking here.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// UTF-8 of the text without what XML 1.0 cannot carry (control characters,
// unpaired surrogates, U+FFFE and U+FFFF).
std::string XmlText(const WideString& text)
{
    WideString kept;
    kept.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A high surrogate is kept only together with the low one after it, and ++i steps over
        // that second unit. D83D DE00 is copied whole; in D83D followed by "A" only D83D is lost,
        // and the "A" is looked at in the next round.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                kept.push_back(c);
                kept.push_back(text[++i]);
            }
            continue;
        }
        if (XmlCharacter(c))
            kept.push_back(c);
    }
    return WideToUtf8(kept);
}

const char* FlagText(std::int16_t value) { return value != 0 ? "True" : "False"; }

} // namespace

std::optional<std::vector<TShortSentenceRecord>> ParseShortSentences(std::string_view text)
{
    pugi::xml_document document;
    // Line ends stay as written: a sentence keeps its CR LF.
    const unsigned options = (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single;
    // The buffer is copied by pugixml, so the view need not outlive the call. The encoding is
    // detected from the first bytes; the values come out as UTF-8 in the default char build, which
    // is what Utf8ToWide takes.
    if (!document.load_buffer(text.data(), text.size(), options, pugi::encoding_auto))
        return std::nullopt;
    const pugi::xml_node root = document.document_element();
    if (!root)
        return std::nullopt;
    std::vector<TShortSentenceRecord> list;
    // Neither the root's name nor that of its children is checked: each child element becomes a
    // record, and comments between them are passed over. A root without elements gives an empty
    // list, which is not the same as no result.
    for (const pugi::xml_node& node : root.children()) {
        if (node.type() != pugi::node_element)
            continue;
        TShortSentenceRecord record;
        record.Group = Utf8ToWide(ChildText(node, "group"));
        record.JID = Utf8ToWide(ChildText(node, "jid"));
        record.Sentence = Utf8ToWide(ChildText(node, "sentence"));
        // One value that cannot be read rejects the whole text, including the records already
        // collected.
        if (!ParseShortCut(ChildText(node, "shortcut"), record.ShortCut) ||
            !ParseFlag(ChildText(node, "ishtml"), record.IsHtml) ||
            !ParseFlag(ChildText(node, "senddirect"), record.SendDirect))
            return std::nullopt;
        list.push_back(std::move(record));
    }
    return list;
}

std::string ShortSentencesText(const std::vector<TShortSentenceRecord>& list)
{
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    pugi::xml_node root = document.append_child("ShortSentencelist");
    for (const TShortSentenceRecord& record : list) {
        pugi::xml_node item = root.append_child("shortsentence");
        const auto add = [&](const char* name, const std::string& value) {
            pugi::xml_node child = item.append_child(name);
            // An empty value leaves the element without a text node; ChildText reads that back as
            // an empty string.
            if (!value.empty())
                child.text() = value.c_str();
        };
        add("group", XmlText(record.Group));
        // Flags and shortcut are written in forms that ParseFlag and ParseInteger accept, so a
        // saved list can be read again.
        add("ishtml", FlagText(record.IsHtml));
        add("jid", XmlText(record.JID));
        add("senddirect", FlagText(record.SendDirect));
        add("sentence", XmlText(record.Sentence));
        add("shortcut", std::to_string(record.ShortCut));
    }
    std::ostringstream text;
    // The encoding has to match the UTF-8 that XmlText produces. Indentation goes between elements
    // and not into the texts, so a sentence gains no blanks.
    document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
    return text.str();
}

} // namespace vx::host
