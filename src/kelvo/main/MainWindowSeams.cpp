// The login frame in the main window. The waiting frame, the pool, the
// router, the main-frame service and the notices plug in through
// MessageSeams.cpp.
#include "kelvo/main/MainWindowSeams.h"

#include "kelvo/main/MainForm.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "kelvo/dataforms/DataFormView.h"
#include "kelvo/login/LoginFrame.h"
#include "kelvo/login/SavedPassword.h"
#include "kelvo/options/OptionsForm.h"
#include "kelvo/register/RegisterForm.h"

#include <QLabel>

namespace vx::host {

namespace {

// The login frame: it hands its logins to the main window.
class TLoginFrame final : public TVxLoginFrameSeam {
public:
    TLoginFrame(TfrmMain& main, QWidget* parent) : frame_(new TframeLogin(parent))
    {
        frame_->OnLogin = [&main](const WideString& jid, const WideString& resource, const WideString& password) {
            main.Login(jid, resource, password, true);
        };
        frame_->OnNetwork = [] { ShowOptionsPage(0, opNetWork); };
        frame_->RunRegisterDialog = [this](WideString& jid) { return RunRegisterDialog(frame_->window(), jid); };
        frame_->RunDataFormDialog = [this](IVxXMPPTransaction* transaction, WideString& userName) {
            return RunRegisterDataForm(frame_->windowTitle().toStdU16String(), transaction, userName);
        };
    }
    QWidget* Widget() override { return frame_; }
    void FillFrame() override
    {
        frame_->show(); // a login that could not start comes back to it
        if (frame_->LastLoginName.empty())
            frame_->InitLoginFrame();
        else
            frame_->RestoreLastLogin();
    }
    void StackToolLinks() override { frame_->StackToolLinks(); }
    void SetLinksVisible(bool network, bool lostPassword) override
    {
        frame_->lbNetwork->setVisible(network);
        frame_->lbLosePasswrod->setVisible(lostPassword);
    }
    WideString LoginJID() const override { return frame_->LoginJID; }
    void SetLastLoginName(const WideString& name) override { frame_->LastLoginName = name; }
    void SaveLoginSettings() override { frame_->SaveLoginSettings(); }
    std::optional<int> ChosenStatus() const override { return frame_->Status(); }
    void SetNotice(const WideString& text) override
    {
        if (FOwnHeading.isNull())
            FOwnHeading = frame_->TntLabel3->text();
        frame_->TntLabel3->setText(text.empty() ? FOwnHeading : QString::fromStdU16String(text));
    }

private:
    TframeLogin* frame_;
    QString FOwnHeading;
};

} // namespace

std::unique_ptr<TVxLoginFrameSeam> CreateLoginFrame(TfrmMain& main, QWidget* parent)
{
    return std::make_unique<TLoginFrame>(main, parent);
}

// The automatic login has made that saved login current before it asks.
WideString GetSavedPassword(const WideString&) { return GetSavedPassword(); }

} // namespace vx::host
