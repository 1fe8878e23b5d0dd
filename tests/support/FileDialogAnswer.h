// Answers the modal window in front as a person would, for tests whose file
// dialogs run their own loops: a file dialog gets the file's name typed into
// its name field and is accepted once it holds that file; any other modal
// window, or a file dialog still open past the limit, is closed and listed,
// so that the test fails instead of hanging. Called from a timer.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QString>
#include <QStringList>

#include <string>
#include <utility>

namespace vxtest {

class FileDialogAnswer {
public:
    explicit FileDialogAnswer(QString file, int limitMs = 30000) : file_(std::move(file)), limit_(limitMs) {}

    // Answers the modal window in front, if there is one.
    void Poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog && !limit_.hasExpired()) {
            // Typed: selectFile() leaves a name field that has the focus alone.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (offered_.isNull() && name)
                offered_ = name->text();
            if (dialog->selectedFiles() == QStringList{file_}) {
                static_cast<QDialog*>(dialog)->accept();
            } else if (name) {
                dialog->setDirectory(QFileInfo(file_).absolutePath());
                name->setText(QFileInfo(file_).fileName());
            }
            return;
        }
        unexpected_ << modal->metaObject()->className() + QStringLiteral(": ") + modal->windowTitle() +
                           (dialog ? QStringLiteral(" holding ") + dialog->selectedFiles().join(QStringLiteral(", "))
                                   : QString());
        if (auto* other = qobject_cast<QDialog*>(modal))
            other->reject();
        else
            modal->close();
    }
    bool Expired() const { return limit_.hasExpired(); }
    // The name the first file dialog offered; null before one was seen.
    const QString& Offered() const { return offered_; }
    // The windows closed unanswered, "" when none.
    std::string Unexpected() const { return unexpected_.join(QStringLiteral("; ")).toStdString(); }

private:
    QString file_;
    QDeadlineTimer limit_;
    QString offered_;
    QStringList unexpected_;
};

} // namespace vxtest
