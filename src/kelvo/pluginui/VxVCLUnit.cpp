// Main thread only.
#include "kelvo/pluginui/VxVCLUnit.h"

#include "Components/VxComponent/VxPictureImage.h"
#include "Components/VxComponent/VxPngSpeedButton.h"
#include "kelvo/pluginui/VxVCLBtnPanel.h"
#include "kelvo/pluginui/VxVCLButton.h"
#include "kelvo/pluginui/VxVCLComFactory.h"
#include "kelvo/pluginui/VxVCLControls.h"
#include "kelvo/pluginui/VxVCLEdit.h"
#include "kelvo/pluginui/VxVCLForm.h"
#include "kelvo/pluginui/VxVCLLists.h"
#include "kelvo/pluginui/VxVCLMenus.h"
#include "kelvo/pluginui/VxVCLPageControl.h"
#include "kelvo/pluginui/VxVCLToolBar.h"

#include <QDialog>
#include <QLabel>
#include <QMainWindow>

namespace vx::host {

// Fills the factory's class table, pairing each listed Qt class with the wrapper class that
// plugins get for it. The wrapper is the template argument and the Qt class is given by the
// address of its static meta-object, which exists before any widget does and lasts as long as the
// program. Several Qt classes may share a wrapper. The classes overlap, since a QLabel, a QMenu
// and a QDialog are also QWidgets, so keep the order of the rows when adding one.
void RegisterVCLClasses(TVxVCLComObjectFactory& factory)
{
    // These controls have no window of their own in the VCL, so they get the plain control wrapper
    // instead of TVxVCLWinControl, although a QLabel is a QWidget in Qt.
    factory.RegisterVCLClass<TVxVCLControl>(&QLabel::staticMetaObject);
    factory.RegisterVCLClass<TVxVCLControl>(&TVxPictureImage::staticMetaObject);
    factory.RegisterVCLClass<TVxVCLControl>(&TVxPngSpeedButton::staticMetaObject);
    factory.RegisterVCLClass<TVxVCLWinControl>(&QWidget::staticMetaObject);
    factory.RegisterVCLClass<TVxVCLImageList>(&TVxPngImageList::staticMetaObject);
    // QAction derives from QObject and not from QWidget, so the QWidget row could not stand in for
    // this one.
    factory.RegisterVCLClass<TVxVCLMenuItem>(&QAction::staticMetaObject);
    factory.RegisterVCLClass<TVxVCLMenu>(&QMenuBar::staticMetaObject);
    factory.RegisterVCLClass<TVxVCLPopupMenu>(&QMenu::staticMetaObject);
    factory.RegisterVCLClass<TVxVCLButton>(&QPushButton::staticMetaObject);
    factory.RegisterVCLClass<TVxVCLEdit>(&TVxEdit::staticMetaObject);
    factory.RegisterVCLClass<TVxVCLCheckBox>(&TVxCheckBox::staticMetaObject);
    factory.RegisterVCLClass<TVxVCLMemo>(&TVxMemo::staticMetaObject);
    factory.RegisterVCLClass<TVxVCLListBox>(&TVxListBox::staticMetaObject);
    factory.RegisterVCLClass<TVxVCLComboBox>(&TVxComboBox::staticMetaObject);
    factory.RegisterVCLClass<TVxVCLToolButton>(&QToolButton::staticMetaObject);
    factory.RegisterVCLClass<TVxVCLToolBar>(&QToolBar::staticMetaObject);
    factory.RegisterVCLClass<TVxVCLTabSheet>(&TVxTabSheet::staticMetaObject);
    factory.RegisterVCLClass<TVxVCLPageControl>(&TVxPageControl::staticMetaObject);
    factory.RegisterVCLClass<TVxVCLBtnPanel>(&TVxBtnPanel::staticMetaObject);
    factory.RegisterVCLClass<TVxVCLButtonPages>(&TVxButtonPages::staticMetaObject);
    // QDialog and QMainWindow have only QWidget as a common widget base, so the form wrapper needs
    // a row for both.
    factory.RegisterVCLClass<TVxVCLForm>(&QDialog::staticMetaObject);
    factory.RegisterVCLClass<TVxVCLForm>(&QMainWindow::staticMetaObject);
}

} // namespace vx::host
