// The login frame: picks or takes a login name, password, resource and the
// presence to log in with, remembers the password, switches automatic login
// on, clears a saved login, and starts an account registration. It lives for
// the whole run inside the main window, which shows it while nobody is logged
// in; a login it starts goes to OnLogin. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/Frame.h"

#include <QPointer>
#include <QTimer>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QToolBar;
class QToolButton;

namespace vx {
class TVxClickLabel;
class TVxLabeledComboBox;
class TVxLabeledEdit;
} // namespace vx

namespace vx::host {

class TframeLogin : public TVxEventFrame {
public:
    explicit TframeLogin(QWidget* owner = nullptr);
    ~TframeLogin() override;

    // First preparation when shown without LastLoginName: the resource box
    // (hidden, or the JID box narrowed beside it), the saved logins, the first selected.
    void InitLoginFrame();
    // Used instead when LastLoginName is set: that name, and its settings.
    void RestoreLastLogin();
    // After a successful connection, before the stores are saved: keep-pass,
    // the remembered password, automatic login, presence, resource history.
    void SaveLoginSettings();
    // Once while the main window is built: the three links stacked in pnlTool.
    void StackToolLinks();

    // Selecting a login name: its saved settings, or empty fields for an unknown name.
    void cmbJIDChange();
    void SetStatus(std::int32_t value);
    // The chosen presence (0 Online .. 5 Hide).
    std::int32_t Status() const;
    WideString GetPassword() const;
    // The resource box's text; when empty, login\resource of System.
    WideString GetResource() const;
    // Checks the input and hands the login out (OnLogin), then hides the frame.
    void btnLoginClick();
    // "Clear Userinfo": removes the selected saved login after asking.
    void ClearUserInfo();
    // "Register": a hook may take it over; the deployment's web page; else in-band.
    void lbRegisterClick();

    // The main window's Login: qualified JID, resource, password.
    std::function<void(const WideString& jid, const WideString& resource, const WideString& password)> OnLogin;
    // The network page of the options dialog; nothing until that exists.
    std::function<void()> OnNetwork;
    // The registration dialogs of the in-band registration, run modally while
    // the frame ignores further registration events: plain fields (true and
    // the new JID when closed with OK) and a server's data form (true and the
    // "username" field's value, empty without one, when closed with OK).
    // Unset, a registration of that kind ends without a dialog.
    std::function<bool(WideString& jid)> RunRegisterDialog;
    std::function<bool(IVxXMPPTransaction* transaction, WideString& userName)> RunDataFormDialog;

    // The qualified JID of the last login started here; main\autologinuser
    // whenever a saved login is selected.
    WideString LoginJID;
    // The login name as typed at the last login (the main window sets it to
    // a JID it logs in by other ways).
    WideString LastLoginName;

    QWidget* pnlTop = nullptr;
    QLabel* imgTop = nullptr;
    QWidget* pnlBottom = nullptr;
    QLabel* TntLabel3 = nullptr;
    TVxLabeledComboBox* cmbJID = nullptr;
    QComboBox* cmbResource = nullptr;
    TVxLabeledEdit* edtPassword = nullptr;
    QCheckBox* chkKeepPass = nullptr;
    QCheckBox* chkAutoLogin = nullptr;
    QLabel* TntLabel1 = nullptr;
    QToolBar* TntToolBar1 = nullptr;
    QToolButton* btnStatus = nullptr;
    QMenu* menStatus = nullptr;
    TVxClickLabel* TntLabel4 = nullptr;
    QLabel* btnLogin = nullptr;
    QLabel* lbLogin = nullptr;
    QWidget* pnlTool = nullptr;
    TVxClickLabel* lbNetwork = nullptr;
    TVxClickLabel* lbRegister = nullptr;
    TVxClickLabel* lbLosePasswrod = nullptr;
    QTimer timCheckMouse;

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FillLoginNames();
    void LoadUserSettings();
    void StatusItemClick(QAction* item);
    void ShowLoginPicture(int index);
    void CheckMouse();
    void RegisterEvent(HRESULT code, const Variant& detail);
    void CenterBottom();
    void HookRegisterEvents();

    std::int32_t RegisterButtonEvent = 0;
    std::int32_t RegisterHook = 0;
    // Counts the changes of the login name: a settings load that waited sees
    // a newer change came meanwhile.
    std::uint64_t FSettingsLoads = 0;
    std::int32_t FStatus = 0;
    // While a registration dialog of the frame runs.
    bool FRegisterDialogOpen = false;
    bool FResourceHidden = false;
};

} // namespace vx::host
