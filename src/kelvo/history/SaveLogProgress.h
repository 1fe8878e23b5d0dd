// The small modal window in which a history export runs, a step each turn of
// the loop: the messages written, a bar of how far it went and "&Cancel".
// Main thread only.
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
    TfrmSaveLogProgress(QWidget* owner, WideString fileName, ComPtr<TVxDataBaseMessageLog2> log,
                        TVxMessageLogWords words = {});
    ~TfrmSaveLogProgress() override;

    // The save's result once it ended (S_FALSE before): S_OK also when cancelled.
    HRESULT SaveResult() const noexcept { return result_; }

    QLabel* lblProgress = nullptr;
    QProgressBar* proProgress = nullptr;
    QPushButton* btnStop = nullptr;
    QTimer* timInit = nullptr;
    // Runs the export's steps, one a turn of the loop.
    QTimer* timStep = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void RunSave();
    void SaveStep();
    void Fail(const std::string& why);

    WideString fileName_;
    ComPtr<TVxDataBaseMessageLog2> log_;
    TVxMessageLogWords words_;
    std::unique_ptr<TVxLogExport> export_;
    bool cancel_ = false;
    HRESULT result_ = S_FALSE;
};

} // namespace vx::history
