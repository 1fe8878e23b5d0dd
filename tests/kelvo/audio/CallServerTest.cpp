// Voice calls between two accounts on the harness's ejabberd: call1 is the
// user in the main window with the program's library and its chat frames
// (the call panel installed as the program installs it), call2 a second
// library instance of its own (its own bus) with a call panel made for its
// sessions. The sound of both runs on the harness's sound server. A call
// started from the chat window waits for the other side's Accept; a call
// that comes in reaches the caller's chat frame through the router and waits
// for Accept there; Hangup on either side ends both. A call from the window's
// Call button takes the path a user takes.
#include "../chat/ChatFormFixture.h"

#include "REZAVoz/session/XmppHost.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/audio/AudioFrame.h"
#include "kelvo/audiopage/AudioPage.h"
#include "kelvo/chatpages/ChatPageControl.h"
#include "kelvo/chatpages/ChatTabSheets.h"
#include "kelvo/com/VxChatWindowLibrary.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/language/Language.h"
#include "support/PluginCopy.h"
#include "support/PulseHarness.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <set>

using namespace vx;
using namespace vx::host;
using namespace std::chrono_literals;

namespace {

constexpr const char16_t* kInitiate = EVENT_XMPP_JINGLE_SESSION_INITIATE;
constexpr const char16_t* kTerminate = EVENT_XMPP_JINGLE_SESSION_TERMINATE;
// The folder through which the test and its soundless peer process talk.
constexpr const char* kSoundlessPeerDir = "KELVO_CALL_SOUNDLESS_PEER_DIR";

TVxJingleSessionState StateOf(IVxJingleAudioSession* session)
{
    const ComPtr<IVxJingleSession> jingle = ComPtr<IVxJingleAudioSession>(session).As<IVxJingleSession>();
    TVxJingleSessionState state = XMPPJssInitiate;
    if (jingle)
        jingle->Get_State(&state);
    return state;
}

WideString SidOf(IVxJingleAudioSession* session)
{
    const ComPtr<IVxJingleSession> jingle = ComPtr<IVxJingleAudioSession>(session).As<IVxJingleSession>();
    WideString sid;
    if (jingle)
        jingle->Get_SessionID(&sid);
    return sid;
}

class CallServerTest : public vxtest::ChatFormFixture {
protected:
    void SetUp() override
    {
        ChatFormFixture::SetUp();
        audio::InstallAudioPage();
        // Both libraries' calls play into the harness's null sink and record its monitor.
        vxtest::UseHarnessSoundServer();
    }
    void TearDown() override
    {
        peerPanel.reset();
        form.reset();
        if (peer) {
            Settle(200ms);
            peer.reset();
        }
        SetSessionPageFrames({});
        ChatFormFixture::TearDown();
    }
    // call1 in the main window (call2 in its roster, so calls may start),
    // call2 as a library of its own, both online and call1 seeing call2's presence.
    void LogInBoth()
    {
        LogInAs("call1");
        peer = std::make_unique<vxtest::XmppHost>(vxtest::FreshPluginCopy("call"));
        peer->Hook(kInitiate);
        peer->Hook(kTerminate);
        ASSERT_TRUE(peer->Login(vxtest::XmppHost::Profile("call2", Server().StartTlsPort())));
        OleCheck(peer->Session()->Send(u"<presence/>"));
        ComPtr<IVxXMPPRoster> roster;
        OleCheck(GetXMPPSession()->Get_Roster(roster.ReleaseAndGetAddressOf()));
        OleCheck(roster->Add(JIDWithoutRes(peerJid), u"Call two", u"", VARIANT_FALSE));
        ASSERT_TRUE(PumpUntil([&] {
            ComPtr<IVxXMPPRosterItem> item;
            return Succeeded(roster->Get_Items(Variant(JIDWithoutRes(peerJid)), item.ReleaseAndGetAddressOf())) &&
                   item;
        }));
        // call2 lets call1 see it online (the Call button wants that).
        OleCheck(peer->Session()->Send(u"<presence to='" + GetOwnFullJID() + u"'/>"));
    }
    // The second account's call panel: its own JID is call2's.
    void MakePeerPanel(IVxJingleAudioSession* session)
    {
        peerPanel = std::make_unique<TfrmAudio>();
        peerPanel->IsOwnJID = [this](const WideString& jid) { return SameJID(jid, peerJid, true); };
        peerPanel->PeerPhoto = [](const WideString&) { return ComPtr<IVxPicture>(); };
        peerPanel->SetSession(session);
        peerPanel->show();
    }
    // The audio page's panel of the frame, once it has one.
    static TfrmAudio* CallPanel(TfrmChat& frame)
    {
        TVxAudioTabSheet* page = frame.Pages->AudioPage();
        return page ? dynamic_cast<TfrmAudio*>(page->CallPanel()) : nullptr;
    }
    // In short slices: the sessions' threads change states without waking
    // the loop. The frame's notices are kept as they come and go.
    bool Wait(const std::function<bool()>& done, std::chrono::milliseconds limit = 40s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        const auto check = [&] {
            if (watched && watched->NoticeShown())
                notices.insert(WideToUtf8(watched->NoticeText()));
            return done();
        };
        while (!PumpUntil(check, 20ms))
            if (std::chrono::steady_clock::now() >= end)
                return false;
        return true;
    }
    void Settle(std::chrono::milliseconds time)
    {
        PumpUntil([] { return false; }, time);
    }
    // The panel's track bars hold the session's volumes, those of devices that are open.
    static bool VolumesShown(TfrmAudio& panel, IVxJingleAudioSession* session)
    {
        std::int32_t mic = 0, speaker = 0;
        session->Get_MicVolume(&mic);
        session->Get_SpeakerVolume(&speaker);
        return mic > 0 && speaker > 0 && panel.traMic->value() == mic && panel.traVoice->value() == speaker;
    }
    // The system lines the conversation was given, read from its page.
    std::vector<WideString> SysLines(TfrmChat& frame)
    {
        const QString json = vxtest::PageValue(*frame.memRecive, QStringLiteral("JSON.stringify(calls)"),
                                               [this](const std::function<bool()>& done) { return PumpUntil(done); })
                                 .toString();
        std::vector<WideString> lines;
        for (const QJsonValue& c : QJsonDocument::fromJson(json.toUtf8()).array())
            if (c.toArray().at(0).toString() == QStringLiteral("appendSysMessage"))
                lines.push_back(c.toArray().at(1).toString().toStdU16String());
        return lines;
    }
    bool ShowsLine(TfrmChat& frame, const WideString& line)
    {
        return Wait([&] {
            const std::vector<WideString> lines = SysLines(frame);
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        }, 10s);
    }
    std::vector<WideString> PeerTerminations(const WideString& sid) const
    {
        std::vector<WideString> reasons;
        for (const vxtest::TFired& f : peer->Fired(kTerminate))
            if (f.lParam.ToString() == sid)
                reasons.push_back(f.wParam.ToString());
        return reasons;
    }

    const WideString peerJid = Jid("call2") + u"/kelvo";
    std::unique_ptr<vxtest::XmppHost> peer;
    std::unique_ptr<TfrmAudio> peerPanel;
    TfrmChat* watched = nullptr;
    std::set<std::string> notices;
};

TEST_F(CallServerTest, ACallStartedInTheChatWindowIsAcceptedByThePeerAndItsHangupEndsBoth)
{
    LogInBoth();
    TfrmChat* frame = Open(peerJid);
    ASSERT_NE(frame, nullptr);
    frame->window()->show();
    watched = frame;

    // The window's audio command: the panel holds the new call and starts it.
    ASSERT_EQ(frame->ChatWindowService()->Execute(VxcwcAudio), S_OK);
    QPointer<TfrmAudio> panel = CallPanel(*frame);
    ASSERT_FALSE(panel.isNull());
    const ComPtr<IVxJingleAudioSession> call = panel->Session();
    ASSERT_TRUE(call);
    EXPECT_FALSE(panel->btnAccept->isVisibleTo(panel));
    EXPECT_TRUE(panel->btnHangup->isVisibleTo(panel));
    EXPECT_EQ(frame->SessionIDs(), std::vector<WideString>{SidOf(call.Get())});
    EXPECT_EQ(panel->GetPeerJID(), peerJid);

    // The peer is offered the call; its panel waits for Accept.
    ASSERT_TRUE(peer->WaitFor(kInitiate, 1, 30s));
    const auto offered = peer->Fired(kInitiate).back().lParam.ToInterface<IVxJingleAudioSession>();
    ASSERT_TRUE(offered);
    EXPECT_EQ(SidOf(offered.Get()), SidOf(call.Get()));
    MakePeerPanel(offered.Get());
    EXPECT_TRUE(peerPanel->btnAccept->isVisibleTo(peerPanel.get()));
    Settle(300ms);
    EXPECT_EQ(StateOf(offered.Get()), XMPPJssInitiate); // nothing answered unasked
    EXPECT_NE(StateOf(call.Get()), XMPPJssEstablished);

    peerPanel->btnAccept->click();
    EXPECT_FALSE(peerPanel->btnAccept->isVisibleTo(peerPanel.get()));
    ASSERT_TRUE(Wait([&] {
        return StateOf(call.Get()) == XMPPJssEstablished && StateOf(offered.Get()) == XMPPJssEstablished;
    })) << StateOf(call.Get()) << " " << StateOf(offered.Get());
    EXPECT_TRUE(Wait([&] { return notices.count("connected, enjoy it") > 0; }, 5s));
    ASSERT_FALSE(panel.isNull());
    EXPECT_TRUE(panel->btnHangup->isVisibleTo(panel));
    EXPECT_FALSE(panel->btnAccept->isVisibleTo(panel));
    // Established, the panel shows the volumes of the call's open devices.
    EXPECT_TRUE(Wait([&] { return VolumesShown(*panel, call.Get()); }, 5s))
        << panel->traMic->value() << " " << panel->traVoice->value();

    // A sound device that cannot be opened is named in the window's strip
    // too (the media layer's warning has no text in the error table).
    {
        std::int32_t warning = 0;
        OleCheck(RegisterEvent(EVENT_XMPP_JINGLE_SESSION_WARNING, &warning));
        FireSyncNoResultEvent(warning, Variant(JINGLE_WARNING_NO_AUDIO_DEVICE), Variant(SidOf(call.Get())));
        (void)RemoveEvent(warning);
    }
    EXPECT_TRUE(frame->NoticeShown());
    EXPECT_EQ(frame->NoticeText(), TranslateText(u"Init audio device faild!"));
    // The conversation keeps it: the end's notice would take the strip.
    EXPECT_TRUE(ShowsLine(*frame, TranslateText(u"Init audio device faild!")));

    // Hangup on the peer's side ends the call in the chat window too; the
    // window's call page goes with it.
    peerPanel->btnHangup->click();
    ASSERT_TRUE(Wait([&] {
        return StateOf(call.Get()) == XMPPJssTerminate && StateOf(offered.Get()) == XMPPJssTerminate;
    }));
    EXPECT_TRUE(Wait([&] { return notices.count("disconnected, talk is over") > 0; }, 5s));
    EXPECT_TRUE(Wait([&] { return panel.isNull() && !frame->Pages->AudioPage(); }, 5s));
    EXPECT_FALSE(frame->Pages->HasMediaSession());
    EXPECT_EQ(notices.count(""), 0u) << "every notice says something";
    EXPECT_EQ(PeerTerminations(SidOf(offered.Get())), std::vector<WideString>{u"0"});
    EXPECT_TRUE(boxes.empty());
}

// What a user does: the shown Call button of the chat window, its menu's
// "Audio call"; the peer accepts, both panels reach the established call and
// the chat window's Hangup ends both.
TEST_F(CallServerTest, TheCallButtonsAudioCallIsAcceptedByThePeerAndTheWindowsHangupEndsBoth)
{
    LogInBoth();
    TfrmChat* frame = Open(peerJid);
    ASSERT_NE(frame, nullptr);
    frame->window()->show();
    watched = frame;
    // The peer's library offers calls: the button comes on with its features.
    ASSERT_TRUE(frame->btnCall->isVisible());
    ASSERT_TRUE(Wait([&] { return frame->btnCall->isEnabled(); }, 20s));
    Screenshot(*frame->window(), "call-button");

    // The button opens its menu; the user picks "Audio call" in it.
    bool picked = false;
    step = [&] {
        if (picked || !frame->popMedia->isVisible() || !frame->miAudioCall->isEnabled())
            return;
        picked = true;
        QTest::mouseClick(frame->popMedia, Qt::LeftButton, {},
                          frame->popMedia->actionGeometry(frame->miAudioCall).center());
    };
    frame->btnCall->click();
    ASSERT_TRUE(Wait([&] { return picked && !frame->popMedia->isVisible(); }, 10s));
    step = nullptr;

    QPointer<TfrmAudio> panel = CallPanel(*frame);
    ASSERT_FALSE(panel.isNull());
    const ComPtr<IVxJingleAudioSession> call = panel->Session();
    ASSERT_TRUE(call);
    EXPECT_EQ(frame->SessionIDs(), std::vector<WideString>{SidOf(call.Get())});
    EXPECT_FALSE(panel->btnAccept->isVisibleTo(panel));
    // While the call is on, the menu offers no second one; its mark is the
    // audio call's.
    frame->popMedia->aboutToShow();
    EXPECT_FALSE(frame->miAudioCall->isEnabled());
    EXPECT_FALSE(frame->miVideoCall->isEnabled());
    EXPECT_TRUE(frame->miAudioCall->isChecked());
    EXPECT_FALSE(frame->miVideoCall->isChecked());

    ASSERT_TRUE(peer->WaitFor(kInitiate, 1, 30s));
    const auto offered = peer->Fired(kInitiate).back().lParam.ToInterface<IVxJingleAudioSession>();
    ASSERT_TRUE(offered);
    ASSERT_EQ(SidOf(offered.Get()), SidOf(call.Get()));
    MakePeerPanel(offered.Get());
    ASSERT_TRUE(peerPanel->btnAccept->isVisibleTo(peerPanel.get()));
    peerPanel->btnAccept->click();
    ASSERT_TRUE(Wait([&] {
        return StateOf(call.Get()) == XMPPJssEstablished && StateOf(offered.Get()) == XMPPJssEstablished;
    })) << StateOf(call.Get()) << " " << StateOf(offered.Get());
    EXPECT_TRUE(Wait([&] { return notices.count("connected, enjoy it") > 0; }, 5s));
    ASSERT_FALSE(panel.isNull());
    // Both panels stand at the established call with Hangup and no Accept;
    // the window's panel shows the volumes of the call's open devices.
    EXPECT_TRUE(Wait([&] { return VolumesShown(*panel, call.Get()); }, 5s));
    for (TfrmAudio* p : {panel.data(), peerPanel.get()}) {
        EXPECT_TRUE(p->btnHangup->isVisibleTo(p));
        EXPECT_FALSE(p->btnAccept->isVisibleTo(p));
    }
    Screenshot(*frame->window(), "call-button-established");

    panel->btnHangup->click();
    ASSERT_TRUE(Wait([&] {
        return StateOf(call.Get()) == XMPPJssTerminate && StateOf(offered.Get()) == XMPPJssTerminate;
    }));
    EXPECT_TRUE(Wait([&] { return notices.count("disconnected, talk is over") > 0; }, 5s));
    EXPECT_TRUE(Wait([&] { return panel.isNull() && !frame->Pages->AudioPage(); }, 5s));
    EXPECT_TRUE(Wait([&] { return PeerTerminations(SidOf(offered.Get())).size() == 1; }, 5s));
    // The call is over: the menu offers calls again, and marks none.
    frame->popMedia->aboutToShow();
    EXPECT_TRUE(frame->miAudioCall->isEnabled());
    EXPECT_FALSE(frame->miAudioCall->isChecked());
    EXPECT_FALSE(frame->miVideoCall->isChecked());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CallServerTest, AnIncomingCallReachesTheChatWindowWaitsForAcceptAndItsHangupEndsBoth)
{
    LogInBoth();
    // The peer's panel starts its own call at once, without Accept.
    ComPtr<IVxJingleManager> manager;
    OleCheck(peer->Session()->Get_JingleManager(manager.ReleaseAndGetAddressOf()));
    ComPtr<IVxJingleSession> outgoing;
    OleCheck(manager->New(GetOwnFullJID(), XMPPJstAudio, outgoing.ReleaseAndGetAddressOf()));
    const ComPtr<IVxJingleAudioSession> call = outgoing.As<IVxJingleAudioSession>();
    ASSERT_TRUE(call);
    MakePeerPanel(call.Get());
    EXPECT_FALSE(peerPanel->btnAccept->isVisibleTo(peerPanel.get()));
    const WideString sid = SidOf(call.Get());

    // The router opens the caller's chat frame with the call's page; its panel asks.
    TfrmChat* frame = nullptr;
    QPointer<TfrmAudio> panel;
    ASSERT_TRUE(Wait([&] {
        frame = dynamic_cast<TfrmChat*>(Router().FindFrame(peerJid));
        panel = frame ? CallPanel(*frame) : nullptr;
        return !panel.isNull();
    }));
    watched = frame;
    const ComPtr<IVxJingleAudioSession> answer = panel->Session();
    ASSERT_TRUE(answer);
    EXPECT_EQ(SidOf(answer.Get()), sid);
    EXPECT_EQ(frame->SessionIDs(), std::vector<WideString>{sid});
    EXPECT_EQ(frame->Pages->currentWidget(), frame->Pages->AudioPage());
    EXPECT_TRUE(panel->btnAccept->isVisibleTo(panel));
    Settle(300ms);
    EXPECT_EQ(StateOf(answer.Get()), XMPPJssInitiate); // nothing answered unasked
    Screenshot(*frame->window(), "call-incoming");

    panel->btnAccept->click();
    EXPECT_FALSE(panel->btnAccept->isVisibleTo(panel));
    ASSERT_TRUE(Wait([&] {
        return StateOf(answer.Get()) == XMPPJssEstablished && StateOf(call.Get()) == XMPPJssEstablished;
    })) << StateOf(answer.Get()) << " " << StateOf(call.Get());
    EXPECT_TRUE(Wait([&] { return notices.count("connected, enjoy it") > 0; }, 5s));
    ASSERT_FALSE(panel.isNull());
    EXPECT_TRUE(Wait([&] { return VolumesShown(*panel, answer.Get()); }, 5s))
        << panel->traMic->value() << " " << panel->traVoice->value();
    Screenshot(*frame->window(), "call-established");

    // Hangup in the chat window ends the caller's call too, and the page goes.
    panel->btnHangup->click();
    ASSERT_TRUE(Wait([&] {
        return StateOf(answer.Get()) == XMPPJssTerminate && StateOf(call.Get()) == XMPPJssTerminate;
    }));
    EXPECT_TRUE(Wait([&] { return notices.count("disconnected, talk is over") > 0; }, 5s));
    EXPECT_TRUE(Wait([&] { return panel.isNull() && !frame->Pages->AudioPage(); }, 5s));
    EXPECT_TRUE(Wait([&] { return PeerTerminations(sid).size() == 1; }, 5s));
    EXPECT_EQ(PeerTerminations(sid), std::vector<WideString>{u"0"});
    EXPECT_TRUE(boxes.empty());
}

// The peer without a sound device, started by the test below with no sound
// server: call2 in a library of its own, which accepts the call it is offered
// (as its panel's Accept does) and serves until told to stop.
TEST(CallSoundlessPeer, AcceptsTheCallItIsOffered)
{
    const char* talk = std::getenv(kSoundlessPeerDir);
    if (!talk)
        GTEST_SKIP() << "run by CallServerTest";
    const std::filesystem::path dir(talk);
    std::string caller;
    std::getline(std::ifstream(dir / "caller.txt"), caller);
    vxtest::XmppHost peer(vxtest::FreshPluginCopy("soundless"));
    peer.Hook(kInitiate);
    ASSERT_TRUE(peer.Login(vxtest::XmppHost::Profile("call2", vxtest::XmppServer::Get().StartTlsPort())));
    OleCheck(peer.Session()->Send(u"<presence/>"));
    OleCheck(peer.Session()->Send(u"<presence to='" + Utf8ToWide(caller) + u"'/>"));
    std::ofstream(dir / "ready") << "ready\n";
    ASSERT_TRUE(peer.WaitFor(kInitiate, 1, std::chrono::seconds(60)));
    const auto offered = peer.Fired(kInitiate).back().lParam.ToInterface<IVxJingleSession>();
    ASSERT_TRUE(offered);
    OleCheck(offered->Start());
    // In short slices: the call's thread and the file wake no loop.
    const auto wait = [](const std::function<bool()>& done) {
        for (int i = 0; i < 1200 && !done(); ++i)
            vxtest::XmppHost::Pump(done, std::chrono::milliseconds(100));
        return done();
    };
    // The call ends here, for want of a sound device, without a word from the caller.
    EXPECT_TRUE(wait([&] {
        TVxJingleSessionState state = XMPPJssInitiate;
        return Succeeded(offered->Get_State(&state)) && state == XMPPJssTerminate;
    }));
    wait([&] { return std::filesystem::exists(dir / "stop"); });
}

// The peer's computer has no sound device: the call it accepts ends at once,
// and the caller's chat window says why, in its conversation, beside the end's
// notice; nothing is left waiting in a silent call.
TEST_F(CallServerTest, ACallToAPeerWithoutASoundDeviceEndsAndTheWindowSaysWhy)
{
    if (std::getenv(kSoundlessPeerDir))
        GTEST_SKIP() << "the peer's side";
    LogInAs("call1");
    ComPtr<IVxXMPPRoster> roster;
    OleCheck(GetXMPPSession()->Get_Roster(roster.ReleaseAndGetAddressOf()));
    OleCheck(roster->Add(JIDWithoutRes(peerJid), u"Call two", u"", VARIANT_FALSE));

    vxtest::TempDir talk;
    std::ofstream(talk.Path() / "caller.txt") << WideToUtf8(GetOwnFullJID()) << "\n";
    QProcess peerProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kSoundlessPeerDir), QString::fromStdString(talk.Path().string()));
    // No sound server: no device can be opened there.
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/kelvo-no-sound-server"));
    peerProcess.setProcessEnvironment(env);
    peerProcess.setProcessChannelMode(QProcess::ForwardedChannels);
    peerProcess.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--gtest_filter=CallSoundlessPeer.*")});
    struct Stop {
        QProcess& process;
        std::filesystem::path file;
        ~Stop()
        {
            std::ofstream(file) << "stop\n";
            if (!process.waitForFinished(30000)) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
    } stop{peerProcess, talk.Path() / "stop"};
    ASSERT_TRUE(Wait([&] { return std::filesystem::exists(talk.Path() / "ready"); }, 60s));

    TfrmChat* frame = Open(peerJid);
    ASSERT_NE(frame, nullptr);
    frame->window()->show();
    watched = frame;
    ASSERT_EQ(frame->ChatWindowService()->Execute(VxcwcAudio), S_OK);
    QPointer<TfrmAudio> panel = CallPanel(*frame);
    ASSERT_FALSE(panel.isNull());
    const ComPtr<IVxJingleAudioSession> call = panel->Session();
    ASSERT_TRUE(call);

    ASSERT_TRUE(Wait([&] { return StateOf(call.Get()) == XMPPJssTerminate; }, 60s)) << StateOf(call.Get());
    EXPECT_TRUE(Wait([&] { return notices.count("disconnected, talk is over") > 0; }, 5s));
    // The line stays in the conversation, read from the page.
    WideString line = TranslateText(u"%s could not start a sound device: the call has ended.");
    line.replace(line.find(u"%s"), 2, peerJid);
    EXPECT_TRUE(ShowsLine(*frame, line)) << SysLines(*frame).size() << " other lines";
    EXPECT_TRUE(Wait([&] { return panel.isNull() && !frame->Pages->AudioPage(); }, 5s));
    EXPECT_TRUE(boxes.empty());
}

} // namespace
