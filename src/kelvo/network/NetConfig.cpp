/*
 * Shows the server and proxy settings as a fixed-size frame, fills it from the Main store and the
 * keyring, and writes it back when its host asks. The widgets themselves hold the values between
 * LoadSettings and SaveSettings, and MakeTest reads the same widgets, so a test needs no save
 * first. The password field's modified flag decides whether the keyring is written.
 * ShowNetworkSettings puts the frame into a dialog, and on OK calls SaveSettings and then the
 * configuration's SaveAll.
 */
#include "kelvo/network/NetConfig.h"
#include "Components/VxComponent/VxLabeledControls.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/language/Language.h"
#include "kelvo/language/Tr.h"
#include "kelvo/network/NetTest.h"
#include "kelvo/network/ProxyPassword.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace vx::host {

namespace {

// Left edge of the proxy fields in pixels; their captions lie to the left of it, so it has to
// leave room for the longest one.
constexpr int kFieldLeft = 90;
constexpr int kRowHeight = 22;

// `place` is the rectangle of the input alone; the caption is drawn outside it, on the left. The
// parent owns the result.
TVxLabeledEdit* Edit(QWidget* parent, const char* name, const char16_t* caption, QRect place)
{
    auto* edit = new TVxLabeledEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->SetLabelPosition(lpLeft);
    edit->SetLabelSpacing(6);
    edit->EditLabel()->SetCaption(Tr(caption));
    edit->setGeometry(place);
    return edit;
}

// Digits only: typed and pasted alike.
void DigitsOnly(TVxLabeledEdit* edit)
{
    // The pattern also accepts no digits, so the field can be emptied. The edit is the validator's
    // parent and frees it.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), edit));
}

// A port field's number; 0 for an empty field or one past the last port.
std::uint16_t PortOf(const TVxLabeledEdit* edit)
{
    // Five digits reach up to 99999, so the validator alone does not keep the range: 5222 stays
    // 5222, 70000 becomes 0. Empty text reads as 0 as well.
    const uint value = edit->text().toUInt();
    return value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
}

} // namespace

TfrmNetConfig::TfrmNetConfig(QWidget* owner) : TVxFrame(owner)
{
    setObjectName(QStringLiteral("frmNetConfig"));
    setFixedSize(380, 300);

    grpServer = new QGroupBox(Tr(u"Server"), this);
    grpServer->setObjectName(QStringLiteral("grpServer"));
    grpServer->setGeometry(8, 4, 364, 62);
    // Starts at 60 and is 170 wide, so it ends at 230 and leaves 60 pixels for the port's caption
    // before 290.
    edtServer = Edit(grpServer, "edtServer", u"Server:", QRect(kFieldLeft - 30, 26, 170, kRowHeight));
    edtPort = Edit(grpServer, "edtPort", u"Port:", QRect(290, 26, 60, kRowHeight));
    DigitsOnly(edtPort);

    grpProxy = new QGroupBox(Tr(u"Proxy"), this);
    grpProxy->setObjectName(QStringLiteral("grpProxy"));
    grpProxy->setGeometry(8, 72, 364, 180);
    cmbProxyType = new TVxLabeledComboBox(grpProxy);
    cmbProxyType->setObjectName(QStringLiteral("cmbProxyType"));
    cmbProxyType->SetLabelPosition(lpLeft);
    cmbProxyType->SetLabelSpacing(6);
    cmbProxyType->EditLabel()->SetCaption(Tr(u"Proxy type:"));
    // An entry's position is the number kept in the store and handed to the test: 0 for none up to
    // 3 for Socks5. Another order would change the meaning of settings already saved.
    cmbProxyType->addItems({Tr(u"No proxy"), Tr(u"Socks4"), Tr(u"Socks4a"), Tr(u"Socks5")});
    cmbProxyType->setGeometry(kFieldLeft, 26, 130, kRowHeight + 2);
    edtProxyServer = Edit(grpProxy, "edtProxyServer", u"Server:", QRect(kFieldLeft, 56, 140, kRowHeight));
    edtProxyPort = Edit(grpProxy, "edtProxyPort", u"Port:", QRect(290, 56, 60, kRowHeight));
    DigitsOnly(edtProxyPort);
    chkAuthNeed = new QCheckBox(Tr(u"Authentication Required"), grpProxy);
    chkAuthNeed->setObjectName(QStringLiteral("chkAuthNeed"));
    chkAuthNeed->setGeometry(kFieldLeft, 86, 250, kRowHeight);
    edtUserName = Edit(grpProxy, "edtUserName", u"User:", QRect(kFieldLeft, 114, 140, kRowHeight));
    edtPassword = Edit(grpProxy, "edtPassword", u"Password:", QRect(kFieldLeft, 144, 140, kRowHeight));
    edtPassword->setEchoMode(QLineEdit::Password);

    btnDefault = new QPushButton(Tr(u"default set"), this);
    btnDefault->setObjectName(QStringLiteral("btnDefault"));
    btnDefault->setGeometry(8, 262, 100, 28);
    btnTest = new QPushButton(Tr(u"Test"), this);
    btnTest->setObjectName(QStringLiteral("btnTest"));
    btnTest->setGeometry(272, 262, 100, 28);
    // Each button at least as wide as its text in the user's language.
    for (QPushButton* button : {btnDefault, btnTest})
        button->resize(std::max(button->width(), button->sizeHint().width()), button->height());

    // Connected after the widgets are made: filling the combo box above changes its index, and
    // UpdateEnabled would then reach fields that do not exist yet.
    connect(cmbProxyType, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabled(); });
    connect(chkAuthNeed, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
    connect(btnDefault, &QPushButton::clicked, this, [this] { SetDefaults(); });
    connect(btnTest, &QPushButton::clicked, this, [this] { TestClick(); });
    LoadSettings();
}

TfrmNetConfig::~TfrmNetConfig() = default;

void TfrmNetConfig::LoadSettings()
{
    TVxConfigData* config = GlobalConfigData();
    if (!config)
        return;
    IVxConfigData* main = config->MainStore();
    edtServer->setText(Q(config->Get(main, Con_Main_ServerAddr)));
    edtPort->setText(QString::number(config->Get(main, Con_Main_ServerPort)));
    const int type = config->Get(main, Con_Main_ProxyType);
    // A stored number outside 0 to 3 shows as "No proxy"; 7, for example, selects entry 0.
    cmbProxyType->setCurrentIndex(type >= 0 && type <= 3 ? type : 0);
    edtProxyServer->setText(Q(config->Get(main, Con_Main_ProxyServer)));
    edtProxyPort->setText(QString::number(config->Get(main, Con_Main_ProxyPort)));
    chkAuthNeed->setChecked(config->Get(main, Con_Main_ProxyAuth));
    edtUserName->setText(Q(config->Get(main, Con_Main_ProxyUser)));
    // The keyring is asked only when a password may have been kept.
    const bool mayHavePassword = chkAuthNeed->isChecked() || !edtUserName->text().isEmpty();
    edtPassword->setText(mayHavePassword ? Q(ReadProxyPassword()) : QString());
    // From here on a modified field means that the user typed in it, which is what SaveSettings
    // goes by.
    edtPassword->setModified(false);
    // Called directly, since a setter that finds its value unchanged sends no signal.
    UpdateEnabled();
}

void TfrmNetConfig::SaveSettings()
{
    TVxConfigData* config = GlobalConfigData();
    if (!config)
        return;
    IVxConfigData* main = config->MainStore();
    config->WriteString(main, Con_Main_ServerAddr.Key, W(edtServer->text()));
    // Written as the text in the field, so an empty field stays empty text; the proxy port below
    // is written as a number, and an empty field becomes 0 there.
    config->WriteString(main, Con_Main_ServerPort.Key, W(edtPort->text()));
    config->WriteInteger(main, Con_Main_ProxyType.Key, cmbProxyType->currentIndex());
    config->WriteString(main, Con_Main_ProxyServer.Key, W(edtProxyServer->text()));
    config->WriteInteger(main, Con_Main_ProxyPort.Key, edtProxyPort->text().toInt());
    config->WriteBool(main, Con_Main_ProxyAuth.Key, chkAuthNeed->isChecked());
    config->WriteString(main, Con_Main_ProxyUser.Key, W(edtUserName->text()));
    // An untouched password is not sent to the keyring again. The flag is cleared after the write,
    // so an exception on the way leaves the change pending for the next save.
    if (edtPassword->isModified()) {
        WriteProxyPassword(W(edtPassword->text()));
        edtPassword->setModified(false);
    }
}

void TfrmNetConfig::SetDefaults()
{
    edtServer->clear();
    edtPort->setText(QStringLiteral("5222"));
    {
        // Signals are held back here and for the check box below, so the enabling rules run once,
        // at the end, on the finished set of values.
        const QSignalBlocker block(cmbProxyType);
        cmbProxyType->setCurrentIndex(0);
    }
    edtProxyServer->clear();
    edtProxyPort->setText(QStringLiteral("80"));
    {
        const QSignalBlocker block(chkAuthNeed);
        chkAuthNeed->setChecked(false);
    }
    edtUserName->clear();
    edtPassword->clear();
    // Marked as changed whatever the field held before, so the next SaveSettings passes the empty
    // password on and the kept one is removed.
    edtPassword->setModified(true);
    UpdateEnabled();
}

void TfrmNetConfig::UpdateEnabled()
{
    const bool proxy = cmbProxyType->currentIndex() != 0;
    edtProxyServer->setEnabled(proxy);
    edtProxyPort->setEnabled(proxy);
    chkAuthNeed->setEnabled(proxy);
    // Reads the enabled state set just above, so the order matters. The tick itself survives a
    // change to "No proxy": the credentials turn grey, and come back when a proxy type is chosen
    // again.
    const bool credentials = chkAuthNeed->isChecked() && chkAuthNeed->isEnabled();
    edtUserName->setEnabled(credentials);
    edtPassword->setEnabled(credentials);
}

// The caller may delete the result although it has a Qt parent: a deleted child takes itself off
// its parent's list. The values are copied, so later edits in the frame do not reach the test.
TfrmNetTest* TfrmNetConfig::MakeTest(QWidget* owner)
{
    auto* test = new TfrmNetTest(owner);
    const QString server = edtServer->text();
    // An empty server field tests the default domain.
    test->SetHost(server.isEmpty() ? WideToAnsi(DefaultDomain) : server.toStdString());
    test->SetPort(PortOf(edtPort));
    test->SetSocksVersion(cmbProxyType->currentIndex());
    test->SetSocksHost(edtProxyServer->text().toStdString());
    test->SetSocksPort(PortOf(edtProxyPort));
    test->SetSocksAuthentication(chkAuthNeed->isChecked() ? 1 : 0);
    test->SetSocksUserName(edtUserName->text().toStdString());
    test->SetSocksPassword(edtPassword->text().toStdString());
    return test;
}

void TfrmNetConfig::TestClick()
{
    // One at a time: modal, and gone (its connection with it) once closed.
    const std::unique_ptr<TfrmNetTest> test(MakeTest(window()));
    test->exec();
}

bool ShowNetworkSettings(QWidget* owner)
{
    TVxForm dialog(owner);
    dialog.setObjectName(QStringLiteral("frmNetwork"));
    dialog.setWindowTitle(Tr(u"Network"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* frame = new TfrmNetConfig(&dialog);
    layout->addWidget(frame);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // The frame has a fixed size, so the dialog is held to what the layout needs.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The dialog is closed but still exists, so the frame's fields can be read. An exception from
    // either step is shown and answered with false.
    try {
        frame->SaveSettings();
        if (TVxConfigData* config = GlobalConfigData())
            config->SaveAll();
    } catch (const std::exception& e) {
        ShowMessageBox(AppName, Utf8ToWide(e.what()), 1);
        return false;
    }
    return true;
}

} // namespace vx::host
