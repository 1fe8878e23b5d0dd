// The connection settings: the XMPP server's address and port and an
// optional SOCKS proxy with optional user name and password (Main store).
// The frame writes nothing by itself: whoever hosts it calls SaveSettings.
// "Test" tries a connection with the values on screen. Main thread only.
#pragma once

#include "kelvo/base/Frame.h"

class QCheckBox;
class QGroupBox;
class QPushButton;

namespace vx {
class TVxLabeledComboBox;
class TVxLabeledEdit;
} // namespace vx

namespace vx::host {

class TfrmNetTest;

class TfrmNetConfig : public TVxFrame {
public:
    explicit TfrmNetConfig(QWidget* owner = nullptr);
    ~TfrmNetConfig() override;

    // The fields from the stores (the proxy password from the keyring), then the enabling rules.
    void LoadSettings();
    // The fields back into the stores, the proxy password into the keyring.
    void SaveSettings();
    // "default set": the shipped values on screen; nothing is written.
    void SetDefaults();
    // Proxy fields only with a proxy; user and password only with authentication.
    void UpdateEnabled();
    // "Test": a test window with the values on screen, modal, freed when closed.
    void TestClick();
    // The test window made from the values on screen (not shown).
    TfrmNetTest* MakeTest(QWidget* owner);

    QGroupBox* grpServer = nullptr;
    TVxLabeledEdit* edtServer = nullptr;
    TVxLabeledEdit* edtPort = nullptr;
    QGroupBox* grpProxy = nullptr;
    TVxLabeledComboBox* cmbProxyType = nullptr;
    TVxLabeledEdit* edtProxyServer = nullptr;
    TVxLabeledEdit* edtProxyPort = nullptr;
    QCheckBox* chkAuthNeed = nullptr;
    TVxLabeledEdit* edtUserName = nullptr;
    TVxLabeledEdit* edtPassword = nullptr;
    QPushButton* btnDefault = nullptr;
    QPushButton* btnTest = nullptr;
};

// The settings in a dialog of their own, saved when closed with OK (what the
// login frame's and the registration's "Network" open). True when saved.
bool ShowNetworkSettings(QWidget* owner = nullptr);

} // namespace vx::host
