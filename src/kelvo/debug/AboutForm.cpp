/*
 * Builds the about box in code and decides what the about action opens. The constructor stacks
 * icon, text lines, links, note and Close button in one vertical layout, then fixes the size and
 * centres the window. ShowAbout looks in the system configuration for a page address and hands it
 * to OpenUrlChecked; without a configuration object or with an empty address it falls back to
 * ShowAboutBox. That function runs an instance on the stack, which is gone when exec returns.
 */
#include "kelvo/debug/AboutForm.h"
#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxUrlOpen.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/FileRoutines.h"
#include "kelvo/core/Folders.h"
#include "kelvo/language/Language.h"
#include "kelvo/skin/SkinArtwork.h"
#include "platform/com/ModuleLoader.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace vx::host {

TfrmAbout::TfrmAbout(QWidget* owner) : TVxForm(owner)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(Q(TranslateText(u"About")));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setSpacing(6);

    imgApp = new QLabel(this);
    imgApp->setObjectName(QStringLiteral("imgApp"));
    imgApp->setFixedSize(64, 64);
    imgApp->setAlignment(Qt::AlignCenter);
    imgApp->setPixmap(ApplicationIcon().pixmap(64, 64));
    layout->addWidget(imgApp, 0, Qt::AlignHCenter);

    // Each call appends to the layout, so the order of the calls is the order on screen. The text
    // can be selected so that the user can copy, for example, the version.
    const auto label = [&](const char* name, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setAlignment(Qt::AlignHCenter);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(l);
        return l;
    };
    lblName = label("lblName", Q(AppName));
    // Starts from the label's own font, so the family stays and the size follows it: 10 points
    // become 13.
    QFont bold = lblName->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    lblName->setFont(bold);
    TVxFileVersionInfo version;
    ReadFileVersionInfo(ProgramPath().string(), version);
    lblVersion = label("lblVersion", Q(TranslateText(u"Version")) + QStringLiteral(" ") + Q(version.FileVersion));
    lblCompany = label("lblCompany", Q(TranslateText(u"Instant messaging for the members of your organisation")));
    lblCompany->setWordWrap(true);

    // Caption and address are separate because the web site link shows its address while the
    // support link shows a translated word.
    const auto link = [&](const char* name, const QString& caption, const WideString& url) {
        auto* l = new TVxClickLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->SetCaption(caption);
        l->SetURL(Q(url));
        layout->addWidget(l, 0, Qt::AlignHCenter);
        return l;
    };
    lblWebsite = link("lblWebsite", Q(WebSiteURL), WebSiteURL);
    lblSupport = link("lblSupport", Q(TranslateText(u"Support")), SupportURL);

    memOther = new QPlainTextEdit(this);
    memOther->setObjectName(QStringLiteral("memOther"));
    memOther->setReadOnly(true);
    // The note has a fixed height, so a longer translation scrolls instead of stretching the box;
    // lines wrap at the widget's width and need no horizontal bar.
    memOther->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memOther->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memOther->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memOther->setFixedHeight(90);
    memOther->setPlainText(
        Q(TranslateText(u"For questions about your account or this program, ask your organisation's support "
                        u"through the address above.\n\nThis program speaks XMPP; it uses Qt, OpenSSL, SQLCipher "
                        u"and other free libraries under their own licences.")));
    layout->addWidget(memOther);

    btnClose = new QPushButton(Q(TranslateText(u"&Close")), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setDefault(true);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);

    setFixedWidth(360);
    // Wrapped text makes the height depend on the width, so the layout is asked for its height at
    // 360; if it gives none (-1), the size hint's height is used. This has to come after the last
    // widget is added and before the move, which takes half the size from rect(). On a free area
    // 1920 wide starting at 0, the left edge is 959 - 179 = 780.
    setFixedHeight(heightForWidth(360) > 0 ? heightForWidth(360) : sizeHint().height());
    // Centred on the desktop.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void ShowAboutBox()
{
    TfrmAbout about;
    about.exec();
}

void ShowAbout()
{
    TVxConfigData* config = GlobalConfigData();
    const WideString url = config ? config->Get(config->GetSystemConfig().Get(), Con_Sys_AboutURL) : WideString();
    if (url.empty())
        ShowAboutBox();
    else
        OpenUrlChecked(QString::fromStdU16String(url));
}

} // namespace vx::host
