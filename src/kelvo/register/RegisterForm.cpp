/*
 * Collects the data for a new account, checks it and runs one registration at a time through the
 * shared XMPP session. btnRegClick hands the checked fields to the session's Register and then
 * disables btnReg; that disabled button is the dialog's mark that a registration is under way. The
 * outcome comes back later as a hooked event: OnEvent passes it to RegisterResult, which closes
 * the dialog, lets the user try again, or leaves it to DataFormAnswer to fill in and show a form
 * from the server. A result that arrives while btnReg is enabled is dropped, so a path that ends
 * an attempt has to enable the button again.
 */
#include "kelvo/register/RegisterForm.h"
#include "Components/VxComponent/VxUrlOpen.h"
#include "VxCommon/VxDebug.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/language/Tr.h"
#include "kelvo/options/OptionsForm.h"
#include "kelvo/dataforms/DataFormView.h"
#include "kelvo/skin/ModSkin.h"

#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <cstdio>

namespace vx::host {

namespace {

// The room window builds its join results from the base 0x80049C40, and this value fits the same
// scheme: 0x9C40 + 0x199 (409) = 0x9DD9. The cast is needed because the literal does not fit a
// signed 32-bit number.
constexpr HRESULT kAccountExists = static_cast<HRESULT>(0x80049DD9);
constexpr HRESULT kNoConnection = static_cast<HRESULT>(0x80049E37);
constexpr HRESULT kDataForm = static_cast<HRESULT>(0x80049E9D);
constexpr HRESULT kWebAddress = static_cast<HRESULT>(0x80049E9E);
// Counts the whole address, "@" included: with a 12-character server the user name may have 19
// characters, 19 + 1 + 12 = 32.
constexpr int kMaxJID = 32;
// Both password bounds are inclusive: 6 and 16 characters pass, 5 and 17 do not.
constexpr int kMinPassword = 6;
constexpr int kMaxPassword = 16;


void Error(const WideString& text) { ShowMessageBox(AppName, text, 1); }

// The pattern is translated first and the numbers go in afterwards, from left to right. "Password
// length in %d - %d" with {6, 16} becomes "Password length in 6 - 16". A number without a "%d"
// left for it is dropped.
WideString Format(const char16_t* pattern, std::initializer_list<int> numbers)
{
    WideString text = TranslateText(pattern);
    for (const int n : numbers)
        if (const auto at = text.find(u"%d"); at != WideString::npos)
            text.replace(at, 2, Utf8ToWide(std::to_string(n)));
    return text;
}

// Adds the value to the form's field of that name, where the form has one.
void AddFieldValue(IVxXMPPDataForm* form, const WideString& var, const WideString& value)
{
    ComPtr<IVxXMPPDataFormField> field;
    // A field the form does not have is no error, since servers ask for different fields. That is
    // why DataFormAnswer can simply offer its values under several names.
    if (Failed(form->FieldByVar(var, field.ReleaseAndGetAddressOf())) || !field)
        return;
    ComPtr<IVxWideStringList> values;
    if (Succeeded(field->Get_Value(values.ReleaseAndGetAddressOf())) && values)
        OleCheck(values->Add(value));
}

// A missing field, a failed lookup and an empty list all give an empty string, so the caller needs
// a single test. The count check protects the read of index 0.
WideString FirstFieldValue(IVxXMPPDataForm* form, const WideString& var)
{
    ComPtr<IVxXMPPDataFormField> field;
    ComPtr<IVxWideStringList> values;
    std::int32_t count = 0;
    WideString value;
    if (Succeeded(form->FieldByVar(var, field.ReleaseAndGetAddressOf())) && field &&
        Succeeded(field->Get_Value(values.ReleaseAndGetAddressOf())) && values &&
        Succeeded(values->Get_Count(&count)) && count > 0)
        OleCheck(values->Get_Strings(0, &value));
    return value;
}

QString Required(const char16_t* caption) { return Tr(caption) + QStringLiteral(" *"); }

} // namespace

TfrmRegister::TfrmRegister(QWidget* owner) : TVxStandAloneEventForm(owner)
{
    setObjectName(QStringLiteral("frmRegister"));
    setWindowTitle(Tr(u"Register new account"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    ShowDataForm = [](IVxXMPPTransaction* transaction, const QString& caption) {
        return ShowTransactionView(caption.toStdU16String(), transaction) == QDialog::Accepted;
    };

    auto* layout = new QVBoxLayout(this);
    auto* fields = new QFormLayout;
    // The order of the calls to this helper is the order of the rows in the dialog.
    const auto edit = [&](const char* name, const QString& caption) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setMinimumWidth(220);
        fields->addRow(caption, e);
        return e;
    };
    edtServer = edit("edtServer", Required(u"Server:"));
    edtUserName = edit("edtUserName", Required(u"UserName:"));
    edtJabberID = edit("edtJabberID", Tr(u"JID:"));
    edtJabberID->setReadOnly(true);
    edtJabberID->setFocusPolicy(Qt::NoFocus);
    // Grey: it only shows what the two fields above make.
    QPalette grey = edtJabberID->palette();
    grey.setColor(QPalette::Base, grey.color(QPalette::Disabled, QPalette::Window).darker(105));
    grey.setColor(QPalette::Text, grey.color(QPalette::Disabled, QPalette::Text));
    edtJabberID->setPalette(grey);
    edtPass = edit("edtPass", Required(u"Password:"));
    edtPass->setEchoMode(QLineEdit::Password);
    edtConfirm = edit("edtConfirm", Required(u"Confirm Password:"));
    edtConfirm->setEchoMode(QLineEdit::Password);
    edtEmail = edit("edtEmail", Required(u"Email:"));
    layout->addLayout(fields);

    btnReg = new QPushButton(Tr(u"&Register"), this);
    btnReg->setObjectName(QStringLiteral("btnReg"));
    btnReg->setDefault(true);
    btnClose = new QPushButton(Tr(u"&Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnNetwork = new QPushButton(Tr(u"&Network"), this);
    btnNetwork->setObjectName(QStringLiteral("btnNetwork"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnNetwork);
    buttons->addStretch();
    buttons->addWidget(btnReg);
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Lower-case characters only in the user name.
    connect(edtUserName, &QLineEdit::textChanged, this, [this](const QString& text) {
        // setText emits textChanged again at once. The nested call finds lower-case text and
        // updates the JID, so the outer call just returns. setText also moves the cursor to the
        // end: for a "B" typed into "ac" the cursor is put back to 2, not left at 3.
        const QString lower = text.toLower();
        if (lower != text) {
            const int at = edtUserName->cursorPosition();
            edtUserName->setText(lower);
            edtUserName->setCursorPosition(at);
            return;
        }
        UpdateJID();
    });
    connect(edtServer, &QLineEdit::textChanged, this, [this] { UpdateJID(); });
    connect(btnReg, &QPushButton::clicked, this, [this] { btnRegClick(); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnNetwork, &QPushButton::clicked, this, [] { ShowOptionsPage(0, opNetWork); });

    FRegisterHook = HookEvent(kRegisterResultEvent);
    if (TVxConfigData* config = GlobalConfigData())
        edtServer->setText(Q(config->Get(config->GetSystemConfig().Get(), Con_Sys_ServerDomain)));
    // Setting the server text above already updates the JID through its signal, but without a
    // configuration, or with an empty domain, no signal comes.
    UpdateJID();
    // The size has to be final before the move below, which centres the dialog by its own rect().
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfrmRegister::~TfrmRegister()
{
    // Unhooked before the disconnect, so that what the closing connection reports does not come
    // back into a dialog that is being destroyed.
    UnHookEvent(FRegisterHook);
    // The registration's connection ends with the dialog.
    EndRegistration();
}

void TfrmRegister::EndRegistration()
{
    // First, so that what the ending connection still reports is no longer
    // this dialog's registration.
    btnReg->setEnabled(true);
    if (const ComPtr<IVxXMPPSession> session = GetXMPPSession()) {
        TVxXMPPSessionState state = XMPPssDisconnect;
        // A failed state query counts as disconnected and leaves the session alone. The result of
        // Disconnect is ignored because the destructor comes through here too.
        if (Succeeded(session->Get_SessionState(&state)) && state != XMPPssDisconnect)
            (void)session->Disconnect();
    }
}

// Reads the composed field, so it also follows a user name that DataFormAnswer took over from the
// server's form.
WideString TfrmRegister::JID() const { return edtJabberID->text().toStdU16String(); }
WideString TfrmRegister::Password() const { return edtPass->text().toStdU16String(); }
WideString TfrmRegister::Email() const { return edtEmail->text().toStdU16String(); }

// With both fields empty this still gives "@", which is why CheckInput tests the two fields and
// not the JID for emptiness.
void TfrmRegister::UpdateJID() { edtJabberID->setText(edtUserName->text() + "@" + edtServer->text()); }

bool TfrmRegister::CheckInput()
{
    if (edtServer->text().isEmpty()) {
        Error(TranslateText(u"please input the server address"));
        return false;
    }
    if (edtUserName->text().isEmpty()) {
        Error(TranslateText(u"please input the username"));
        return false;
    }
    // ValidateUserName answers with the text of the fault; an empty text means the name is
    // accepted.
    if (const WideString fault = ValidateUserName(edtUserName->text().toStdU16String()); !fault.empty()) {
        Error(fault);
        return false;
    }
    if (edtJabberID->text().size() > kMaxJID) {
        // The message says "less then", so it names the first length that is refused: 32
        // characters pass and the text shows 33.
        Error(Format(u"JID must be less then %d", {kMaxJID + 1}));
        return false;
    }
    const QString password = edtPass->text();
    if (password.isEmpty()) {
        Error(TranslateText(u"please input the password"));
        return false;
    }
    // Spaces inside the password are allowed: "abc def" passes, while " abcdef" is refused.
    if (password != password.trimmed()) {
        Error(TranslateText(u"password for the space around"));
        return false;
    }
    if (password.size() < kMinPassword || password.size() > kMaxPassword) {
        Error(Format(u"Password length in %d - %d", {kMinPassword, kMaxPassword}));
        return false;
    }
    if (edtConfirm->text() != password) {
        Error(TranslateText(u"not same password"));
        return false;
    }
    if (edtEmail->text().isEmpty()) {
        Error(TranslateText(u"please input the email"));
        return false;
    }
    if (!edtEmail->text().contains(QLatin1Char('@'))) {
        Error(TranslateText(u"please input the right email"));
        return false;
    }
    return true;
}

void TfrmRegister::btnRegClick()
{
    if (!CheckInput())
        return;
    // Starts from the configured profile, so that its other settings stay as they are and just the
    // three values from the dialog replace the stored ones.
    TVxXMPPProfile profile;
    if (TVxConfigData* config = GlobalConfigData())
        config->LoadProfile(profile);
    profile.JID = JID();
    profile.Password = Password();
    profile.Email = Email();
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    // A missing session is turned into a failure code and takes the same error path as a
    // registration that could not be started.
    const HRESULT code = session ? session->Register(profile) : kNotConnected;
    if (Failed(code)) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "(%08X)", static_cast<unsigned>(code));
        Error(TmodSkin::FormatOleError(code) + Utf8ToWide(hex));
        return;
    }
    // Disabled after Register has succeeded, so a failed start leaves the user free to try again.
    // From here on RegisterResult accepts results.
    btnReg->setEnabled(false);
}

bool TfrmRegister::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult)
{
    const bool handled = TVxStandAloneEventForm::OnEvent(HookHandle, wParam, lParam, pValResult);
    // The base class has already seen the event and its answer is returned unchanged. Handle 0
    // means that nothing is hooked and must not match.
    if (HookHandle == FRegisterHook && FRegisterHook != 0)
        RegisterResult(static_cast<HRESULT>(wParam.ToInt32()), lParam);
    return handled;
}

void TfrmRegister::RegisterResult(HRESULT code, const Variant& detail)
{
    // Only the results of this dialog's own registration.
    if (btnReg->isEnabled())
        return;
    switch (code) {
    case S_OK:
        ShowMessageBox(AppName, TranslateText(u"register success!"), 0);
        btnReg->setEnabled(true);
        accept();
        break;
    // The failure cases enable the button before they show their message, so a further result that
    // arrives while the box is open is dropped.
    case kAccountExists:
        btnReg->setEnabled(true);
        Error(TranslateText(u"this user has exist"));
        break;
    case kNoConnection:
        btnReg->setEnabled(true);
        Error(TranslateText(u"can't connect to server"));
        break;
    case kDataForm:
        // The button stays disabled here: the registration goes on until DataFormAnswer has the
        // user's answer.
        DataFormAnswer(detail.ToInterface<IVxXMPPTransaction>().Get());
        break;
    case kWebAddress:
        btnReg->setEnabled(true);
        // The address comes from the server: only web addresses are opened.
        OpenWebUrlChecked(Q(detail.ToString()));
        // The dialog closes without a new JID, so RunRegisterDialog reports false although the
        // user may go on in the browser.
        reject();
        break;
    default:
        DebugMsg(kDebugError, "register: the server refused with %08X", static_cast<unsigned>(code));
        btnReg->setEnabled(true);
        Error(TranslateText(u"register faild!"));
        break;
    }
}

void TfrmRegister::DataFormAnswer(IVxXMPPTransaction* transaction)
{
    ComPtr<IVxXMPPDataForm> form;
    if (transaction)
        OleCheck(transaction->Get_DataForm(form.ReleaseAndGetAddressOf()));
    if (form) {
        const WideString user = edtUserName->text().toStdU16String();
        AddFieldValue(form.Get(), u"username", user);
        AddFieldValue(form.Get(), u"name", user);
        AddFieldValue(form.Get(), u"email", Email());
        AddFieldValue(form.Get(), u"password", Password());
    }
    // No form, none that can be shown here, or the user cancelled it: the
    // registration ends and the user may register again.
    if (!ShowDataForm) {
        DebugMsg("register: the server asks for a form, which cannot be shown here", kDebugError);
        EndRegistration();
        return;
    }
    if (!form || !ShowDataForm(transaction, windowTitle())) {
        EndRegistration();
        return;
    }
    // The user may have changed the name in the form. Taking it over updates the JID through
    // textChanged, so the caller gets the name that was sent; an empty value keeps the typed one.
    const WideString user = FirstFieldValue(form.Get(), u"username");
    if (!user.empty())
        edtUserName->setText(Q(user));
    ShowMessageBox(AppName, TranslateText(u"register success!"), 0);
    btnReg->setEnabled(true);
    accept();
}

// `jid` is left untouched unless an account was made. The dialog's destructor disconnects the
// session on return, so the caller has to connect anew with the new JID.
bool RunRegisterDialog(QWidget* owner, WideString& jid)
{
    TfrmRegister dialog(owner);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    jid = dialog.JID();
    return true;
}

} // namespace vx::host
