// Main thread only.
#include "kelvo/chat/TabbedRouter.h"

#include "kelvo/base/Retirement.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/skin/ModSkin.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <QVBoxLayout>

namespace vx::host {

namespace {

// The tabs show the skin's roster pictures (presence), at 16 pixels.
const TVxPngImageList* TabImages()
{
    TmodSkin* skin = modSkin();
    return skin ? &skin->imlRoster : nullptr;
}

// A frame whose tab has closed: freed, or retired until the flush.
bool Gone(const QPointer<TVxChatFrame>& frame) { return frame.isNull() || IsRetired(frame.data()); }

bool SessionDisconnected()
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    TVxXMPPSessionState state = XMPPssDisconnect;
    return !session || Failed(session->Get_SessionState(&state)) || state == XMPPssDisconnect;
}

} // namespace

TfrmMsgConcentrator::TfrmMsgConcentrator()
    : TVxStandAloneForm(nullptr), Image1(new QLabel(this)), pgcMain(new QTabWidget(this))
{
    setObjectName(QStringLiteral("frmMsgConcentrator"));
    setWindowTitle(QStringLiteral("Message Concentrator "));
    setMinimumSize(600, 530);
    setGeometry(345, 169, 600, 530);
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(14);
    setFont(tahoma);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedHeight(7);
    Image1->hide();
    pgcMain->setObjectName(QStringLiteral("pgcMain"));
    pgcMain->setStyleSheet(QStringLiteral("QTabBar::tab { height: 30px; }"));
    pgcMain->setIconSize(QSize(16, 16));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Image1);
    layout->addWidget(pgcMain);
    QObject::connect(pgcMain->tabBar(), &QTabBar::tabBarDoubleClicked, this, [this](int index) {
        if (index >= 0)
            CloseTab(index);
    });
    if (TVxConfigData* config = GlobalConfigData())
        config->LoadFormBounds(*this);
}

TfrmMsgConcentrator::~TfrmMsgConcentrator()
{
    if (windowState() == Qt::WindowNoState)
        if (TVxConfigData* config = GlobalConfigData())
            config->SaveFormBounds(*this);
    // The pages (and their frames) go while the window is whole.
    while (pgcMain->count() > 0)
        delete pgcMain->widget(pgcMain->count() - 1);
}

HRESULT TfrmMsgConcentrator::CloseAll()
{
    return SafeCall([&] { close(); });
}

HRESULT TfrmMsgConcentrator::GetCount(std::int32_t* result)
{
    *result = pgcMain->count();
    return S_OK;
}

bool TfrmMsgConcentrator::AfterAnswers(std::function<void()> then)
{
    std::erase_if(FAwaited, Gone);
    if (FAwaited.empty())
        return false;
    FAfterAnswers = std::move(then);
    return true;
}

void TfrmMsgConcentrator::AwaitedAnswered()
{
    if (!FAfterAnswers)
        return;
    std::erase_if(FAwaited, Gone);
    if (!FAwaited.empty())
        return;
    // Posted: the frame that answered is still on the stack.
    QTimer::singleShot(0, this, std::exchange(FAfterAnswers, nullptr));
}

void TfrmMsgConcentrator::AwaitedRefused(TVxChatFrame* frame)
{
    if (std::find(FAwaited.begin(), FAwaited.end(), frame) == FAwaited.end())
        return;
    FAwaited.clear();
    FAfterAnswers = nullptr;
}

TVxChatFrameTabSheet* TfrmMsgConcentrator::Sheet(int index) const
{
    return dynamic_cast<TVxChatFrameTabSheet*>(pgcMain->widget(index));
}

std::vector<TVxChatFrame*> TfrmMsgConcentrator::Frames() const
{
    std::vector<TVxChatFrame*> frames;
    for (int i = 0; i < pgcMain->count(); ++i)
        if (TVxChatFrameTabSheet* sheet = Sheet(i); sheet && sheet->Frame())
            frames.push_back(sheet->Frame());
    return frames;
}

TVxChatFrameTabSheet* TfrmMsgConcentrator::SheetOf(TVxChatFrame* frame) const
{
    for (int i = 0; i < pgcMain->count(); ++i)
        if (TVxChatFrameTabSheet* sheet = Sheet(i); sheet && sheet->Frame() == frame)
            return sheet;
    return nullptr;
}

template <class Frame, class Make, class SetUp>
Frame* TfrmMsgConcentrator::NewFrameSheet(const Make& make, SetUp&& setUp)
{
    auto* sheet = new TVxChatFrameTabSheet(pgcMain, TabImages());
    pgcMain->addTab(sheet, QString());
    Frame* frame = nullptr;
    try {
        frame = make(sheet);
        // As a double click on the tab: a one-to-one frame is asked again.
        frame->OnCloseHost = [this, page = QPointer<TVxChatFrameTabSheet>(sheet)] {
            if (page)
                CloseTab(pgcMain->indexOf(page.data()));
        };
        frame->OnCloseRefused = [this, frame] { AwaitedRefused(frame); };
        setUp(frame, sheet);
    } catch (...) {
        delete sheet;
        throw;
    }
    if (TmodSkin* skin = modSkin())
        skin->SkinControl(this, sheet);
    return frame;
}

void TfrmMsgConcentrator::BringToFront(TVxChatFrameTabSheet* sheet)
{
    pgcMain->setCurrentWidget(sheet);
    show();
    raise();
    activateWindow();
}

TVxPeerChatFrame* TfrmMsgConcentrator::OpenChatFrame(const WideString& jid)
{
    TVxChatFrame* found = FindFrame(jid);
    TVxChatFrameTabSheet* sheet = found ? SheetOf(found) : nullptr;
    TVxPeerChatFrame* frame = AsPeerFrame(found);
    if (!sheet) {
        const auto& make = ChatFrameFactory().NewChat;
        if (!make)
            return nullptr;
        frame = NewFrameSheet<TVxPeerChatFrame>(make, [&](TVxPeerChatFrame* f, TVxChatFrameTabSheet* s) {
            f->SetHost(s);
            f->SetJID(jid);
            f->Start();
            sheet = s;
        });
    }
    BringToFront(sheet);
    return frame;
}

TVxRoomChatFrame* TfrmMsgConcentrator::OpenRoomFrame(IVxXMPPConferenceRoom* room)
{
    WideString jid;
    OleCheck(room->Get_JID(&jid));
    TVxChatFrame* found = FindFrame(jid);
    TVxRoomChatFrame* frame = AsRoomFrame(found);
    TVxChatFrameTabSheet* sheet = frame ? SheetOf(frame) : nullptr;
    if (frame) {
        // A room that is still joined is only shown; one that is not is
        // joined again with the new room object.
        TVxXMPPRoomState state = XMPPrsDisconnected;
        if (frame->Room())
            OleCheck(frame->Room()->Get_RoomState(&state));
        if (state != XMPPrsConnected) {
            frame->SetRoom(room);
            frame->EnterRoom();
        }
    } else {
        const auto& make = ChatFrameFactory().NewRoom;
        if (!make)
            return nullptr;
        frame = NewFrameSheet<TVxRoomChatFrame>(make, [&](TVxRoomChatFrame* f, TVxChatFrameTabSheet* s) {
            f->SetRoom(room);
            f->SetJID(jid);
            f->SetHost(s);
            f->EnterRoom();
            sheet = s;
        });
    }
    BringToFront(sheet);
    return frame;
}

void TfrmMsgConcentrator::CloseTab(int index)
{
    TVxChatFrameTabSheet* sheet = Sheet(index);
    if (!sheet)
        return;
    TVxChatFrame* frame = sheet->Frame();
    if (frame && !frame->IsRoomFrame() && !frame->CanClose())
        return;
    RetireSheet(sheet);
    AwaitedAnswered();
    if (pgcMain->count() == 0)
        close();
}

void TfrmMsgConcentrator::RetireSheet(TVxChatFrameTabSheet* sheet)
{
    // Retired, not freed: the frame's own dialog, a call being set up or a
    // synchronous request may be running under it (a lost connection closes
    // the window from inside them). Out of the tabs at once; its hooks go now.
    if (TVxChatFrame* frame = sheet->Frame())
        frame->Detach();
    pgcMain->removeTab(pgcMain->indexOf(sheet));
    Retire(std::unique_ptr<QObject>(sheet));
}

void TfrmMsgConcentrator::closeEvent(QCloseEvent* e)
{
    hide();
    // While connected every conversation is asked; once disconnected
    // nothing is left to finish.
    const bool ask = !SessionDisconnected();
    // A new close starts over: what waited for the last one's answers waits
    // no more. A conversation whose answer comes later is awaited; one that
    // refuses cancels the wait.
    FAwaited.clear();
    FAfterAnswers = nullptr;
    bool refused = false;
    for (int i = pgcMain->count() - 1; i >= 0; --i) {
        TVxChatFrameTabSheet* sheet = Sheet(i);
        TVxChatFrame* frame = sheet ? sheet->Frame() : nullptr;
        if (!sheet)
            delete pgcMain->widget(i);
        else if (!ask || !frame || frame->CanClose())
            RetireSheet(sheet);
        else if (frame->CloseAnswerPending())
            FAwaited.emplace_back(frame);
        else
            refused = true;
    }
    if (refused)
        FAwaited.clear();
    if (pgcMain->count() > 0) {
        e->ignore();
        show();
        return;
    }
    e->accept();
}

void TfrmMsgConcentrator::reject() { close(); }

} // namespace vx::host
