// Main thread only.
#include "kelvo/historychatview/HistoryChatView.h"

#include "kelvo/core/Folders.h"

#include <QEvent>
#include <QVBoxLayout>

namespace vx::history {

// The page is the chat theme current when the window is made.
TVxChatHistoryView::TVxChatHistoryView(QWidget* parent) : FHolder(new QWidget(parent)), FPage(host::ChatThemePage)
{
    FHolder->setObjectName(QStringLiteral("memLogHolder"));
    auto* layout = new QVBoxLayout(FHolder);
    layout->setContentsMargins(0, 0, 0, 0);
    FHolder->installEventFilter(this);
}

TVxChatHistoryView::~TVxChatHistoryView()
{
    // The holder and the view belong to the window's widgets.
    if (FHolder)
        FHolder->removeEventFilter(this);
    if (FView)
        FView->OnGetExternal = nullptr;
}

TVxHtmlEditor& TVxChatHistoryView::View()
{
    if (!FView) {
        FView = new TVxHtmlEditor(FHolder);
        FView->setObjectName(QStringLiteral("memLog"));
        FView->setContextMenuPolicy(Qt::NoContextMenu);
        FView->OnGetExternal = [this](TVxHtmlEditor*) { return TVxPageExternalObject{FExternal, {}}; };
        FHolder->layout()->addWidget(FView);
        // Shown with its holder, as a control made with the window would be.
        FView->show();
        FView->SetDefaultPage(FPage);
    }
    return *FView;
}

bool TVxChatHistoryView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FHolder && event->type() == QEvent::Show && !FView)
        View();
    return false;
}

QWidget* TVxChatHistoryView::Widget() { return FHolder; }

// A view not made yet is empty already.
void TVxChatHistoryView::ClearContent()
{
    if (FView)
        FView->ClearContent();
}

void TVxChatHistoryView::AppendMessage(IVxXMPPMessage* message, bool history)
{
    View().AppendMessage(message, history, RoomSenderOf(message));
}

void TVxChatHistoryView::SetExternal(IDispatch* external) { FExternal = external; }

void InstallHistoryChatView()
{
    SetHistoryViewFactory([](QWidget* parent) { return std::make_unique<TVxChatHistoryView>(parent); });
}

} // namespace vx::history
