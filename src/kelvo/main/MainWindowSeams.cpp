// The plain stand-in of the login frame with the account's three fields,
// used until the login frame itself plugs in here. The waiting frame, the
// pool, the router, the main-frame service and the notices plug in through
// MessageSeams.cpp.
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

} // namespace

std::unique_ptr<TVxLoginFrameSeam> CreateLoginFrame(TfrmMain& main, QWidget* parent)
{
    return std::make_unique<TStandInLoginFrame>(main, parent);
}

WideString GetSavedPassword(const WideString&) { return {}; }

} // namespace vx::host
