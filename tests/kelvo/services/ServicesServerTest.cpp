// The data-form dialog and the service browser with the real
// Plugins/VxREZAVoz.so against the harness's ejabberd, the main window
// logged in: the directory search run as a transaction.
#include "../contacts/ContactsFixture.h"

#include "kelvo/services/DataFormView.h"

#include <QGroupBox>
#include <QPushButton>

using namespace vx;
using namespace vx::host;

namespace {

class ServicesServerTest : public vxtest::ContactsServerFixture {
protected:
    static WideString VjudHost() { return Utf8ToWide(Server().VjudHost()); }
    ComPtr<IVxXMPPService> Service(const WideString& jid)
    {
        ComPtr<IVxXMPPService> service;
        OleCheck(GetXMPPSession()->QueryServices(jid, {}, service.ReleaseAndGetAddressOf()));
        return service;
    }
};

TEST_F(ServicesServerTest, DirectorySearchRunsThroughTheTransactionView)
{
    LogIn("svc1");
    const ComPtr<IVxXMPPService> vjud = Service(VjudHost());
    OleCheck(vjud->DiscoInfo(VARIANT_TRUE));
    const ComPtr<IVxXMPPSearch> search = vjud.As<IVxXMPPSearch>();
    ASSERT_TRUE(search);
    ComPtr<IVxXMPPTransaction> transaction;
    OleCheck(search->Search(transaction.ReleaseAndGetAddressOf()));

    // The user waits for the form, fills in the user name and sends it once.
    int sent = 0;
    QString formTitle;
    std::size_t fieldCount = 0;
    step = [&] {
        auto* view = dynamic_cast<TfrmDataFormView*>(QApplication::activeModalWidget());
        if (!view || !view->btnOK->isEnabled() || sent > 0)
            return;
        formTitle = view->grpDataForm->title();
        fieldCount = view->frmDataForm->FieldControls().size();
        for (const auto& entry : view->frmDataForm->FieldControls()) {
            WideString var;
            OleCheck(entry.Field->Get_VarID(&var));
            if (var == u"user")
                dynamic_cast<TVxFieldSingleText*>(entry.Control)->setText("svc1");
        }
        ++sent;
        view->btnOK->click();
    };
    EXPECT_EQ(ShowTransactionView(u"Search", transaction.Get()), QDialog::Accepted);
    step = nullptr;
    EXPECT_EQ(sent, 1);
    EXPECT_GT(fieldCount, 1u);
    EXPECT_FALSE(formTitle.isEmpty());
    ComPtr<IVxXMPPDataForm> result;
    OleCheck(transaction->Get_DataForm(result.ReleaseAndGetAddressOf()));
    ASSERT_TRUE(result);
    TVxXMPPDataFormType type = XMPPdftForm;
    OleCheck(result->Get_FormType(&type));
    EXPECT_EQ(type, XMPPdftResult);
    EXPECT_TRUE(boxes.empty());
}

} // namespace
