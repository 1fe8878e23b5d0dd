// The history window's pages in the program's chat view, with the current
// chat theme and the window's script object as the page's external object.
// Main thread only.
#pragma once

#include "Components/VxComponent/VxXHTMLEditor.h"
#include "kelvo/historybrowser/HistoryView.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace vx::history {

// The chat view is made when the window first shows it or a message first
// needs it: a history window made at login starts no web engine.
class TVxChatHistoryView : public QObject, public IVxHistoryView {
public:
    explicit TVxChatHistoryView(QWidget* parent);
    ~TVxChatHistoryView() override;

    QWidget* Widget() override;
    void ClearContent() override;
    void AppendMessage(IVxXMPPMessage* message, bool history) override;
    void SetExternal(IDispatch* external) override;

    // The chat view, made now if it was not yet: it loads the chat theme
    // page current when this object was made and has every context menu off.
    TVxHtmlEditor& View();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> FHolder;
    QPointer<TVxHtmlEditor> FView;
    ComPtr<IDispatch> FExternal;
    WideString FPage;
};

// Every history window made afterwards shows its pages in the chat view.
void InstallHistoryChatView();

} // namespace vx::history
