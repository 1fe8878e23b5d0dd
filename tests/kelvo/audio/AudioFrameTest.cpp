// The voice call panel offscreen with a recording session: starting and
// accepting, hanging up, ending with the panel, muting, volumes reloaded when
// a call is established, the peer's picture, the level bars and the kept
// "hide wave graphic" choice; and the audio page making the panel, whose
// "play music" moves the program's capture.
#include "kelvo/audio/AudioFrame.h"
#include "kelvo/audiopage/AudioPage.h"

#include "VxCommon/VxComObj.h"
#include "VxCommon/VxStream.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/GuiTestApp.h"
#include "kelvo/chatpages/ChatTabSheets.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/HostFixture.h"
#include "kelvo/language/Language.h"
#include "kelvo/media/FakeMedia.h"
#include "kelvo/media/SetPlayMusic.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vx::host {
namespace {

// The resource is part of the own address because the panels made here compare the full JID, so
// the same account on another resource counts as somebody else.
constexpr char16_t kOwn[] = u"me@kelvo.test/Kelvo";
constexpr char16_t kPeer[] = u"peer@kelvo.test/pc";

// The library's hand entry: counts the marks the host holds open.
class CountingHandEntry : public VxImplementsUnknown<TVxInterfacedObject, IVxXMPPHandEntry> {
public:
    HRESULT Enter() override { return ++Open, S_OK; }
    HRESULT Leave() override { return --Open, S_OK; }
    int Open = 0;
};
// Borrowed, not owned: one test points it at its own entry and clears it again. It is null in the
// other tests, so Start checks it before use.
CountingHandEntry* gHandEntry = nullptr;

// A call that records what the panel asked of it.
class RecordingAudioSession
    : public VxImplements<TVxDispatchObject, IVxJingleSession, IVxJingleAudioSession> {
public:
    // The peer is the default initiator, so a session left as it is stands for an incoming call. A
    // test that wants an outgoing call must set this before the panel gets the session.
    WideString Initiator = kPeer;
    TVxJingleSessionState State = XMPPJssInitiate;
    int Starts = 0, Terminates = 0, MicWrites = 0, SpeakerWrites = 0;
    WordBool MuteIn = 0, MuteOut = 0;
    // The two volumes differ from each other and from the 0 at which the track bars start, so a
    // reload that is missing or swapped shows up in the values.
    std::int32_t Mic = 40, Speaker = 70;

    bool StartedByHand = false;

    // Whether a hand entry is open is sampled inside the call, because the mark is closed again by
    // the time the test can look. The return then counts the start and moves the state to
    // XMPPJssAccept before it yields S_OK.
    HRESULT Start() override
    {
        StartedByHand = gHandEntry && gHandEntry->Open > 0;
        return ++Starts, State = XMPPJssAccept, S_OK;
    }
    // Moving the state to XMPPJssTerminate matters as much as the count: a second hangup, or the
    // end of the panel, can then see that the call is over.
    HRESULT Terminate() override { return ++Terminates, State = XMPPJssTerminate, S_OK; }
    HRESULT Get_State(TVxJingleSessionState* r) override { return *r = State, S_OK; }
    HRESULT Get_Initiator(WideString* r) override { return *r = Initiator, S_OK; }
    HRESULT Get_Responder(WideString* r) override { return *r = kOwn, S_OK; }
    // Every recording session has the same id, so an event carrying "sid" fits any of them, while
    // "another" fits none.
    HRESULT Get_SessionID(WideString* r) override { return *r = u"sid", S_OK; }
    HRESULT Set_SessionID(const WideString&) override { return S_OK; }
    HRESULT Get_JID(WideString* r) override { return *r = kPeer, S_OK; }
    HRESULT Get_UsedTime(std::int32_t* r) override { return *r = 0, S_OK; }
    HRESULT Get_LastError(std::int32_t* r) override { return *r = 0, S_OK; }
    HRESULT Get_MuteIncoming(WordBool* r) override { return *r = MuteIn, S_OK; }
    HRESULT Set_MuteIncoming(WordBool v) override { return MuteIn = v, S_OK; }
    HRESULT Get_MuteOutgoing(WordBool* r) override { return *r = MuteOut, S_OK; }
    HRESULT Set_MuteOutgoing(WordBool v) override { return MuteOut = v, S_OK; }
    HRESULT Get_SpeakerVolume(std::int32_t* r) override { return *r = Speaker, S_OK; }
    // Writes are counted apart from the value, because a panel that writes back the volume it has
    // just read leaves the value unchanged.
    HRESULT Set_SpeakerVolume(std::int32_t v) override { return ++SpeakerWrites, Speaker = v, S_OK; }
    HRESULT Get_MicVolume(std::int32_t* r) override { return *r = Mic, S_OK; }
    HRESULT Set_MicVolume(std::int32_t v) override { return ++MicWrites, Mic = v, S_OK; }
};

class AudioFrameTest : public vxtest::HostFixture {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is made, so this comes ahead of
        // everything else.
        vxtest::GuiApp();
        HostFixture::SetUp();
        // The panel's "hide wave graphic" choice is kept in this configuration, so it has to exist
        // before a test makes a panel.
        CreateGlobalConfigData();
    }
    void TearDown() override
    {
        SetSessionPageFrames({});
        FreeGlobalConfigData();
        HostFixture::TearDown();
    }

    // The session is borrowed from the test, which keeps its own reference and can read the
    // counters after the panel is gone. With a null session SetSession is not called at all, which
    // leaves the panel as its constructor made it.
    static std::unique_ptr<TfrmAudio> MakePanel(RecordingAudioSession* session)
    {
        auto panel = std::make_unique<TfrmAudio>();
        panel->IsOwnJID = [](const WideString& jid) { return SameJID(jid, kOwn, true); };
        if (session)
            panel->SetSession(session);
        return panel;
    }
    // Registering the path yields the event's number, and the removal afterwards balances that
    // registration. The event is fired synchronously, so the tests check the panel right after
    // this returns, without running an event loop.
    static void Fire(const WideString& path, const Variant& wParam, const Variant& lParam)
    {
        std::int32_t event = 0;
        OleCheck(RegisterEvent(path, &event));
        FireSyncNoResultEvent(event, wParam, lParam);
        (void)RemoveEvent(event);
    }
    // Packs samples as the sound events carry them: a stream of 16-bit values in the machine's
    // byte order. The extra bytes make the stream longer than the size the event states; five
    // samples and one extra byte give 11 bytes while lParam says 10.
    static Variant Samples(const std::vector<std::int16_t>& samples, std::size_t extraBytes = 0)
    {
        std::string bytes(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
        bytes.append(extraBytes, '\0');
        auto stream = MakeCom<TVxStream>();
        stream->Assign(bytes);
        // The cast goes through IVxStream to name one definite IUnknown base. The Variant has to
        // hold its own reference, since the local pointer lets go of the stream on return.
        return Variant(static_cast<IUnknown*>(static_cast<IVxStream*>(stream.Get())));
    }
};

TEST_F(AudioFrameTest, TheCallerStartsAtOnceTheCalleeIsAsked)
{
    auto outgoing = MakeCom<RecordingAudioSession>();
    outgoing->Initiator = kOwn;
    auto caller = MakePanel(outgoing.Get());
    EXPECT_EQ(outgoing->Starts, 1);
    // The panel is never shown, so isVisible would be false for every button. isVisibleTo asks
    // whether the button would appear if the panel did.
    EXPECT_FALSE(caller->btnAccept->isVisibleTo(caller.get()));

    auto incoming = MakeCom<RecordingAudioSession>();
    auto callee = MakePanel(incoming.Get());
    EXPECT_EQ(incoming->Starts, 0);
    EXPECT_TRUE(callee->btnAccept->isVisibleTo(callee.get()));
    // The picture is taken only when the variable names a folder, and before the click, while
    // Accept is still there.
    if (const char* shots = std::getenv("KELVO_SCREENSHOTS"))
        callee->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/audio-panel.png"));
    callee->btnAccept->click();
    EXPECT_EQ(incoming->Starts, 1);
    EXPECT_FALSE(callee->btnAccept->isVisibleTo(callee.get()));

    // The same bare JID on another resource is not the user's own call.
    auto otherDevice = MakeCom<RecordingAudioSession>();
    otherDevice->Initiator = u"me@kelvo.test/phone";
    auto third = MakePanel(otherDevice.Get());
    EXPECT_EQ(otherDevice->Starts, 0);
    EXPECT_TRUE(third->btnAccept->isVisibleTo(third.get()));
}

// A call whose initiator is the own address is the user's only when the
// user's act placed it (the window's call button); one a plugin made with
// the own address starts as the program's.
TEST_F(AudioFrameTest, AnOwnCallStartsAsTheUsersOnlyWhenTheUsersActPlacedIt)
{
    const auto entry = MakeCom<CountingHandEntry>();
    SetHandEntry(entry);
    gHandEntry = entry.Get();
    // The plugin's case runs second, so it would also catch a mark left over from the user's call.
    for (const bool placed : {true, false}) {
        SCOPED_TRACE(placed ? "placed by the user" : "made by a plugin");
        auto call = MakeCom<RecordingAudioSession>();
        call->Initiator = kOwn;
        // Declared outside the condition so that the act lasts while MakePanel starts the call.
        // Inside the if block it would be over before Start could see it.
        std::optional<TPlacedByUser> act;
        if (placed)
            act.emplace(static_cast<IVxJingleSession*>(call.Get()));
        auto panel = MakePanel(call.Get());
        EXPECT_EQ(call->Starts, 1);
        EXPECT_EQ(call->StartedByHand, placed);
    }
    // Each Enter has been matched by a Leave, so no later call can pass for the user's.
    EXPECT_EQ(entry->Open, 0);
    // The raw pointer is cleared while the entry still exists; otherwise a Start in a later test
    // would read a destroyed object.
    gHandEntry = nullptr;
    SetHandEntry(nullptr);
}

TEST_F(AudioFrameTest, HangupAndTheEndOfThePanelTerminateOnlyALiveCall)
{
    auto hungUp = MakeCom<RecordingAudioSession>();
    auto panel = MakePanel(hungUp.Get());
    // The call has not been accepted yet; one that is still being offered counts as live and is
    // terminated too.
    panel->btnHangup->click();
    EXPECT_EQ(hungUp->Terminates, 1);
    panel->btnHangup->click(); // already ended
    panel.reset();
    EXPECT_EQ(hungUp->Terminates, 1);

    auto live = MakeCom<RecordingAudioSession>();
    panel = MakePanel(live.Get());
    panel->btnAccept->click();
    panel.reset();
    EXPECT_EQ(live->Terminates, 1);

    // Without a session every button does nothing.
    panel = MakePanel(nullptr);
    // MakePanel skips SetSession for a null session, so the explicit call covers that path as
    // well.
    panel->SetSession(nullptr);
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             panel->btnAccept, panel->btnHangup, panel->btnMic, panel->btnVolumn})
        button->click();
    panel->traMic->setValue(5);
    // The unchanged tool tip shows that the click on btnMic above did not flip the mute state
    // without a session.
    EXPECT_EQ(panel->btnMic->toolTip(), "Mute Mic");
    EXPECT_TRUE(panel->GetPeerJID().empty());
}

TEST_F(AudioFrameTest, MutingTwiceReturnsToTheFirstState)
{
    auto session = MakeCom<RecordingAudioSession>();
    auto panel = MakePanel(session.Get());
    panel->btnMic->click();
    // Compared with zero because any non-zero WordBool means true; the test does not fix which
    // value the panel writes.
    EXPECT_NE(session->MuteOut, 0);
    EXPECT_EQ(panel->btnMic->toolTip(), "Unmute Mic");
    panel->btnMic->click();
    EXPECT_EQ(session->MuteOut, 0);
    EXPECT_EQ(panel->btnMic->toolTip(), "Mute Mic");

    panel->btnVolumn->click();
    EXPECT_NE(session->MuteIn, 0);
    EXPECT_EQ(panel->btnVolumn->toolTip(), "Unmute Voice");
    panel->btnVolumn->click();
    EXPECT_EQ(session->MuteIn, 0);
    EXPECT_EQ(panel->btnVolumn->toolTip(), "Mute Voice");
    // Muting the voice must leave the microphone's own flag alone.
    EXPECT_EQ(session->MuteOut, 0);

    // Moving a bar by code takes the same path as dragging it: the value change writes the volume
    // to the session. Two different numbers would expose crossed bars.
    panel->traMic->setValue(12);
    panel->traVoice->setValue(34);
    EXPECT_EQ(session->Mic, 12);
    EXPECT_EQ(session->Speaker, 34);
}

TEST_F(AudioFrameTest, EitherCallEstablishedReloadsBothPanelsVolumes)
{
    auto first = MakeCom<RecordingAudioSession>();
    auto second = MakeCom<RecordingAudioSession>();
    second->Mic = 15;
    second->Speaker = 85;
    auto one = MakePanel(first.Get());
    auto two = MakePanel(second.Get());

    // The id fits both panels, but accepting is not enough: the bars keep their initial 0 until a
    // call is established.
    Fire(u"/event/xmpp/jingle/session/state", Variant(std::int32_t{XMPPJssAccept}), Variant(WideString(u"sid")));
    EXPECT_EQ(one->traMic->value(), 0);
    // The id belongs to neither panel, yet both reload, each from its own session.
    Fire(u"/event/xmpp/jingle/session/state", Variant(std::int32_t{XMPPJssEstablished}),
         Variant(WideString(u"another")));
    EXPECT_EQ(one->traMic->value(), 40);
    EXPECT_EQ(one->traVoice->value(), 70);
    EXPECT_EQ(two->traMic->value(), 15);
    EXPECT_EQ(two->traVoice->value(), 85);
    // The track bars wrote the same values back.
    EXPECT_EQ(first->Mic, 40);
    EXPECT_EQ(second->Speaker, 85);
    // One reload makes one write: the bar goes from 0 to 15 and its change is passed on once. It
    // also shows that attaching the session wrote nothing.
    EXPECT_EQ(second->MicWrites, 1);
}

TEST_F(AudioFrameTest, OnlyItsCallsSoundDeviceWarningShowsTheNotice)
{
    struct Case {
        const char16_t* session;
        std::int32_t code;
        bool shown;
    };
    const Case cases[] = {
        {u"sid", JINGLE_WARNING_NO_AUDIO_DEVICE, true},
        {u"another", JINGLE_WARNING_NO_AUDIO_DEVICE, false}, // another call's
        {u"sid", static_cast<std::int32_t>(0x8004C423), false}, // no camera: the video page's
    };
    for (const Case& c : cases) {
        auto session = MakeCom<RecordingAudioSession>();
        // A new panel for each case, so a notice shown by one cannot carry over into the next.
        auto panel = MakePanel(session.Get());
        EXPECT_TRUE(panel->lblNoAudio->isHidden());
        Fire(EVENT_XMPP_JINGLE_SESSION_WARNING, Variant(c.code), Variant(WideString(c.session)));
        // isHidden reads the label's own flag, so it works although the panel itself is never
        // shown.
        EXPECT_EQ(!panel->lblNoAudio->isHidden(), c.shown) << WideToUtf8(c.session) << " " << c.code;
        EXPECT_EQ(panel->lblNoAudio->text(), QString::fromStdU16String(TranslateText(u"Init audio device faild!")));
    }
}

TEST_F(AudioFrameTest, OnlyASuccessfulCardOfThePeerRefreshesThePicture)
{
    auto session = MakeCom<RecordingAudioSession>();
    auto panel = MakePanel(session.Get());
    std::vector<WideString> asked;
    // The hooks are set after MakePanel, so whatever attaching the session asks for is not
    // counted. Both return null, so the test needs no real picture.
    panel->PeerPhoto = [&](const WideString& bare) -> ComPtr<IVxPicture> {
        asked.push_back(bare);
        return nullptr;
    };
    panel->DefaultPicture = [] { return ComPtr<IVxPicture>(); };
    struct Case {
        const char16_t* jid;
        std::int32_t lParam;
        std::size_t asks;
    };
    // The asks add up over the rows. A result other than 0 (1 or -5) or another address adds none;
    // a domain in other letter case and an address with a resource each add one, giving 1 and then
    // 2.
    const Case cases[] = {{u"peer@kelvo.test", 1, 0},
                          {u"peer@kelvo.test", -5, 0},
                          {u"other@kelvo.test", 0, 0},
                          {u"peer@KELVO.test", 0, 1},
                          {u"peer@kelvo.test/pc", 0, 2}};
    for (const Case& c : cases) {
        Fire(u"/event/xmpp/vcard/fetchresult", Variant(WideString(c.jid)), Variant(c.lParam));
        EXPECT_EQ(asked.size(), c.asks) << WideToUtf8(c.jid) << " " << c.lParam;
    }
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), u"peer@kelvo.test");
}

TEST_F(AudioFrameTest, LevelBarsReadBuffersOfFiveSamplesOrMore)
{
    auto session = MakeCom<RecordingAudioSession>();
    auto panel = MakePanel(session.Get());
    struct Case {
        std::size_t samples;
        int expected; // the bar starts at 123
    };
    // Sample i is -(1000 + i); five to nine samples end at the last one,
    // ten and eleven at sample 8.
    const Case cases[] = {{0, 123},  {1, 123},  {2, 123},  {3, 123},  {4, 123},  {5, 1004},
                          {6, 1005}, {7, 1006}, {8, 1007}, {9, 1008}, {10, 1008}, {11, 1008}};
    for (const Case& c : cases) {
        std::vector<std::int16_t> samples;
        for (std::size_t i = 0; i < c.samples; ++i)
            samples.push_back(static_cast<std::int16_t>(-1000 - static_cast<int>(i)));
        // Both bars are reset to 123, so a buffer that is ignored can be told from one that yields
        // 0 or the previous case's level.
        panel->preVoice->setValue(123);
        panel->preMic->setValue(123);
        // lParam is the size in bytes, two for each sample. The odd extra byte in the stream must
        // not change the level.
        Fire(u"/event/xmpp/jingle/session/audio", Samples(samples, 1), Variant(std::int32_t(samples.size() * 2)));
        EXPECT_EQ(panel->preVoice->value(), c.expected) << c.samples << " samples";
        // The sound of the peer moves only the voice bar; the microphone's waits for its own event
        // below.
        EXPECT_EQ(panel->preMic->value(), 123);
        Fire(u"/event/xmpp/jingle/session/mic", Samples(samples), Variant(std::int32_t(samples.size() * 2)));
        EXPECT_EQ(panel->preMic->value(), c.expected) << c.samples << " samples";
    }

    // The loudest negative sample fills the bar.
    Fire(u"/event/xmpp/jingle/session/mic", Samples({0, 0, 0, 0, -32768}), Variant(std::int32_t{10}));
    // The magnitude of -32768 is 32768, one more than a 16-bit sample can hold, so the expected
    // level is 32767.
    EXPECT_EQ(panel->preMic->value(), 32767);

    // A bare integer (an address) and a string are ignored.
    panel->preMic->setValue(7);
    // The stated sizes, 18 and 10 bytes, stand for nine and five samples, enough to move the bar.
    // It is therefore the type of the first argument that makes the panel ignore these events.
    Fire(u"/event/xmpp/jingle/session/mic", Variant(std::int64_t{0x7fff1234}), Variant(std::int32_t{18}));
    Fire(u"/event/xmpp/jingle/session/mic", Variant(WideString(u"0123456789")), Variant(std::int32_t{10}));
    EXPECT_EQ(panel->preMic->value(), 7);

    // Hidden graphic, then an ended call: the bar stays.
    const Variant loud = Samples({1, 2, 3, 4, 500});
    panel->chbHideGraphic->setChecked(true);
    Fire(u"/event/xmpp/jingle/session/mic", loud, Variant(std::int32_t{10}));
    EXPECT_EQ(panel->preMic->value(), 7);
    // The box is cleared first, so that only the ended call can be the reason why the next event
    // changes nothing.
    panel->chbHideGraphic->setChecked(false);
    session->State = XMPPJssTerminate;
    Fire(u"/event/xmpp/jingle/session/mic", loud, Variant(std::int32_t{10}));
    EXPECT_EQ(panel->preMic->value(), 7);
    // The state is changed without any event, so the panel must ask the session at each buffer.
    // The same buffer now gives 500, its fifth sample, which shows that it was readable all along.
    session->State = XMPPJssEstablished;
    Fire(u"/event/xmpp/jingle/session/mic", loud, Variant(std::int32_t{10}));
    EXPECT_EQ(panel->preMic->value(), 500);
}

TEST_F(AudioFrameTest, TheHideGraphicChoiceIsKept)
{
    {
        auto panel = MakePanel(nullptr);
        EXPECT_FALSE(panel->chbHideGraphic->isChecked());
        EXPECT_FALSE(panel->chbPlayMusic->isVisibleTo(panel.get()));
        panel->chbHideGraphic->setChecked(true);
    }
    // Read after the first panel is gone, so the choice must have reached the store and not just
    // the check box.
    TVxConfigData* config = GlobalConfigData();
    EXPECT_TRUE(config->Get(config->MainStore(), Con_Main_AudioHideGraphic));
    auto panel = MakePanel(nullptr);
    EXPECT_TRUE(panel->chbHideGraphic->isChecked());
}

TEST_F(AudioFrameTest, TheAudioPageMakesThePanelWithItsSession)
{
    audio::InstallAudioPage();
    auto session = MakeCom<RecordingAudioSession>();
    {
        TVxAudioTabSheet page;
        // The session has several interface bases, so the cast names the one whose IUnknown is
        // handed over.
        page.SetSession(static_cast<IUnknown*>(static_cast<IVxJingleSession*>(session.Get())));
        auto* panel = dynamic_cast<TfrmAudio*>(page.CallPanel());
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->Session(), static_cast<IVxJingleAudioSession*>(session.Get()));
        EXPECT_EQ(session->Starts, 0); // an incoming call waits for Accept
        EXPECT_TRUE(panel->btnAccept->isVisibleTo(panel));
        panel->btnAccept->click();
        EXPECT_EQ(session->Starts, 1);
    }
    // The page went out of scope with its panel while the accepted call was still live.
    EXPECT_EQ(session->Terminates, 1); // closing the page ends the call
}

TEST_F(AudioFrameTest, PlayMusicOfThePagesPanelSwitchesTheCaptureToThePlaybackAndBack)
{
    // Shared, so the test can still read the streams and moves after the program has let go of the
    // devices.
    auto devices = std::make_shared<vxtest::FakeDevices>();
    devices->monitor = "alsa_output.pci.monitor";
    // One recording stream, number 7, taking its sound from the USB input. The second member of
    // the pair changes when the stream is moved.
    devices->streams = {{7, "alsa_input.usb"}};
    SetDefaultMediaDevices(devices);
    FreeSetPlayMusic(); // the program's switch is made again over these devices
    audio::InstallAudioPage();
    auto session = MakeCom<RecordingAudioSession>();
    {
        TVxAudioTabSheet page;
        page.SetSession(static_cast<IUnknown*>(static_cast<IVxJingleSession*>(session.Get())));
        auto* panel = dynamic_cast<TfrmAudio*>(page.CallPanel());
        ASSERT_NE(panel, nullptr);
        EXPECT_FALSE(panel->chbPlayMusic->isVisibleTo(panel)); // hidden, as the form has it
        // click works on a hidden box as long as it is enabled.
        panel->chbPlayMusic->click();
        EXPECT_EQ(devices->streams.front().second, "alsa_output.pci.monitor");
        panel->chbPlayMusic->click();
        EXPECT_EQ(devices->streams.front().second, "alsa_input.usb");
        // Ticked when the page closes: the end of the program puts the input back.
        panel->chbPlayMusic->click();
    }
    // This comes before the devices are taken away, because putting the input back is itself a
    // move made through them.
    FreeSetPlayMusic();
    SetDefaultMediaDevices(nullptr);
    EXPECT_EQ(devices->streams.front().second, "alsa_input.usb");
    // Two moves to the monitor and two back: three from the clicks and the last from
    // FreeSetPlayMusic.
    EXPECT_EQ(devices->moves.size(), 4u);
}

} // namespace
} // namespace vx::host
