// Main thread only. The filter's hint is the edit's own placeholder, so it
// is never taken for a filter text.
#include "kelvo/pickers/UserList.h"

#include "kelvo/core/XMPPSession.h"

#include <QActionGroup>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace vx::host {

namespace {

// Builds the contact list frame, a tool bar above a roster tree, and turns clicks in the bar into
// calls on the tree. The constructor creates and wires the widgets, giving them Qt parents that
// free them. RefreshContacts then reads the session's roster into a list and hands it to the
// tree's store, which replaces what was shown. Filtering runs through ApplyFilter, whether the
// button or typing asked for it, and the button's checked state decides if the text counts.
QAction* CheckItem(QMenu* menu, const char* name, const char* text)
{
    QAction* action = menu->addAction(text);
    action->setObjectName(name);
    action->setCheckable(true);
    return action;
}

} // namespace

TfrmUserList::TfrmUserList(QWidget* owner, std::unique_ptr<TVxBaseRosterTree> tree) : TVxFrame(owner)
{
    setObjectName("frmUserList");
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName("ToolBar1");
    edtFilter = new QLineEdit(ToolBar1);
    edtFilter->setObjectName("edtFilter");
    edtFilter->setPlaceholderText("please input the nick name or JID");
    // Sends the edit's events through eventFilter below before the edit handles them.
    edtFilter->installEventFilter(this);
    btnFilter = new QToolButton(ToolBar1);
    btnFilter->setObjectName("btnFilter");
    btnFilter->setText("Filter");
    btnFilter->setCheckable(true);
    popRosterItemView = new QMenu(this);
    popRosterItemView->setObjectName("popRosterItemView");
    menOnlyOnline = CheckItem(popRosterItemView, "menOnlyOnline", "Only online");
    menSelf = CheckItem(popRosterItemView, "menSelf", "Show self contact");
    menResource = CheckItem(popRosterItemView, "menResource", "Show user resource");
    QMenu* sort = popRosterItemView->addMenu("Sort");
    menAscending = CheckItem(sort, "menAscending", "Ascending");
    menDescending = CheckItem(sort, "menDescending", "Descending");
    // An action group is exclusive by default, so checking one direction unchecks the other.
    auto* order = new QActionGroup(this);
    order->addAction(menAscending);
    order->addAction(menDescending);
    menAscending->setChecked(true);
    bbtnView = new QToolButton(ToolBar1);
    bbtnView->setObjectName("bbtnView");
    bbtnView->setText("View");
    bbtnView->setMenu(popRosterItemView);
    bbtnView->setPopupMode(QToolButton::InstantPopup);
    ToolBar1->addWidget(edtFilter);
    ToolBar1->addWidget(btnFilter);
    ToolBar1->addWidget(bbtnView);

    // A given tree is used as it is; a null one is replaced by the factory's. release() gives up
    // the smart pointer's ownership, so setParent must follow or nobody would free the tree.
    Tree = tree ? tree.release() : CreateRosterTree(nullptr).release();
    Tree->setParent(this); // owned by the frame from here on
    Tree->setObjectName("RosterTree");
    Tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    Tree->SetAllowDragDrop(false);
    Tree->SetCheckSupport(true);
    Tree->SetShowOffline(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ToolBar1);
    layout->addWidget(Tree);

    // The button has already flipped its checked state when clicked arrives, so ApplyFilter reads
    // the new state.
    connect(btnFilter, &QToolButton::clicked, this, [this] { ApplyFilter(); });
    connect(edtFilter, &QLineEdit::textChanged, this, [this] {
        if (btnFilter->isChecked())
            ApplyFilter();
    });
    // The menu entry is the inverse of the tree's option: checked passes false to SetShowOffline.
    // triggered comes from the user's choice, not from setChecked, so marking an entry in code
    // does not run these handlers.
    connect(menOnlyOnline, &QAction::triggered, this, [this](bool checked) { Tree->SetShowOffline(!checked); });
    connect(menSelf, &QAction::triggered, this, [this](bool checked) { Tree->SetShowSelf(checked); });
    connect(menResource, &QAction::triggered, this, [this](bool checked) { Tree->SetShowResources(checked); });
    connect(menAscending, &QAction::triggered, this, [this] { Tree->SetSortDirection(Qt::AscendingOrder); });
    connect(menDescending, &QAction::triggered, this, [this] { Tree->SetSortDirection(Qt::DescendingOrder); });
}

// The items are gathered before the tree is touched: a failing roster call raises and leaves the
// old contacts shown, though FSession is already the new one. Without a connection the list stays
// empty and Rebuild clears the tree.
void TfrmUserList::RefreshContacts(IVxXMPPSession* session)
{
    FSession = session;
    std::vector<ComPtr<IVxXMPPRosterItem>> items;
    if (IsXMPPConnected(session)) {
        ComPtr<IVxXMPPRoster> roster;
        OleCheck(session->Get_Roster(roster.ReleaseAndGetAddressOf()));
        std::int32_t count = 0;
        OleCheck(roster->Get_Count(&count));
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IVxXMPPRosterItem> item;
            OleCheck(roster->Get_Items(Variant(i), item.ReleaseAndGetAddressOf()));
            if (item)
                items.push_back(item);
        }
    }
    Tree->Store().Rebuild(items);
    // If there was text, this emits textChanged, and with the filter button down the tree is
    // filtered anew with the empty text.
    edtFilter->clear();
    menResource->setChecked(true);
    Tree->SetShowSelf(false);
}

void TfrmUserList::SetShowContacts(bool value)
{
    FShowContacts = value;
    Tree->ShowContacts(value);
}

void TfrmUserList::ApplyFilter()
{
    Tree->ApplyFilter(btnFilter->isChecked() ? edtFilter->text().toStdU16String() : WideString());
}

// The filter sees the release before the edit does, so the selection is queued with a zero timer
// to run after the edit's own handling. Text already selected, for instance by dragging, is left
// alone.
bool TfrmUserList::eventFilter(QObject* watched, QEvent* event)
{
    // A click into the filter selects its whole text, so typing replaces it.
    if (watched == edtFilter && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !edtFilter->hasSelectedText())
        QTimer::singleShot(0, edtFilter, [edit = edtFilter] { edit->selectAll(); });
    return TVxFrame::eventFilter(watched, event);
}

} // namespace vx::host
