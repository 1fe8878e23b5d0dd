// The frame the main window shows while a login runs: the skin's waiting
// picture, a text and a "Cancel" link, centred across the frame.
// Main thread only.
#pragma once

#include "kelvo/base/Frame.h"

#include <functional>

class QLabel;

namespace vx {
class TVxClickLabel;
}

namespace vx::host {

class TfrmWaiting : public TVxFrame {
public:
    explicit TfrmWaiting(QWidget* owner = nullptr);

    void SetText(const QString& text);

    // The "Cancel" link: the main window cancels the login.
    std::function<void()> OnCancel;

    QLabel* imgWait;
    QLabel* lblWaiting;
    TVxClickLabel* lblCancel;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void CenterControls();
};

} // namespace vx::host
