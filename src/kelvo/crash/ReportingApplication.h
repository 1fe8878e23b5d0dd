// The program's Qt application: an exception that leaves one of Qt's event
// handlers goes to the crash reporter (through the message loop's unhandled
// exception handler) instead of through Qt, which cannot carry it.
// Main thread only.
#pragma once

#include <QApplication>

namespace vx::host {

class TVxApplication : public QApplication {
public:
    TVxApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;

    // Told of every event after Qt delivered it, with what the receiver left
    // in it (the plugin UI forwards events to plugins from here). One hook.
    using AfterNotifyHook = void (*)(QObject* receiver, QEvent* event);
    static void SetAfterNotify(AfterNotifyHook hook);
};

} // namespace vx::host
