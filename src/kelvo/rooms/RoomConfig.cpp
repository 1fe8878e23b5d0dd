// Main thread only.
#include "kelvo/rooms/RoomConfig.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "Components/VxComponent/VxLabeledControls.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "VxCommon/VxWideStringList.h"
#include "Components/VxComponent/VxHeapDialog.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/pickers/SelectUsers.h"
#include "kelvo/rooms/RoomWaits.h"
#include "kelvo/roster/ConferenceTree.h"
#include "kelvo/roster/RoomRosterTree.h"
#include "kelvo/skin/ModSkin.h"
#include "platform/loop/UnhandledException.h"

#include <QAbstractProxyModel>
#include <QAbstractTableModel>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vx::host {

namespace {

// Runs the room settings dialog, from fetching the room's configuration form to writing the user's
// changes back. ShowRoomConfig waits for the form, then hands the room to TfrmRoomConfig, whose
// FillFromRoom copies the room's values into the controls and remembers what was shown. SetRoom
// must come before FillFromRoom, because it sets the room and whether options are loaded and
// written at all. Changes to users are kept as State marks in TVxRoomUserList until OK, when
// ApplySettings writes what differs and ApplyAffiliation turns the marks into kicks, invitations
// and affiliation lists.
bool IsChecked(WordBool value) { return value != VARIANT_FALSE; }
// VARIANT_TRUE is -1, not 1, so a bool must not be passed on by plain conversion. IsChecked, the
// other way round, takes any nonzero value as true.
WordBool Bool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// Gives XMPPraNone when there is no room or the room has no entry for the user; a failing call
// throws instead.
std::int32_t OwnRoomAffiliation(IVxXMPPConferenceRoom* room)
{
    ComPtr<IVxXMPPRoomRosterItem> user;
    if (room)
        OleCheck(room->Get_User(user.ReleaseAndGetAddressOf()));
    TVxXMPPRoomAffiliations affiliation = XMPPraNone;
    if (user)
        OleCheck(user->Get_Affiliation(&affiliation));
    return affiliation;
}

// A memo keeps at most that many characters.
constexpr int kPasswordLength = 16;
// Both are dynamic properties kept on the memo itself. The typing limit stays as LimitMemo set it,
// while the allowed length is worked out anew by ShowMemoText for each text shown and read at
// every change.
constexpr const char* kTypingLimit = "typingLimit";
constexpr const char* kAllowedLength = "allowedLength";

// maxLength limits what the user types; a longer text the program shows
// stays whole (see ShowMemoText) and typing cannot make it longer.
void LimitMemo(QPlainTextEdit* memo, int maxLength)
{
    memo->setProperty(kTypingLimit, maxLength);
    memo->setProperty(kAllowedLength, maxLength);
    QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [memo] {
        const QString text = memo->toPlainText();
        const int allowed = memo->property(kAllowedLength).toInt();
        if (text.size() <= allowed)
            return;
        // Replacing the whole text moves the cursor to the start, so its position is saved first
        // and cut to the new length. With 50 allowed and a paste that ends at 53, the cursor comes
        // back at 50.
        QTextCursor cursor = memo->textCursor();
        const int position = std::min(cursor.position(), allowed);
        // This emits textChanged again from inside the handler; the nested call finds the text
        // within the limit and returns, so the recursion ends after one round.
        memo->setPlainText(text.left(allowed));
        cursor = memo->textCursor();
        cursor.setPosition(position);
        memo->setTextCursor(cursor);
    });
}

void ShowMemoText(QPlainTextEdit* memo, const QString& text)
{
    // The allowance must be raised before the text is set, since setPlainText runs the check in
    // LimitMemo, which would cut the text. With a typing limit of 50, a subject of 80 characters
    // allows 80, and a later one of 20 brings the allowance back to 50.
    memo->setProperty(kAllowedLength,
                      std::max(memo->property(kTypingLimit).toInt(), static_cast<int>(text.size())));
    memo->setPlainText(text);
}

// What a box of the room's text holds for the room: none when the user left
// what it showed as it was (the room keeps its own text, not the marked one
// on show), else what the user wrote.
template <typename Shown>
std::optional<WideString> Edited(const std::optional<Shown>& shown, const QString& now)
{
    // The comparison is with what the box gave back after showing the text, not with the room's
    // raw text, so marks added for display do not pass for an edit. Where nothing was ever shown,
    // the content of the box counts as written by the user.
    if (shown && now == shown->Shown)
        return std::nullopt;
    return W(now);
}

// The same for a line: a longer value from the room is kept whole.
void ShowLineText(QLineEdit* edit, const QString& text, int maxLength)
{
    // The maximum comes first because QLineEdit cuts any text set beyond it. With a limit of 16, a
    // password of 20 characters raises the maximum to 20, and a shorter one leaves it at 16.
    edit->setMaxLength(std::max(maxLength, static_cast<int>(text.size())));
    edit->setText(text);
}

// The contact's show in the own roster, or -1 outside it.
int RosterShow(const WideString& jid)
{
    // An empty JID, a missing connection, no roster and an unknown contact all give -1, while a
    // contact without presence gives XMPPswOffline. PresencePicture and ApplyAffiliation both
    // treat the two results alike, as not online.
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (jid.empty() || !IsXMPPConnected(session.Get()))
        return -1;
    ComPtr<IVxXMPPRoster> roster;
    OleCheck(session->Get_Roster(roster.ReleaseAndGetAddressOf()));
    ComPtr<IVxXMPPRosterItem> item;
    // A failed lookup is an ordinary answer here, meaning that the JID is not in the roster, so it
    // is tested and not passed to OleCheck, which would throw.
    if (!roster || Failed(roster->Get_Items(Variant(JIDWithoutRes(jid)), item.ReleaseAndGetAddressOf())) || !item)
        return -1;
    ComPtr<IVxXMPPPresence> presence;
    OleCheck(item->Get_Presence(presence.ReleaseAndGetAddressOf()));
    TVxXMPPPresenceShow show = XMPPswOffline;
    if (presence)
        OleCheck(presence->Get_Show(&show));
    return show;
}

} // namespace

// --- users list -------------------------------------------------------------------

class TVxRoomUserList::TModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Held by pointer so that the addresses given out by Add, Find and Selected stay valid while
    // the vector grows; Reset ends them all. A model row is the position in this vector. Removed
    // users are not erased but keep their place with State Removed, and the view hides them.
    std::vector<std::unique_ptr<TVxRoomUser>> Users;

    int rowCount(const QModelIndex& parent) const override
    {
        // The list is flat: a valid parent is itself a row, and rows have no children.
        return parent.isValid() ? 0 : static_cast<int>(Users.size());
    }
    int columnCount(const QModelIndex&) const override { return 3; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        switch (section) {
        case ColJID: return Q(TranslateText(u"JID"));
        case ColNick: return Q(TranslateText(u"NickName"));
        default: return QString();
        }
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount({}))
            return {};
        const TVxRoomUser& user = *Users[static_cast<std::size_t>(index.row())];
        switch (index.column()) {
        case ColMark:
            if (role == Qt::DecorationRole)
                return Picture(TVxRoomRosterTree::BadgeIndex(static_cast<TVxXMPPRoomAffiliations>(user.Affiliation)),
                               -1);
            if (role == Qt::TextAlignmentRole)
                return int(Qt::AlignCenter);
            return {};
        case ColJID:
            // The marking and bounding affect the display alone; user.JID keeps the address as it
            // came, for lookups and for what is sent to the room.
            if (role == Qt::DisplayRole)
                return OutsideText(user.JID.empty() ? WideString() : GetVCardShowJID(user.JID), kOutsideHeadingLimit);
            if (role == Qt::DecorationRole)
                return PresencePicture(user.JID);
            return {};
        case ColNick:
            return role == Qt::DisplayRole ? QVariant(OutsideText(user.NickName, kOutsideHeadingLimit)) : QVariant();
        default:
            return {};
        }
    }

    void Reset()
    {
        // Deletes the users, so no pointer or reference to one may be used after this.
        beginResetModel();
        Users.clear();
        endResetModel();
    }
    TVxRoomUser& Append(TVxRoomUser user)
    {
        // The count is taken before the user is added, because beginInsertRows wants the index the
        // new row is going to have: with 3 users it announces row 3.
        const int row = rowCount({});
        beginInsertRows({}, row, row);
        Users.push_back(std::make_unique<TVxRoomUser>(std::move(user)));
        endInsertRows();
        return *Users.back();
    }
    // Users are edited in place through the pointers given out, which the model cannot notice, so
    // the whole table is reported as changed.
    void Changed() { emit dataChanged(index(0, 0), index(rowCount({}) - 1, 2)); }

private:
    static QVariant Picture(int image, int overlay)
    {
        TmodSkin* skin = modSkin();
        // A missing skin, a negative index or an empty image gives an empty variant, which leaves
        // the cell without a picture.
        if (!skin || image < 0)
            return {};
        QImage picture = skin->imlRoster.Get(image);
        if (picture.isNull())
            return {};
        const QImage over = overlay >= 0 ? skin->imlRoster.Get(overlay) : QImage();
        if (!over.isNull()) {
            // QPainter cannot draw on every image format, palette images among them, so the
            // picture is converted first. Painting changes this local image and leaves the skin's
            // own as it was.
            picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&picture);
            painter.drawImage(0, 0, over);
        }
        return QPixmap::fromImage(picture);
    }
    // A contact of the own roster by its presence, anybody else as offline.
    static QVariant PresencePicture(const WideString& jid)
    {
        // Without an address there is no presence to look up, and the occupant gets the plain
        // online picture, unlike a stranger with a known address, who is shown as offline.
        if (jid.empty())
            return Picture(TVxRosterImages::ImgOnline, -1);
        int show = -1;
        // RosterShow throws when a call to the session fails, and this runs from data() while the
        // view asks for its cells. Exceptions must not pass through Qt's event handling, so a
        // failure leaves -1 and the offline picture.
        try {
            show = RosterShow(jid);
        } catch (const std::exception&) {
        }
        if (show < 0 || show == XMPPswOffline)
            return Picture(TVxRosterImages::ImgOffline, -1);
        TmodSkin* skin = modSkin();
        const int image = skin ? skin->RosterImages().GetImageIndex(JIDWithoutRes(jid)) : -1;
        return Picture(image >= 0 ? image : TVxRosterImages::ImgOnline,
                       TVxRoomRosterTree::OverlayIndex(static_cast<TVxXMPPPresenceShow>(show)));
    }
};

TVxRoomUserList::TVxRoomUserList(QWidget* owner) : TVxVirtualTree(owner), FModel(new TModel(this))
{
    setObjectName(QStringLiteral("lstUsers"));
    // From here on model() is a proxy over FModel and not FModel itself. Rows of the view and rows
    // of Users therefore differ, and Selected, RowOf and Refresh have to map between them.
    SetTreeModel(FModel);
    setHeaderHidden(false);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIndentation(0);
    header()->setStretchLastSection(true);
    // The header has sections only once a model with columns is set, so the widths must follow
    // SetTreeModel.
    header()->resizeSection(ColMark, 40);
    header()->resizeSection(ColJID, 145);
    header()->resizeSection(ColNick, 108);
    if (TmodSkin* skin = modSkin())
        setIconSize(QSize(skin->imlRoster.Width(), skin->imlRoster.Height()));
}

// FModel is a child object and is deleted by the base destructors, when this class is already
// gone. The view lets go of it here so that it cannot reach the model during that teardown.
TVxRoomUserList::~TVxRoomUserList() { SetTreeModel(nullptr); }

void TVxRoomUserList::Clear() { FModel->Reset(); }

TVxRoomUser& TVxRoomUserList::Add(TVxRoomUser user)
{
    // The reference stays good until Clear, also across the Refresh below, which sorts and hides
    // rows in the view but does not move the users themselves.
    TVxRoomUser& added = FModel->Append(std::move(user));
    Refresh();
    return added;
}

const std::vector<std::unique_ptr<TVxRoomUser>>& TVxRoomUserList::Users() const { return FModel->Users; }

// Finds users marked as removed too, since they are still in the list. AddPickedUsers relies on
// this to bring one back without making a second entry.
TVxRoomUser* TVxRoomUserList::Find(const WideString& jid) const
{
    for (const auto& user : FModel->Users)
        if (SameJID(user->JID, jid, true))
            return user.get();
    return nullptr;
}

TVxRoomUser* TVxRoomUserList::Selected() const
{
    const QModelIndex node = GetSelectedNode();
    if (!node.isValid())
        return nullptr;
    // The selection is an index of the proxy, and its row is the place on screen after sorting. It
    // has to be mapped to the source row before it can index Users.
    const int row = static_cast<const QAbstractProxyModel*>(model())->mapToSource(node).row();
    return row >= 0 && row < static_cast<int>(FModel->Users.size()) ? FModel->Users[static_cast<std::size_t>(row)].get()
                                                                    : nullptr;
}

// Gives the row in the view, not in Users, and -1 for a user who is not in the list or whose row
// is hidden as removed. The search compares addresses, so a null pointer is simply not found.
int TVxRoomUserList::RowOf(const TVxRoomUser* user) const
{
    const auto& users = FModel->Users;
    const auto it = std::find_if(users.begin(), users.end(), [&](const auto& u) { return u.get() == user; });
    if (it == users.end())
        return -1;
    const QModelIndex node =
        static_cast<const QAbstractProxyModel*>(model())->mapFromSource(FModel->index(int(it - users.begin()), 0));
    return node.isValid() && !isRowHidden(node.row(), {}) ? node.row() : -1;
}

void TVxRoomUserList::Select(const TVxRoomUser* user)
{
    // Clearing first means that a null, unknown or hidden user leaves nothing selected, rather
    // than the previous row.
    clearSelection();
    const int row = RowOf(user);
    if (row >= 0)
        SelectNode(model()->index(row, 0));
}

void TVxRoomUserList::Refresh()
{
    // Has to run after any change made through a user pointer: it announces the change, sorts by
    // rank again and sets which rows are hidden.
    FModel->Changed();
    SetSortDirection(Qt::AscendingOrder);
    const auto* proxy = static_cast<const QAbstractProxyModel*>(model());
    for (int row = 0; row < model()->rowCount(); ++row) {
        const int source = proxy->mapToSource(model()->index(row, 0)).row();
        // The flag is written for every row in both directions, so a user whose State went from
        // Removed back to Changed appears again.
        setRowHidden(row, {}, FModel->Users[static_cast<std::size_t>(source)]->State == TVxRoomUser::Removed);
    }
    // A JID longer than its column widens it rather than being cut short.
    if (const int fit = sizeHintForColumn(ColJID); fit > columnWidth(ColJID))
        header()->resizeSection(ColJID, fit);
}

int TVxRoomUserList::DoCompare(const QModelIndex& node1, const QModelIndex& node2, int) const
{
    // The nodes are rows of FModel here, so they index Users without mapping. The column is
    // ignored: users are ordered by the rank of their affiliation alone, the lowest rank first.
    const auto rank = [this](const QModelIndex& node) {
        return UserRank(FModel->Users[static_cast<std::size_t>(node.row())]->Affiliation);
    };
    return rank(node1) - rank(node2);
}

// --- the dialog -------------------------------------------------------------------

TfrmRoomConfig::TfrmRoomConfig(QWidget* owner) : TVxStandAloneForm(owner)
{
    setObjectName(QStringLiteral("frmRoomConfig"));
    setWindowTitle(QStringLiteral("Room config"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(360, 400);

    pgRoomConfig = new QTabWidget(this);
    pgRoomConfig->setObjectName(QStringLiteral("pgRoomConfig"));

    // Room info.
    auto* tbRoomInfo = new QWidget;
    tbRoomInfo->setObjectName(QStringLiteral("tbRoomInfo"));
    edtRoomName = new TVxLabeledEdit(tbRoomInfo);
    edtRoomName->setObjectName(QStringLiteral("edtRoomName"));
    edtRoomName->EditLabel()->SetCaption(QStringLiteral("Room Name:"));
    edtRoomName->setGeometry(12, 28, 310, 23);
    // Shows the room's address, which cannot be edited here; ApplySettings checks that it is not
    // empty but does not write it back.
    edtRoomName->setReadOnly(true);
    mmRoomDesc = new TVxLabeledMemo(tbRoomInfo);
    mmRoomDesc->setObjectName(QStringLiteral("mmRoomDesc"));
    mmRoomDesc->EditLabel()->SetCaption(QStringLiteral("Room Description:"));
    mmRoomDesc->setGeometry(12, 78, 310, 90);
    LimitMemo(mmRoomDesc, 100);
    mmRoomSubject = new TVxLabeledMemo(tbRoomInfo);
    mmRoomSubject->setObjectName(QStringLiteral("mmRoomSubject"));
    mmRoomSubject->EditLabel()->SetCaption(QStringLiteral("Room Subject:"));
    mmRoomSubject->setGeometry(12, 194, 310, 90);
    LimitMemo(mmRoomSubject, 50);
    // The order of the addTab calls must agree with the Page constants, because SetActivePage and
    // SetRoom use those as tab indexes.
    pgRoomConfig->addTab(tbRoomInfo, QStringLiteral("Room info"));

    // Room users.
    auto* tbRoomUsers = new QWidget;
    tbRoomUsers->setObjectName(QStringLiteral("tbRoomUsers"));
    lstUsers = new TVxRoomUserList(tbRoomUsers);
    auto* usersLayout = new QVBoxLayout(tbRoomUsers);
    usersLayout->setContentsMargins(0, 0, 0, 0);
    usersLayout->addWidget(lstUsers);
    popUsers = new QMenu(this);
    popUsers->setObjectName(QStringLiteral("popUsers"));
    meuAdd = popUsers->addAction(QStringLiteral("Add"));
    meuAdd->setObjectName(QStringLiteral("meuAdd"));
    meuRemove = popUsers->addAction(QStringLiteral("Remove"));
    meuRemove->setObjectName(QStringLiteral("meuRemove"));
    meuChangeAffiliation = popUsers->addMenu(QStringLiteral("Affiliation"));
    meuChangeAffiliation->setObjectName(QStringLiteral("meuChangeAffiliation"));
    // The affiliation is captured by value, so the item's handler does not depend on this helper's
    // arguments after it returns.
    const auto affiliationItem = [this](const char* name, const char* text, std::int32_t tag) {
        QAction* item = meuChangeAffiliation->addAction(QString::fromUtf8(text));
        item->setObjectName(QString::fromUtf8(name));
        item->setData(tag);
        connect(item, &QAction::triggered, this, [this, tag] { Guarded([&] { meuAffiliationClick(tag); }); });
        return item;
    };
    meuMember = affiliationItem("meuMember", "Member", XMPPraMember);
    meuAdmin = affiliationItem("meuAdmin", "Admin", XMPPraAdmin);
    meuOwner = affiliationItem("meuOwner", "Owner", XMPPraOwner);
    meuOutcast = affiliationItem("meuOutcast", "Outcast", XMPPraOutcast);
    connect(meuAdd, &QAction::triggered, this, [this] { Guarded([&] { meuAddClick(); }); });
    connect(meuRemove, &QAction::triggered, this, [this] { meuRemoveClick(); });
    connect(popUsers, &QMenu::aboutToShow, this, [this] { Guarded([&] { popUsersPopup(); }); });
    lstUsers->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lstUsers, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // A right click first selects the row under it, because popUsersPopup and the menu's
        // actions go by the selected user. On empty space the selection stays as it was.
        if (const QModelIndex index = lstUsers->indexAt(at); index.isValid())
            lstUsers->SelectNode(index);
        popUsers->popup(lstUsers->viewport()->mapToGlobal(at));
    });
    pgRoomConfig->addTab(tbRoomUsers, QStringLiteral("Room users"));

    // Advanced.
    auto* tbRoomSet = new QWidget;
    tbRoomSet->setObjectName(QStringLiteral("tbRoomSet"));
    auto* grpAuthentication = new QGroupBox(QStringLiteral("Authentication"), tbRoomSet);
    rbtnCanRegister = new QRadioButton(QStringLiteral("Everybody can register"), grpAuthentication);
    rbtnCanRegister->setObjectName(QStringLiteral("rbtnCanRegister"));
    rbtnCanRegister->setChecked(true);
    rbtnAuthentication = new QRadioButton(QStringLiteral("Registered by authentication"), grpAuthentication);
    rbtnAuthentication->setObjectName(QStringLiteral("rbtnAuthentication"));
    rbtnNotRegister = new QRadioButton(QStringLiteral("Can not registered"), grpAuthentication);
    rbtnNotRegister->setObjectName(QStringLiteral("rbtnNotRegister"));
    auto* authLayout = new QVBoxLayout(grpAuthentication);
    for (QRadioButton* button : {rbtnCanRegister, rbtnAuthentication, rbtnNotRegister})
        authLayout->addWidget(button);
    auto* grpPassword = new QGroupBox(QStringLiteral("Password"), tbRoomSet);
    chbPassword = new QCheckBox(QStringLiteral("need password"), grpPassword);
    chbPassword->setObjectName(QStringLiteral("chbPassword"));
    edtPassword = new QLineEdit(grpPassword);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->setMaxLength(kPasswordLength);
    edtPassword->setEchoMode(QLineEdit::Password);
    edtPassword->setEnabled(false);
    auto* passwordLayout = new QHBoxLayout(grpPassword);
    passwordLayout->addWidget(chbPassword);
    passwordLayout->addWidget(edtPassword, 1);
    // This also serves FillFromRoom: ticking the box for a protected room enables the field as a
    // click would.
    connect(chbPassword, &QCheckBox::toggled, edtPassword, &QWidget::setEnabled);
    auto* grpMaxUsers = new QGroupBox(QStringLiteral("MaxUsers"), tbRoomSet);
    cmbMaxUsers = new TVxLabeledComboBox(grpMaxUsers);
    cmbMaxUsers->setObjectName(QStringLiteral("cmbMaxUsers"));
    cmbMaxUsers->EditLabel()->hide();
    cmbMaxUsers->setEditable(true);
    // Otherwise Enter in the editable box would add the typed number to the list of choices.
    cmbMaxUsers->setInsertPolicy(QComboBox::NoInsert);
    cmbMaxUsers->addItems({QStringLiteral("30"), QStringLiteral("50"), QStringLiteral("100"), QStringLiteral("150"),
                           QStringLiteral("200")});
    // Typed: three digits at most (the validator); shown: whatever the server gave.
    cmbMaxUsers->lineEdit()->setMaxLength(9);
    cmbMaxUsers->lineEdit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), cmbMaxUsers));
    cmbMaxUsers->setCurrentText(QStringLiteral("30"));
    // Kept within 1..200 as it changes.
    connect(cmbMaxUsers, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        // The room's own value passes unclamped, both while the program puts it in and when the
        // user returns to it; a room of 1000 would otherwise be pulled into the range just by
        // being shown. The setCurrentText below fires this handler again, which ends once clamping
        // changes nothing.
        if (FShowingServerMaxUsers || (FServerMaxUsers && text == *FServerMaxUsers))
            return;
        const QString clamped = Q(ClampMaxUsers(W(text)));
        if (clamped != text)
            cmbMaxUsers->setCurrentText(clamped);
    });
    auto* maxLayout = new QHBoxLayout(grpMaxUsers);
    maxLayout->addWidget(cmbMaxUsers);
    maxLayout->addStretch(1);
    auto* setLayout = new QVBoxLayout(tbRoomSet);
    setLayout->addWidget(grpAuthentication);
    setLayout->addWidget(grpPassword);
    setLayout->addWidget(grpMaxUsers);
    setLayout->addStretch(1);
    pgRoomConfig->addTab(tbRoomSet, QStringLiteral("Advanced"));

    btnOk = new QPushButton(QStringLiteral("Ok"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    // With auto-default off for both buttons, Enter in the password or number field does not press
    // Ok or Cancel.
    btnOk->setAutoDefault(false);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    connect(btnOk, &QPushButton::clicked, this, [this] {
        Guarded([&] {
            // ApplySettings returns false after telling the user what is missing, and throws when
            // a call to the room fails. Either way accept is not reached and the dialog stays open
            // with the user's input.
            if (ApplySettings())
                accept();
        });
    });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pgRoomConfig, 1);
    layout->addLayout(buttons);

    // Kept as a replaceable function that meuAddClick calls. An empty optional means the picker
    // was cancelled, as distinct from a list accepted with nobody checked.
    PickUsers = [this]() -> std::optional<std::vector<WideString>> {
        THeapDialog<TfrmSelectUsers> picker(this);
        picker->RefreshContacts(GetXMPPSession().Get());
        picker->SetHideBlockGroup(true);
        picker->SetHideNormalGroup(true);
        picker->SetMode(TfrmSelectUsers::smUsers);
        picker->frmUserList->SetShowSelf(false);
        if (picker.Exec() != QDialog::Accepted)
            return std::nullopt;
        return picker->GetCheckedJIDs();
    };
    SetActivePage(PageInfo);
}

TfrmRoomConfig::~TfrmRoomConfig() = default;

void TfrmRoomConfig::SetRoom(IVxXMPPConferenceRoom* room, bool withOptions)
{
    FRoom = room;
    FWithOptions = withOptions;
    // Without the options the description is read-only and the Advanced page disabled, matching
    // the same flag in FillFromRoom and ApplySettings, which then neither load nor write them.
    mmRoomDesc->setReadOnly(!withOptions);
    pgRoomConfig->setTabEnabled(PageAdvanced, withOptions);
}
// The room's address, as the server's text it is: marked and bounded as a heading.
void TfrmRoomConfig::SetRoomName(const WideString& text)
{
    edtRoomName->setText(OutsideText(text, kOutsideHeadingLimit));
}
void TfrmRoomConfig::SetRoomDescription(const WideString& text)
{
    ShowMemoText(mmRoomDesc, OutsideText(text));
    // The shown half is read back from the memo, not taken from OutsideText, because the memo may
    // return line breaks in another form than it was given. Edited needs exactly what an untouched
    // box returns.
    FDescription = TShownText{text, mmRoomDesc->toPlainText()};
}
void TfrmRoomConfig::SetRoomSubject(const WideString& text)
{
    ShowMemoText(mmRoomSubject, OutsideText(text));
    FSubject = TShownText{text, mmRoomSubject->toPlainText()};
}
void TfrmRoomConfig::SetActivePage(int page) { pgRoomConfig->setCurrentIndex(page); }

std::int32_t TfrmRoomConfig::OwnAffiliation() const { return OwnRoomAffiliation(FRoom.Get()); }

std::int32_t TfrmRoomConfig::OwnRole() const
{
    ComPtr<IVxXMPPRoomRosterItem> user;
    if (FRoom)
        OleCheck(FRoom->Get_User(user.ReleaseAndGetAddressOf()));
    // The role stays XMPPrrNone without a room or without an entry for the user in it.
    TVxXMPPRoomRole role = XMPPrrNone;
    if (user)
        OleCheck(user->Get_Role(&role));
    return role;
}

void TfrmRoomConfig::LoadRoomUsers(IVxXMPPRoomRoster* roster)
{
    // Clearing comes before the null check, so a missing roster leaves an empty list. State marks
    // not yet applied are lost with the old entries.
    lstUsers->Clear();
    if (!roster)
        return;
    const std::int32_t own = OwnAffiliation();
    std::int32_t count = 0;
    OleCheck(roster->Get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IVxXMPPRoomRosterItem> occupant;
        OleCheck(roster->Get_Items(Variant(i), occupant.ReleaseAndGetAddressOf()));
        if (!occupant)
            continue;
        TVxRoomUser user;
        OleCheck(occupant->Get_JID(&user.JID));
        OleCheck(occupant->Get_NickName(&user.NickName));
        TVxXMPPRoomRole role = XMPPrrNone;
        OleCheck(occupant->Get_Role(&role));
        TVxXMPPRoomAffiliations affiliation = XMPPraNone;
        OleCheck(occupant->Get_Affiliation(&affiliation));
        user.Role = role;
        user.Affiliation = affiliation;
        // Relies on the order of the enum's values: a user whose own affiliation is XMPPraMember
        // or lower does not get outcasts listed.
        if (own <= XMPPraMember && affiliation == XMPPraOutcast)
            continue;
        lstUsers->Add(std::move(user));
    }
}

void TfrmRoomConfig::ShowServerMaxUsers(std::int32_t maxUsers)
{
    // The server's value as it is, offered among the box's own: OK sends it
    // back only when the user changed it (a room of 1,000, of a billion or of
    // no limit must not shrink to what the box allows to type).
    const QString shown = maxUsers > 0 ? QString::number(maxUsers) : QString();
    // Zero or less becomes an empty text, which ApplySettings then accepts as the room's own value
    // and not as a missing entry. It is stored before the box changes, since the box's handler
    // compares with it.
    FServerMaxUsers = shown;
    // The constructor allows nine characters, but 1000000000 has ten. Unless the maximum grew, the
    // text would be cut, no longer match FServerMaxUsers and be taken for a change by the user.
    cmbMaxUsers->lineEdit()->setMaxLength(std::max(cmbMaxUsers->lineEdit()->maxLength(), int(shown.size())));
    if (!shown.isEmpty() && cmbMaxUsers->findText(shown) < 0)
        cmbMaxUsers->addItem(shown);
    FShowingServerMaxUsers = true;
    cmbMaxUsers->setCurrentText(shown);
    FShowingServerMaxUsers = false;
}

void TfrmRoomConfig::FillFromRoom()
{
    if (!FRoom)
        return;
    WideString jid, subject, description, password;
    OleCheck(FRoom->Get_JID(&jid));
    OleCheck(FRoom->Get_Subject(&subject));
    SetRoomName(jid);
    SetRoomSubject(subject);
    ComPtr<IVxXMPPRoomRoster> roster;
    OleCheck(FRoom->Get_Roster(roster.ReleaseAndGetAddressOf()));
    LoadRoomUsers(roster.Get());
    // The address, subject and users are filled for everybody; the rest needs the configuration
    // form. FDescription and FServerMaxUsers stay unset on this path, which does no harm to the
    // result because ApplyOptions is skipped as well.
    if (!FWithOptions)
        return;
    ComPtr<IVxXMPPRoomTransaction> config;
    // ShowRoomConfig allows options only after FetchRoomConfigForm reported the form as arrived,
    // so the values read below are the room's.
    OleCheck(FRoom->Get_Option2(config.ReleaseAndGetAddressOf()));
    OleCheck(config->Get_RoomDesc(&description));
    OleCheck(config->Get_Password(&password));
    std::int32_t maxUsers = 0;
    OleCheck(config->Get_MaxUsers(&maxUsers));
    WordBool isProtected = VARIANT_FALSE, membersOnly = VARIANT_FALSE, registration = VARIANT_FALSE;
    OleCheck(config->Get_IsProtectedRoom(&isProtected));
    OleCheck(config->Get_IsMembersOnly(&membersOnly));
    OleCheck(config->Get_CanRegistration(&registration));
    SetRoomDescription(description);
    ShowServerMaxUsers(maxUsers);
    chbPassword->setChecked(IsChecked(isProtected));
    ShowLineText(edtPassword, Q(password), kPasswordLength);
    // Two flags of the room become three choices. Not members-only selects the first whatever the
    // registration flag says; members-only selects the second with registration and the third
    // without. ApplyOptions translates back by the same table.
    if (!IsChecked(membersOnly))
        rbtnCanRegister->setChecked(true);
    else if (IsChecked(registration))
        rbtnAuthentication->setChecked(true);
    else
        rbtnNotRegister->setChecked(true);
}

void TfrmRoomConfig::popUsersPopup()
{
    const TVxRoomUser* user = lstUsers->Selected();
    // The own affiliation and role are read from the room each time the menu opens, so a change
    // made while the dialog is up counts. With nobody selected, the first argument is false and
    // the 0 merely fills the place of an affiliation.
    const TVxUserMenu menu = UserMenu(user != nullptr, user ? user->Affiliation : 0, OwnAffiliation(), OwnRole());
    meuAdd->setEnabled(true);
    meuMember->setEnabled(menu.Member);
    meuAdmin->setEnabled(menu.Admin);
    meuOwner->setEnabled(menu.Owner);
    meuOutcast->setEnabled(menu.Outcast);
    meuRemove->setEnabled(menu.Remove);
}

void TfrmRoomConfig::meuAddClick()
{
    if (!PickUsers)
        return;
    if (const std::optional<std::vector<WideString>> picked = PickUsers())
        AddPickedUsers(*picked);
}

void TfrmRoomConfig::AddPickedUsers(const std::vector<WideString>& jids)
{
    for (const WideString& jid : jids) {
        // An address without a name part, such as that of a server, is skipped.
        if (JIDName(jid).empty())
            continue;
        // A user already listed keeps the affiliation and role and is only marked as changed.
        // Removing somebody and picking the same JID again thus turns Removed into Changed, and
        // the Refresh after the loop shows the row again.
        if (TVxRoomUser* known = lstUsers->Find(jid)) {
            known->State = TVxRoomUser::Changed;
            continue;
        }
        TVxRoomUser user;
        user.JID = jid;
        // A JID with a resource gives that as the nick; for one without, MakeNick derives a nick
        // from the JID.
        const WideString resource = JIDResource(jid);
        user.NickName = resource.empty() ? MakeNick(jid) : resource;
        user.State = TVxRoomUser::Changed;
        user.Affiliation = XMPPraMember;
        user.Role = XMPPrrVisitor;
        lstUsers->Add(std::move(user));
    }
    lstUsers->Refresh();
}

void TfrmRoomConfig::meuAffiliationClick(std::int32_t affiliation)
{
    TVxRoomUser* user = lstUsers->Selected();
    if (!user)
        return;
    // Nothing is sent yet: the new values and the mark wait in the list for ApplyAffiliation, and
    // Cancel drops them. The role becomes participant whichever affiliation was chosen.
    user->Affiliation = affiliation;
    user->Role = XMPPrrParticipant;
    // Changed once or twice, the user stays a changed user.
    user->State = TVxRoomUser::Changed;
    lstUsers->Refresh();
    // Sorting by the new rank may have moved the row, so the user is looked up again by address
    // and selected at the new place.
    lstUsers->Select(user);
}

void TfrmRoomConfig::meuRemoveClick()
{
    TVxRoomUser* user = lstUsers->Selected();
    if (!user)
        return;
    // The entry stays in the list and its row is merely hidden, because PlanAffiliation must still
    // see the user on OK to plan the removal.
    user->State = TVxRoomUser::Removed;
    lstUsers->Refresh();
}

bool TfrmRoomConfig::ApplySettings()
{
    if (edtRoomName->text().isEmpty()) {
        ShowMessageBox(AppName, TranslateText(u"please input roomname"), 1);
        SetActivePage(PageInfo);
        edtRoomName->setFocus();
        return false;
    }
    // An empty box left as the server gave it (a room without a limit) is no missing value.
    const bool serverGaveNone = FServerMaxUsers && FServerMaxUsers->isEmpty();
    if (FWithOptions && cmbMaxUsers->currentText().isEmpty() && !serverGaveNone) {
        ShowMessageBox(AppName, TranslateText(u"please select maximum Room Occupants"), 1);
        SetActivePage(PageAdvanced);
        cmbMaxUsers->setFocus();
        return false;
    }
    // Without a room the checks above are all there is to do, and the dialog may close as
    // accepted.
    if (!FRoom)
        return true;
    // Two comparisons keep needless changes away: Edited drops a box left untouched, and the
    // subject is then read from the room again, as it may have become the same while the dialog
    // was open.
    if (const std::optional<WideString> subject = Edited(FSubject, mmRoomSubject->toPlainText())) {
        WideString text;
        OleCheck(FRoom->Get_Subject(&text));
        if (text != *subject)
            OleCheck(FRoom->Set_Subject(*subject));
    }
    // The options are written before the users because ApplyAffiliation reads the members-only
    // setting and plans by it.
    if (FWithOptions)
        ApplyOptions();
    // One pass for each affiliation the menu can set. A failure that throws ends the remaining
    // passes, while what earlier steps have sent stays sent.
    for (const std::int32_t affiliation : {XMPPraMember, XMPPraAdmin, XMPPraOwner, XMPPraOutcast})
        ApplyAffiliation(affiliation);
    return true;
}

void TfrmRoomConfig::ApplyOptions()
{
    ComPtr<IVxXMPPRoomTransaction> config;
    OleCheck(FRoom->Get_Option2(config.ReleaseAndGetAddressOf()));
    WideString text;
    if (const std::optional<WideString> description = Edited(FDescription, mmRoomDesc->toPlainText())) {
        OleCheck(config->Get_RoomDesc(&text));
        if (text != *description)
            OleCheck(config->Set_RoomDesc(*description));
    }
    WordBool flag = VARIANT_FALSE;
    // This and the following settings are read first and set only where they differ, so that the
    // Changed flag asked for at the end stands for a real change.
    OleCheck(config->Get_IsProtectedRoom(&flag));
    if (IsChecked(flag) != chbPassword->isChecked())
        OleCheck(config->Set_IsProtectedRoom(Bool(chbPassword->isChecked())));
    OleCheck(config->Get_Password(&text));
    // The password is written only while protection is on; unticking the box leaves the stored one
    // alone. A new password also goes into the room's bookmark, if there is one, which would
    // otherwise keep the old one for later joins.
    if (chbPassword->isChecked() && text != W(edtPassword->text())) {
        OleCheck(config->Set_Password(W(edtPassword->text())));
        WideString jid;
        OleCheck(FRoom->Get_JID(&jid));
        if (const ComPtr<IVxXMPPBookmarkList> bookmarks = SessionBookmarks()) {
            ComPtr<IVxXMPPBKConference> bookmark;
            if (Succeeded(bookmarks->Get_Items(Variant(jid), bookmark.ReleaseAndGetAddressOf())) && bookmark) {
                OleCheck(bookmark->Set_Password(W(edtPassword->text())));
                OleCheck(bookmarks->Save());
            }
        }
    }
    // A server value left untouched is skipped entirely: a room showing 1000 is not rewritten when
    // only its description changed. Any other text is clamped before it becomes a number, and is
    // set only if the room has a different one.
    if (!FServerMaxUsers || cmbMaxUsers->currentText() != *FServerMaxUsers) {
        const std::int32_t maxUsers = Q(ClampMaxUsers(W(cmbMaxUsers->currentText()))).toInt();
        std::int32_t current = 0;
        OleCheck(config->Get_MaxUsers(&current));
        if (current != maxUsers)
            OleCheck(config->Set_MaxUsers(maxUsers));
    }
    WordBool membersOnly = VARIANT_FALSE, registration = VARIANT_FALSE;
    OleCheck(config->Get_IsMembersOnly(&membersOnly));
    OleCheck(config->Get_CanRegistration(&registration));
    // Opening the room to everybody clears members-only and leaves the registration flag as it is,
    // since that flag does not matter to FillFromRoom then. The two members-only choices write
    // both flags as soon as either one differs.
    if (rbtnCanRegister->isChecked()) {
        if (IsChecked(membersOnly))
            OleCheck(config->Set_IsMembersOnly(VARIANT_FALSE));
    } else if (rbtnAuthentication->isChecked()) {
        if (!IsChecked(membersOnly) || !IsChecked(registration)) {
            OleCheck(config->Set_IsMembersOnly(VARIANT_TRUE));
            OleCheck(config->Set_CanRegistration(VARIANT_TRUE));
        }
    } else if (!IsChecked(membersOnly) || IsChecked(registration)) {
        OleCheck(config->Set_IsMembersOnly(VARIANT_TRUE));
        OleCheck(config->Set_CanRegistration(VARIANT_FALSE));
    }
    TVxXMPPTransactionState state = XMPPrsWaiting;
    OleCheck(config->Get_State(&state));
    WordBool changed = VARIANT_FALSE;
    OleCheck(config->Get_Changed(&changed));
    // Sent only when the transaction is complete and reports a change, so OK on untouched options
    // sends no configuration.
    if (state == XMPPrsComplete && IsChecked(changed))
        OleCheck(config->Update());
}

void TfrmRoomConfig::ApplyAffiliation(std::int32_t affiliation)
{
    if (!FRoom)
        return;
    ComPtr<IVxXMPPRoomTransaction> config;
    OleCheck(FRoom->Get_Option2(config.ReleaseAndGetAddressOf()));
    WordBool membersOnly = VARIANT_FALSE;
    OleCheck(config->Get_IsMembersOnly(&membersOnly));
    std::vector<TVxRoomUser> users;
    // PlanAffiliation takes users by value while the list holds pointers. It gets all of them, the
    // hidden removed ones included.
    for (const auto& user : lstUsers->Users())
        users.push_back(*user);
    // The plan only sorts users into groups; the calls to the room follow below. The callback
    // tells it who is online, and a contact who is offline and a JID outside the roster both count
    // as not online.
    const TVxAffiliationPass pass = PlanAffiliation(users, affiliation, IsChecked(membersOnly), [](const WideString& jid) {
        const int show = RosterShow(jid);
        return show >= 0 && show != XMPPswOffline;
    });
    // A refused kick is logged and the loop goes on, so one refusal does not hold up the others or
    // the lists. The invitations and list updates below throw instead and end the pass.
    for (const WideString& nick : pass.Kicks)
        if (const HRESULT result = FRoom->Kick(nick, WideString()); Failed(result))
            DebugMsg(kDebugError, "kick of %s refused: 0x%08X", WideToUtf8(nick).c_str(), unsigned(result));
    {
        // The inner braces end this scope right after the invitations, before the affiliation
        // lists are sent.
        const THandScope hand; // the members the user added
        for (const WideString& jid : pass.Invites)
            OleCheck(FRoom->Invite(jid, WideString()));
    }
    // Packs the JIDs into the COM string list the room's calls expect. The callers pass Get() of
    // the returned temporary, which lives until the end of the full expression and so outlasts the
    // call.
    const auto list = [](const std::vector<WideString>& jids) {
        auto strings = MakeCom<TVxWideStringList>();
        for (const WideString& jid : jids)
            OleCheck(strings->Add(jid));
        return strings;
    };
    // Taking a user out means giving the affiliation none, whichever affiliation this pass is for.
    if (!pass.Removed.empty())
        OleCheck(FRoom->UpdateItemsWithAffi(XMPPraNone, list(pass.Removed).Get()));
    // The list goes out whole, with unchanged users among the changed ones, but not at all when
    // the plan found no change for this affiliation.
    if (!pass.Listed.empty() && pass.Changed) {
        OleCheck(FRoom->UpdateItemsWithAffi(static_cast<TVxXMPPRoomAffiliations>(affiliation), list(pass.Listed).Get()));
        // Admins are also made moderators, with the same list of JIDs; for the other affiliations
        // the role is not sent.
        if (affiliation == XMPPraAdmin)
            OleCheck(FRoom->UpdateItemsWithRole(XMPPrrModerator, list(pass.Listed).Get()));
    }
}

void ShowRoomConfig(IVxXMPPConferenceRoom* room, int page, QWidget* owner, bool options)
{
    if (!room)
        return;
    // The configuration is asked for anew, so the dialog shows what the room
    // has now. Each wait lets events through: a logout in it retires the
    // window asking, and no dialog opens over it then.
    const ComPtr<IVxXMPPConferenceRoom> held(room);
    // The QPointer becomes null if the window is deleted during the wait. After that the raw owner
    // serves only to tell that there was a window, and is not dereferenced. Without an owner the
    // check is false throughout.
    const QPointer<QWidget> asking(owner);
    const auto gone = [&] { return owner && (!asking || IsRetired(asking)); };
    // Servers give the configuration form to owners alone: an admin's
    // subject and users go without it.
    bool withOptions = options || OwnRoomAffiliation(held.Get()) == XMPPraOwner;
    if (withOptions) {
        const TRoomConfigFetch fetched = FetchRoomConfigForm(held.Get());
        if (gone())
            return;
        // What happens without the form depends on the caller: one that asked for the options gets
        // a message and no dialog, while an owner who did not ask still gets the dialog, limited
        // to the subject and users.
        withOptions = fetched == TRoomConfigFetch::Arrived;
        if (options && !withOptions) {
            ShowMessageBox(
                AppName,
                fetched == TRoomConfigFetch::Refused
                    ? TranslateText(u"The server refused the room's options: only an owner of the room may change them.")
                    : TranslateText(u"The server did not answer with the room's options. Try again later."),
                1);
            return;
        }
    }
    THeapDialog<TfrmRoomConfig> form(asking.data());
    form->SetRoom(held.Get(), withOptions);
    form->FillFromRoom();
    form->SetActivePage(page);
    // The result is not needed, because the Ok button has applied the settings before the dialog
    // closes.
    form.Exec();
}

} // namespace vx::host
