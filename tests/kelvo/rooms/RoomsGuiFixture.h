// The room dialogs on Qt's offscreen platform without a login: the loop over
// Qt's, the skin module with the configuration, and the boxes the dialogs
// show, answered and recorded. Main thread only.
#pragma once

#include "../GuiTestApp.h"
#include "../core/HostFixture.h"

#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/QtLoopBackend.h"
#include "kelvo/skin/ModSkin.h"
#include "platform/com/ClassRegistry.h"
#include "platform/loop/MessageLoop.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <vector>

namespace vxtest {

class RoomsGuiFixture : public HostFixture {
protected:
    static void SetUpTestSuite() { vx::ClassRegistry::Instance(); }
    void SetUp() override
    {
        GuiApp();
        HostFixture::SetUp();
        std::setlocale(LC_ALL, "C");
        backend = std::make_unique<vx::host::TQtLoopBackend>();
        loop = std::make_unique<vx::MessageLoop>(*backend);
        skin = std::make_unique<vx::host::TmodSkin>();
        vx::host::AppName = u"Kelvo";
        boxWatch.setInterval(5);
        QObject::connect(&boxWatch, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes.push_back(box->text());
                box->accept();
            }
        });
        boxWatch.start();
    }
    void TearDown() override
    {
        boxWatch.stop();
        skin.reset();
        loop.reset();
        backend.reset();
        HostFixture::TearDown();
    }
    // Runs the loop until the condition holds (at most a few seconds).
    bool Settles(const std::function<bool()>& condition)
    {
        return loop->PumpUntil(condition, std::chrono::seconds(10));
    }

    // Saves a picture of the window when KELVO_SCREENSHOT_DIR names a folder.
    static void Screenshot(QWidget& window, const char* name)
    {
        if (const char* dir = std::getenv("KELVO_SCREENSHOT_DIR"))
            window.grab().save(QString::fromUtf8(dir) + QLatin1Char('/') + QString::fromUtf8(name) +
                               QStringLiteral(".png"));
    }

    std::unique_ptr<vx::host::TQtLoopBackend> backend;
    std::unique_ptr<vx::MessageLoop> loop;
    std::unique_ptr<vx::host::TmodSkin> skin;
    QTimer boxWatch;
    std::vector<QString> boxes;
};

} // namespace vxtest
