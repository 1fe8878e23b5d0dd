// Command URIs are matched by two unanchored, case-sensitive expressions in the
// Perl dialect (PCRE2 through QRegularExpression: it takes the \x{...} classes).
#include "Components/VxComponent/VxUri.h"

#include <QRegularExpression>
#include <QString>

#include <string>

namespace vx {

namespace {

// Character sets, exactly as links from older clients expect them.
constexpr const char* kNodeChars = R"(`_!$,;=\(\)\*\+\[\]\^\{\}\|a-zA-Z\d\-\.\x{0100}-\x{FFFF})";
constexpr const char* kDomainChars = R"(_a-zA-Z\d\-\.)";
constexpr const char* kResourceChars = R"(%&':<>`_!$,;=\(\)\*\+\[\]\^\{\}\|a-zA-Z\d\-\.\x{0100}-\x{FFFF})";
constexpr const char* kCommandChars = R"(_a-zA-Z\d\-\.\:\/\x{0100}-\x{FFFF})";
constexpr const char* kParamChars = R"(\x21-\x7E\x{0100}-\x{FFFF})";

std::string FromPattern()
{
    return std::string("[") + kNodeChars + "]+@[" + kDomainChars + "]+";
}

// The tail "[\/[...]+]?" is one character class (holding "/", "[" and the
// resource characters) repeated, then an optional "]": a JID thus needs at
// least one character after the domain's first, which an ordinary address
// supplies from its domain. Links in the wild were written against this.
std::string JidPattern()
{
    return std::string("[") + kNodeChars + "]+@[" + kDomainChars + R"(]+[\/[)" + kResourceChars + "]+]?";
}

std::string CommandTail()
{
    return std::string(R"((\?([)") + kCommandChars + "]+)(;([" + kParamChars + "]+))?)?";
}

const QRegularExpression& HierarchicalExpression()
{
    // Groups: 1 From, 4 To, 6 Command, 8 Params.
    static const QRegularExpression re(QString::fromLatin1(
        std::string(R"([a-zA-Z\d]+://()") + FromPattern() + R"()((\/()" + JidPattern() + "))?" + CommandTail() + ")?"));
    return re;
}

const QRegularExpression& OpaqueExpression()
{
    // Groups: 1 To, 3 Command, 5 Params.
    static const QRegularExpression re(
        QString::fromLatin1(std::string(R"([a-zA-Z\d]+:()") + JidPattern() + ")" + CommandTail()));
    return re;
}

WideString Captured(const QRegularExpressionMatch& m, int group)
{
    const QString s = m.captured(group);
    return WideString(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

} // namespace

std::string VxJidPattern() { return JidPattern(); }

namespace {

// The match ParseVxUri reads, and whether it is of the hierarchical form.
QRegularExpressionMatch MatchVxUri(WideStringView uri, bool& hierarchical)
{
    const size_t colon = uri.find(u':');
    hierarchical = colon != WideStringView::npos && uri.substr(colon, 3) == u"://";
    // Taken unit by unit: QString::fromUtf16 would eat a leading byte-order
    // mark and swap the bytes of everything after a reversed one.
    const QString text(reinterpret_cast<const QChar*>(uri.data()), static_cast<qsizetype>(uri.size()));
    return (hierarchical ? HierarchicalExpression() : OpaqueExpression()).match(text);
}

} // namespace

bool ParseVxUri(WideStringView uri, WideString& protocol, WideString& from, WideString& params,
                WideString& command, WideString& to)
{
    protocol.clear();
    from.clear();
    params.clear();
    command.clear();
    to.clear();

    const size_t colon = uri.find(u':');
    if (colon == WideStringView::npos)
        return false;
    protocol = WideString(uri.substr(0, colon));

    bool hierarchical = false;
    const QRegularExpressionMatch m = MatchVxUri(uri, hierarchical);
    if (!m.hasMatch())
        return false;
    if (hierarchical) {
        from = Captured(m, 1);
        to = Captured(m, 4);
        command = Captured(m, 6);
        params = Captured(m, 8);
    } else {
        to = Captured(m, 1);
        command = Captured(m, 3);
        params = Captured(m, 5);
    }
    return true;
}

bool FindVxUriParams(WideStringView uri, std::size_t& start, std::size_t& length)
{
    start = length = 0;
    if (uri.find(u':') == WideStringView::npos)
        return false;
    bool hierarchical = false;
    const QRegularExpressionMatch m = MatchVxUri(uri, hierarchical);
    const int group = hierarchical ? 8 : 5;
    if (!m.hasMatch() || m.capturedLength(group) <= 0)
        return false;
    start = static_cast<std::size_t>(m.capturedStart(group));
    length = static_cast<std::size_t>(m.capturedLength(group));
    return true;
}

} // namespace vx
