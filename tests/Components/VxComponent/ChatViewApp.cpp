// The QApplication of the chat-view tests, made after the web engine was
// prepared (the xmpp scheme must exist before the application does), with the
// fixture pages' folder allowed.
#include "Components/VxComponent/VxChatEngine.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

class ChatViewApp : public testing::Environment {
public:
    void SetUp() override
    {
        vx::PrepareChatViewEngine();
        static int argc = 1;
        static char name[] = "chatview_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        vx::AddChatViewRoot(QStringLiteral(KELVO_TEST_PAGES));
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] testing::Environment* const kApp = testing::AddGlobalTestEnvironment(new ChatViewApp);

} // namespace
