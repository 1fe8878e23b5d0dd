/*
 * Builds the notice texts and the signed links inside them, and checks such links when the chat
 * view meets them. NoticeLinkUrl and ReadNoticeLink compute the same Mac over action and path, so
 * a link reads back only under the key that made it. UseNoticeLinks sets that key and registers
 * the handlers that recognise and open links; it has to run before TransferNoticeHtml can add
 * links. The key is the one shared state and sits behind a mutex.
 */
#include "kelvo/transfer/TransferNotice.h"

#include "Components/VxComponent/VxHtmlCleaner.h"
#include "Components/VxComponent/VxOwnLinks.h"
#include "kelvo/core/ShellRoutines.h"
#include "kelvo/language/Language.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <array>
#include <cctype>
#include <mutex>

namespace vx::transfer {

namespace {

// Stored as 64 hexadecimal digits, two for each byte.
constexpr std::size_t kKeyBytes = 32;

// Lock and key are function statics, built on first use, so no start-up order between source files
// matters.
std::mutex& KeyLock()
{
    static std::mutex lock;
    return lock;
}

std::string& Key()
{
    static std::string key;
    return key;
}

const char* ActionName(TNoticeLinkAction action) { return action == TNoticeLinkAction::Open ? "open" : "locate"; }

// Hexadecimal, lower case; empty without a key.
std::string Mac(TNoticeLinkAction action, const std::string& path)
{
    // Copied under the lock and hashed outside it, so a key change on another thread cannot alter
    // the bytes halfway and the lock is held briefly.
    std::string key;
    {
        std::lock_guard guard(KeyLock());
        key = Key();
    }
    if (key.empty())
        return {};
    // The zero byte marks where the action ends, since neither action name holds one. Open with
    // the path "/a" hashes 4 + 1 + 2 = 7 bytes. With the action included, an open link's code does
    // not fit a locate link to the same path.
    QByteArray data(ActionName(action));
    data.append('\0');
    data.append(path.data(), static_cast<qsizetype>(path.size()));
    return QMessageAuthenticationCode::hash(data, QByteArray::fromStdString(key), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// True for an empty text, so callers test the length first.
bool IsHex(std::string_view text)
{
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// A file name is a peer's: it turns no letters around in the notice.
WideString HtmlText(WideStringView text)
{
    return HtmlEscape(text, TVxHtmlEscaping{.Quote = true, .Apostrophe = TVxApostrophe::Numeric});
}

// Translated first and escaped after, so markup characters in a translation show as text too.
WideString Phrase(WideStringView text) { return HtmlText(host::TranslateText(text)); }

WideString Head(const WideString& fileName, WideStringView phrase)
{
    return u"<div class=\"messagesystext\">" + HtmlText(fileName) + u"&nbsp;&nbsp;" + Phrase(phrase) + u"</div>";
}

// The URL holds an ampersand before "mac=" and stands in a quoted attribute, so it is escaped like
// any other text.
WideString Link(TNoticeLinkAction action, const std::string& path, WideStringView caption)
{
    return u"<a href=\"" + HtmlText(Utf8ToWide(NoticeLinkUrl(action, path))) + u"\">" + Phrase(caption) + u"</a>";
}

} // namespace


void SetNoticeLinkKey(std::string key)
{
    std::lock_guard guard(KeyLock());
    Key() = std::move(key);
}

void UseNoticeLinks(std::string key)
{
    // Read before the key is moved away on the next line.
    const bool on = !key.empty();
    SetNoticeLinkKey(std::move(key));
    if (!on) {
        SetOwnLinks({});
        return;
    }
    // Both handlers verify the link. The click reads it anew because the key may have changed
    // since the message was drawn; the path opened is the one the code was checked against.
    SetOwnLinks({[](std::string_view url) { return ReadNoticeLink(url).has_value(); },
                 [](std::string_view url) {
                     if (const std::optional<TNoticeLink> link = ReadNoticeLink(url)) {
                         if (link->Action == TNoticeLinkAction::Open)
                             host::OpenFileOrFolder(link->Path);
                         else
                             host::ShowInExplorer(link->Path);
                     }
                 }});
}

std::string NoticeLinkKeyOf(std::string& stored)
{
    // Anything but exactly 64 hexadecimal digits counts as no key and is replaced. Links made
    // under an earlier key then stop being accepted.
    if (stored.size() == kKeyBytes * 2 && IsHex(stored))
        return QByteArray::fromHex(QByteArray::fromStdString(stored)).toStdString();
    // Eight 32-bit words from the system's random source give the 32 bytes. The caller sees by the
    // changed text that it has a new key to save.
    std::array<quint32, kKeyBytes / 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray key(reinterpret_cast<const char*>(words.data()), static_cast<qsizetype>(kKeyBytes));
    stored = key.toHex().toStdString();
    return key.toStdString();
}

std::string NoticeLinkUrl(TNoticeLinkAction action, const std::string& path)
{
    const std::string mac = Mac(action, path);
    if (mac.empty())
        return {};
    // Encoding the path keeps its own "&" and "#" out of the URL's structure: "/a&b" becomes
    // "%2Fa%26b". The code is computed over the plain path, not over this form.
    const QByteArray encoded = QByteArray::fromStdString(path).toPercentEncoding();
    return std::string(kOwnLinkScheme) + ':' + ActionName(action) + "?path=" + encoded.toStdString() +
           "&mac=" + mac;
}

std::optional<TNoticeLink> ReadNoticeLink(std::string_view url)
{
    const std::string_view scheme = kOwnLinkScheme;
    // The length test comes first, so the index of the colon is within the text. The scheme may be
    // in any letter case; the action below has to match exactly.
    if (url.size() <= scheme.size() || url[scheme.size()] != ':' ||
        QByteArray(url.data(), static_cast<qsizetype>(scheme.size())).toLower() != QByteArray(scheme.data()))
        return std::nullopt;
    url.remove_prefix(scheme.size() + 1);
    const std::size_t query = url.find('?');
    if (query == std::string_view::npos)
        return std::nullopt;
    TNoticeLink link;
    const std::string_view action = url.substr(0, query);
    if (action == "open")
        link.Action = TNoticeLinkAction::Open;
    else if (action == "locate")
        link.Action = TNoticeLinkAction::Locate;
    else
        return std::nullopt;
    // Exactly "path=...&mac=...".
    const std::string_view rest = url.substr(query + 1);
    // In "path=%2Fa&mac=M" the ampersand is at 9: the path is the 4 characters from 5, and the
    // code starts at 9 + 5 = 14. An extra part after the code ends up in it and fails the length
    // or digit test.
    const std::size_t amp = rest.find('&');
    if (amp == std::string_view::npos || rest.substr(0, 5) != "path=" || rest.substr(amp + 1, 4) != "mac=")
        return std::nullopt;
    const std::string_view encoded = rest.substr(5, amp - 5);
    const std::string_view mac = rest.substr(amp + 5);
    if (encoded.find_first_of("&#") != std::string_view::npos || mac.size() != 64 || !IsHex(mac))
        return std::nullopt;
    link.Path = QByteArray::fromPercentEncoding(QByteArray(encoded.data(), static_cast<qsizetype>(encoded.size())))
                    .toStdString();
    // Computed over the decoded path, as when the link was made. Without a key it is empty, so the
    // size test refuses every link.
    const std::string expected = Mac(link.Action, link.Path);
    if (link.Path.empty() || expected.size() != mac.size())
        return std::nullopt;
    // Compared in full whatever the difference.
    unsigned diff = 0;
    // The given code is lowered because toHex writes lower case. Differences gather in diff with
    // no early exit, so the loop does the same number of steps wherever the first mismatch lies.
    for (std::size_t i = 0; i < 64; ++i)
        diff |= static_cast<unsigned>(std::tolower(static_cast<unsigned char>(mac[i])) ^
                                      static_cast<unsigned char>(expected[i]));
    if (diff != 0)
        return std::nullopt;
    return link;
}

WideString TransferNoticeHtml(TTransferNotice kind, const WideString& fileName, const std::string& localPath)
{
    switch (kind) {
    case TTransferNotice::SendComplete: return Head(fileName, u"Send complete.");
    case TTransferNotice::SendFailed: return Head(fileName, u"Send faild.");
    case TTransferNotice::RecvFailed: return Head(fileName, u"Recv faild.");
    case TTransferNotice::RecvComplete: break;
    }
    const WideString head = Head(fileName, u"Recv complete.");
    // Making the URL is also the test for a key: without one it is empty, and the notice keeps
    // just its head line instead of links that lead nowhere.
    if (localPath.empty() || NoticeLinkUrl(TNoticeLinkAction::Open, localPath).empty())
        return head;
    return head + u"<br/>" + Link(TNoticeLinkAction::Open, localPath, u"Open file") + u"&nbsp;&nbsp;&nbsp;" +
           Link(TNoticeLinkAction::Locate, localPath, u"Locate file");
}

WideString TransferNoticeBody(TTransferNotice kind)
{
    switch (kind) {
    case TTransferNotice::SendComplete: return host::TranslateText(u"Send file complete.");
    case TTransferNotice::SendFailed: return host::TranslateText(u"Send file failed.");
    case TTransferNotice::RecvComplete: return host::TranslateText(u"Recv file complete.");
    case TTransferNotice::RecvFailed: return host::TranslateText(u"Recv file failed.");
    }
    // Reached only by a value outside the enumeration.
    return {};
}

} // namespace vx::transfer
