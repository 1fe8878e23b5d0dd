// A test's watch for a dialog or menu of type T: the first time one is the
// active modal window or pop-up, `act` runs (once), e.g. to free the window it
// stands over while it is open. Main thread; watches while it lives.
#pragma once

#include <QApplication>
#include <QTimer>

#include <functional>
#include <utility>

namespace vxtest {

template <class T>
class TWhenShown {
public:
    explicit TWhenShown(std::function<void()> act, int intervalMs = 20) : act_(std::move(act))
    {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            if (seen_)
                return;
            if (qobject_cast<T*>(QApplication::activeModalWidget()) ||
                qobject_cast<T*>(QApplication::activePopupWidget())) {
                seen_ = true;
                poll_.stop();
                act_();
            }
        });
        poll_.start(intervalMs);
    }
    TWhenShown(const TWhenShown&) = delete;
    TWhenShown& operator=(const TWhenShown&) = delete;

    bool Seen() const { return seen_; }

private:
    std::function<void()> act_;
    QTimer poll_;
    bool seen_ = false;
};

} // namespace vxtest
