// The login's transfer centre and notice history at a logout that runs inside
// a nested loop: code of that loop may still hold them, so they stay until
// the outermost loop, and the list is saved at once into the login's store.
#include "kelvo/GuiTestApp.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/transfer/FileTransferCenter.h"
#include "kelvo/transfer/FileTransferHistory.h"

#include <QCoreApplication>
#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::transfer;

TEST(TransferCentreLifetime, FreedInsideANestedLoopLivesUntilTheOutermostLoop)
{
    vxtest::GuiApp();
    CreateFileTransfers(nullptr);
    TVxFileTransferCenter* held = FileTransferCenter(); // as a chat frame holds it across its save box
    ASSERT_TRUE(held);
    ASSERT_TRUE(FileTransferHistory());
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = new QDialog;
        QTimer::singleShot(0, dialog, [&, dialog] {
            ASSERT_TRUE(host::InNestedLoop());
            FreeFileTransfers();
            EXPECT_EQ(FileTransferCenter(), nullptr);
            EXPECT_EQ(FileTransferHistory(), nullptr);
            EXPECT_GE(host::RetiredCount(), 2u); // parked, not freed
            EXPECT_FALSE(host::FlushRetired()); // nothing freed inside the loop
            dialog->reject();
        });
        dialog->exec();
        delete dialog;
        // After the box the held centre is still a live object (AddressSanitizer
        // reports a use after free on a centre freed inside the loop).
        held->Add(u"late.txt", u"peer@kelvo.test/r", "/tmp/late.txt");
        EXPECT_EQ(held->Records().size(), 1u);
        ran = true;
    });
    for (int i = 0; i < 500 && !ran; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(host::FlushRetired());
    EXPECT_EQ(host::RetiredCount(), 0u);
}
