// The export's progress window. Main thread only.
#include "kelvo/history/SaveLogProgress.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/history/DataBaseMessageLog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vx::history {

// Only sets the window up; neither timer runs yet. Showing the window starts timInit, whose
// timeout has RunSave make the export and start timStep, and each timeout of that runs one
// SaveStep until the export is done, cancelled or failed.
TfrmSaveLogProgress::TfrmSaveLogProgress(QWidget* owner, WideString fileName, ComPtr<TVxDataBaseMessageLog2> log,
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
    timStep = new QTimer(this);
    // With an interval of 0 the timer fires on each turn of the event loop, so painting and clicks
    // on the button get their turn between two steps.
    timStep->setInterval(0);
    proProgress->setRange(0, 1000);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblProgress);
    layout->addWidget(proProgress);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnStop);
    layout->addLayout(buttons);
    // The click only sets a flag, and the next SaveStep drops the export, so it is never destroyed
    // in the middle of a step.
    connect(btnStop, &QPushButton::clicked, this, [this] { cancel_ = true; });
    connect(timInit, &QTimer::timeout, this, [this] { RunSave(); });
    connect(timStep, &QTimer::timeout, this, [this] { SaveStep(); });
}

TfrmSaveLogProgress::~TfrmSaveLogProgress() = default;

void TfrmSaveLogProgress::showEvent(QShowEvent* event)
{
    TVxForm::showEvent(event);
    timInit->start();
}

void TfrmSaveLogProgress::closeEvent(QCloseEvent* event)
{
    cancel_ = true;
    TVxForm::closeEvent(event);
}

void TfrmSaveLogProgress::reject()
{
    // Escape arrives here too. The step timer, if running, sees the flag at its next timeout.
    cancel_ = true;
    TVxForm::reject();
}

void TfrmSaveLogProgress::RunSave()
{
    timInit->stop();
    // Showing the window again restarts timInit; an export under way or a result already set keeps
    // a second save from starting.
    if (export_ || result_ != S_FALSE)
        return;
    try {
        if (!log_)
            throw Exception("No message log to save");
        export_ = std::make_unique<TVxLogExport>(*log_, fileName_, words_);
    } catch (const std::exception& e) {
        Fail(e.what());
        return;
    }
    timStep->start();
}

void TfrmSaveLogProgress::SaveStep()
{
    // A cancel drops the export: the target stays as it was.
    if (cancel_) {
        timStep->stop();
        export_.reset();
        result_ = S_OK;
        accept();
        return;
    }
    bool done = false;
    try {
        done = export_->Step();
    } catch (const std::exception& e) {
        // The timer stops before the export goes, since another timeout would call Step on an
        // empty pointer.
        timStep->stop();
        export_.reset();
        Fail(e.what());
        return;
    }
    // Both values are read before the export is dropped below, so the last step's figures are
    // shown too.
    proProgress->setValue(export_->Permille());
    lblProgress->setText(QString::number(export_->Written()));
    if (!done)
        return;
    timStep->stop();
    export_.reset();
    result_ = S_OK;
    accept();
}

void TfrmSaveLogProgress::Fail(const std::string& why)
{
    // The failure stays on screen until the user closes the window.
    result_ = E_FAIL;
    ShowOutsideText(*lblProgress, Utf8ToWide(why));
    // The button's first connection only sets the flag, which no step reads once timStep is
    // stopped; this second one makes the click close the window. The result stays E_FAIL.
    connect(btnStop, &QPushButton::clicked, this, &QDialog::reject);
}

} // namespace vx::history
