// The message centre: lists the normal and headline messages waiting in the
// pool, shows one at a time, answers normal ones through the single-message
// window; messages read here leave the pool when the window closes. One per
// login. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/Form.h"

#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;

namespace vx {
class TVxHtmlEditor;
class TVxInterfaceList;
}

namespace vx::host {

// A message listed since the window last closed, and whether it was read.
struct TMsgListData {
    ComPtr<IVxXMPPMessage> Message;
    bool Read = false;
};

class TfrmMsgCenter : public TVxStandAloneForm {
public:
    explicit TfrmMsgCenter(QWidget* owner = nullptr);
    ~TfrmMsgCenter() override;

    // Shows the window on the filter of the flags and fills it.
    void ShowFiltered(bool normal, bool headline);
    void RefreshList();
    void AddMessages(TVxInterfaceList* messages);
    void DisplayMessage(IVxXMPPMessage* message);
    // The read flag; a message seen for the first time is tracked unread.
    bool TrackMessage(IVxXMPPMessage* message);
    TMsgListData* FindTracked(IVxXMPPMessage* message);
    void MarkRead(IVxXMPPMessage* message);
    void RemoveReadMessages();
    void ClearTracking() { FTracking.clear(); }
    // Takes the shown types out of the pool (the hidden "&Clear").
    void ClearMessages();

    // The message of a list entry.
    static IVxXMPPMessage* MessageOf(const QTreeWidgetItem* item);

    QTreeWidget* lsvMsgList = nullptr;
    QSplitter* Splitter1 = nullptr;
    QPushButton* btnReply = nullptr;
    QPushButton* btnHistory = nullptr;
    QPushButton* btnClear = nullptr;
    QRadioButton* rabAll = nullptr;
    QRadioButton* rabNormal = nullptr;
    QRadioButton* rabHeadline = nullptr;
    QCheckBox* ckHideReaded = nullptr;
    QLabel* lblCount = nullptr;
    TVxHtmlEditor* memRecive = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void SelectionChanged();
    void ShowCount();
    void Reply();
    // "&History": the selected sender's last page in the login's history window.
    void ShowSenderHistory();

    std::vector<TMsgListData> FTracking;
    bool FFilling = false;
};

TfrmMsgCenter* GetMsgCenterForm();
TfrmMsgCenter* MsgCenterForm() noexcept;
void FreeMsgCenterForm() noexcept;

} // namespace vx::host
