/*
 * Shows the session's XML traffic in a console window and sends XML typed there. The constructor
 * hooks the send and receive events; OnEvent tells them apart by hook handle and passes their text
 * to AddText with a colour. In the other direction eventFilter catches Ctrl+Enter in the input box
 * and calls SendTyped, which turns a refusal into a sentence through RefusalText. The single
 * instance is held in gConsole and managed by ShowXMLConsole and FreeXMLConsole.
 */
#include "kelvo/debug/DebugForm.h"
#include "VxCommon/VxDebug.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/skin/ModSkin.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

namespace vx::host {

namespace {

// Becomes null by itself when the window is destroyed, also when its owner deletes it.
// ShowXMLConsole then makes a new one, and FreeXMLConsole deletes null, which does nothing.
QPointer<TfrmDebug> gConsole;


// Accepts the main and the keypad Enter key. Only the Ctrl bit is tested, so Ctrl+Shift+Enter
// counts too.
bool IsCtrlEnter(const QKeyEvent& key)
{
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
           (key.modifiers() & Qt::ControlModifier) != 0;
}

} // namespace

TfrmDebug::TfrmDebug(QWidget* owner) : TVxStandAloneEventForm(owner)
{
    setObjectName(QStringLiteral("frmDebug"));
    setWindowTitle(Q(TranslateText(u"Debug")));
    resize(620, 520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    tlbDebug = new QToolBar(this);
    tlbDebug->setObjectName(QStringLiteral("tlbDebug"));
    btnClear = new QToolButton(tlbDebug);
    btnClear->setObjectName(QStringLiteral("btnClear"));
    btnClear->setText(Q(TranslateText(u"Clear")));
    tlbDebug->addWidget(btnClear);
    layout->addWidget(tlbDebug);

    memRecive = new QTextEdit(this);
    memRecive->setObjectName(QStringLiteral("memRecive"));
    memRecive->setReadOnly(true);
    memRecive->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(15);
    memRecive->setFont(font);
    layout->addWidget(memRecive, 1);

    memSend = new QPlainTextEdit(this);
    memSend->setObjectName(QStringLiteral("memSend"));
    memSend->setFixedHeight(145);
    memSend->installEventFilter(this);
    layout->addWidget(memSend);

    connect(btnClear, &QToolButton::clicked, memRecive, &QTextEdit::clear);
    // Hooked last, because OnEvent writes into memRecive, which must exist by then. The handles
    // are kept for OnEvent's comparison and for unhooking in the destructor.
    FSendHook = HookEvent(kSendXMLEvent);
    FReceiveHook = HookEvent(kReceiveXMLEvent);
}

TfrmDebug::~TfrmDebug()
{
    UnHookEvent(FSendHook);
    UnHookEvent(FReceiveHook);
}

bool TfrmDebug::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult)
{
    const bool handled = TVxStandAloneEventForm::OnEvent(HookHandle, wParam, lParam, pValResult);
    // Zero is the members' value before hooking, so the extra test keeps an event with handle 0
    // from matching a hook not yet set. The base class's answer is returned unchanged: the console
    // only watches.
    if (HookHandle == FSendHook && FSendHook != 0)
        AddText(wParam.ToString(), Qt::red);
    else if (HookHandle == FReceiveHook && FReceiveHook != 0)
        AddText(wParam.ToString(), Qt::blue);
    return handled;
}

void TfrmDebug::AddText(const WideString& text, const QColor& colour)
{
    DebugMsg(WideToUtf8(text), 0);
    // A cursor of its own leaves the user's selection in the view alone. It starts at the top of
    // the document, hence the move to the end.
    QTextCursor cursor(memRecive->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(colour);
    // The text goes in as plain text: markup in a stanza is shown, never read.
    cursor.insertText(Q(text), format);
    // The first block ends the text, the second leaves the empty line before the next one.
    cursor.insertBlock();
    cursor.insertBlock();
    memRecive->verticalScrollBar()->setValue(memRecive->verticalScrollBar()->maximum());
}

void TfrmDebug::SendTyped()
{
    const WideString text = memSend->toPlainText().toStdU16String();
    // Having no session is reported as kNotConnected, so it takes the same path as a refusal by
    // the session.
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    // Typed by the user: it leaves even while the user is hidden.
    const HRESULT code = session ? SendByHand(session.Get(), text) : kNotConnected;
    if (!Failed(code)) {
        memSend->clear();
        return;
    }
    // A refused text stays in the box to be mended, and the user reads why.
    ShowMessageBox(AppName, RefusalText(code), 1);
}

WideString TfrmDebug::RefusalText(HRESULT code)
{
    char hex[16];
    // Eight digits, two brackets and the terminator need 11 of the 16 bytes. E_INVALIDARG gives
    // "(80070057)", which ends the sentence whichever branch chose it.
    std::snprintf(hex, sizeof hex, "(%08X)", static_cast<unsigned>(code));
    WideString why;
    if (code == E_INVALIDARG)
        why = TranslateText(u"The text was not sent: it is not well-formed XML made of whole stanzas "
                            u"(each element closed, attribute values quoted, only the predefined entities). "
                            u"It stays in the box to be corrected.");
    else if (code == kNotConnected)
        why = TranslateText(u"The text was not sent: you are not logged in. It stays in the box.");
    else if (const WideString known = TmodSkin::GetErrorMessage(code); !known.empty())
        why = TranslateText(u"The text was not sent: ") + known + u". " + TranslateText(u"It stays in the box.");
    else
        why = TranslateText(u"The text was not sent. It stays in the box.");
    return why + u" " + Utf8ToWide(hex);
}

bool TfrmDebug::eventFilter(QObject* watched, QEvent* event)
{
    // The type is tested before the cast, which is valid for key events only. Returning true keeps
    // the key from the editor, so no line break is added, even when the text is refused and stays.
    if (watched == memSend && event->type() == QEvent::KeyPress && IsCtrlEnter(*static_cast<QKeyEvent*>(event))) {
        SendTyped();
        return true;
    }
    return TVxStandAloneEventForm::eventFilter(watched, event);
}

TfrmDebug* ShowXMLConsole()
{
    if (!gConsole) {
        gConsole = new TfrmDebug(MainForm());
        // A window of its own: it goes with the main window, else with the application.
        QObject* holder = MainForm() ? static_cast<QObject*>(MainForm()) : QCoreApplication::instance();
        // Connected only when a console is made, so showing it again adds no further connection.
        if (holder)
            QObject::connect(holder, &QObject::destroyed, [] { FreeXMLConsole(); });
    }
    gConsole->show();
    gConsole->raise();
    gConsole->activateWindow();
    return gConsole;
}

TfrmDebug* XMLConsole() { return gConsole; }

void FreeXMLConsole() { delete gConsole.data(); }

} // namespace vx::host
