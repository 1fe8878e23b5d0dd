// The add-contact wizard: the user types (or searches for) a JID, a name and
// a group, and the contact is added to the roster with a subscription
// request; the dialog stays open for the next one. Its first page adds by
// JID; the search pages come after it: the directory search form of a
// search service (in the data-form frame) and the list of users it found.
// A deployment may name a web page for the search instead
// (option\seachuserurl). Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/Form.h"

#include <QTimer>

#include <cstdint>
#include <functional>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QToolButton;
class QTreeWidget;

namespace vx::host {

class TfrmDataForm;

class TfrmAddRosterItem : public TVxEventForm {
public:
    enum { PageAdd = 0, PageSearch = 1, PageResult = 2 };

    explicit TfrmAddRosterItem(QWidget* owner = nullptr);
    ~TfrmAddRosterItem() override;

    // The group proposed for the new contact.
    void SetGroupText(const WideString& text);
    void GoToPage(int page);
    int CurrentPage() const { return FPage; }
    // The web page of the user search (an http or https address), or empty.
    const WideString& SearchPageURL() const { return FSearchURL; }

    // Adds the contact of the first page's fields (see the rules in the source).
    void AddByJID();

    void btnNextClick();
    void btnBackClick();
    void btnVCardClick();
    void rdbSearchClick();
    // One look at the search transaction (the timer's step; tests call it at once).
    void timCheckTimer();
    IVxXMPPTransaction* SearchTransaction() const { return FTransaction.Get(); }

    // Opens the search page address (the desktop's browser by default).
    std::function<void(const WideString& url)> OpenSearchPage;
    // The search service of that JID, none when the session has no such
    // service or it offers no search (the logged-in session's by default).
    std::function<ComPtr<IVxXMPPSearch>(const WideString& jid)> FindSearchService;

    QStackedWidget* pnlMain;
    QGroupBox* grbAdd;
    QRadioButton* rdbJID;
    QLineEdit* edtJID;
    QPushButton* btnVCard;
    QLineEdit* edtRosterItemName;
    QLineEdit* edtGroups;
    QToolButton* btnSelectGroup;
    QRadioButton* rdbSearch;
    QComboBox* cmbServiceList;
    QGroupBox* grbSearch;
    TfrmDataForm* frmDataForm;
    QGroupBox* grbResult;
    QTreeWidget* lsvUserList;
    QLabel* lblNum;
    QPushButton* btnBack;
    QPushButton* btnNext;
    QPushButton* btnClose;
    QLabel* lblWaiting;
    QTimer timCheck;

private:
    void FillServiceList();
    void ShowWarning(const WideString& text);
    // Asks the chosen service for its search form; false when it has no search.
    bool StartSearch();
    void FillResultList(IVxXMPPDataForm* result);
    void ReleaseRows();
    void lsvUserListSelectItem();
    void lsvUserListChange();

    int FPage = PageAdd;
    WideString FSearchURL;
    std::int32_t FQueryJIDEvent = 0;
    ComPtr<IVxXMPPSearch> FSearch;
    ComPtr<IVxXMPPTransaction> FTransaction;
    // The field set of each result row, in row order.
    std::vector<ComPtr<IVxInterfaceSet>> FRows;
};

// The wizard with that JID, name and group filled in, shown modally over the
// application and freed afterwards (the main window's add-contact action and
// the add command call it).
void ShowAddContactDialog(const WideString& jid, const WideString& name, const WideString& group);

} // namespace vx::host
