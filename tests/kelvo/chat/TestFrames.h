// Conversation frames for the routers' tests, made by the routers through the
// frame factory: they record what the hosts and routers tell them, carry a
// close veto, and a room frame joins its room when entered. Main thread only.
#pragma once

#include "kelvo/chat/ChatFrame.h"

#include <QTextEdit>

#include <string>
#include <vector>

namespace vxtest {

// What every test frame wrote down, kept after the frames are gone.
struct FrameJournal {
    std::vector<std::string> events;    // "<jid> activated", "<jid> deactivated", "<jid> start" ...
    std::vector<vx::WideString> bodies; // delivered messages
    std::vector<vx::WideString> rooms;  // room JIDs as their frames were made
    int framesAlive = 0;
};

inline FrameJournal& Journal()
{
    static FrameJournal journal;
    return journal;
}

inline std::string Utf8(const vx::WideString& w) { return vx::WideToUtf8(w); }

class TestChatFrame : public vx::host::TVxPeerChatFrame {
public:
    explicit TestChatFrame(QWidget* owner) : TVxPeerChatFrame(owner) { ++Journal().framesAlive; }
    ~TestChatFrame() override { --Journal().framesAlive; }

    bool Veto = false;
    QTextEdit Composer;
    std::vector<vx::WideString> Bodies; // delivered to this frame

    bool CanClose() override
    {
        Note("asked");
        return !Veto;
    }
    void Activated() override { Note("activated"); }
    void Deactivated() override { Note("deactivated"); }
    void Start() override { Note("start"); }
    void AppendMessage(vx::IVxXMPPMessage* message) override
    {
        vx::WideString body;
        (void)message->Get_Body(&body);
        Journal().bodies.push_back(body);
        Bodies.push_back(body);
    }
    void ShowFileOffer(vx::IVxXMPPFileTransferRecv*) override { Note("file offer"); }
    void SendFile() override { Note("send file"); }
    void AddSessionTab(vx::IUnknown*) override { Note("session"); }
    // The composer's page finished loading.
    void ComposerLoaded() { SetComposerEditor(&Composer); }

private:
    void Note(const char* what) { Journal().events.push_back(Utf8(JID()) + " " + what); }
};

class TestRoomFrame : public vx::host::TVxRoomChatFrame {
public:
    explicit TestRoomFrame(QWidget* owner) : TVxRoomChatFrame(owner) { ++Journal().framesAlive; }
    ~TestRoomFrame() override { --Journal().framesAlive; }

    int Entered = 0;

    bool CanClose() override
    {
        Journal().events.push_back(Utf8(JID()) + " asked");
        return false; // never asked by the routers
    }
    void Activated() override {}
    void Deactivated() override {}
    void EnterRoom() override
    {
        if (Entered++ == 0)
            Journal().rooms.push_back(JID());
        Journal().events.push_back(Utf8(JID()) + " enter");
        vx::TVxXMPPRoomState state = vx::XMPPrsDisconnected;
        if (Room() && vx::Succeeded(Room()->Get_RoomState(&state)) && state == vx::XMPPrsDisconnected)
            vx::OleCheck(Room()->Join());
    }
};

// Installs the test frames' factory for a test's life.
struct TestFrameFactory {
    TestFrameFactory()
    {
        Journal() = {};
        vx::host::SetChatFrameFactory({[](QWidget* owner) { return new TestChatFrame(owner); },
                                       [](QWidget* owner) { return new TestRoomFrame(owner); }});
    }
    ~TestFrameFactory() { vx::host::SetChatFrameFactory({}); }
};

} // namespace vxtest
