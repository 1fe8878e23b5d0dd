// Any thread: reads only constant data.
#include "kelvo/qtmessages/QtMessages.h"

namespace vx::host {

namespace {

// Warnings Qt gives for a machine without a sound server: the program then
// plays no sounds and says nothing of it, as it does for a missing device.
const char* const kQuietWarnings[] = {
    "PulseAudioService: ",
};

} // namespace

bool QtMessageForTerminal(QtMsgType type, const QString& text)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return false;
    if (type == QtWarningMsg)
        for (const char* start : kQuietWarnings)
            if (text.startsWith(QLatin1String(start)))
                return false;
    return true;
}

} // namespace vx::host
