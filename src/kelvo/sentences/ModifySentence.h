// The dialog that adds one short sentence or changes one: group, hot key and
// text, with the checks the composer's hot keys rely on. Shown modally by
// its caller, who sets the caption. Main thread only.
#pragma once

#include "kelvo/base/Form.h"
#include "platform/text/WideString.h"

#include <cstdint>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;

namespace vx {
class TVxLabeledComboBox;
class TVxLabeledMemo;
} // namespace vx

namespace vx::host {

class TVxHotKeyEdit;
class TVxShortSentenceList;

// A conversation a sentence may be offered in: what the list shows, and the JID.
struct TSentenceTarget {
    WideString Caption;
    WideString JID;
};

// The session's contacts other than the own account (by display name) and
// its room bookmarks (by room JID); none without a session.
std::vector<TSentenceTarget> SessionSentenceTargets();

class TfrmModifySentence : public TVxForm {
public:
    static constexpr int GroupMaxLength = 20;
    static constexpr int SentenceMaxLength = 100;

    // Groups come from `list` (the login's list when none is given), the
    // conversations from `targets` after "Default sentence".
    explicit TfrmModifySentence(QWidget* owner = nullptr, TVxShortSentenceList* list = nullptr,
                                std::vector<TSentenceTarget> targets = SessionSentenceTargets());
    ~TfrmModifySentence() override;

    WideString Sentence() const;
    void SetSentence(const WideString& value);
    WideString Group() const;
    void SetGroup(const WideString& value);
    // Always empty: the dialog gives no sentence a conversation of its own.
    WideString JID() const { return {}; }
    // Selects the conversation of that JID (any case), else none.
    void SetJID(const WideString& value);
    bool SendDirect() const;
    void SetSendDirect(bool value);
    // The accepted hot key.
    std::int32_t ShortCut() const { return FShortCut; }
    void SetShortCut(std::int32_t value);

    TVxLabeledComboBox* cmbGroup;
    QLabel* labGroupHint;
    TVxHotKeyEdit* hkShortCut;
    QLabel* labShortCutHint;
    QLabel* labSendHint;
    TVxLabeledMemo* memSentence;
    TVxLabeledComboBox* cmbJID;
    QLabel* labJID;
    QCheckBox* chkSendDirect;
    QCheckBox* chkIsHtml;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    // The checks of OK; on success the dialog closes with OK.
    void btnOKClick();
    // Leaving the hot-key field: a value that is no Ctrl+Shift+key is refused and emptied.
    void hkShortCutExit();

private:
    void LimitSentence();
    void ShowError(const WideString& text);

    TVxShortSentenceList* FList;
    std::vector<WideString> FJIDList;
    std::int32_t FShortCut = 0;
    int FSentenceLimit = SentenceMaxLength;
};

// Runs the add dialog (caption "add shortsentence") with the JID preset; OK
// appends the sentence to the login's list (marked as HTML, not saved). True
// when a sentence was added.
bool AddSentenceByDialog(const WideString& jid, QWidget* owner = nullptr);

} // namespace vx::host
