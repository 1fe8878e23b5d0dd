// The connection test: one plain TCP connection to the server through the
// proxy entered (not yet saved), each step a line in the window as it
// happens. The connection runs on a thread of its own; closing the window
// ends it at once. Main thread only (apart from the test's own thread).
#pragma once

#include "kelvo/base/Form.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class QPlainTextEdit;
class QPushButton;

namespace vx {
class TcpClient;
}

namespace vx::host {

class TfrmNetTest : public TVxStandAloneForm {
public:
    explicit TfrmNetTest(QWidget* owner = nullptr);
    // Ends a test still running and waits for its thread.
    ~TfrmNetTest() override;

    void SetHost(const std::string& host) { FHost = host; }
    void SetPort(std::uint16_t port) { FPort = port; }
    // 0 none, 1 SOCKS 4, 2 SOCKS 4a, 3 SOCKS 5 (as network\proxytype).
    void SetSocksVersion(int version) { FSocksVersion = version; }
    void SetSocksHost(const std::string& host) { FSocksHost = host; }
    void SetSocksPort(std::uint16_t port) { FSocksPort = port; }
    // 0 none, 1 user name and password.
    void SetSocksAuthentication(int authentication) { FSocksAuthentication = authentication; }
    void SetSocksUserName(const std::string& name) { FSocksUserName = name; }
    void SetSocksPassword(const std::string& password) { FSocksPassword = password; }

    // Starts the test (once per window); its lines follow as they happen.
    void RunTest();
    // Appends one line.
    void AddLine(const QString& line);
    // The test's last line has come ("Disconnected").
    bool Finished() const { return FFinished; }

    QPlainTextEdit* mmNet = nullptr;
    QPushButton* btnOK = nullptr;

protected:
    // The test starts once the window shows.
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void Stop();

    std::string FHost;
    std::uint16_t FPort = 0;
    int FSocksVersion = 0;
    std::string FSocksHost;
    std::uint16_t FSocksPort = 0;
    int FSocksAuthentication = 0;
    std::string FSocksUserName;
    std::string FSocksPassword;

    std::shared_ptr<TcpClient> FClient;
    std::thread FThread;
    bool FStarted = false;
    bool FFinished = false;
};

} // namespace vx::host
