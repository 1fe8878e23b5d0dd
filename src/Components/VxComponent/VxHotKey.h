// One system-wide hot key, reported as an event. On X11 the key is grabbed on
// the root window (once for each NumLock/CapsLock state) and its presses are
// caught in a native event filter; without X11 it stays unregistered and says
// why in the log. Main thread only.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <functional>
#include <vector>

struct xcb_connection_t;

namespace vx {

class TVxHotKey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit TVxHotKey(QObject* owner = nullptr);
    ~TVxHotKey() override;

    // True registers (when a key is set), false unregisters. Default true.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    // Whether the key is held for this program now; false when another
    // program holds it, for key 0, or without X11.
    bool Registered() const { return FRegistered; }
    // The shortcut (virtual key in the low byte, 0x2000 Shift, 0x4000 Ctrl,
    // 0x8000 Alt). A new value is registered at once when Enabled.
    std::uint16_t Key() const { return FKey; }
    void SetKey(std::uint16_t key);

    void Register();
    void Unregister();

    std::function<void(TVxHotKey*)> OnHotKey;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void Ungrab(xcb_connection_t* c);

    bool FEnabled = true;
    bool FRegistered = false;
    std::uint16_t FKey = 0;

    // The grab while registered: key, modifiers, and the lock states grabbed too.
    std::uint32_t FRoot = 0;
    std::uint8_t FKeyCode = 0;
    std::uint16_t FModifiers = 0;
    std::uint16_t FIgnoredModifiers = 0;
    std::vector<std::uint16_t> FGrabbed;
};

} // namespace vx
