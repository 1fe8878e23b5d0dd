// The crash-report viewer's window and the reading of its command line and
// report. Main thread only.
#include "kelvo/crashwindow/CrashReportWindow.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/crashwindow/FrameNames.h"
#include "kelvo/language/Tr.h"
#include "platform/com/Errors.h"

#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <charconv>
#include <cstring>

namespace vx::host {

namespace {

// The report box shows this much of the report text; "Copy report" copies
// it whole. A text box lays out a long line without a place to break slowly.
constexpr qsizetype kReportBoxLimit = 200000;
// The screenshot is shown at most this large.
constexpr int kScreenshotWidth = 640;
constexpr int kScreenshotHeight = 400;

QString Lines(const WideString& text)
{
    return Q(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace

// The arguments are taken by position: the process id from argv[1], the file from argv[3]. argv[2]
// is not looked at, and an argument that is absent or null leaves its field at the default, so the
// caller must cope with an id of 0 and an empty file name.
TCrashReportCall ParseCrashReportCall(int argc, const char* const* argv)
{
    TCrashReportCall call;
    if (argc > 1 && argv[1]) {
        const char* first = argv[1];
        const char* last = first + std::strlen(first);
        long pid = 0;
        const auto [end, error] = std::from_chars(first, last, pid);
        // The whole argument must be a positive number: "123" gives 123, while "123x" stops before
        // the x, "-5" is not above 0 and a number too large for long reports an error, so those
        // three leave the id at 0.
        if (error == std::errc() && end == last && end != first && pid > 0)
            call.ProcessId = pid;
    }
    if (argc > 3 && argv[3])
        call.ReportFile = argv[3];
    return call;
}

// A failed read is told through Error and not thrown on: when LoadFromFile throws a
// std::exception, Report stays empty, which the window takes as its sign to show Error.
// ProgramGoesOn is left false, for the caller to set before the window is built.
TCrashReportFacts ReadCrashReport(const std::string& reportFile)
{
    TCrashReportFacts facts;
    facts.ReportFile = reportFile;
    if (reportFile.empty()) {
        facts.Error = "no report file was named";
        return facts;
    }
    try {
        facts.Report = TBRReport::LoadFromFile(reportFile);
        // Kept to recognise a copy of it once the file went (the demo's end).
        QFile file(QString::fromStdString(reportFile));
        // A file that cannot be opened this second time is no error: Bytes stays empty and
        // KeptCopy then finds nothing.
        if (file.open(QIODevice::ReadOnly))
            facts.Bytes = file.readAll().toStdString();
    } catch (const std::exception& e) {
        facts.Error = e.what();
    }
    return facts;
}

// The headline is chosen here once, so ProgramGoesOn must be right in the facts passed in. The
// widgets are made first and filled last, since an unreadable report leaves early.
TCrashReportWindow::TCrashReportWindow(TCrashReportFacts facts, QWidget* parent)
    : QDialog(parent), FFacts(std::move(facts))
{
    setWindowTitle(Tr(u"Crash report"));
    auto* layout = new QVBoxLayout(this);

    FHeadline = new QLabel(FFacts.ProgramGoesOn ? Tr(u"An error occurred in the program; it goes on running.")
                                                : Tr(u"The program stopped unexpectedly."),
                           this);
    FHeadline->setTextFormat(Qt::PlainText);
    QFont bold = FHeadline->font();
    bold.setBold(true);
    FHeadline->setFont(bold);
    layout->addWidget(FHeadline);

    FMessage = new QLabel(this);
    FMessage->setWordWrap(true);
    FMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(FMessage);

    FText = new QPlainTextEdit(this);
    FText->setReadOnly(true);
    FText->setLineWrapMode(QPlainTextEdit::NoWrap);
    FText->setMinimumSize(560, 240);
    layout->addWidget(FText, 1);

    FShowScreenshot = new QCheckBox(Tr(u"Show the screenshot"), this);
    FScreenshot = new QLabel(this);
    FScreenshot->setAlignment(Qt::AlignCenter);
    FScreenshot->hide();
    layout->addWidget(FShowScreenshot);
    layout->addWidget(FScreenshot);
    FShowScreenshot->hide();

    FPlace = new QLabel(this);
    FPlace->setWordWrap(true);
    FPlace->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ShowPlace();
    layout->addWidget(FPlace);
    // The file may go while the window is open (the demo removes its folder
    // when the program has ended); the window then says so.
    if (!FFacts.ReportFile.empty()) {
        auto* watcher = new QFileSystemWatcher(this);
        watcher->addPath(QString::fromStdString(FFacts.ReportFile));
        connect(watcher, &QFileSystemWatcher::fileChanged, this, [this] { ShowPlace(); });
    }

    auto* buttons = new QDialogButtonBox(this);
    FCopy = buttons->addButton(Tr(u"Copy report"), QDialogButtonBox::ActionRole);
    FClose = buttons->addButton(Tr(u"Close"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(FClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(FCopy, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(ReportAsText()); });

    // Without a report there is nothing to copy and no screenshot to offer: leaving here keeps
    // FStack empty and the check box hidden.
    if (!FFacts.Report) {
        ShowOutsideText(*FMessage,
                        Tr(u"The crash report could not be read: %1").arg(QString::fromStdString(FFacts.Error)),
                        kOutsideHeadingLimit);
        FText->hide();
        FCopy->setEnabled(false);
        return;
    }
    const TBRReport& report = *FFacts.Report;
    // The program's own frames named from its own modules beside this viewer.
    FStack = Lines(Utf8ToWide(NameFrames(WideToUtf8(report.ReportText),
                                         {QCoreApplication::applicationDirPath().toStdString()})));
    ShowOutsideText(*FMessage, Tr(u"Error: %1").arg(Lines(report.ExceptionMessage)), kOutsideHeadingLimit);
    // FStack must be set by now, because ReportAsText reads it.
    FText->setPlainText(OutsideText(ReportAsText(), kReportBoxLimit));

    // Missing or broken image data gives a null image, and the check box then stays hidden.
    const QImage shot = QImage::fromData(QByteArray::fromStdString(report.Screenshot), "JPG");
    if (!shot.isNull()) {
        // Scaling only shrinks and keeps the proportions: 1920 by 1080 becomes 640 by 360, as the
        // width reaches its limit first, while 300 by 200 is shown as it is.
        FScreenshot->setPixmap(QPixmap::fromImage(
            shot.width() > kScreenshotWidth || shot.height() > kScreenshotHeight
                ? shot.scaled(kScreenshotWidth, kScreenshotHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                : shot));
        FShowScreenshot->show();
        connect(FShowScreenshot, &QCheckBox::toggled, FScreenshot, &QWidget::setVisible);
    }
}

// Runs once while the window is built and again on each change the watcher reports, so it works
// out the whole line anew from the disk.
void TCrashReportWindow::ShowPlace()
{
    const QString file = QString::fromStdString(FFacts.ReportFile);
    // An empty name counts as there, which keeps "removed since" from being said of a file that
    // was never named.
    const bool there = file.isEmpty() || QFileInfo::exists(file);
    const QString kept = there ? QString() : KeptCopy();
    // Passing file and kept to one arg call fills both places at once, so a "%2" within the file's
    // path is left alone.
    ShowOutsideText(*FPlace,
                    there            ? Tr(u"Report file: %1").arg(file)
                    : kept.isEmpty() ? Tr(u"Report file: %1 (removed since)").arg(file)
                                     : Tr(u"Report file: %1 (removed since; a copy is kept at %2)").arg(file, kept),
                    kOutsideHeadingLimit);
}

QString TCrashReportWindow::KeptCopy() const
{
    // The demo keeps its reports there (scripts/keep-crash-reports.sh) before it removes its folder.
    const QString folder = qEnvironmentVariable("KELVO_DEMO_REPORTS");
    // Without bytes there is nothing to tell a copy by: an empty file with a fitting name would
    // match.
    if (folder.isEmpty() || FFacts.Bytes.empty())
        return {};
    const QString name = QFileInfo(QString::fromStdString(FFacts.ReportFile)).fileName();
    // The newest copy of the same bytes.
    for (const QFileInfo& copy : QDir(folder).entryInfoList({QStringLiteral("*-") + name}, QDir::Files, QDir::Time)) {
        QFile candidate(copy.filePath());
        // The size is compared first, so a candidate is read only when it could be equal; the
        // bytes then decide.
        if (copy.size() == static_cast<qint64>(FFacts.Bytes.size()) && candidate.open(QIODevice::ReadOnly) &&
            candidate.readAll().toStdString() == FFacts.Bytes)
            return copy.filePath();
    }
    return {};
}

// Serves both the text box, which cuts it to its limit, and the clipboard, which gets it whole.
// The exception message is not added here; the window shows it in FMessage.
QString TCrashReportWindow::ReportAsText() const
{
    if (!FFacts.Report)
        return {};
    const TBRReport& report = *FFacts.Report;
    QString text;
    text += Tr(u"Program version: %1").arg(Q(report.AppVersion)) + u'\n';
    text += Tr(u"Platform: %1").arg(Q(report.Platform)) + u'\n';
    text += Tr(u"System: %1").arg(Q(report.OSName)) + u'\n';
    text += Tr(u"System version: %1").arg(Q(report.OSVersion)) + u'\n';
    text += u'\n';
    text += FStack;
    return text;
}

} // namespace vx::host
