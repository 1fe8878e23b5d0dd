// Joins one end of a shared desktop to the host's clipboard text (the service
// "/service/ui/clipboard"): each new text the host's clipboard takes goes to
// the end's `send`, on the main thread; text the end received, on its own
// thread, is carried to the main thread and put on the host's clipboard.
// The end itself decides when text may move (only while controlled, never
// empty); the link keeps the text it placed from going straight back.
// Without a host clipboard the link does nothing.
#pragma once

#include "VxCommon/VxComObj.h"
#include "platform/loop/MessageTarget.h"

#include <functional>
#include <memory>
#include <string>

namespace vx {
struct IVxClipboard;
}

namespace rd {

class TRDClipboardLink {
public:
    using TextProc = std::function<void(const std::string& utf8)>;

    // Main thread; `send` hands a UTF-8 text to the desktop end.
    explicit TRDClipboardLink(TextProc send);
    // Main thread: no more sends, texts still on the way are dropped.
    ~TRDClipboardLink();
    TRDClipboardLink(const TRDClipboardLink&) = delete;
    TRDClipboardLink& operator=(const TRDClipboardLink&) = delete;

    // Whether the host offers a clipboard.
    bool Connected() const noexcept;
    // For the end's thread: puts a received text on the host's clipboard.
    // Stays callable (and does nothing) after the link is gone.
    TextProc Receiver() const;

private:
    class TSink;
    struct TMailbox;

    void Deliver();
    void Changed(const std::string& utf8);

    TextProc FSend;
    vx::ComPtr<vx::IVxClipboard> FClipboard;
    vx::ComPtr<TSink> FSink;
    std::int32_t FAdvise = 0;
    std::shared_ptr<TMailbox> FMailbox;
    vx::MessageTarget FTarget;
    // The text this link put on the clipboard last: its change notice is not
    // sent back.
    std::string FPlaced;
};

} // namespace rd
