// The Qt application of the chat-frame tests, made after the web engine was
// prepared (the xmpp scheme must exist before the application does), with
// the tests' theme pages allowed.
#include "../GuiTestApp.h"
#include "Components/VxComponent/VxChatEngine.h"

#include <gtest/gtest.h>

namespace {

class ChatFrameApp : public testing::Environment {
public:
    void SetUp() override
    {
        vx::PrepareChatViewEngine();
        vxtest::GuiApp();
        vx::AddChatViewRoot(QStringLiteral(KELVO_TEST_PAGES));
        vx::AddChatViewRoot(QStringLiteral(KELVO_CHAT_PAGES));
    }
};

[[maybe_unused]] testing::Environment* const kApp = testing::AddGlobalTestEnvironment(new ChatFrameApp);

} // namespace
