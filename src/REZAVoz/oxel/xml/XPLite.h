// TXPLite: a compiled path of the XPath-lite language ("/iq/query[@xmlns="..."]/item@jid"),
// used to collect elements of a tree or to decide whether a stanza matches.
#pragma once

#include "REZAVoz/oxel/xml/XMLTagList.h"
#include "platform/text/WideString.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vx {

class TXMLTag;

enum : std::uint8_t {
    XPP_EQUAL = 0,
    XPP_NOTEQUAL = 1,
    XPP_EXISTS = 2,
    XPP_NOTEXISTS = 3,
    XPP_VALUE = 4,
};

// One attribute test of a step.
struct TXPPredicate {
    WideString name;
    WideString value;
    std::uint8_t op = XPP_EQUAL;

    bool Holds(const TXMLTag& tag) const noexcept;
};

// One step of a path: an element name ("*" for any) and its predicates.
class TXPMatch {
public:
    TXPMatch() = default;
    // Compiles one step text with its leading slash or slashes.
    void Parse(WideStringView step);
    void setPredicate(WideStringView name, WideStringView value, std::uint8_t op);
    // The predicate at the index, or none.
    const TXPPredicate* getPredicate(int index) const noexcept;
    int GetPredCount() const noexcept { return static_cast<int>(_PredList.size()); }
    int PredCount() const noexcept { return GetPredCount(); }

    // The candidate passes this step: name and every predicate.
    bool Passes(const TXMLTag& tag) const noexcept;

    WideString tag_name;
    bool recursive = false;

private:
    std::vector<TXPPredicate> _PredList;
};

class TXPLite {
public:
    TXPLite() = default;
    explicit TXPLite(WideStringView path);

    // Discards the present steps and compiles the path.
    void Parse(WideStringView path);
    // Whole-stanza match: every candidate at every step must match the rest.
    bool Compare(const TXMLTag& tag) const;
    // The elements the path reaches from the tag (first: recursive steps stop
    // at their first match).
    TXMLTagList GetTags(const TXMLTag& tag, bool first) const;

    int Count() const noexcept { return static_cast<int>(Matches.size()); }
    const TXPMatch* Match(int index) const noexcept
    {
        return index >= 0 && index < Count() ? Matches[size_t(index)].second.get() : nullptr;
    }
    // One entry per step: the step's element name and the step.
    const std::vector<std::pair<WideString, std::unique_ptr<TXPMatch>>>& XPMatchList() const noexcept
    {
        return Matches;
    }

private:
    void Candidates(const TXMLTag& ctx, size_t step, bool first, TXMLTagList& out) const;
    bool MatchFrom(const TXMLTag& ctx, size_t step) const;

    std::vector<std::pair<WideString, std::unique_ptr<TXPMatch>>> Matches;
};

} // namespace vx
