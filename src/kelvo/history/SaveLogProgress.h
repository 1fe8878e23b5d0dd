// The small modal window in which a history export runs: position of total,
// a bar and "&Cancel". Main thread only.
#pragma once

#include "kelvo/base/Form.h"
#include "kelvo/history/MessageLogPersistent.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace vx::history {

class TfrmSaveLogProgress : public vx::host::TVxForm {
public:
    // Not shown yet; the history browser shows it modally and frees it.
    TfrmSaveLogProgress(QWidget* owner, WideString fileName, ComPtr<IVxMessageLog> log,
                        TVxMessageLogWords words = {});
    ~TfrmSaveLogProgress() override;

    // The progress event's callback: shows the position, hands back the cancel
    // value and lets pending window messages (a click on "&Cancel") through.
    void OnProgress(std::int32_t position, std::int32_t total, WordBool& cancel);
    // The save's result once it ran (S_FALSE before).
    HRESULT SaveResult() const noexcept { return result_; }

    QLabel* lblProgress = nullptr;
    QProgressBar* proProgress = nullptr;
    QPushButton* btnStop = nullptr;
    QTimer* timInit = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void RunSave();

    WideString fileName_;
    ComPtr<IVxMessageLog> log_;
    TVxMessageLogWords words_;
    ComPtr<TVxMessageLogPersistentEvent> event_;
    std::int16_t cancel_ = 0;
    HRESULT result_ = S_FALSE;
};

} // namespace vx::history
