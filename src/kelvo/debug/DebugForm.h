// The XML console: every stanza and stream fragment the session sends (red)
// and receives (blue), as the library hands it out (secrets already taken
// out), and raw XML typed by the user sent with Ctrl+Enter. One console per
// run, made on first use; closing it hides it. Main thread only.
#pragma once

#include "kelvo/base/Form.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include <QColor>

class QPlainTextEdit;
class QTextEdit;
class QToolBar;
class QToolButton;

namespace vx::host {

inline constexpr const char16_t* kSendXMLEvent = EVENT_XMPP_SENDXML;
inline constexpr const char16_t* kReceiveXMLEvent = EVENT_XMPP_RECEIVEXML;

class TfrmDebug : public TVxStandAloneEventForm {
public:
    explicit TfrmDebug(QWidget* owner = nullptr);
    ~TfrmDebug() override;

    // Writes the text to the debug log and adds it to the console in that
    // colour, followed by an empty line; the console scrolls to its end.
    void AddText(const WideString& text, const QColor& colour);
    // Sends the typed text as it stands (Ctrl+Enter) and empties it; a
    // refused text stays, and a box says why.
    void SendTyped();
    // The sentence for a text the session refused with that code.
    static WideString RefusalText(HRESULT code);

    QToolBar* tlbDebug = nullptr;
    QToolButton* btnClear = nullptr;
    QTextEdit* memRecive = nullptr;
    QPlainTextEdit* memSend = nullptr;

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::int32_t FSendHook = 0;
    std::int32_t FReceiveHook = 0;
};

// Makes the console on first use and shows it; the console itself.
TfrmDebug* ShowXMLConsole();
// The console, none before its first showing.
TfrmDebug* XMLConsole();
// Frees the console (it also goes with the main window).
void FreeXMLConsole();

} // namespace vx::host
