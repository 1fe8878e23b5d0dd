// The about box: the program's name, version, organisation, web site and
// support address, and a note on the deployment. Made, shown modally and
// freed by each caller. Main thread only.
#pragma once

#include "kelvo/base/Form.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vx {
class TVxClickLabel;
}

namespace vx::host {

class TfrmAbout : public TVxForm {
public:
    explicit TfrmAbout(QWidget* owner = nullptr);

    QLabel* imgApp = nullptr;
    QLabel* lblName = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* lblCompany = nullptr;
    TVxClickLabel* lblWebsite = nullptr;
    TVxClickLabel* lblSupport = nullptr;
    QPlainTextEdit* memOther = nullptr;
    QPushButton* btnClose = nullptr;
};

// Shows the about box modally over the main window.
void ShowAboutBox();
// The about action: the page of main\abouturl (System) when there is one,
// else the about box.
void ShowAbout();

} // namespace vx::host
