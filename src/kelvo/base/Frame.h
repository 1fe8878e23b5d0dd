// Bases of every frame of the program: texts translated before it is first
// shown, CanClose for frames with unfinished work, and the variant that
// takes bus events in OnEvent. Main thread only.
#pragma once

#include "kelvo/com/EventController.h"

#include <QWidget>

namespace vx::host {

class TVxFrame : public QWidget {
public:
    explicit TVxFrame(QWidget* owner = nullptr);

    // The window hosting the frame asks before it closes; frames with
    // unfinished work answer false.
    virtual bool CanClose() { return true; }

protected:
    bool event(QEvent* e) override;
};

class TVxEventFrame : public TVxFrame, public TVxEventOwner {
public:
    explicit TVxEventFrame(QWidget* owner = nullptr) : TVxFrame(owner) {}
};

} // namespace vx::host
