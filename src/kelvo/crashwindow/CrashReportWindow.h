// The crash-report viewer's window: what became of the program, the report's
// texts as plain text, its screenshot and the place of its file, with the
// report to copy. Main thread only.
#pragma once

#include "kelvo/crash/BRReport.h"

#include <QDialog>
#include <QString>

#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vx::host {

// What the viewer was started on: "<process id> 1 <report file>".
struct TCrashReportCall {
    long ProcessId = 0; // 0 when none could be read
    std::string ReportFile;
};
TCrashReportCall ParseCrashReportCall(int argc, const char* const* argv);

// The report read from its file, or why it could not be read.
struct TCrashReportFacts {
    std::string ReportFile;
    std::optional<TBRReport> Report;
    std::string Bytes; // the file as read, to find a kept copy of it
    std::string Error; // in English, from the reader
    bool ProgramGoesOn = false; // the failed process runs on
};
TCrashReportFacts ReadCrashReport(const std::string& reportFile);

class TCrashReportWindow : public QDialog {
public:
    explicit TCrashReportWindow(TCrashReportFacts facts, QWidget* parent = nullptr);

    // The report whole as text, as "Copy report" puts it on the clipboard
    // (empty when the file could not be read).
    QString ReportAsText() const;

    QLabel* Headline() const { return FHeadline; }
    QLabel* Message() const { return FMessage; }
    QPlainTextEdit* Text() const { return FText; }
    QCheckBox* ShowScreenshot() const { return FShowScreenshot; }
    QLabel* Screenshot() const { return FScreenshot; }
    QLabel* Place() const { return FPlace; }
    QPushButton* CopyButton() const { return FCopy; }
    QPushButton* CloseButton() const { return FClose; }

private:
    // The report file's place, and whether it is still there; once it is
    // gone, where the demo kept a copy of it.
    void ShowPlace();
    QString KeptCopy() const;

    TCrashReportFacts FFacts;
    // The report's stack with the program's own frames named.
    QString FStack;
    QLabel* FHeadline = nullptr;
    QLabel* FMessage = nullptr;
    QPlainTextEdit* FText = nullptr;
    QCheckBox* FShowScreenshot = nullptr;
    QLabel* FScreenshot = nullptr;
    QLabel* FPlace = nullptr;
    QPushButton* FCopy = nullptr;
    QPushButton* FClose = nullptr;
};

} // namespace vx::host
