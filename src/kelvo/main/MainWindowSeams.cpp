// The plain stand-ins the main window uses until the real pieces replace
// them: a login frame with the account's three fields, a waiting text with
// its cancel link, a main-frame service that only keeps the login handler,
// and a notice as a small window that closes itself. Each piece replaces the
// body of its own Create... function.
#include "kelvo/main/MainWindowSeams.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/language/Language.h"
#include "kelvo/main/MainForm.h"

#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace vx::host {

namespace {

QString Q(const char16_t* text) { return QString::fromStdU16String(TranslateText(text)); }

// Login frame goes here: the account, its password and the resource.
class TStandInLoginFrame final : public TVxLoginFrameSeam {
public:
    TStandInLoginFrame(TfrmMain& main, QWidget* parent) : frame_(new QWidget(parent))
    {
        frame_->setObjectName(QStringLiteral("frameLogin"));
        auto* layout = new QFormLayout(frame_);
        jid_ = new QLineEdit(frame_);
        jid_->setObjectName(QStringLiteral("edtUserName"));
        password_ = new QLineEdit(frame_);
        password_->setObjectName(QStringLiteral("edtPassword"));
        password_->setEchoMode(QLineEdit::Password);
        auto* login = new QPushButton(Q(u"Login"), frame_);
        login->setObjectName(QStringLiteral("btnLogin"));
        layout->addRow(Q(u"Account"), jid_);
        layout->addRow(Q(u"Password"), password_);
        layout->addRow(login);
        QObject::connect(login, &QPushButton::clicked, frame_, [this, &main] {
            TVxConfigData& config = *GlobalConfigData();
            main.Login(jid_->text().toStdU16String(),
                       config.Get(config.GetSystemConfig().Get(), Con_Sys_LoginResource),
                       password_->text().toStdU16String());
        });
    }
    QWidget* Widget() override { return frame_; }
    void FillFrame() override
    {
        if (!last_.empty())
            jid_->setText(QString::fromStdU16String(last_));
        password_->clear();
    }
    WideString LoginJID() const override { return jid_->text().toStdU16String(); }
    void SetLastLoginName(const WideString& name) override { last_ = name; }

private:
    QWidget* frame_;
    QLineEdit* jid_;
    QLineEdit* password_;
    WideString last_;
};

class TStandInWaitingFrame final : public TVxWaitingFrameSeam {
public:
    TStandInWaitingFrame(TfrmMain& main, QWidget* parent) : frame_(new QWidget(parent))
    {
        frame_->setObjectName(QStringLiteral("frmWaiting"));
        auto* layout = new QVBoxLayout(frame_);
        text_ = new QLabel(frame_);
        text_->setObjectName(QStringLiteral("lblWaiting"));
        text_->setAlignment(Qt::AlignCenter);
        auto* cancel = new QPushButton(Q(u"Cancel"), frame_);
        cancel->setObjectName(QStringLiteral("btnCancel"));
        layout->addStretch();
        layout->addWidget(text_);
        layout->addWidget(cancel, 0, Qt::AlignHCenter);
        layout->addStretch();
        QObject::connect(cancel, &QPushButton::clicked, frame_, [&main] { main.CancelLogin(); });
    }
    QWidget* Widget() override { return frame_; }
    void SetText(const WideString& text) override { text_->setText(QString::fromStdU16String(text)); }
    WideString Text() const override { return text_->text().toStdU16String(); }

private:
    QWidget* frame_;
    QLabel* text_;
};

class TStandInMainFrame final : public TVxMainFrameSeam {
public:
    ComPtr<IVxMainUIHandler> UIHandler() const override { return handler_; }
    void SetUIHandler(IVxMainUIHandler* handler) override { handler_ = handler; }

private:
    ComPtr<IVxMainUIHandler> handler_;
};

} // namespace

std::unique_ptr<TVxLoginFrameSeam> CreateLoginFrame(TfrmMain& main, QWidget* parent)
{
    return std::make_unique<TStandInLoginFrame>(main, parent);
}

WideString GetSavedPassword(const WideString&) { return {}; }

std::unique_ptr<TVxWaitingFrameSeam> CreateWaitingFrame(TfrmMain& main, QWidget* parent)
{
    return std::make_unique<TStandInWaitingFrame>(main, parent);
}

// Message pool created here.
std::unique_ptr<TVxMessagePoolSeam> CreateMessagePool(TfrmMain&) { return nullptr; }

// Chat-window router created here.
std::unique_ptr<TVxMsgConcentratorSeam> CreateMsgConcentrator(TfrmMain&, bool) { return nullptr; }

// Main-frame service created and registered here.
std::unique_ptr<TVxMainFrameSeam> CreateMainFrameService(TfrmMain&) { return std::make_unique<TStandInMainFrame>(); }

void ShowSysPopup(int kind, const WideString& title, const WideString& text, int milliseconds)
{
    DebugMsg(WideToUtf8(title + u": " + text), kind == 3 ? kDebugError : kDebugNormal);
    auto* notice = new QLabel(QString::fromStdU16String(text), MainForm(), Qt::ToolTip);
    notice->setObjectName(QStringLiteral("sysPopup"));
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->setMargin(12);
    notice->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        notice->move(area.right() - notice->width() - 8, area.bottom() - notice->height() - 8);
    }
    notice->show();
    QTimer::singleShot(milliseconds, notice, &QWidget::close);
}

} // namespace vx::host
