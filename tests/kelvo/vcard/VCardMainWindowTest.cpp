// The cards in the main window against the harness's ejabberd: the head
// picture from the deployed system list, the own card from "VCard" of the
// main menu and from the picture, the user's head pictures per login, and
// the card windows gone after a logout.
#include "../main/MainFixture.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxPictureImage.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/vcard/HeadImages.h"
#include "kelvo/vcard/VCardFrame.h"
#include "kelvo/vcard/VCardView.h"
#include "support/XmppServer.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMouseEvent>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;

namespace {

class VCardMainWindowTest : public vxtest::MainFixture {
protected:
    static const vxtest::XmppServer& Server() { return vxtest::XmppServer::Get(); }
};

TEST_F(VCardMainWindowTest, TheOwnCardOpensFromTheMenuAndThePictureAndGoesWithTheLogin)
{
    // One system picture, green.
    const std::filesystem::path system = programFolder / "Images" / "HeadImages";
    std::filesystem::create_directories(system);
    QImage green(32, 32, QImage::Format_RGB32);
    green.fill(Qt::green);
    ASSERT_TRUE(green.save(QString::fromStdString((system / "green.png").string()), "PNG"));
    WriteFile(system / "HeadImages.xml", HeadImageIndexText({{"green.png", u"green"}}));

    setenv("SSL_CERT_FILE", Server().CaFile().c_str(), 1);
    Config().SetMainConfigString(Con_Main_ServerAddr.Key, Utf8ToWide(Server().Host()));
    Config().SetMainConfigInt(Con_Main_ServerPort.Key, Server().StartTlsPort());
    const WideString jid = Utf8ToWide(Server().User("card4").jid);
    Config().UserNames().FindOrAdd(jid);
    Config().UserNames().UpdateLogin(jid, jid);
    Config().SetMainConfigString(Con_Main_AutoLoginUser.Key, jid);
    form = std::make_unique<TfrmMain>();
    form->SavedPassword = [](const WideString&) { return Utf8ToWide(Server().User("card4").password); };
    ASSERT_TRUE(HeadImageCenter());
    ASSERT_TRUE(form->HeadPicture());
    EXPECT_EQ(form->HeadPicture()->pixmap().toImage().pixelColor(2, 2), QColor(Qt::green));
    EXPECT_FALSE(form->Action("Ac_UserInfo")->isEnabled()); // logged out
    form->show();
    ASSERT_TRUE(PumpUntil([&] { return form->LoggedIn(); }));
    EXPECT_EQ(HeadImageCenter()->UserIndexFile(), Config().GetUserPath() + "HeadImages/HeadImages.xml");

    ASSERT_TRUE(form->Action("Ac_UserInfo")->isEnabled());
    form->Action("Ac_UserInfo")->trigger();
    ASSERT_EQ(OpenVCardViews().size(), 1u);
    TfrmVCardView* view = OpenVCardViews().front().second;
    EXPECT_TRUE(SameJID(OpenVCardViews().front().first, jid, false));
    EXPECT_FALSE(view->ReadOnly());
    // "Save as" proposes the picture's kind and writes its bytes.
    const std::string saved = (dir.Path() / "saved.png").string();
    QString proposed;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        const QStringList files = dialog->selectedFiles();
        proposed = files.isEmpty() ? QString() : QFileInfo(files.front()).fileName();
        dialog->selectFile(QString::fromStdString(saved));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    view->frmVCard->lblSaveas->OnClick(view->frmVCard->lblSaveas);
    EXPECT_EQ(proposed, "HeadImage.png");
    EXPECT_EQ(QImage(QString::fromStdString(saved)).pixelColor(2, 2), QColor(Qt::green));

    // A click on the picture raises the same window.
    QMouseEvent click(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(form->HeadPicture(), &click);
    EXPECT_EQ(OpenVCardViews().size(), 1u);

    // The logout closes it and writes the user's pictures' index.
    form->AcLogout();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn(); }));
    EXPECT_TRUE(OpenVCardViews().empty());
    EXPECT_TRUE(std::filesystem::exists(HeadImageCenter()->UserIndexFile()));
    form.reset();
    EXPECT_EQ(HeadImageCenter(), nullptr);
}

} // namespace
