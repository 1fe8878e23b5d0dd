// The message centre. Main thread only.
#include "kelvo/messagecentre/MsgCenterForm.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "Components/VxComponent/VxXHTMLEditor.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxInterfaceList.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/JIDRoutines.h"
#include "Components/VxComponent/VxLocalDateTime.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/historybrowser/HistoryForm.h"
#include "kelvo/language/Language.h"
#include "kelvo/language/Tr.h"
#include "kelvo/messagecentre/MessageForm.h"
#include "kelvo/messages/MessagePool.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace vx::host {

namespace {

// Lists the pool's normal and headline messages, shows the selected one in the page below and
// remembers which were read. RefreshList rebuilds the entries from the pool, and the change of
// selection leads through SelectionChanged to the page and the read flag. Entries carry plain
// message pointers; the references in FTracking keep those messages alive, so an entry's pointer
// is usable only while its message is tracked. On close or release the read messages must leave
// the pool before the tracking is cleared, because the removal works from it.
std::unique_ptr<TfrmMsgCenter>& CentreWindow()
{
    static std::unique_ptr<TfrmMsgCenter> window;
    return window;
}


// One line: the list shows no line breaks, and a row shows a heading of
// what a sender wrote (its text stays in the message).
QString OneLine(const WideString& text)
{
    QString s = OutsideText(text, kOutsideHeadingLimit);
    // The pair goes first, so that "a\r\nb" becomes "a b" with one space; replacing the single
    // characters first would leave two.
    s.replace(QLatin1String("\r\n"), QLatin1String(" "));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return s;
}

// The data role in column 0 under which an entry keeps its message pointer, stored as a quintptr.
// AddMessages writes it and MessageOf reads it, and both must use the same type.
constexpr int kMessageRole = Qt::UserRole + 1;

} // namespace

// Builds the window without filling it: the list stays empty and no page is set until
// ShowFiltered.
TfrmMsgCenter::TfrmMsgCenter(QWidget* owner) : TVxStandAloneForm(owner)
{
    setObjectName("frmMsgCenter");
    setWindowTitle(Tr(u"Message Center"));
    setMinimumSize(566, 357);
    resize(640, 460);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setChildrenCollapsible(false);
    layout->addWidget(Splitter1);

    lsvMsgList = new QTreeWidget(Splitter1);
    lsvMsgList->setObjectName("lsvMsgList");
    lsvMsgList->setRootIsDecorated(false);
    lsvMsgList->setUniformRowHeights(true);
    lsvMsgList->setSelectionMode(QAbstractItemView::SingleSelection);
    lsvMsgList->setSelectionBehavior(QAbstractItemView::SelectRows);
    lsvMsgList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lsvMsgList->setHeaderLabels({"*", Tr(u"Type"), Tr(u"From"), Tr(u"Time"), Tr(u"Subject"), Tr(u"Body")});
    lsvMsgList->header()->setStretchLastSection(true);
    lsvMsgList->setColumnWidth(0, 24);
    lsvMsgList->setColumnWidth(1, 80);
    lsvMsgList->setColumnWidth(2, 120);
    lsvMsgList->setColumnWidth(3, 140);
    lsvMsgList->setColumnWidth(4, 300);

    auto* lower = new QWidget(Splitter1);
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    auto* buttons = new QWidget(lower);
    buttons->setObjectName("TntPanel1");
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 2, 0, 2);
    btnReply = new QPushButton(Tr(u"&Reply"), buttons);
    btnReply->setObjectName("btnReply");
    btnHistory = new QPushButton(Tr(u"&History"), buttons);
    btnHistory->setObjectName("btnHistory");
    btnClear = new QPushButton(Tr(u"&Clear"), buttons);
    btnClear->setObjectName("btnClear");
    btnClear->hide();
    // The three radio buttons share one parent, which makes them exclusive in Qt: checking one
    // unchecks the others. ShowFiltered relies on this and only ever checks.
    rabAll = new QRadioButton(Tr(u"all"), buttons);
    rabAll->setObjectName("rabAll");
    rabAll->setChecked(true);
    rabNormal = new QRadioButton(Tr(u"normal message"), buttons);
    rabNormal->setObjectName("rabNormal");
    rabHeadline = new QRadioButton(Tr(u"headline message"), buttons);
    rabHeadline->setObjectName("rabHeadline");
    {
        // The type column holds these texts whole, in the bold of unread rows too.
        QFont bold = lsvMsgList->font();
        bold.setBold(true);
        const QFontMetrics metrics(bold);
        int type = metrics.horizontalAdvance(lsvMsgList->headerItem()->text(1));
        // AddMessages uses the captions of these two buttons as the type texts, so measuring them
        // covers each text the column can hold.
        for (const QRadioButton* kind : {rabNormal, rabHeadline})
            type = std::max(type, metrics.horizontalAdvance(kind->text()));
        // With a focus margin of 3 this is 2 * 3 + 12 = 18. A widest text of 130 then gives a
        // column of 148, while one of 50 gives 68 and is raised to the minimum of 80.
        const int margin = 2 * lsvMsgList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, lsvMsgList) + 12;
        lsvMsgList->setColumnWidth(1, std::max(80, type + margin));
    }
    ckHideReaded = new QCheckBox(Tr(u"hide readed"), buttons);
    ckHideReaded->setObjectName("ckHideReaded");
    lblCount = new QLabel(QStringLiteral("0/0"), buttons);
    lblCount->setObjectName("lblCount");
    for (QWidget* w : std::initializer_list<QWidget*>{btnReply, btnHistory, btnClear, rabAll, rabNormal, rabHeadline,
                                                      ckHideReaded})
        row->addWidget(w);
    row->addStretch(1);
    row->addWidget(lblCount);
    lowerLayout->addWidget(buttons);
    memRecive = new TVxHtmlEditor(lower);
    memRecive->setObjectName("memRecive");
    lowerLayout->addWidget(memRecive, 1);
    Splitter1->setSizes({180, 280});

    CloseOnEscape();
    // Fires for the user's choice and also for the setCurrentItem in RefreshList, so both take the
    // same way to the page.
    connect(lsvMsgList, &QTreeWidget::currentItemChanged, this, [this] { SelectionChanged(); });
    connect(lsvMsgList, &QTreeWidget::itemDoubleClicked, this, [this] { Reply(); });
    connect(btnReply, &QPushButton::clicked, this, [this] { Reply(); });
    connect(btnHistory, &QPushButton::clicked, this, [this] { ShowSenderHistory(); });
    connect(btnClear, &QPushButton::clicked, this, [this] { ClearMessages(); });
    for (QRadioButton* radio : {rabAll, rabNormal, rabHeadline})
        connect(radio, &QRadioButton::clicked, this, [this] {
            if (!FFilling)
                RefreshList();
        });
    connect(ckHideReaded, &QCheckBox::clicked, this, [this] { RefreshList(); });
    // The list may be filled while the page is still loading, when SelectionChanged returns early.
    // Running it again here shows the current entry, and does the same after a later reload.
    memRecive->OnDocumentReady = [this](TVxHtmlEditor*) {
        memRecive->SetWordWrap(true);
        SelectionChanged();
    };
}

// Only lets go of the references. Taking read messages out of the pool is done earlier, by
// closeEvent or FreeMsgCenterForm.
TfrmMsgCenter::~TfrmMsgCenter() { ClearTracking(); }

void TfrmMsgCenter::ShowFiltered(bool normal, bool headline)
{
    // The login's history window, when there is one, answers "&History".
    btnHistory->setEnabled(history::HistoryWindow() != nullptr);
    // The conversation theme's own page: it gets the session's own item and roster.
    memRecive->SetSessionObjects(true);
    memRecive->SetDefaultPage(ChatThemePage);
    // Comes before RefreshList, because SelectionChanged displays a message only while the window
    // is visible.
    show();
    raise();
    {
        QScopedValueRollback<bool> filling(FFilling, true);
        // Equal flags mean no filter: both set and both clear each select "all". Only a single set
        // flag narrows the list to its type.
        if (normal == headline)
            rabAll->setChecked(true);
        else if (normal)
            rabNormal->setChecked(true);
        else
            rabHeadline->setChecked(true);
    }
    RefreshList();
}

void TfrmMsgCenter::RefreshList()
{
    {
        // Keeps SelectionChanged from running on a half-built list. The block ends before the
        // setCurrentItem below, whose signal is needed.
        const QSignalBlocker block(lsvMsgList);
        lsvMsgList->clear();
        if (TVxMessagePool* pool = MessagePool()) {
            // Normal messages are added before headlines, so with "all" the list is grouped by
            // type, each group in the order the pool gives.
            if (rabAll->isChecked() || rabNormal->isChecked())
                AddMessages(pool->GetMessagesOfType(XMPPmtNormal).Get());
            if (rabAll->isChecked() || rabHeadline->isChecked())
                AddMessages(pool->GetMessagesOfType(XMPPmtHeadLine).Get());
        }
    }
    memRecive->ClearContent();
    // The signal from this call runs SelectionChanged, which displays the first message and marks
    // it read if the page is loaded.
    if (lsvMsgList->topLevelItemCount() > 0)
        lsvMsgList->setCurrentItem(lsvMsgList->topLevelItem(0));
    else
        SelectionChanged();
    // Called here as well because SelectionChanged returns before counting while the page is not
    // loaded.
    ShowCount();
}

void TfrmMsgCenter::AddMessages(TVxInterfaceList* messages)
{
    if (!messages)
        return;
    for (std::int32_t i = 0; i < messages->Count(); ++i) {
        // An element that is not a message gives a null pointer here and is left out.
        const ComPtr<IVxXMPPMessage> message = messages->Items(i).As<IVxXMPPMessage>();
        if (!message)
            continue;
        // Tracked before the filter and before the entry is made: a hidden message keeps its flag,
        // and the entry's plain pointer has a reference behind it. A message seen for the first
        // time counts as unread, so "hide readed" cannot hide it.
        const bool read = TrackMessage(message.Get());
        if (read && ckHideReaded->isChecked())
            continue;
        TVxXMPPMessageType type = XMPPmtNormal;
        WideString from, subject, body;
        double stamp = 0;
        message->Get_MessageType(&type);
        message->Get_FromJID(&from);
        message->Get_Subject(&subject);
        message->Get_Body(&body);
        message->Get_Stamp(&stamp);
        auto* item = new QTreeWidgetItem(lsvMsgList);
        // RefreshList passes in only normal and headline messages, so two texts are enough.
        item->setText(1, type == XMPPmtNormal ? rabNormal->text() : rabHeadline->text());
        item->setText(2, OneLine(DisplayJID(GetJIDName(from))));
        item->setText(3, LocalDateTimeText(stamp, QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        item->setText(4, OneLine(subject));
        item->setText(5, OneLine(body));
        // Stored without a reference of its own; the one in FTracking keeps the message alive.
        item->setData(0, kMessageRole, QVariant::fromValue(reinterpret_cast<quintptr>(message.Get())));
        QFont font = lsvMsgList->font();
        // Bold marks an unread message. SelectionChanged sets the plain font when the entry is
        // selected.
        font.setBold(!read);
        for (int c = 0; c < lsvMsgList->columnCount(); ++c)
            item->setFont(c, font);
    }
}

// Returns null for a null item, so callers can pass currentItem() without a check. The pointer is
// borrowed: the caller gets no reference to release.
IVxXMPPMessage* TfrmMsgCenter::MessageOf(const QTreeWidgetItem* item)
{
    return item ? reinterpret_cast<IVxXMPPMessage*>(item->data(0, kMessageRole).value<quintptr>()) : nullptr;
}

void TfrmMsgCenter::ShowCount()
{
    const int count = lsvMsgList->topLevelItemCount();
    const QTreeWidgetItem* current = lsvMsgList->currentItem();
    // Positions count from 1: the third of eight entries shows "3/8", no current entry shows "0/8"
    // and an empty list "0/0".
    const int at = current ? lsvMsgList->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(current)) + 1 : 0;
    lblCount->setText(QStringLiteral("%1/%2").arg(count ? at : 0).arg(count));
}

void TfrmMsgCenter::SelectionChanged()
{
    QTreeWidgetItem* item = lsvMsgList->currentItem();
    // Before the page is ready nothing is read or shown; the ready step comes back here.
    if (!memRecive->IsLoaded())
        return;
    ShowCount();
    IVxXMPPMessage* message = MessageOf(item);
    // Switched off first, so that the early return and the hidden window both leave it off. Only a
    // displayed normal message turns it on again.
    btnReply->setEnabled(false);
    if (!message)
        return;
    // The list's own font is not bold, so this removes the unread mark from the whole row without
    // a refresh.
    QFont font = lsvMsgList->font();
    for (int c = 0; c < lsvMsgList->columnCount(); ++c)
        item->setFont(c, font);
    if (TMsgListData* tracked = FindTracked(message))
        tracked->Read = true;
    if (isVisible()) {
        DisplayMessage(message);
        TVxXMPPMessageType type = XMPPmtNormal;
        message->Get_MessageType(&type);
        btnReply->setEnabled(type == XMPPmtNormal);
    }
}

void TfrmMsgCenter::DisplayMessage(IVxXMPPMessage* message)
{
    // SelectionChanged has set the flag already; this also covers a direct call. A message that is
    // not tracked is left unmarked.
    MarkRead(message);
    // AppendMessage adds to what the page holds, so the page is emptied to show one message at a
    // time.
    memRecive->ClearContent();
    memRecive->AppendMessage(message, false);
}

// Returns the flag of a message already tracked and does not add it twice, so the flag survives
// any number of refreshes until the window closes.
bool TfrmMsgCenter::TrackMessage(IVxXMPPMessage* message)
{
    if (TMsgListData* tracked = FindTracked(message))
        return tracked->Read;
    FTracking.push_back({ComPtr<IVxXMPPMessage>(message), false});
    return false;
}

TMsgListData* TfrmMsgCenter::FindTracked(IVxXMPPMessage* message)
{
    // Messages are matched by pointer, not by content. The result points into the vector, so it
    // must not be kept past the next TrackMessage or ClearTracking, either of which can invalidate
    // it.
    for (TMsgListData& data : FTracking)
        if (data.Message.Get() == message)
            return &data;
    return nullptr;
}

void TfrmMsgCenter::MarkRead(IVxXMPPMessage* message)
{
    if (TMsgListData* tracked = FindTracked(message))
        tracked->Read = true;
}

void TfrmMsgCenter::RemoveReadMessages()
{
    TVxMessagePool* pool = MessagePool();
    if (!pool)
        return;
    // A copy: a listener of the pool's change event may reach back here.
    const std::vector<TMsgListData> tracked = FTracking;
    // The copy holds references too, so the messages stay alive through the loop even if a
    // listener clears the tracking. FTracking itself is not changed here; the callers clear it
    // afterwards.
    for (const TMsgListData& data : tracked)
        if (data.Read)
            pool->Remove(data.Message.Get());
}

void TfrmMsgCenter::ClearMessages()
{
    if (TVxMessagePool* pool = MessagePool()) {
        // The same conditions as in RefreshList decide which types go. Read messages that "hide
        // readed" keeps off the list are taken out as well.
        if (rabAll->isChecked() || rabNormal->isChecked())
            pool->TakeMessagesOfType(XMPPmtNormal);
        if (rabAll->isChecked() || rabHeadline->isChecked())
            pool->TakeMessagesOfType(XMPPmtHeadLine);
    }
    lsvMsgList->clear();
    lblCount->setText(QStringLiteral("0/0"));
}

void TfrmMsgCenter::Reply()
{
    // A double click comes here for a headline too, although the button is off for it; the message
    // window then opens without a reply box. Without a selection nothing happens.
    if (IVxXMPPMessage* message = MessageOf(lsvMsgList->currentItem()))
        ShowMessageInWindow(message);
}

void TfrmMsgCenter::ShowSenderHistory()
{
    // Looked up again at the click, since the button's state dates from the last ShowFiltered and
    // the history window may have gone since.
    history::TfrmHistory* window = history::HistoryWindow();
    if (!window)
        return;
    // The sender as the message names it, resource and all; without a
    // selection the window shows no peer.
    WideString from;
    if (IVxXMPPMessage* message = MessageOf(lsvMsgList->currentItem()))
        OleCheck(message->Get_FromJID(&from));
    history::ShowHistory(*window, from);
}

void TfrmMsgCenter::closeEvent(QCloseEvent* event)
{
    // Must come first: the read flags it goes by are in FTracking, which the next line empties.
    RemoveReadMessages();
    ClearTracking();
    // Entries know their messages only while they are tracked.
    {
        // No selection change may reach SelectionChanged now, as the entries' pointers have lost
        // the references behind them.
        const QSignalBlocker block(lsvMsgList);
        lsvMsgList->clear();
    }
    TVxStandAloneForm::closeEvent(event);
}

// Creates the window on first use, whereas MsgCenterForm only returns the held one and gives null
// if there is none.
TfrmMsgCenter* GetMsgCenterForm()
{
    if (!CentreWindow())
        CentreWindow() = std::make_unique<TfrmMsgCenter>();
    return CentreWindow().get();
}

TfrmMsgCenter* MsgCenterForm() noexcept { return CentreWindow().get(); }

void FreeMsgCenterForm() noexcept
{
    if (!CentreWindow())
        return;
    // Freed without a close (at logout): the messages read still leave the
    // pool, or the store keeps them as unread for the next login.
    try {
        // This function is noexcept, so an exception that escaped would end the program. A
        // std::exception is logged instead and the release goes on.
        CentreWindow()->RemoveReadMessages();
    } catch (const std::exception& e) {
        DebugMsg(std::string("read messages stay in the pool: ") + e.what());
    }
    // Its entries let go of the pool's messages now; the window goes later.
    CentreWindow()->ClearTracking();
    Retire(CentreWindow());
}

} // namespace vx::host
