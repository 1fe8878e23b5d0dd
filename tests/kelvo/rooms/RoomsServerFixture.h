// The world of the room dialogs' server tests: the main window logged in to
// the harness's ejabberd, the room windows played by the test (each joins its
// room and is recorded), and the dialog in front found by its class. Main
// thread only.
#pragma once

#include "../contacts/ContactsFixture.h"
#include "../roster/RoomPeer.h"

#include "kelvo/chat/ChatFrame.h"
#include "kelvo/main/MainForm.h"
#include "kelvo/roster/ConferenceTree.h"

#include <QApplication>

#include <functional>
#include <vector>

namespace vxtest {

// The room window as the router makes it: it only joins its room.
class TTestRoomFrame : public vx::host::TVxRoomChatFrame {
public:
    using TVxRoomChatFrame::TVxRoomChatFrame;
    void EnterRoom() override
    {
        vx::TVxXMPPRoomState state = vx::XMPPrsDisconnected;
        vx::OleCheck(Room()->Get_RoomState(&state));
        if (state == vx::XMPPrsDisconnected)
            vx::OleCheck(Room()->Join());
    }
    void Activated() override {}
    void Deactivated() override {}
};

class RoomsServerFixture : public ContactsServerFixture {
protected:
    static vx::WideString MucHost() { return vx::Utf8ToWide(Server().MucHost()); }
    static vx::WideString Room(const char* name) { return vx::Utf8ToWide(name) + u"@" + MucHost(); }

    void SetUp() override
    {
        ContactsServerFixture::SetUp();
        vx::host::SetChatFrameFactory({nullptr, [this](QWidget* owner) {
                                           auto* frame = new TTestRoomFrame(owner);
                                           frames.push_back(frame);
                                           return frame;
                                       }});
    }
    void TearDown() override
    {
        ContactsServerFixture::TearDown();
        vx::host::SetChatFrameFactory({});
    }

    // Logs the account in through the main window, its room bookmarks
    // emptied first, and waits for the room list and a conference service.
    void LogInWithoutRooms(const char* user)
    {
        {
            RoomPeer clean(user, "clean", *loop, false);
            ASSERT_TRUE(clean.StoreBookmarks({}));
        }
        LogIn(user);
        vx::host::DefaultDomain = vx::Utf8ToWide(Server().Domain());
        ASSERT_TRUE(PumpUntil([&] { return form->ConferenceTree->ShowsLink(); }));
    }

    template <class Form>
    static Form* Front()
    {
        return dynamic_cast<Form*>(QApplication::activeModalWidget());
    }
    // Works the dialog of that class once it is in front (inside its modal
    // loop). The step ends first, so the loop pumped meanwhile does not call it again.
    template <class Form>
    void WhenShown(std::function<void(Form&)> act)
    {
        step = [this, act = std::move(act)] {
            Form* dialog = Front<Form>();
            if (!dialog)
                return;
            const std::function<void(Form&)> work = act;
            step = nullptr;
            work(*dialog);
        };
    }

    // The frames the router made, in order (they live as long as their hosts).
    std::vector<TTestRoomFrame*> frames;
};

} // namespace vxtest
