// Main thread only.
#include "kelvo/historybrowser/HistoryView.h"

#include "VxCommon/VxUtils.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/core/JIDRoutines.h"
#include "Components/VxComponent/VxLocalDateTime.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/core/XMPPSession.h"

#include <QDateTime>
#include <QPlainTextEdit>

namespace vx::history {

namespace {

// Chooses the view for a page of history and supplies the plain fallback that writes messages as
// text. SetHistoryViewFactory fills one shared slot that MakeHistoryView reads on each call, so a
// later install changes only views made afterwards. The plain view heads a line with the nickname
// from RoomSenderOf, or with NameOf when that is empty.
TVxHistoryViewFactory& InstalledFactory()
{
    static TVxHistoryViewFactory factory;
    return factory;
}


// A stored stamp (days since 30 December 1899, local time) as text.
QString StampText(double stamp)
{
    return LocalDateTimeText(stamp, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

WideString RoomSenderOf(IVxXMPPMessage* message)
{
    TVxXMPPMessageType type = XMPPmtChat;
    WideString from;
    // A failed read ends like a non-room line, with an empty result, so the caller still has the
    // address to fall back on.
    if (Failed(message->Get_MessageType(&type)) || type != XMPPmtGroupChat || Failed(message->Get_FromJID(&from)))
        return {};
    return HasResource(from) ? JIDResource(from) : WideString();
}

void SetHistoryViewFactory(TVxHistoryViewFactory factory) { InstalledFactory() = std::move(factory); }

std::unique_ptr<IVxHistoryView> MakeHistoryView(QWidget* parent)
{
    // An unset factory and one that returns null both end at the plain view.
    if (const TVxHistoryViewFactory& factory = InstalledFactory())
        if (std::unique_ptr<IVxHistoryView> view = factory(parent))
            return view;
    return std::make_unique<TVxPlainHistoryView>(parent);
}

// The parent deletes the edit control, so this object must not be used after the parent is gone.
TVxPlainHistoryView::TVxPlainHistoryView(QWidget* parent) : FEdit(new QPlainTextEdit(parent))
{
    FEdit->setReadOnly(true);
    FEdit->setContextMenuPolicy(Qt::NoContextMenu);
    FEdit->setObjectName(QStringLiteral("memLog"));
    NameOf = [](const WideString& jid) { return host::DisplayJID(host::GetJIDName(JIDWithoutRes(jid))); };
}

QWidget* TVxPlainHistoryView::Widget() { return FEdit; }

void TVxPlainHistoryView::ClearContent() { FEdit->clear(); }

void TVxPlainHistoryView::AppendMessage(IVxXMPPMessage* message, bool)
{
    WideString from, body;
    double stamp = 0;
    OleCheck(message->Get_Body(&body));
    if (body.empty())
        return;
    OleCheck(message->Get_FromJID(&from));
    OleCheck(message->Get_Stamp(&stamp));
    const WideString nick = RoomSenderOf(message);
    // A room line from room@host/Ann is headed Ann; a chat line from ann@host/Home goes to NameOf,
    // whose default drops Home first.
    const QString name = !nick.empty() ? OutsideText(nick, kOutsideHeadingLimit) : Q(NameOf ? NameOf(from) : from);
    FEdit->appendPlainText(name + QStringLiteral(" (") + StampText(stamp) + QStringLiteral("):\n") + Q(body));
}

} // namespace vx::history
