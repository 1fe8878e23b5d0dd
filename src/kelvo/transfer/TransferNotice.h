// The texts of the notices a finished or failed transfer leaves in the
// conversation: the file name as HTML text, the local path inside the links'
// script calls escaped for the script string and for the attribute. Any thread.
#pragma once

#include "platform/text/WideString.h"

#include <string>

namespace vx::transfer {

// & < > " ' as character references.
WideString HtmlText(WideStringView text);
// The text as the inside of a script string in single quotes: backslash,
// quotes, "<", ">", "&" and control and line-separator characters as \uXXXX
// or \\ forms.
WideString ScriptStringText(WideStringView text);

enum class TTransferNotice { SendComplete, SendFailed, RecvComplete, RecvFailed };

// The notice's HTML body; `localPath` goes into the open and locate links of
// a completed receive.
WideString TransferNoticeHtml(TTransferNotice kind, const WideString& fileName, const std::string& localPath);
// Its plain body.
WideString TransferNoticeBody(TTransferNotice kind);

} // namespace vx::transfer
