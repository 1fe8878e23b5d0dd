// The history window's pages in the program's chat view, with the current
// chat theme and the window's script object as the page's external object.
// Main thread only.
#pragma once

#include "kelvo/history/HistoryView.h"

namespace vx {
class TVxHtmlEditor;
}

namespace vx::history {

class TVxChatHistoryView : public IVxHistoryView {
public:
    // Loads the current chat theme page; every context menu off.
    explicit TVxChatHistoryView(QWidget* parent);
    ~TVxChatHistoryView() override;

    QWidget* Widget() override;
    void ClearContent() override;
    void AppendMessage(IVxXMPPMessage* message, bool history) override;
    void SetExternal(IDispatch* external) override;

    TVxHtmlEditor& View() const { return *FView; }

private:
    TVxHtmlEditor* FView;
    ComPtr<IDispatch> FExternal;
};

// Every history window made afterwards shows its pages in the chat view.
void InstallHistoryChatView();

} // namespace vx::history
