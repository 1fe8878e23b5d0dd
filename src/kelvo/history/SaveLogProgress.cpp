// The export's progress window. Main thread only.
#include "kelvo/history/SaveLogProgress.h"

#include "Components/VxComponent/VxOutsideText.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vx::history {

TfrmSaveLogProgress::TfrmSaveLogProgress(QWidget* owner, WideString fileName, ComPtr<IVxMessageLog> log,
                                         TVxMessageLogWords words)
    : TVxForm(owner), fileName_(std::move(fileName)), log_(std::move(log)), words_(std::move(words))
{
    setWindowTitle(QStringLiteral("Save progress"));
    setModal(true);
    lblProgress = new QLabel(this);
    proProgress = new QProgressBar(this);
    btnStop = new QPushButton(QStringLiteral("&Cancel"), this);
    timInit = new QTimer(this);
    timInit->setInterval(100);
    timInit->setSingleShot(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblProgress);
    layout->addWidget(proProgress);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnStop);
    layout->addLayout(buttons);
    connect(btnStop, &QPushButton::clicked, this, [this] { cancel_ = -1; });
    connect(timInit, &QTimer::timeout, this, [this] { RunSave(); });
    event_ = MakeCom<TVxMessageLogPersistentEvent>(
        [this](std::int32_t position, std::int32_t total, WordBool& cancel) { OnProgress(position, total, cancel); });
}

TfrmSaveLogProgress::~TfrmSaveLogProgress()
{
    event_->SetCallback({});
}

void TfrmSaveLogProgress::showEvent(QShowEvent* event)
{
    TVxForm::showEvent(event);
    timInit->start();
}

void TfrmSaveLogProgress::closeEvent(QCloseEvent* event)
{
    cancel_ = -1;
    TVxForm::closeEvent(event);
}

void TfrmSaveLogProgress::reject()
{
    cancel_ = -1;
    TVxForm::reject();
}

void TfrmSaveLogProgress::OnProgress(std::int32_t position, std::int32_t total, WordBool& cancel)
{
    proProgress->setMaximum(total);
    proProgress->setValue(position);
    cancel = cancel_ ? VARIANT_TRUE : VARIANT_FALSE;
    lblProgress->setText(QString::number(position) + QLatin1Char('/') + QString::number(total));
    QCoreApplication::processEvents();
}

void TfrmSaveLogProgress::RunSave()
{
    timInit->stop();
    auto persistent = MakeCom<TVxXMLMessageLogPersistent>(words_);
    result_ = persistent->Save(log_.Get(), fileName_, event_.Get());
    if (Failed(result_)) {
        // The failure stays on screen until the user closes the window.
        const ComPtr<IErrorInfo> info = GetErrorInfo();
        WideString text;
        if (info)
            info->GetDescription(&text);
        ShowOutsideText(*lblProgress, text);
        connect(btnStop, &QPushButton::clicked, this, &QDialog::reject);
        return;
    }
    accept();
}

} // namespace vx::history
