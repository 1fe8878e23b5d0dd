// The add-contact wizard: the user types (or searches for) a JID, a name and
// a group, and the contact is added to the roster with a subscription
// request; the dialog stays open for the next one. Its first page adds by
// JID; the search pages (a directory search form and its result list) come
// after it. A deployment may name a web page for the search instead
// (option\seachuserurl). Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/Form.h"

#include <QTimer>

#include <cstdint>
#include <functional>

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

    // Opens the search page address (the desktop's browser by default).
    std::function<void(const WideString& url)> OpenSearchPage;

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
    QGroupBox* grbResult;
    QTreeWidget* lsvUserList;
    QLabel* lblNum;
    QPushButton* btnBack;
    QPushButton* btnNext;
    QPushButton* btnClose;
    QLabel* lblWaiting;

private:
    void FillServiceList();
    void ShowWarning(const WideString& text);

    int FPage = PageAdd;
    WideString FSearchURL;
    std::int32_t FQueryJIDEvent = 0;
};

// The wizard with that JID, name and group filled in, shown modally over the
// application and freed afterwards (the main window's add-contact action and
// the add command call it).
void ShowAddContactDialog(const WideString& jid, const WideString& name, const WideString& group);

} // namespace vx::host
