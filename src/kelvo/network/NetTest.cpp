/*
 * Tries one TCP connection, through a SOCKS proxy if one is set, and writes the progress into a
 * small window. The setters supply the values, showEvent starts RunTest after a short delay, and
 * RunTest copies the values into a client and hands it to a worker thread. The thread does not
 * touch the widgets: it posts its lines to the window's own thread. FClient is shared by both
 * sides so that the window can disconnect it while the thread is still connecting.
 */
#include "kelvo/network/NetTest.h"

#include "kelvo/language/Language.h"
#include "kelvo/language/Tr.h"
#include "platform/net/NetError.h"
#include "platform/net/TcpClient.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace vx::host {

namespace {

// A number outside 1 to 3 means no proxy, in step with the line RunTest prints for it.
ProxySettings::Kind ProxyKind(int version)
{
    switch (version) {
    case 1: return ProxySettings::Kind::Socks4;
    case 2: return ProxySettings::Kind::Socks4a;
    case 3: return ProxySettings::Kind::Socks5;
    default: return ProxySettings::Kind::None;
    }
}

} // namespace

TfrmNetTest::TfrmNetTest(QWidget* owner) : TVxStandAloneForm(owner)
{
    setObjectName(QStringLiteral("frmNetTest"));
    setWindowTitle(Tr(u"Net test"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMinMaxButtonsHint, false);
    auto* layout = new QVBoxLayout(this);
    mmNet = new QPlainTextEdit(this);
    mmNet->setObjectName(QStringLiteral("mmNet"));
    mmNet->setReadOnly(true);
    layout->addWidget(mmNet, 1);
    btnOK = new QPushButton(Tr(u"OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    layout->addLayout(buttons);
    resize(360, 240);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfrmNetTest::~TfrmNetTest() { Stop(); }

void TfrmNetTest::showEvent(QShowEvent* event)
{
    TVxStandAloneForm::showEvent(event);
    // The window is on screen before the attempt starts.
    if (!FStarted)
        QTimer::singleShot(10, this, [this] { RunTest(); });
}

void TfrmNetTest::done(int result)
{
    // Closing ends a connection attempt still under way.
    if (FClient)
        FClient->Disconnect();
    // The thread is not waited for here; the destructor does that through Stop.
    TVxStandAloneForm::done(result);
}

void TfrmNetTest::AddLine(const QString& line) { mmNet->appendPlainText(line); }

void TfrmNetTest::RunTest()
{
    // Two shows within the delay queue two calls; this check lets the first one through and drops
    // the second.
    if (FStarted)
        return;
    FStarted = true;
    AddLine(Tr(u"Server name: %s").replace(QLatin1String("%s"), QString::fromStdString(FHost)));
    AddLine(Tr(u"Server port: %d").replace(QLatin1String("%d"), QString::number(FPort)));
    static const char16_t* const kProxyLines[] = {u"not use Proxy", u"use Proxy Socks4", u"use Proxy Socks4A",
                                                  u"use Proxy Socks5"};
    AddLine(Tr(kProxyLines[FSocksVersion >= 0 && FSocksVersion <= 3 ? FSocksVersion : 0]));
    AddLine(Tr(u"Connecting..."));

    FClient = std::make_shared<TcpClient>(FHost, FPort);
    ProxySettings proxy;
    proxy.kind = ProxyKind(FSocksVersion);
    proxy.host = FSocksHost;
    proxy.port = FSocksPort;
    proxy.authentication = FSocksAuthentication == 1;
    proxy.username = FSocksUserName;
    proxy.password = FSocksPassword;
    FClient->SetProxy(proxy);

    // Lines come back to the window as queued calls. The window waits for
    // the thread before it goes, and Qt drops calls queued for a window gone.
    const auto post = [this](QString line, bool last) {
        QMetaObject::invokeMethod(
            this,
            [this, line, last] {
                AddLine(line);
                // Set in the window's thread, like the lines themselves, so the flag needs no
                // lock.
                if (last)
                    FFinished = true;
            },
            Qt::QueuedConnection);
    };
    // Translated before the thread starts, so that Tr is not called from it.
    const QString connected = Tr(u"Connected"), success = Tr(u"test success"), failed = Tr(u"test faild"),
                  disconnected = Tr(u"Disconnected");
    FThread = std::thread([client = FClient, post, connected, success, failed, disconnected] {
        try {
            client->Connect();
            post(connected, false);
            // Asked again after Connect has returned, as the window may have disconnected in
            // between.
            post(client->Connected() ? success : failed, false);
        } catch (const ENetError& e) {
            post(failed, false);
            if (!e.Cancelled())
                post(QString::fromUtf8(e.what()), false);
        } catch (const std::exception& e) {
            post(failed, false);
            post(QString::fromUtf8(e.what()), false);
        }
        // Reached after a success and after either caught error, so "Disconnected" is the closing
        // line in these cases.
        client->Disconnect();
        post(disconnected, true);
    });
}

// Disconnect comes before the join: otherwise the main thread would stand still until the attempt
// ended by itself. A test that was not started has neither client nor thread, and nothing happens.
void TfrmNetTest::Stop()
{
    if (FClient)
        FClient->Disconnect();
    if (FThread.joinable())
        FThread.join();
}

} // namespace vx::host
