// The Qt application of a gui test program, and answering the modal box
// that a call under test puts up. Main thread only.
#pragma once

#include "kelvo/crash/ReportingApplication.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace vxtest {

// The program's own application, so the code under test meets the same
// world as in the program: deliveries counted, nested loops seen, a delete
// asked for inside one retiring its object. Made on first use and kept to
// the end: Qt objects made along the way (the pointing device of synthetic
// mouse events) must not outlive it at exit.
inline QApplication& GuiApp()
{
    static int argc = 1;
    static char name[] = "kelvo_gui_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new vx::host::TVxApplication(argc, argv);
    return *app;
}

// The test that is running: a watch that waits for a box belongs to it and
// ends with it (in the storm mode a box may be closed before it is seen).
inline const testing::TestInfo* CurrentTest() { return testing::UnitTest::GetInstance()->current_test_info(); }

// Acts on the modal window of type T (a box, a dialog) once it is up,
// within the current test.
template <class T>
void WhenModalShows(std::function<void(T*)> act, const testing::TestInfo* test = CurrentTest())
{
    QTimer::singleShot(0, [act, test] {
        if (CurrentTest() != test)
            return;
        if (auto* modal = dynamic_cast<T*>(QApplication::activeModalWidget()))
            act(modal);
        else
            WhenModalShows<T>(act, test);
    });
}

// Acts on the modal box once it is up, within the current test.
inline void WhenBoxShows(std::function<void(QMessageBox*)> act) { WhenModalShows<QMessageBox>(std::move(act)); }

} // namespace vxtest
