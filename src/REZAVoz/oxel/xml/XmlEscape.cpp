/*
 * Turns wide text into XML-ready text by copying unchanged stretches whole and swapping single
 * characters for entities. HTML_EscapeChars, XML_EscapeChars and AppendXMLEscaped share one
 * template and differ in whether forbidden characters are dropped and whether the result is new or
 * appended. AppendCDataText works apart from them, since a CDATA section holds no entities.
 */
#include "REZAVoz/oxel/xml/XmlEscape.h"

#include "REZAVoz/oxel/xml/XmlChars.h"

namespace vx {

namespace {

template <bool DropForbidden>
void AppendEscaped(WideString& out, WideStringView text, bool apos, bool quot)
{
    size_t run = 0; // start of the stretch copied unchanged
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // Characters above ">" and below U+FFFE need no change, surrogate halves included, so most
        // letters skip the switch.
        if (c > u'>' && c < 0xFFFE)
            continue;
        WideStringView rep;
        bool drop = false;
        switch (c) {
        case u'&': rep = u"&amp;"; break;
        case u'<': rep = u"&lt;"; break;
        case u'>': rep = u"&gt;"; break;
        case u'\'': if (apos) rep = u"&apos;"; break;
        case u'"': if (quot) rep = u"&quot;"; break;
        default: drop = DropForbidden && IsForbiddenXmlChar(c); break;
        }
        if (rep.empty() && !drop)
            continue;
        // Flushes the pending stretch before the replacement; for a dropped character rep is
        // empty, so only the gap remains.
        out.append(text.data() + run, i - run);
        out.append(rep);
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

} // namespace

WideString HTML_EscapeChars(WideStringView text, bool DoAPOS, bool DoQUOT)
{
    WideString out;
    out.reserve(text.size());
    AppendEscaped<false>(out, text, DoAPOS, DoQUOT);
    return out;
}

WideString XML_EscapeChars(WideStringView text, bool DoAPOS, bool DoQUOT)
{
    WideString out;
    out.reserve(text.size());
    AppendEscaped<true>(out, text, DoAPOS, DoQUOT);
    return out;
}

void AppendXMLEscaped(WideString& out, WideStringView text, bool DoAPOS, bool DoQUOT)
{
    AppendEscaped<true>(out, text, DoAPOS, DoQUOT);
}

void AppendCDataText(WideString& out, WideStringView text)
{
    // Forbidden characters go first, so that leaving them out cannot form a
    // "]]>" that the split below would miss.
    const size_t start = out.size();
    for (char16_t c : text)
        if (!IsForbiddenXmlChar(c))
            out += c;
    // The replacement is 15 characters long, so the search resumes just after it and cannot match
    // its own output.
    for (size_t i = out.find(u"]]>", start); i != WideString::npos; i = out.find(u"]]>", i + 15))
        out.replace(i, 3, u"]]]]><![CDATA[>");
}

} // namespace vx
