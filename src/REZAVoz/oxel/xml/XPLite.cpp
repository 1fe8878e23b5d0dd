/*
 * Compiles a slash-separated path into steps and walks them through an element tree.
 * TXPLite::Parse cuts the path at slashes outside quotes, and TXPMatch::Parse takes the name and
 * attribute tests from each piece. Candidates finds what passes one step from a given element;
 * GetTags feeds those results into the next step, while MatchFrom recurses over them for a yes or
 * no.
 */
#include "REZAVoz/oxel/xml/XPLite.h"

#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/oxel/xml/XmlChars.h"

namespace vx {

namespace {

// From a quote at `at`, the position of the next double quote that is not
// doubled, or npos. `value` collects the text between (a doubled quote adds one).
size_t EndOfQuoted(WideStringView s, size_t from, WideString* value)
{
    // The search starts behind the opening quote. In a""b" from 0, the pair at 1 and 2 adds one
    // quote, the search resumes at 3, and 4 is returned with a"b collected.
    size_t i = from;
    while (i < s.size()) {
        const size_t q = s.find(u'"', i);
        if (q == WideStringView::npos) {
            if (value)
                value->append(s.substr(i));
            return WideStringView::npos;
        }
        if (value)
            value->append(s.substr(i, q - i));
        if (q + 1 < s.size() && s[q + 1] == u'"') {
            if (value)
                *value += u'"';
            i = q + 2;
            continue;
        }
        return q;
    }
    return WideStringView::npos;
}

} // namespace

bool TXPPredicate::Holds(const TXMLTag& tag) const noexcept
{
    const WideStringView attr = tag.AttributeView(name);
    switch (op) {
    case XPP_EQUAL:
    case XPP_NOTEQUAL: {
        bool equal;
        // A trailing asterisk asks for a prefix: ab* equals ABc, as case is ignored for A to Z. A
        // lone asterisk leaves an empty prefix, which would fit every text, so it is made to equal
        // nothing.
        if (!value.empty() && value.back() == u'*') {
            const WideStringView rest = WideStringView(value).substr(0, value.size() - 1);
            equal = !rest.empty() && StartsTextAsciiWide(attr, rest);
        } else {
            equal = SameTextAsciiWide(attr, value);
        }
        return op == XPP_EQUAL ? equal : !equal;
    }
    // Existence is judged by the value: an attribute holding an empty text counts as not existing.
    case XPP_EXISTS:
        return !attr.empty();
    case XPP_NOTEXISTS:
        return attr.empty();
    default:
        return true;
    }
}

void TXPMatch::setPredicate(WideStringView name, WideStringView value, std::uint8_t op)
{
    _PredList.push_back({WideString(name), WideString(value), op});
}

const TXPPredicate* TXPMatch::getPredicate(int index) const noexcept
{
    return index >= 0 && index < GetPredCount() ? &_PredList[size_t(index)] : nullptr;
}

void TXPMatch::Parse(WideStringView step)
{
    tag_name.clear();
    recursive = false;
    _PredList.clear();
    const WideStringView s = TrimBlank(step);
    // The first character is dropped unread as the step's slash, so a step text must begin with
    // one.
    size_t i = 1;
    if (s.size() > 2 && s[0] == u'/' && s[1] == u'/') {
        recursive = true;
        i = 2;
    }
    if (i > s.size())
        return;
    size_t j = i;
    while (j < s.size() && s[j] != u'[' && s[j] != u'@')
        ++j;
    tag_name = WideString(s.substr(i, j - i));
    i = j;
    while (i < s.size()) {
        if (s[i] == u'@') {
            // "@attr" outside brackets: a value predicate, which matching ignores.
            size_t end = s.find(u'@', i + 1);
            if (end == WideStringView::npos)
                end = s.size();
            setPredicate(s.substr(i + 1, end - i - 1), {}, XPP_VALUE);
            i = end;
            continue;
        }
        if (s[i] != u'[') {
            ++i;
            continue;
        }
        if (i + 1 >= s.size())
            break;
        const char16_t kind = s[i + 1];
        // In /q[@x="a"] the name starts at 4, the equals sign is at 5 and the value at 7; the
        // closing quote is at 8 and scanning resumes at 10. Starting behind the kind character
        // keeps the mark in [!x] from ending the name.
        const size_t nameStart = i + 2;
        size_t k = nameStart;
        while (k < s.size() && s[k] != u'=' && s[k] != u']' && s[k] != u'!')
            ++k;
        if (k >= s.size())
            break;
        const WideStringView name = s.substr(nameStart, k - nameStart);
        if (s[k] == u']') {
            // Another kind character, as in [1], adds no predicate, so that bracket does not
            // restrict the step.
            if (kind == u'@')
                setPredicate(name, {}, XPP_EXISTS);
            else if (kind == u'!')
                setPredicate(name, {}, XPP_NOTEXISTS);
            i = k + 1;
            continue;
        }
        std::uint8_t op;
        size_t eq;
        if (s[k] == u'!' && k + 1 < s.size() && s[k + 1] == u'=') {
            op = XPP_NOTEQUAL;
            eq = k + 1;
        } else if (s[k] == u'=') {
            op = XPP_EQUAL;
            eq = k;
        } else {
            // "!" without "=": no predicate; go on after the bracket.
            const size_t close = s.find(u']', k);
            i = close == WideStringView::npos ? s.size() : close + 1;
            continue;
        }
        // The character after "=" is the opening quote, skipped whatever it is.
        WideString value;
        const size_t closeQuote = eq + 2 <= s.size() ? EndOfQuoted(s, eq + 2, &value) : WideStringView::npos;
        // Stored even when the quote is never closed; compiling of this step then ends.
        setPredicate(name, value, op);
        if (closeQuote == WideStringView::npos)
            break;
        // Searching from behind the closing quote lets a value contain a bracket.
        const size_t close = s.find(u']', closeQuote + 1);
        i = close == WideStringView::npos ? s.size() : close + 1;
    }
}

bool TXPMatch::Passes(const TXMLTag& tag) const noexcept
{
    if (tag_name != u"*" && tag.Name() != tag_name)
        return false;
    bool ok = true;
    for (const TXPPredicate& p : _PredList)
        ok = p.Holds(tag) && ok; // every predicate is evaluated
    return ok;
}

TXPLite::TXPLite(WideStringView path)
{
    if (!path.empty())
        Parse(path);
}

void TXPLite::Parse(WideStringView path)
{
    Matches.clear();
    if (path.empty())
        return;
    const auto addStep = [this](WideStringView text) {
        auto m = std::make_unique<TXPMatch>();
        m->Parse(text);
        WideString name = m->tag_name;
        Matches.emplace_back(std::move(name), std::move(m));
    };
    size_t stepStart = 0;
    // Starting behind the leading slashes keeps them from cutting off an empty first step. In
    // /iq//item the slash at 3 ends /iq, and the next step begins there with both slashes, which
    // mark it as recursive.
    size_t i = (path.size() > 2 && path[1] == u'/') ? 2 : 1;
    while (i < path.size()) {
        const char16_t c = path[i];
        // A slash inside a quoted value, as in [@x="a/b"], must not end the step.
        if (c == u'"' || c == u'\'') {
            const size_t q = EndOfQuoted(path, i + 1, nullptr);
            i = q == WideStringView::npos ? i + 1 : q + 1;
            continue;
        }
        if (c == u'/') {
            addStep(path.substr(stepStart, i - stepStart));
            stepStart = i;
            i += (i + 1 < path.size() && path[i + 1] == u'/') ? 2 : 1;
            continue;
        }
        ++i;
    }
    addStep(path.substr(stepStart));
}

void TXPLite::Candidates(const TXMLTag& ctx, size_t step, bool first, TXMLTagList& out) const
{
    const TXPMatch& m = *Matches[step].second;
    if (m.recursive) {
        // The search gets only the name and `first`; predicates are tested afterwards on what it
        // returns.
        for (TXMLTag* t : ctx.QueryRecursiveTags(m.tag_name, first))
            if (m.Passes(*t))
                out.Add(t);
        return;
    }
    // A first step with one slash describes the given element itself, not its children.
    if (step == 0) {
        if (m.Passes(ctx))
            out.Add(const_cast<TXMLTag*>(&ctx));
        return;
    }
    const bool any = m.tag_name == u"*";
    for (TXMLNode* n : ctx.Nodes()) {
        if (!n->IsTag())
            continue;
        auto* t = static_cast<TXMLTag*>(n);
        if ((any || t->Name() == m.tag_name) && m.Passes(*t))
            out.Add(t);
    }
}

TXMLTagList TXPLite::GetTags(const TXMLTag& tag, bool first) const
{
    // An empty path reaches nothing here, while Compare accepts every element for it.
    TXMLTagList current;
    if (Matches.empty())
        return current;
    current.Add(const_cast<TXMLTag*>(&tag));
    for (size_t step = 0; step < Matches.size() && !current.Empty(); ++step) {
        TXMLTagList next;
        for (TXMLTag* t : current)
            Candidates(*t, step, first, next);
        current = std::move(next);
    }
    return current;
}

bool TXPLite::MatchFrom(const TXMLTag& ctx, size_t step) const
{
    TXMLTagList cands;
    Candidates(ctx, step, false, cands);
    if (cands.Empty())
        return false;
    if (step + 1 == Matches.size())
        return true;
    // One failing branch is enough: /iq/item/a refuses an iq with two items if one lacks an a
    // child, though GetTags still returns the other's a.
    for (TXMLTag* t : cands)
        if (!MatchFrom(*t, step + 1))
            return false;
    return true;
}

bool TXPLite::Compare(const TXMLTag& tag) const
{
    if (Matches.empty())
        return true;
    return MatchFrom(tag, 0);
}

} // namespace vx
