// The skin compiled into the program ("Default_Skin"): a light style sheet.
// Combo boxes keep the style's own face: a border of the sheet's would have
// the style draw the drop-down button as a sunken old-fashioned box. Read-only
// data.
#include "kelvo/skin/ModSkin.h"

namespace vx::host {

const char* DefaultSkinResource()
{
    return R"(QWidget { font-size: 9pt; }
QDialog, QMainWindow { background-color: #f3f6fa; }
QPushButton { background-color: #e6edf5; border: 1px solid #9fb3c8; border-radius: 3px; padding: 3px 12px; min-width: 60px; }
QPushButton[text="..."] { min-width: 0px; padding: 0px 2px; }
QPushButton:hover { background-color: #d6e4f2; }
QPushButton:pressed { background-color: #c2d5ea; }
QPushButton:default { border: 1px solid #3d6fa5; }
QPushButton:disabled { color: #8a8a8a; background-color: #eeeeee; border-color: #c8c8c8; }
QLineEdit, QTextEdit { background-color: #ffffff; border: 1px solid #a8b8c8; border-radius: 2px; padding: 2px; }
QLineEdit:focus, QTextEdit:focus { border: 1px solid #3d6fa5; }
QComboBox QLineEdit { border: none; padding: 0px; }
QTreeView, QListView { background-color: #ffffff; border: 1px solid #c4d0dc; }
QTreeView::item:selected, QListView::item:selected { background-color: #cfe0f3; color: #000000; }
QScrollBar:vertical { background: #eef2f6; width: 10px; }
QScrollBar::handle:vertical { background: #b8c6d4; border-radius: 4px; min-height: 20px; }
QScrollBar:horizontal { background: #eef2f6; height: 10px; }
QScrollBar::handle:horizontal { background: #b8c6d4; border-radius: 4px; min-width: 20px; }
QTabBar::tab { background: #e6edf5; border: 1px solid #b8c6d4; padding: 3px 10px; }
QTabBar::tab:selected { background: #ffffff; }
)";
}

} // namespace vx::host
