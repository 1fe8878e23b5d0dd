// The program's world for a main-window test: program and data folders with
// the real Plugins/VxREZAVoz.so, the Qt application with the message loop
// over Qt's loop, the skin module with the configuration, and the boxes the
// code under test shows, answered and recorded. Main thread only.
#pragma once

#include "../GuiTestApp.h"
#include "../core/HostFixture.h"

#include "kelvo/core/ConfigData.h"
#include "kelvo/core/QtLoopBackend.h"
#include "kelvo/main/MainForm.h"
#include "kelvo/skin/ModSkin.h"
#include "platform/com/ClassRegistry.h"
#include "platform/loop/MessageLoop.h"
#include "support/PlaceModule.h"
#include "support/XmppServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace vxtest {

class MainFixture : public HostFixture {
protected:
    // The class registry is fixed at its first use: the test program's own.
    static void SetUpTestSuite() { vx::ClassRegistry::Instance(); }

    void SetUp() override
    {
        GuiApp();
        HostFixture::SetUp();
        std::filesystem::create_directories(programFolder / "Plugins");
        PlaceModule(BinDir() / "Plugins" / "VxREZAVoz.so", programFolder / "Plugins" / "VxREZAVoz.so");
        backend = std::make_unique<vx::host::TQtLoopBackend>();
        loop = std::make_unique<vx::MessageLoop>(*backend);
        skin = std::make_unique<vx::host::TmodSkin>();
        boxWatch.setInterval(5);
        QObject::connect(&boxWatch, &QTimer::timeout, [this] {
            // Answered at the tick after the one that first saw it, as a
            // person answers: the box's loop has turned by then.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box != seenBox) {
                seenBox = box;
                return;
            }
            seenBox = nullptr;
            boxes.push_back(box->text());
            box->button(boxAnswer) ? box->button(boxAnswer)->click() : box->accept();
        });
        boxWatch.start();
    }
    void TearDown() override
    {
        form.reset();
        loop->ProcessMessages();
        boxWatch.stop();
        skin.reset();
        loop.reset();
        backend.reset();
        HostFixture::TearDown();
    }

    vx::host::TVxConfigData& Config() { return *vx::host::GlobalConfigData(); }

    // Logins go to the harness's ejabberd over STARTTLS, its authority trusted.
    void UseHarnessServer()
    {
        const XmppServer& server = XmppServer::Get();
        setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
        Config().SetMainConfigString(vx::host::Con_Main_ServerAddr.Key, vx::Utf8ToWide(server.Host()));
        Config().SetMainConfigInt(vx::host::Con_Main_ServerPort.Key, server.StartTlsPort());
    }

    void MakeForm()
    {
        form = std::make_unique<vx::host::TfrmMain>();
        form->show();
    }

    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return loop->PumpUntil(done, timeout);
    }

    bool LoginFrameShows() const { return form->CurrentFace() == form->LoginFrame()->Widget(); }

    std::unique_ptr<vx::host::TQtLoopBackend> backend;
    std::unique_ptr<vx::MessageLoop> loop;
    std::unique_ptr<vx::host::TmodSkin> skin;
    std::unique_ptr<vx::host::TfrmMain> form;
    QTimer boxWatch;
    QPointer<QMessageBox> seenBox;
    QMessageBox::StandardButton boxAnswer = QMessageBox::Ok;
    std::vector<QString> boxes;
};

} // namespace vxtest
