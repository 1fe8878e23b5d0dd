// Bases of every form of the program: texts translated before the form is
// first shown, a list of the live forms, stand-alone windows with a taskbar
// entry of their own, and the variants that take bus events in OnEvent.
// Main thread only.
#pragma once

#include "kelvo/com/EventController.h"

#include <QDialog>

#include <vector>

namespace vx::host {

class TVxForm : public QDialog {
public:
    // A form is a transient window of its owner, or of the main form when it
    // has none.
    explicit TVxForm(QWidget* owner = nullptr);
    ~TVxForm() override;

    bool StandAlone() const { return FStandAlone; }

protected:
    // A stand-alone form is a top-level window of its own for its whole life.
    TVxForm(QWidget* owner, bool standAlone);
    bool event(QEvent* e) override;
    // Escape closes the form wherever the focus is: the form sees the key
    // before its controls do (edits and views keep keys of their own).
    void CloseOnEscape();

private:
    bool FStandAlone = false;
};

class TVxStandAloneForm : public TVxForm {
public:
    explicit TVxStandAloneForm(QWidget* owner = nullptr) : TVxForm(owner, true) {}
};

class TVxEventForm : public TVxForm, public TVxEventOwner {
public:
    explicit TVxEventForm(QWidget* owner = nullptr) : TVxForm(owner) {}

protected:
    TVxEventForm(QWidget* owner, bool standAlone) : TVxForm(owner, standAlone) {}
};

class TVxStandAloneEventForm : public TVxEventForm {
public:
    explicit TVxStandAloneEventForm(QWidget* owner = nullptr) : TVxEventForm(owner, true) {}
};

// Every live form, in the order they were made.
const std::vector<TVxForm*>& FormList();

// Rejects every visible modal form but `except`. A form's answer may free
// other forms (the list changes under it): each is looked at again first.
void RejectModalForms(const QWidget* except);

// The main form, owner of forms made without one; none before it exists.
void SetMainForm(QWidget* form);
QWidget* MainForm();

} // namespace vx::host
