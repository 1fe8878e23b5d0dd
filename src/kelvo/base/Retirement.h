// Retirement: what would be freed while a nested event loop runs (a modal
// dialog, a message box, a menu, the keyring wait, a synchronous request) is
// retired at once instead (hidden, the dialogs and menus over it rejected,
// parked) and freed by a flush that runs only when no nested loop is active.
// Code that resumes after a nested loop so finds a live, detached object.
// Main thread only.
#pragma once

#include "platform/loop/MessageLoop.h"

#include <QObject>

#include <cstddef>
#include <memory>
#include <utility>

namespace vx::host {

// Counts the event deliveries on the stack. The program's application holds
// one around each event it delivers; a delivery inside another is a nested
// loop at work.
using TDeliveryScope = MessageLoop::DeliveryScope;

// True while a nested loop runs: an event loop inside another (exec of a
// dialog or a menu), an event delivered inside another's delivery, or the
// message loop pumping for a synchronous request.
bool InNestedLoop() noexcept;

// Retires the object: a widget is hidden and the modal dialogs and pop-ups
// over it are rejected or closed; then it is parked, its owner is the flush.
void Retire(std::unique_ptr<QObject>&& object);

// Retires what the slot holds (a window kept by a global) and clears the slot
// at once, so nothing reaches the object through it any more.
template <class T>
void Retire(std::unique_ptr<T>& slot)
{
    if (slot)
        Retire(std::unique_ptr<QObject>(slot.release()));
}

// Whether the object itself is parked. The program's application drops a
// deferred delete of a parked object: the park frees it.
bool IsParked(const QObject* object) noexcept;

// Whether the object, or a window it belongs to, has been retired: code that
// resumes after a nested loop asks before it acts for a window that is gone.
bool IsRetired(const QObject* object) noexcept;

// Parks an object of another kind (a tree node, a per-login store) that code
// in a nested loop may still point at; freed with the retired windows.
void Park(std::shared_ptr<void> object);

// Frees everything parked, unless a nested loop runs: then a later flush
// does. True when nothing is left parked. A retirement posts the flush
// itself; tests call it to see the end of the story.
bool FlushRetired();
std::size_t RetiredCount() noexcept;

} // namespace vx::host
