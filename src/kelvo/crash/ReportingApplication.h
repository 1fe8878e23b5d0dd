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
};

} // namespace vx::host
