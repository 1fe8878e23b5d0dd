// The SMS gateway of the organisation's office platform: TfrmSmsWaiting signs
// in with the current login and downloads the address books, the account and
// the history while a progress bar shows; TfrmSms is the form the user sends
// messages, reads the history and the balance in. The sign-in and the
// downloads are kept for the run, so a second "Sms" shows the form at once.
// Main thread only.
#pragma once

#include "kelvo/base/Form.h"
#include "kelvo/portal/PortalHttp.h"
#include "kelvo/portalanswers/SmsData.h"

#include <QTimer>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace vx::host {

// The User-Agent of the gateway's requests (the gateway may look at it).
inline constexpr const char* kSmsUserAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; Maxthon; .NET CLR 1.1.4322)";

class TfrmSms;

// What a sign-in brought, kept for the run.
struct TVxSmsState {
    TVxSmsUrls Urls;
    std::optional<std::vector<TVxSmsGroup>> DeptBook, RoleBook, PublicBook, PrivateBook;
    nlohmann::json Account = nlohmann::json::object();
    QString HistoryText;
    int Generation = 0; // counts completed sign-ins
};
TVxSmsState& SmsState();
// The one SMS form, or none before the first sign-in attempt.
TfrmSms* SmsForm();
// Frees the form, its client and the state: at the end of each login (what
// one account signed in to is never another's) and at the main window's end.
void FreeSmsForm();
// The action "Sms": a waiting form that signs in (it frees itself).
void ShowSmsWaiting();

class TfrmSmsWaiting : public TVxForm {
public:
    explicit TfrmSmsWaiting(QWidget* owner = nullptr);
    ~TfrmSmsWaiting() override;

    // Signs in and downloads (the first time it is shown).
    void FormShow();
    bool Done() const { return FDone; }
    int Progress() const;
    // The progress timer (1000 ms).
    QTimer Timer1;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void Fail(const QString& text);
    void Download(int step);
    void Tick();

    QProgressBar* proProgress;
    QPushButton* TntButton1;
    bool FDone = false;
    bool FShown = false;
};

class TfrmSms : public TVxStandAloneEventForm {
public:
    explicit TfrmSms(QWidget* owner = nullptr);
    ~TfrmSms() override;

    // The client `officeweb` while signed in, or none.
    TVxPortalHttp* Http() const { return FHttp.get(); }
    void SetHttp(std::unique_ptr<TVxPortalHttp> http) { FHttp = std::move(http); }
    // Fills the trees, the history and the account from a new sign-in.
    void FormActivate();

    // The controls, by their names.
    QTabWidget* smstab;
    QTabWidget* txl;
    QTreeWidget* depttxltree;
    QTreeWidget* roletxltree;
    QTreeWidget* publictxltree;
    QTreeWidget* privatetxltree;
    QPlainTextEdit* mobiles;
    QPlainTextEdit* msg;
    QComboBox* modellist;
    QPushButton* TntButton1; // from the list
    QPushButton* TntButton2; // send
    QComboBox* year;
    QComboBox* month;
    QPlainTextEdit* logs;
    QPushButton* TntButton3; // query
    QLabel* usable;
    QLabel* consum;
    QLabel* allmoney;
    QLabel* price;
    QPushButton* mrefresh;

    int MsgMaxLength() const { return FMsgMax; }

protected:
    bool event(QEvent* e) override;

private:
    void TakeFromList();
    void ChooseTail();
    void LimitMessage();
    void Send();
    void QueryHistory();
    void Refresh();
    void ShowAccount();

    std::unique_ptr<TVxPortalHttp> FHttp;
    int FMsgMax = 210;
    int FFilledGeneration = 0;
};

} // namespace vx::host
