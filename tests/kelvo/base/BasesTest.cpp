// The window bases on Qt's offscreen platform: translated forms, the form
// list, stand-alone forms, event forms freed while hooked, dialogs whose
// owner goes while they are open, and the tree's clicks, search and sorting.
#include "kelvo/GuiTestApp.h"
#include "kelvo/base/Form.h"
#include "kelvo/base/Frame.h"
#include "Components/VxComponent/VxHeapDialog.h"
#include "kelvo/base/Translate.h"
#include "kelvo/base/VirtualTree.h"
#include "kelvo/core/HostEvents.h"
#include "platform/loop/MessageLoop.h"
#include "platform/sys/ManualClock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <clocale>
#include <libintl.h>

using namespace vx;
using namespace vx::host;

namespace {

// Exercises the window bases with real widgets and synthetic input. Small subclasses expose what
// the bases do: a form with one control of each translated kind, an event form that adds up what
// reaches it, and a tree that records its click callbacks. Lifetime is the common thread of the
// form tests: forms enter and leave the form list, hooks end with their form, and a heap dialog
// copes with the loss of its owner. The tree tests share a fixture with one group of five names
// and two plain rows, and send mouse events, search keys and sort orders to it.
class TOptionsForm : public TVxForm {
public:
    TOptionsForm()
    {
        setWindowTitle("Options");
        auto* layout = new QVBoxLayout(this);
        label = new QLabel("Hello", this);
        label->setObjectName("Hello");
        button = new QPushButton("Cancel", this);
        button->setToolTip("Close the window");
        edit = new QLineEdit(this);
        edit->setPlaceholderText("Search");
        copy = new QAction("Copy", this);
        layout->addWidget(label);
        layout->addWidget(button);
        layout->addWidget(edit);
        frame = new TVxFrame(this);
        layout->addWidget(frame);
        frameLabel = new QLabel("Account", frame);
        other = new QLabel("Not in the catalogue", this);
        layout->addWidget(other);
    }
    QLabel* label;
    QPushButton* button;
    QLineEdit* edit;
    QAction* copy;
    TVxFrame* frame;
    QLabel* frameLabel;
    QLabel* other;
};

} // namespace

TEST(FormTest, TranslatedFromTheCatalogueBeforeItShows)
{
    vxtest::GuiApp();
    std::setlocale(LC_ALL, "C.UTF-8");
    // gettext looks at LANGUAGE only when the locale is not plain "C", which is why C.UTF-8 is set
    // first. The variable holds for the whole process, so the test removes it at its end.
    setenv("LANGUAGE", "de", 1);
    bindtextdomain(kDefaultTextDomain, (vxtest::BinDir() / "testlocale").c_str());
    // Makes gettext return UTF-8 whatever the locale's own character set, which the umlauts and
    // the ß in the expected texts depend on.
    bind_textdomain_codeset(kDefaultTextDomain, "UTF-8");

    TOptionsForm form;
    EXPECT_EQ(form.label->text(), "Hello"); // not before its controls exist
    form.show();
    EXPECT_EQ(form.windowTitle(), "Optionen");
    EXPECT_EQ(form.label->text(), "Hallo");
    EXPECT_EQ(form.label->objectName(), "Hello");
    EXPECT_EQ(form.button->text(), "Abbrechen");
    EXPECT_EQ(form.button->toolTip(), "Fenster schließen");
    EXPECT_EQ(form.edit->placeholderText(), "Suchen");
    EXPECT_EQ(form.copy->text(), "Kopieren");
    EXPECT_EQ(form.frameLabel->text(), "Konto");
    // A text without a catalogue entry comes back unchanged, so a missing translation shows the
    // original instead of an empty label.
    EXPECT_EQ(form.other->text(), "Not in the catalogue");
    // Translated once: the texts stay when the form shows again.
    form.hide();
    // "Hello" is a catalogue key again, so a second translation on show would turn it into "Hallo"
    // and fail the next check.
    form.label->setText("Hello");
    form.show();
    EXPECT_EQ(form.label->text(), "Hello");
    unsetenv("LANGUAGE");
}

TEST(FormTest, FormListAndOwners)
{
    vxtest::GuiApp();
    QWidget main;
    SetMainForm(&main);
    // Counts are taken relative to this one, so forms that already exist in the test process do
    // not matter. It is also the index at which the next form must appear, as new forms go to the
    // end of the list.
    const std::size_t before = FormList().size();
    {
        TVxForm form;
        // It is handed the main form on purpose: the checks below expect it to drop that parent
        // and be a window of its own, while the plain form, given no parent, ends up under the
        // main form.
        TVxStandAloneForm standAlone(&main);
        EXPECT_EQ(FormList().size(), before + 2);
        EXPECT_EQ(FormList()[before], &form);
        EXPECT_FALSE(form.StandAlone());
        EXPECT_EQ(form.parentWidget(), &main);
        EXPECT_TRUE(standAlone.StandAlone());
        EXPECT_EQ(standAlone.parentWidget(), nullptr);
        EXPECT_TRUE(standAlone.isWindow());
    }
    EXPECT_EQ(FormList().size(), before);
    // The main form is a local of this test, so the registered pointer would dangle once the test
    // returns.
    SetMainForm(nullptr);
}

namespace {

// Adds the event's first parameter to a counter outside the form, which can still be read after
// the form is deleted. Amounts of 1, 10, 100 and 1000 make the sum tell which events arrived.
class TCountingForm : public TVxEventForm {
public:
    explicit TCountingForm(int* seen) : seen_(seen) {}
    std::int32_t hook = 0;

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant&, Variant*) override
    {
        // Compares with the handle that HookEvent returned, so hook has to be stored before the
        // first event is fired; until then it is 0.
        if (HookHandle == hook)
            *seen_ += wParam.ToInt32();
        return false;
    }

private:
    int* seen_;
};

} // namespace

TEST(FormTest, AnEventFormFreedWhileHookedIsNotReached)
{
    vxtest::GuiApp();
    MessageLoop loop;
    std::int32_t event = 0;
    ASSERT_EQ(RegisterEvent(u"/test/form", &event), S_OK);
    int seen = 0;
    auto* form = new TCountingForm(&seen);
    form->hook = form->HookEvent(u"/test/form");
    FireSyncNoResultEvent(event, Variant(std::int32_t{1}), Variant());
    // Not delivered by this call but by ProcessMessages below, while the synchronous event before
    // it has already added its 1. Together they give 11.
    FireAsyncNoResultEvent(event, Variant(std::int32_t{10}), Variant());
    loop.ProcessMessages();
    EXPECT_EQ(seen, 11);
    // Fired before it goes, delivered after.
    FireAsyncNoResultEvent(event, Variant(std::int32_t{100}), Variant());
    delete form;
    // The form was deleted without unhooking itself, so its destruction has to end the hook. A
    // call into the freed form would add 1000 here, or 100 when the queued event is processed, and
    // seen would no longer be 11.
    FireSyncNoResultEvent(event, Variant(std::int32_t{1000}), Variant());
    loop.ProcessMessages();
    EXPECT_EQ(seen, 11);
    EXPECT_EQ(RemoveEvent(event), S_OK);
}

namespace {

class TRecordingTree : public TVxVirtualTree {
public:
    std::vector<QString> clicks;

protected:
    void DoVTClickEvent(const QModelIndex& node) override { clicks.push_back("click " + node.data().toString()); }
    void DoVTDbClickEvent(const QModelIndex& node) override { clicks.push_back("double " + node.data().toString()); }
};

// The button argument stays the left one for each event type, while buttons gives what is held
// after the event: the left button for a press, none for a release. sendEvent delivers at once, so
// the result can be checked right after the call.
void Send(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void MouseClick(QWidget* w, QPoint at)
{
    Send(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
    Send(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

// Follows the order in which Qt reports a real double click: press, release, double click,
// release. The second press arrives as the double click event itself.
void MouseDoubleClick(QWidget* w, QPoint at)
{
    MouseClick(w, at);
    Send(w, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
    Send(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

// appendRow hands the item to its parent, so the returned pointer is borrowed and stays good as
// long as the model keeps the row.
QStandardItem* Add(QStandardItem* parent, const QString& text)
{
    auto* item = new QStandardItem(text);
    parent->appendRow(item);
    return item;
}

// A dialog made on the heap and run modally: its answer while it stays; when
// its owner is freed before or while it is open, "rejected" and no second
// free; and it goes with its holder.
TEST(FormTest, AHeapDialogSurvivesItsOwnerGoing)
{
    vxtest::GuiApp();
    struct Case {
        const char* what;
        int action; // 0 accept while open, 1 free the owner while open, 2 free the owner before the run
        int answer;
    };
    const Case cases[] = {
        {"accepted", 0, QDialog::Accepted},
        {"owner freed while open", 1, QDialog::Rejected},
        {"owner freed before the run", 2, QDialog::Rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* owner = new QWidget;
        // A QPointer turns null when its object is destroyed, which lets the test see the dialog
        // go without touching freed memory.
        QPointer<QDialog> seen;
        {
            THeapDialog<QDialog> dialog(owner);
            seen = dialog.get();
            ASSERT_TRUE(dialog);
            // Freeing the owner here takes the dialog with it, so Exec starts with nothing to run
            // and has to answer Rejected. In the other cases the zero timer is queued now but
            // fires inside the dialog's own event loop, when the dialog is already open.
            if (c.action == 2)
                delete owner;
            else
                QTimer::singleShot(0, [&] {
                    if (c.action == 0)
                        seen->accept();
                    else
                        delete owner;
                });
            EXPECT_EQ(dialog.Exec(), c.answer);
            // The holder must notice that its dialog is gone; if it still counted as held, leaving
            // this block would free it a second time.
            EXPECT_EQ(static_cast<bool>(dialog), c.action == 0);
        }
        EXPECT_TRUE(seen.isNull()); // gone with the holder or with the owner
        // The other two cases have freed the owner by now.
        if (c.action == 0)
            delete owner;
    }
}

// Builds the same expanded tree for each test: "Friends" with five children, then "b" and "a",
// deliberately unsorted. The tree is shown and given a size, because text rectangles and clicks
// need a laid-out viewport.
class TreeTest : public testing::Test {
protected:
    void SetUp() override
    {
        vxtest::GuiApp();
        tree.SetTreeModel(&model);
        tree.resize(400, 300);
        QStandardItem* root = model.invisibleRootItem();
        group = Add(root, "Friends");
        for (const char* name : {"王五", "孙七", "李四", "张三", "zsmith"})
            Add(group, QString::fromUtf8(name));
        Add(root, "b");
        Add(root, "a");
        tree.expandAll();
        tree.show();
    }
    // Indexes come from the model that the view itself reports, since a view works only with
    // indexes of its own model.
    QModelIndex Node(int row, const QModelIndex& parent = {}) { return tree.model()->index(row, 0, parent); }
    QString Current() { return tree.currentIndex().data().toString(); }

    // Declared before the tree, so it is destroyed after the tree that displays it.
    QStandardItemModel model;
    TRecordingTree tree;
    QStandardItem* group = nullptr;
};

} // namespace

TEST_F(TreeTest, OnlyAClickOnTheTextCounts)
{
    const QModelIndex node = Node(0, Node(0));
    const QRect text = tree.TextRect(node);
    // Makes sure that the point 20 pixels right of the text is still inside the viewport.
    // Otherwise the click would miss the row altogether and prove nothing about the text.
    ASSERT_LT(text.right() + 20, tree.viewport()->width());
    MouseClick(tree.viewport(), QPoint(text.right() + 20, text.center().y()));
    EXPECT_FALSE(tree.currentIndex().isValid());
    EXPECT_TRUE(tree.clicks.empty());
    EXPECT_FALSE(tree.GetSelectedNode().isValid());

    MouseClick(tree.viewport(), text.center());
    EXPECT_EQ(tree.GetSelectedNode(), node);
    MouseDoubleClick(tree.viewport(), text.topLeft());
    // The first "click" is the single click, the second the opening click of the double click. The
    // double click event adds "double", and the release after it must not add a third "click".
    EXPECT_EQ(tree.clicks, (std::vector<QString>{"click 王五", "click 王五", "double 王五"}));

    // Focused but no longer selected: no selected node.
    tree.selectionModel()->select(node, QItemSelectionModel::Deselect);
    EXPECT_FALSE(tree.GetSelectedNode().isValid());
}

TEST_F(TreeTest, IncrementalSearchByPinyinInitials)
{
    ManualClock clock;
    // With a clock moved by hand the search time-out passes without waiting.
    tree.SetClock(clock);
    tree.keyboardSearch("z");
    // Both 张三 (initials ZS) and "zsmith" match "z", and 张三 stands one row higher. "zs" still fits
    // it, so the selection stays, and "zsm" leaves only "zsmith".
    EXPECT_EQ(Current(), "张三");
    tree.keyboardSearch("s");
    EXPECT_EQ(Current(), "张三");
    tree.keyboardSearch("m"); // "zsm"
    EXPECT_EQ(Current(), "zsmith");
    EXPECT_EQ(tree.GetSelectedNode(), tree.currentIndex());
    // After the time-out a key starts a new search.
    clock.Advance(std::chrono::milliseconds(501));
    tree.keyboardSearch("l");
    EXPECT_EQ(Current(), "李四");
    clock.Advance(std::chrono::milliseconds(501));
    // Had the "l" been kept, "ls" would still match 李四, whose initials are LS. The move to 孙七, one
    // row above, shows both that the search began anew and that it reaches rows before the current
    // one.
    tree.keyboardSearch("s");
    EXPECT_EQ(Current(), "孙七");
    EXPECT_EQ(tree.selectionModel()->selectedRows().size(), 1);
}

TEST_F(TreeTest, SortingReachesCollapsedChildren)
{
    tree.collapseAll();
    tree.SetSortDirection(Qt::AscendingOrder);
    std::vector<QString> names;
    // Ascending order puts "a" and "b" before "Friends", so the group is now row 2. Its children
    // are sorted although it was collapsed beforehand.
    for (int row = 0; row < 5; ++row)
        names.push_back(Node(row, Node(2)).data().toString());
    // Latin letters first, then the names in the order of their pinyin.
    EXPECT_EQ(names, (std::vector<QString>{"zsmith", "李四", "孙七", "王五", "张三"}));
    EXPECT_EQ(Node(0).data().toString(), "a");
    tree.SetSortDirection(Qt::DescendingOrder);
    EXPECT_EQ(tree.SortDirection(), Qt::DescendingOrder);
    // Descending order brings "Friends" to row 0 and its last name, 张三, to the front. The group
    // must also still be collapsed, so sorting may not expand it.
    EXPECT_EQ(Node(0, Node(0)).data().toString(), "张三");
    EXPECT_FALSE(tree.isExpanded(Node(0)));
}
