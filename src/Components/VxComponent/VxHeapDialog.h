// A modal dialog (or a menu) made on the heap. The window it stands over may
// be freed while the dialog waits or is open (a lost connection closes the
// chat windows), and the dialog with it: the holder then holds nothing and its
// run answers "rejected". What is left is freed with the holder. Main thread
// only. A menu is run by its own exec(), then the holder asked whether it is
// still there.
#pragma once

#include <QDialog>
#include <QPointer>

#include <utility>

namespace vx {

template <class T>
class THeapDialog {
public:
    template <class... Args>
    explicit THeapDialog(Args&&... args) : FDialog(new T(std::forward<Args>(args)...))
    {
    }
    ~THeapDialog() { delete FDialog.data(); }
    THeapDialog(const THeapDialog&) = delete;
    THeapDialog& operator=(const THeapDialog&) = delete;

    // The dialog; none once it went with its owner.
    T* get() const { return FDialog.data(); }
    T* operator->() const { return FDialog.data(); }
    explicit operator bool() const { return !FDialog.isNull(); }

    // Runs it modally: its answer, or QDialog::Rejected when it is gone
    // (before or while it was open). After any other answer it is still there.
    int Exec()
    {
        if (!FDialog)
            return QDialog::Rejected;
        const int answer = FDialog->exec();
        return FDialog ? answer : QDialog::Rejected;
    }

private:
    QPointer<T> FDialog;
};

} // namespace vx
