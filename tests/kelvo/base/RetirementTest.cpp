// Retirement of windows while nested loops run: a window freed from inside a
// modal dialog's loop, a nested delivery or a synchronous pump stays alive
// and hidden until the outermost loop, and its dialogs answer "rejected".
#include "kelvo/base/Retirement.h"
#include "kelvo/core/QtLoopBackend.h"
#include "kelvo/crash/ReportingApplication.h"
#include "platform/loop/MessageLoop.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

using namespace vx;
using namespace vx::host;

namespace {

TVxApplication& App()
{
    static int argc = 1;
    static char name[] = "kelvo_retirement_gui_test";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process: Qt's own globals go before statics would.
    static TVxApplication* app = new TVxApplication(argc, argv);
    return *app;
}

// Runs the loop until the retired objects are freed (at most a few seconds).
bool FlushedAtTop()
{
    for (int i = 0; i < 200 && RetiredCount() > 0; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        FlushRetired();
    }
    return RetiredCount() == 0;
}

class Retirement : public testing::Test {
protected:
    void SetUp() override { App(); }
};

} // namespace

// The window a modal dialog stands over is retired from inside the dialog's
// loop (a lost connection closing it): the dialog answers "rejected", the
// code after exec still finds its window, hidden, and the window goes once
// the outermost loop has it again.
TEST_F(Retirement, AWindowRetiredUnderItsModalDialogLivesUntilTheOutermostLoop)
{
    std::unique_ptr<QWidget> slot = std::make_unique<QWidget>();
    const QPointer<QWidget> window = slot.get();
    window->show();
    bool ran = false;
    // As in the program, the dialog is opened by a handler (a menu command).
    QTimer::singleShot(0, window, [&] {
        auto* dialog = new QDialog(window);
        QTimer::singleShot(0, dialog, [&] {
            EXPECT_TRUE(InNestedLoop());
            Retire(slot);
            EXPECT_FALSE(slot);
            // Still inside the dialog's loop: nothing may be freed here.
            EXPECT_FALSE(FlushRetired());
        });
        const int answer = dialog->exec();
        EXPECT_EQ(answer, QDialog::Rejected);
        // The code after exec still has its window, hidden.
        ASSERT_FALSE(window.isNull());
        EXPECT_FALSE(window->isVisible());
        ran = true;
    });
    for (int i = 0; i < 100 && !ran; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(FlushedAtTop());
    EXPECT_TRUE(window.isNull());
}

// A nested delivery (a handler pumping events) and the message loop's pump
// for a synchronous request are nested loops too; at the top nothing waits.
TEST_F(Retirement, NestedDeliveriesAndSynchronousPumpsHoldTheFlushBack)
{
    EXPECT_FALSE(InNestedLoop());

    std::unique_ptr<QObject> parked = std::make_unique<QObject>();
    const QPointer<QObject> object = parked.get();
    bool checked = false;
    QObject outer;
    QTimer::singleShot(0, &outer, [&] {
        // A handler that pumps (a progress loop): what it delivers is nested.
        QObject inner;
        QTimer::singleShot(0, &inner, [&] {
            EXPECT_TRUE(InNestedLoop());
            Retire(parked);
            EXPECT_FALSE(FlushRetired());
            checked = true;
        });
        for (int i = 0; i < 100 && !checked; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_FALSE(object.isNull());
    });
    for (int i = 0; i < 100 && !checked; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(checked);
    EXPECT_TRUE(FlushedAtTop());
    EXPECT_TRUE(object.isNull());

    // A handler waits for a synchronous request: the program's loop pumps
    // Qt's events, and what it delivers meanwhile is nested.
    TQtLoopBackend backend;
    MessageLoop loop(backend);
    std::unique_ptr<QObject> pending = std::make_unique<QObject>();
    const QPointer<QObject> request = pending.get();
    bool answered = false;
    bool inPump = false;
    QTimer::singleShot(0, &outer, [&] {
        QTimer::singleShot(0, &outer, [&] {
            inPump = InNestedLoop();
            Retire(pending);
            answered = true;
        });
        loop.PumpUntil([&] { return answered; }, std::chrono::seconds(5));
        // Back from the pump, the object is still there.
        EXPECT_FALSE(request.isNull());
    });
    for (int i = 0; i < 100 && !answered; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(inPump);
    EXPECT_TRUE(FlushedAtTop());
    EXPECT_TRUE(request.isNull());
    EXPECT_FALSE(InNestedLoop());
}

// Freeing a retired window may retire more (a child's store, another window):
// one flush takes them all, newest first.
TEST_F(Retirement, WhatAFreedObjectRetiresGoesInTheSameFlush)
{
    struct Owner : QObject {
        std::unique_ptr<QWidget> child = std::make_unique<QWidget>();
        ~Owner() override { Retire(child); }
    };
    std::unique_ptr<Owner> owner = std::make_unique<Owner>();
    const QPointer<QWidget> child = owner->child.get();
    auto note = std::make_shared<int>(7);
    const std::weak_ptr<int> watched = note;
    Park(std::move(note));
    Retire(owner);
    EXPECT_EQ(RetiredCount(), 2u);
    EXPECT_TRUE(FlushRetired());
    EXPECT_TRUE(child.isNull());
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(RetiredCount(), 0u);
}

// A retired window may be closed or deleted again meanwhile: a window that
// frees itself on close, a delete asked for before the retirement, one asked
// for after it inside the nested loop. The park alone frees each, once; and
// the window and what it holds count as retired, nothing else does.
TEST_F(Retirement, AWindowClosedAgainAfterItsRetirementIsFreedOnce)
{
    struct Case {
        const char* how;
        std::function<void(QWidget&)> before; // before the retirement
        std::function<void(QWidget&)> after;  // inside the loop, after it
    };
    const Case cases[] = {
        {"frees itself on close", [](QWidget& w) { w.setAttribute(Qt::WA_DeleteOnClose); },
         [](QWidget& w) { w.close(); }},
        {"a delete asked for before", [](QWidget& w) { w.deleteLater(); }, [](QWidget&) {}},
        {"a delete asked for after", [](QWidget&) {}, [](QWidget& w) { w.deleteLater(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        std::unique_ptr<QWidget> slot = std::make_unique<QWidget>();
        auto* child = new QWidget(slot.get());
        const QPointer<QWidget> window = slot.get();
        QWidget other;
        window->show();
        bool ran = false;
        QTimer::singleShot(0, window, [&] {
            c.before(*window);
            auto* dialog = new QDialog(window);
            QTimer::singleShot(0, dialog, [&] {
                Retire(slot);
                c.after(*window);
                EXPECT_TRUE(IsParked(window));
                EXPECT_TRUE(IsRetired(child));
                EXPECT_FALSE(IsParked(child));
                EXPECT_FALSE(IsRetired(&other));
            });
            dialog->exec();
            // Still there after the loop, whatever was asked meanwhile.
            EXPECT_FALSE(window.isNull());
            ran = true;
        });
        for (int i = 0; i < 100 && !ran; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(ran);
        EXPECT_TRUE(FlushedAtTop());
        EXPECT_TRUE(window.isNull());
    }
}

// A worker thread that sits inside one of its own deliveries (the network's
// thread, a decoder's) does not make the main thread's deliveries nested: a
// window closed meanwhile is freed as usual, not parked for good.
TEST_F(Retirement, AWorkerThreadsDeliveryIsNoNestedLoopOfTheMainThread)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
    // The worker starts its delivery itself and shares nothing with this
    // thread but through the mutex: Qt's own queue would hand the call over
    // under locks the thread sanitizer cannot see.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        struct Holder final : QObject {
            std::function<void()> hold;
            bool event(QEvent* e) override
            {
                if (e->type() != QEvent::User)
                    return QObject::event(e);
                hold();
                return true;
            }
        } holder;
        holder.hold = [&] {
            std::unique_lock lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        };
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&holder, &event);
    }));
    worker->start();
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    auto* window = new QWidget;
    const QPointer<QWidget> alive = window;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    bool nested = true;
    QTimer::singleShot(0, window, [&] {
        nested = InNestedLoop();
        window->close();
    });
    for (int i = 0; i < 200 && alive; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(nested);
    EXPECT_TRUE(alive.isNull());
    EXPECT_EQ(RetiredCount(), 0u);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    worker->wait();
    {
        // The worker's last step, seen through the mutex before it goes.
        const std::lock_guard lock(mutex);
    }
    EXPECT_TRUE(FlushedAtTop());
}
