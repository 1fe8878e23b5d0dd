// The world of the one-to-one frame's tests: the main window logged in as
// frame1 to the harness's ejabberd with the real frames installed, their
// views loading the recording theme page (it keeps every call of the view),
// and what the tests read of a frame. Main thread only.
#pragma once

#include "../contacts/ContactsFixture.h"
#include "Components/VxComponent/ChatViewSupport.h"
#include "Components/VxComponent/VxXHTMLEditor.h"
#include "kelvo/chat/ChatRouter.h"
#include "kelvo/chatform/ChatForm.h"
#include "kelvo/chatframes/ChatFrames.h"
#include "kelvo/core/ConfigDataObject.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/Folders.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/messages/MsgConcentrator.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace vxtest {

class ChatFormFixture : public ContactsServerFixture {
protected:
    void SetUp() override
    {
        ContactsServerFixture::SetUp();
        vx::host::TVxChatFormHost host;
        host.MessageStore = [this]() -> vx::history::TVxMessageLogCenter* {
            return form ? form->MessageLogCenter() : nullptr;
        };
        vx::host::InstallChatFrames(std::move(host));
    }
    void TearDown() override
    {
        ContactsServerFixture::TearDown();
        vx::host::UninstallChatFrames();
    }
    // frame1 and frame2 subscribed to each other, frame3 in nobody's roster,
    // as the server keeps it (set up through logins of their own).
    static void Befriend()
    {
        ForgetBothWays("frame1", "frame3");
        ForgetBothWays("frame1", "frame2");
        vxtest::CorePeer one("frame1", "setup"), two("frame2", "setup");
        int answered = 0;
        for (auto [self, other] : {std::pair{&one, Jid("frame2")}, std::pair{&two, Jid("frame1")}}) {
            CorePeer* peer = self;
            const vx::WideString to = other;
            peer->js.RegisterCallback("/packet/presence[@type=\"subscribe\"]", {[peer, to](const std::string&, vx::TXMLTag*) {
                                          peer->Send(u"<presence to='" + to + u"' type='subscribed'/>");
                                      }});
            peer->js.RegisterCallback("/packet/presence[@type=\"subscribed\"]",
                                      {[&answered](const std::string&, vx::TXMLTag*) { ++answered; }});
        }
        one.Send(u"<presence to='" + Jid("frame2") + u"' type='subscribe'/>");
        two.Send(u"<presence to='" + Jid("frame1") + u"' type='subscribe'/>");
        ASSERT_TRUE(vx::MessageLoop::Current()->PumpUntil([&] { return answered >= 2; }, std::chrono::seconds(20)));
    }
    // Logged in, the frames load the recording page.
    void LogInAs(const char* user)
    {
        LogIn(user);
        vx::host::ChatThemePage = vx::Utf8ToWide(KELVO_TEST_PAGES "/recording/index.html");
    }
    // A deployed System.dat holding the key, read by the configuration made
    // again; call before logging in.
    void DeploySystemKey(const vx::WideString& key, std::int32_t value)
    {
        using namespace vx;
        const ComPtr<IVxConfigData> store = host::OpenConfigData(host::SystemConfigFile, {});
        ASSERT_TRUE(store);
        ComPtr<IVxConfigData> node;
        ASSERT_EQ(store->GetChildItem(Variant(key), node.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_EQ(node->Set_LongValue(value), S_OK);
        ASSERT_EQ(store->Save(), S_OK);
        host::FreeGlobalConfigData();
        host::CreateGlobalConfigData();
        ASSERT_TRUE(host::GlobalConfigData()->GetSystemConfig());
    }
    // Saves a picture of the window when KELVO_SCREENSHOT_DIR names a folder.
    static void Screenshot(QWidget& window, const char* name)
    {
        if (const char* dir = std::getenv("KELVO_SCREENSHOT_DIR"))
            window.grab().save(QString::fromUtf8(dir) + QLatin1Char('/') + QString::fromUtf8(name) +
                               QStringLiteral(".png"));
    }
    static vx::host::TVxChatRouter& Router()
    {
        return *dynamic_cast<vx::host::TVxChatRouter*>(vx::host::MsgConcentrator());
    }
    // Opens the conversation through the router and waits for its page.
    vx::host::TfrmChat* Open(const vx::WideString& jid)
    {
        if (vx::Failed(vx::host::MsgConcentrator()->OpenChat(jid)))
            return nullptr;
        auto* frame = dynamic_cast<vx::host::TfrmChat*>(Router().FindFrame(jid));
        if (!frame || !PumpUntil([&] { return frame->memRecive->IsLoaded(); }))
            return nullptr;
        return frame;
    }
    // The value of a script expression on the page, once the calls made so far ran.
    QVariant Eval(vx::TVxHtmlEditor& view, const QString& expression)
    {
        return vxtest::Eval(view, expression, [this](const std::function<bool()>& done) { return PumpUntil(done); });
    }
    // The bodies of the messages the page was given through one function, in
    // order, read from the page as the user sees it.
    std::vector<std::string> Bodies(vx::host::TfrmChat& frame, const char* function)
    {
        const QString json =
            vxtest::PageValue(*frame.memRecive, QStringLiteral("JSON.stringify(calls.filter(function (c) { return c[0] === '%1'; })"
                                                  ".map(function (c) { return c[1] && c[1].body; }))")
                                       .arg(QString::fromLatin1(function)),
                              [this](const std::function<bool()>& done) { return PumpUntil(done); })
                .toString();
        std::vector<std::string> bodies;
        for (const QJsonValue& v : QJsonDocument::fromJson(json.toUtf8()).array())
            bodies.push_back(v.toString().toStdString());
        return bodies;
    }
    // The messages the page shows, once they are the expected ones, joined
    // by spaces; read from the page as the user sees it.
    std::string PageShows(vx::TVxHtmlEditor& view, const QStringList& expected)
    {
        return vxtest::PageTextsAre(view, QStringLiteral(".msg"), expected,
                                    [this](const std::function<bool()>& done) { return PumpUntil(done); });
    }
    // Waits until the page got that many messages through the function.
    bool Shows(vx::host::TfrmChat& frame, const char* function, std::size_t count)
    {
        return PumpUntil([&] { return Bodies(frame, function).size() >= count; });
    }
};

} // namespace vxtest
