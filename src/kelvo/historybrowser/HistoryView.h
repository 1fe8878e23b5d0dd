// Where the history window shows a page of messages: the program's chat view
// when one is installed, else a plain view that shows each message as text.
// Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"

#include <functional>
#include <memory>

class QPlainTextEdit;
class QWidget;

namespace vx::history {

class IVxHistoryView {
public:
    virtual ~IVxHistoryView() = default;
    // The control to place in the window (owned by its parent).
    virtual QWidget* Widget() = 0;
    // Empties the view.
    virtual void ClearContent() = 0;
    // Shows one message as the history (flag true) or as a live message; a
    // message with an empty body is skipped.
    virtual void AppendMessage(IVxXMPPMessage* message, bool history) = 0;
    // The object the view's page reaches as its external object.
    virtual void SetExternal(IDispatch* external) = 0;
};

// How a history page names the writer of a room's line: the nickname the
// line was kept with (the user's own lines come back from the room under the
// user's nickname), as the room window names it; empty for any other line,
// which is named by its address.
WideString RoomSenderOf(IVxXMPPMessage* message);

// Makes a view inside the parent.
using TVxHistoryViewFactory = std::function<std::unique_ptr<IVxHistoryView>(QWidget* parent)>;

// The view the program installs for every history window (the chat view);
// without one the plain view serves.
void SetHistoryViewFactory(TVxHistoryViewFactory factory);
std::unique_ptr<IVxHistoryView> MakeHistoryView(QWidget* parent);

// The plain view: one paragraph a message, "name (time):" and the body, as text.
class TVxPlainHistoryView : public IVxHistoryView {
public:
    explicit TVxPlainHistoryView(QWidget* parent);

    QWidget* Widget() override;
    void ClearContent() override;
    void AppendMessage(IVxXMPPMessage* message, bool history) override;
    void SetExternal(IDispatch*) override {}

    // How the sender is named (the display name of the bare JID by default).
    std::function<WideString(const WideString& jid)> NameOf;

private:
    QPlainTextEdit* FEdit;
};

} // namespace vx::history
