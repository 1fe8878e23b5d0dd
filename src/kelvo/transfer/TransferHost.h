// What the transfer panels need of the running program: the own address, new
// message objects, the message pool, the questions and dialogs they show and
// the clock. The program's host is ProgramTransferHost; tests give doubles.
// Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vx::transfer {

struct TVxTransferHost {
    std::function<WideString()> OwnFullJID;
    // A new message object from the session's chat object; none while the
    // session is not connected.
    std::function<ComPtr<IVxXMPPMessage>()> NewMessage;
    // Runs the message pool's chain: an outgoing message only passes the filters.
    std::function<void(IVxXMPPMessage* message, bool outgoing)> ProcessMessage;
    // An OK/Cancel question of the information kind, captioned with the program's name.
    std::function<bool(const WideString& text)> Confirm;
    // An error box.
    std::function<void(const WideString& caption, const WideString& text)> ShowError;
    // The save dialog with the offered name and a name filter ("*.txt"); with
    // `overwritePrompt` it asks before an existing file is chosen. The chosen
    // path, none on Cancel.
    std::function<std::optional<std::string>(const std::string& name, const std::string& filter,
                                              bool overwritePrompt)>
        AskSaveFile;
    // The received file opened, and shown in its folder.
    std::function<void(const std::string& path)> OpenFile;
    std::function<void(const std::string& path)> LocateFile;
    // Milliseconds of a steady clock.
    std::function<std::int64_t()> Clock;
};

// Over the program's session, pool, message boxes, the skin's save dialog and
// the desktop's handlers (an executable file is only shown in its folder).
TVxTransferHost ProgramTransferHost();

} // namespace vx::transfer
