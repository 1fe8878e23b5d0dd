// The program's own application for the message centre's tests, made after
// the web engine was prepared (the xmpp scheme must exist before the
// application does), with the fixture pages' folder allowed: the boxes the
// windows show are nested loops as the program counts them.
#include "../GuiTestApp.h"
#include "Components/VxComponent/VxChatEngine.h"

#include <gtest/gtest.h>

namespace {

class MessageCentreApp : public testing::Environment {
public:
    void SetUp() override
    {
        vx::PrepareChatViewEngine();
        vxtest::GuiApp();
        vx::AddChatViewRoot(QStringLiteral(KELVO_TEST_PAGES));
    }
};

[[maybe_unused]] testing::Environment* const kApp = testing::AddGlobalTestEnvironment(new MessageCentreApp);

} // namespace
