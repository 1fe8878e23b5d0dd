// The texts of the notices a finished or failed transfer leaves in the
// conversation: the file name as HTML text, and for a completed receive the
// open and locate links of the local file. Any thread.
#pragma once

#include "platform/text/WideString.h"

#include <optional>
#include <string>
#include <string_view>

namespace vx::transfer {

// The notices' links: "kelvo-file:open?path=P&mac=M" and
// "kelvo-file:locate?path=P&mac=M", P the path's UTF-8 percent-encoded, M the
// hex HMAC-SHA256 of the action's name, a zero byte and the path under the
// user's notice key. Only the program, which holds the key, makes them: a
// peer's message cannot. The key is the login's (NoticeLinkKeyOf); without one
// no link is made or accepted.
enum class TNoticeLinkAction { Open, Locate };
struct TNoticeLink {
    TNoticeLinkAction Action = TNoticeLinkAction::Open;
    std::string Path;
};
void SetNoticeLinkKey(std::string key);
std::string NoticeLinkUrl(TNoticeLinkAction action, const std::string& path);
// The action and path of a link made under the current key; none for any
// other text (another key, a changed path or action, extra parts).
std::optional<TNoticeLink> ReadNoticeLink(std::string_view url);
// Makes the links live in the chat views under the key (SetNoticeLinkKey):
// genuine ones stay links whoever sent the message, and a click opens the
// file (an executable or a desktop entry is only shown in its folder) or
// shows it in its folder. An empty key ends that. Main thread.
void UseNoticeLinks(std::string key);
// The key kept as 64 hexadecimal digits in `stored`; a new random one, and
// `stored` set to it, when that is no key.
std::string NoticeLinkKeyOf(std::string& stored);

enum class TTransferNotice { SendComplete, SendFailed, RecvComplete, RecvFailed };

// The notice's HTML body; `localPath` goes into the open and locate links of
// a completed receive (none without a key).
WideString TransferNoticeHtml(TTransferNotice kind, const WideString& fileName, const std::string& localPath);
// Its plain body.
WideString TransferNoticeBody(TTransferNotice kind);

} // namespace vx::transfer
