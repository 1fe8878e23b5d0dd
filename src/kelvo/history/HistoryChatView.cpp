// Main thread only.
#include "kelvo/history/HistoryChatView.h"

#include "Components/VxComponent/VxXHTMLEditor.h"
#include "kelvo/core/Folders.h"

namespace vx::history {

TVxChatHistoryView::TVxChatHistoryView(QWidget* parent) : FView(new TVxHtmlEditor(parent))
{
    FView->setObjectName(QStringLiteral("memLog"));
    FView->setContextMenuPolicy(Qt::NoContextMenu);
    // FExternal is read each time the view asks, so an object given later through SetExternal
    // reaches the next request. The handler is in place before the page is set, ready for a
    // request made while it loads.
    FView->OnGetExternal = [this](TVxHtmlEditor*) { return TVxPageExternalObject{FExternal, {}}; };
    FView->SetDefaultPage(host::ChatThemePage);
}

// The widget is not deleted here and may outlive this object, whose address the handler holds:
// without the reset a later request would read a destroyed FExternal. The widget must still exist
// at this point.
TVxChatHistoryView::~TVxChatHistoryView() { FView->OnGetExternal = nullptr; }

QWidget* TVxChatHistoryView::Widget() { return FView; }

void TVxChatHistoryView::ClearContent() { FView->ClearContent(); }

void TVxChatHistoryView::AppendMessage(IVxXMPPMessage* message, bool history) { FView->AppendMessage(message, history); }

void TVxChatHistoryView::SetExternal(IDispatch* external) { FExternal = external; }

void InstallHistoryChatView()
{
    // The caller owns the returned view object, while the widget inside it goes to the Qt parent.
    SetHistoryViewFactory([](QWidget* parent) { return std::make_unique<TVxChatHistoryView>(parent); });
}

} // namespace vx::history
