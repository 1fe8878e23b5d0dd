// Main thread only.
#include "kelvo/sentences/ModifySentence.h"

#include "Components/VxComponent/VxLabeledControls.h"
#include "Components/VxComponent/VxShortCut.h"
#include "VxCommon/VxUtils.h"
#include "Components/VxComponent/VxHeapDialog.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/sentences/HotKeyEdit.h"
#include "kelvo/sentences/ShortSentence.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace vx::host {

namespace {

// ShowError translates this text, so its wording is also what the translation is looked up by.
constexpr const char16_t* kShortCutHint = u"Please click 'Ctrl' and 'Shift' and enter a letter in 'A'..'Z'";

// A sentence's shortcut needs a key with Ctrl and Shift; Alt may come too,
// and any key: a digit or a function key as well.
bool ShortCutAllowed(std::uint16_t value) { return (value & 0xFF) != 0 && (value & scCtrl) && (value & scShift); }

QLabel* Label(QWidget* parent, const char* name, const QString& text, const QRect& place)
{
    // The parent widget owns the label, so callers keep the pointer without deleting it.
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setGeometry(place);
    return label;
}

// The conversations of a session: contacts other than the own account, then
// room bookmarks.
std::vector<TSentenceTarget> TargetsOf(IVxXMPPSession* session)
{
    // Calls that fail cost only their own entry or their own half: a contact that cannot be read
    // is skipped, and a missing roster still leaves the room bookmarks to be listed.
    std::vector<TSentenceTarget> targets;
    const WideString own = GetOwnJID();
    ComPtr<IVxXMPPRoster> roster;
    std::int32_t count = 0;
    if (Succeeded(session->Get_Roster(roster.ReleaseAndGetAddressOf())) && roster &&
        Succeeded(roster->Get_Count(&count)))
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IVxXMPPRosterItem> item;
            WideString jid;
            if (Failed(roster->Get_Items(Variant(i), item.ReleaseAndGetAddressOf())) || !item ||
                Failed(item->Get_JID(&jid)) || SameJID(jid, own, false))
                continue;
            targets.push_back({GetJIDName(jid), jid});
        }
    ComPtr<IVxXMPPBookmarkList> bookmarks;
    count = 0;
    if (Succeeded(session->Get_Bookmarks(bookmarks.ReleaseAndGetAddressOf())) && bookmarks &&
        Succeeded(bookmarks->Get_Count(&count)))
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IVxXMPPBKConference> room;
            WideString jid;
            // A room has its JID as caption too, while a contact is shown under the name from
            // GetJIDName.
            if (Succeeded(bookmarks->Get_Items(Variant(i), room.ReleaseAndGetAddressOf())) && room &&
                Succeeded(room->Get_JID(&jid)))
                targets.push_back({jid, jid});
        }
    return targets;
}

} // namespace

std::vector<TSentenceTarget> SessionSentenceTargets()
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    // Without a session the list is empty, and the dialog then offers the default entry alone.
    return session ? TargetsOf(session.Get()) : std::vector<TSentenceTarget>{};
}

TfrmModifySentence::TfrmModifySentence(QWidget* owner, TVxShortSentenceList* list, std::vector<TSentenceTarget> targets)
    : TVxForm(owner), FList(list ? list : ShortSentenceList())
{
    setObjectName("frmModifySentence");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(408, 338);

    cmbGroup = new TVxLabeledComboBox(this);
    cmbGroup->setObjectName("cmbGroup");
    cmbGroup->setEditable(true);
    // Enter in the field must not add the typed name to the drop-down list, which holds the groups
    // already in use.
    cmbGroup->setInsertPolicy(QComboBox::NoInsert);
    cmbGroup->lineEdit()->setMaxLength(GroupMaxLength);
    cmbGroup->setGeometry(16, 30, 190, 24);
    cmbGroup->EditLabel()->SetCaption("Group:");
    labGroupHint = Label(this, "labGroupHint", "please select group or enter new group", QRect(216, 26, 176, 32));

    hkShortCut = new TVxHotKeyEdit(this);
    hkShortCut->setObjectName("hkShortCut");
    hkShortCut->setGeometry(16, 82, 190, 24);
    auto* shortCutLabel = Label(this, "labShortCut", "shortcut:", QRect(16, 64, 190, 16));
    shortCutLabel->setBuddy(hkShortCut);
    labShortCutHint = Label(this, "labShortCutHint", "Please click ''Ctrl'' and ''Shift'' and enter a letter in ''A''..''Z''",
                            QRect(216, 70, 176, 48));
    // Tells the user about an unsuitable shortcut as soon as the field is left. btnOKClick tests
    // again for itself and does not rely on this call.
    hkShortCut->OnExit = [this] { hkShortCutExit(); };

    labSendHint = Label(this, "labSendHint",
                        "if you want to send the shortcut to each other, please press ctrl and click menu",
                        QRect(16, 120, 376, 34));
    QFont bold = labSendHint->font();
    bold.setBold(true);
    labSendHint->setFont(bold);

    memSentence = new TVxLabeledMemo(this);
    memSentence->setObjectName("memSentence");
    memSentence->setGeometry(16, 178, 376, 110);
    memSentence->EditLabel()->SetCaption("Sentence:");
    memSentence->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memSentence->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // QPlainTextEdit has no maximum length of its own, so each change is measured afterwards and
    // cut back if needed.
    connect(memSentence, &QPlainTextEdit::textChanged, this, [this] { LimitSentence(); });

    cmbJID = new TVxLabeledComboBox(this);
    cmbJID->setObjectName("cmbJID");
    cmbJID->EditLabel()->SetCaption("JID:");
    cmbJID->setGeometry(16, 250, 190, 24);
    // Hidden, but still in use: SetJID chooses its entry, and btnOKClick reads the chosen index to
    // learn which sentences a shortcut can clash with.
    cmbJID->hide();
    labJID = Label(this, "labJID", "Designated shortSentence to JID.if JID is empty,Designated default sentence.",
                   QRect(216, 250, 176, 32));
    labJID->hide();
    chkSendDirect = new QCheckBox("senddirect", this);
    chkSendDirect->setObjectName("chkSendDirect");
    // The hidden box serves as storage for the flag that SendDirect and SetSendDirect pass
    // through.
    chkSendDirect->hide();
    chkIsHtml = new QCheckBox("ishtml", this);
    chkIsHtml->setObjectName("chkIsHtml");
    chkIsHtml->hide();

    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setGeometry(232, 300, 75, 25);
    btnOK->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(317, 300, 75, 25);
    // OK is not tied to accept directly: btnOKClick can return early and leave the dialog open
    // with what was entered.
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // The groups in use, each once, in the order they first appear.
    cmbGroup->clear();
    cmbJID->clear();
    if (FList) {
        std::vector<WideString> groups;
        for (const auto& item : FList->Sentences()) {
            const WideString group = ReadShortSentence(item.Get()).Group;
            // The comparison is exact, so "Work" and "work" are listed as two groups.
            if (std::find(groups.begin(), groups.end(), group) == groups.end()) {
                groups.push_back(group);
                cmbGroup->addItem(QString::fromStdU16String(group));
            }
        }
    }
    // Qt selects the first item added to an empty box. The selection and the edit text are cleared
    // so that the dialog does not open with a group already filled in.
    cmbGroup->setCurrentIndex(-1);
    cmbGroup->setEditText(QString());
    cmbJID->addItem(QString::fromStdU16String(TranslateText(u"Default sentence")));
    // FJIDList runs parallel to the entries of cmbJID: index 0 is the default sentence with an
    // empty JID, and the first target has index 1. SetJID and btnOKClick use one index for both,
    // so an entry added to or moved in one must be changed in the other as well.
    FJIDList.emplace_back();
    for (const TSentenceTarget& target : targets) {
        // The caption is shortened for display; the full JID is kept in FJIDList.
        cmbJID->addItem(OutsideText(target.Caption, kOutsideHeadingLimit));
        FJIDList.push_back(target.JID);
    }
    // No entry is chosen until SetJID is called, and btnOKClick treats that state as having no
    // scope.
    cmbJID->setCurrentIndex(-1);

    // Centres the window by its inner size. On an available area of 1920 by 1040 at the origin the
    // centres are (959, 519) and (203, 168), so the window goes to (756, 351).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    setTabOrder(cmbGroup, hkShortCut);
    setTabOrder(hkShortCut, memSentence);
    setTabOrder(memSentence, btnOK);
    setTabOrder(btnOK, btnCancel);
}

TfrmModifySentence::~TfrmModifySentence() = default;

WideString TfrmModifySentence::Sentence() const { return memSentence->toPlainText().toStdU16String(); }

void TfrmModifySentence::SetSentence(const WideString& value)
{
    // A longer text set here (by a plugin) is kept whole; typing cannot make it longer.
    FSentenceLimit = std::max(SentenceMaxLength, static_cast<int>(value.size()));
    // The limit has to be set before the text: setPlainText emits textChanged, and LimitSentence
    // would cut a long text by the old limit.
    memSentence->setPlainText(QString::fromStdU16String(value));
}

WideString TfrmModifySentence::Group() const { return cmbGroup->currentText().toStdU16String(); }

void TfrmModifySentence::SetGroup(const WideString& value)
{
    // The same order as in SetSentence: a QLineEdit cuts its text at the maximum length, so the
    // length is raised before a longer name goes in. A later shorter name brings it back to
    // GroupMaxLength.
    cmbGroup->lineEdit()->setMaxLength(std::max(GroupMaxLength, static_cast<int>(value.size())));
    cmbGroup->setEditText(QString::fromStdU16String(value));
}

void TfrmModifySentence::SetJID(const WideString& value)
{
    // The first match counts, without regard to case. An empty JID finds index 0, the default
    // sentence; a JID that is not in the list leaves the box without a choice.
    const QString wanted = QString::fromStdU16String(value);
    int found = -1;
    for (size_t i = 0; i < FJIDList.size() && found < 0; ++i)
        if (QString::fromStdU16String(FJIDList[i]).compare(wanted, Qt::CaseInsensitive) == 0)
            found = static_cast<int>(i);
    cmbJID->setCurrentIndex(found);
}

bool TfrmModifySentence::SendDirect() const { return chkSendDirect->isChecked(); }

void TfrmModifySentence::SetSendDirect(bool value) { chkSendDirect->setChecked(value); }

void TfrmModifySentence::SetShortCut(std::int32_t value)
{
    // The value is kept beside the field, which holds 16 bits, so that btnOKClick can tell a newly
    // entered shortcut from the one the dialog was opened with.
    FShortCut = value;
    hkShortCut->SetHotKey(static_cast<std::uint16_t>(value));
}

void TfrmModifySentence::LimitSentence()
{
    const QString text = memSentence->toPlainText();
    if (text.size() <= FSentenceLimit)
        return;
    QTextCursor cursor = memSentence->textCursor();
    // setPlainText puts the cursor at the start, so its place is remembered and, if it lay in the
    // part cut off, moved to the new end. With a limit of 100, a cursor at 103 goes to 100 and one
    // at 40 stays.
    const int position = std::min(cursor.position(), FSentenceLimit);
    // Replacing the text would emit textChanged again and call this method from within itself.
    const QSignalBlocker block(memSentence);
    memSentence->setPlainText(text.left(FSentenceLimit));
    // The cursor is fetched anew because the document's content has been replaced since the first
    // one was taken.
    cursor = memSentence->textCursor();
    cursor.setPosition(position);
    memSentence->setTextCursor(cursor);
}

void TfrmModifySentence::ShowError(const WideString& text) { ShowMessageBox(AppName, TranslateText(text), 1); }

void TfrmModifySentence::hkShortCutExit()
{
    const std::uint16_t value = hkShortCut->HotKey();
    // A shortcut is optional, so an empty field is left without a message.
    if (value == 0)
        return;
    if (!ShortCutAllowed(value)) {
        // Emptied before the message appears, so that leaving the field once more finds 0 and does
        // not repeat the error.
        hkShortCut->SetHotKey(0);
        ShowError(kShortCutHint);
    }
}

void TfrmModifySentence::btnOKClick()
{
    const std::int32_t value = hkShortCut->HotKey();
    // An unchanged shortcut is not looked up: when a sentence is edited, the list still holds it
    // with this very shortcut, and the search below would report it as a clash with itself.
    if (value != 0 && value != FShortCut) {
        if (!ShortCutAllowed(static_cast<std::uint16_t>(value))) {
            ShowError(kShortCutHint);
            return;
        }
        // The scope is the JID of the chosen entry; both no choice and the default entry give an
        // empty one.
        const int item = cmbJID->currentIndex();
        const bool scoped = item >= 0 && static_cast<size_t>(item) < FJIDList.size();
        const WideString scope = scoped ? FJIDList[static_cast<size_t>(item)] : WideString();
        if (FList)
            for (const auto& sentence : FList->Sentences()) {
                const TShortSentenceRecord record = ReadShortSentence(sentence.Get());
                // A sentence is passed over only if it and the new one belong to two different
                // JIDs. If either is a default sentence, or the JIDs are equal, the same shortcut
                // is a clash: one used for contact A is free for contact B, but not for the
                // default.
                if (scoped && !scope.empty() && !record.JID.empty() && record.JID != scope)
                    continue;
                if (record.ShortCut == value) {
                    ShowError(u"Hotkey is already in use, Update failed");
                    return;
                }
            }
        // Taken over only after the search has found no clash; a refusal above leaves the earlier
        // value in place.
        FShortCut = value;
    }
    // Only a text without any character is refused.
    if (memSentence->toPlainText().isEmpty()) {
        ShowError(u"the shortsentence can not be empty.");
        return;
    }
    accept();
}

bool AddSentenceByDialog(const WideString& jid, QWidget* owner)
{
    // Remembered before the dialog runs, so that it can be compared with the current list
    // afterwards.
    TVxShortSentenceList* list = ShortSentenceList();
    // A lost connection frees the chat window it stands over, and the
    // dialog with it, while it is open.
    THeapDialog<TfrmModifySentence> dialog(owner ? owner : QApplication::activeWindow());
    dialog->setWindowTitle(QString::fromStdU16String(TranslateText(u"add shortsentence")));
    // The fields are set one by one before the dialog is shown. The JID matters beyond its hidden
    // box, since it decides the scope of the shortcut check.
    dialog->SetGroup({});
    dialog->SetJID(jid);
    dialog->SetShortCut(0);
    dialog->SetSendDirect(false);
    dialog->SetSentence({});
    // The dialog may be gone by now, so its fields are read only after this test has found it
    // accepted.
    if (dialog.Exec() != QDialog::Accepted)
        return false;
    // The list may have ended with the login while the dialog was open.
    if (ShortSentenceList() != list || !list)
        return false;
    // The values are read from the dialog while it still exists, and true is returned only after
    // the result of Add has passed OleCheck.
    OleCheck(list->Add(dialog->Sentence(), dialog->JID(), dialog->Group(), dialog->ShortCut(),
                       ToWordBool(dialog->SendDirect()), VARIANT_TRUE));
    return true;
}

} // namespace vx::host
