// Which of Qt's messages reach the terminal.
#include "kelvo/qtmessages/QtMessages.h"

#include <gtest/gtest.h>

using namespace vx::host;

namespace {

// Runs a table of message types and texts through QtMessageForTerminal and names the broken rule
// on a mismatch. Info and debug messages stay hidden. A warning is hidden only when its text
// starts with the sound server's prefix: the same words after "Audio: " do show. Critical messages
// show even with that prefix.
TEST(QtMessages, OnlyWhatAUserCanActOnReachesTheTerminal)
{
    const struct {
        const char* rule;
        QtMsgType type;
        const char* text;
        bool terminal;
    } cases[] = {
        {"a note", QtInfoMsg, "chat view: running as root, the renderer's sandbox is off", false},
        {"a debug line", QtDebugMsg, "anything", false},
        {"no sound server", QtWarningMsg, "PulseAudioService: pa_context_connect() failed", false},
        {"another warning", QtWarningMsg, "QFile::remove: Empty or null file name", true},
        {"the sound server's words in another warning", QtWarningMsg, "Audio: PulseAudioService: x", true},
        {"a critical message of the sound server", QtCriticalMsg, "PulseAudioService: broken", true},
        {"a fatal message", QtFatalMsg, "out of memory", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QtMessageForTerminal(c.type, QString::fromLatin1(c.text)), c.terminal) << c.rule;
}

} // namespace
