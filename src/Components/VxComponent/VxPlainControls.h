// The program's plain edit, memo, check box, list box and combo box: thin
// classes over Qt's widgets, used where a window needs the plain control
// (plugins see these with their own wrappers, every other edit, box and list
// of the program as a windowed control).
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>

namespace vx {

// A control with a popup menu of its own: shown on a context-menu request in
// place of the widget's standard one. The menu is not owned.
template <class Base>
class TVxWithPopupMenu : public Base {
public:
    using Base::Base;
    QMenu* PopupMenu() const { return FPopupMenu.data(); }
    void SetPopupMenu(QMenu* menu) { FPopupMenu = menu; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        if (!FPopupMenu) {
            Base::contextMenuEvent(event);
            return;
        }
        FPopupMenu->popup(event->globalPos());
        event->accept();
    }

private:
    QPointer<QMenu> FPopupMenu;
};

class TVxEdit : public TVxWithPopupMenu<QLineEdit> {
    Q_OBJECT
public:
    using TVxWithPopupMenu::TVxWithPopupMenu;
};

class TVxMemo : public TVxWithPopupMenu<QPlainTextEdit> {
    Q_OBJECT
public:
    using TVxWithPopupMenu::TVxWithPopupMenu;
};

class TVxCheckBox : public TVxWithPopupMenu<QCheckBox> {
    Q_OBJECT
public:
    using TVxWithPopupMenu::TVxWithPopupMenu;
};

class TVxListBox : public TVxWithPopupMenu<QListWidget> {
    Q_OBJECT
public:
    using TVxWithPopupMenu::TVxWithPopupMenu;
};

// Tells when its list opens and closes.
class TVxComboBox : public TVxWithPopupMenu<QComboBox> {
    Q_OBJECT
public:
    using TVxWithPopupMenu::TVxWithPopupMenu;
    void showPopup() override;
    void hidePopup() override;

signals:
    void DroppedDown();
    void ClosedUp();
};

} // namespace vx
