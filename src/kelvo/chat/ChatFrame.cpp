// Main thread only.
#include "kelvo/chat/ChatFrame.h"

#include <QLayout>
#include <QTextCursor>
#include <QTextEdit>

namespace vx::host {

namespace {

// Keeps the one shared frame factory, seats frames in their host's layout, and holds composer HTML
// back until there is an editor. SetComposerEditor replays what was held through
// AppendComposerHtml.
TVxChatFrameFactory& Factory()
{
    static TVxChatFrameFactory factory;
    return factory;
}

} // namespace

const TVxChatFrameFactory& ChatFrameFactory() { return Factory(); }
void SetChatFrameFactory(TVxChatFrameFactory factory) { Factory() = std::move(factory); }

void PlaceFrame(QWidget* host, QWidget* frame)
{
    if (!frame)
        return;
    frame->setParent(host);
    host->layout()->addWidget(frame);
    // Qt's setParent hides the widget, so even a frame that was visible before needs this show.
    frame->show();
}

void TVxChatFrame::SetHost(IVxChatFrameHost* host)
{
    FHost = host;
    if (host)
        OleCheck(host->SetFrame(this));
}

void TVxChatFrame::AppendComposerHtml(const WideString& html)
{
    if (!FComposer) {
        FPendingHtml.push_back(html);
        return;
    }
    QTextCursor cursor(FComposer->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertHtml(QString::fromStdU16String(html));
}

void TVxChatFrame::SetComposerEditor(QTextEdit* editor)
{
    FComposer = editor;
    if (!editor)
        return;
    std::vector<WideString> pending;
    // The swap empties the member before the replay; FComposer is already set, so each piece goes
    // into the document instead of being queued again.
    pending.swap(FPendingHtml);
    for (const WideString& html : pending)
        AppendComposerHtml(html);
}

} // namespace vx::host
