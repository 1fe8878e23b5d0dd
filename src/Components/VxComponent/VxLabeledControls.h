// Input controls that carry their own caption label beside them (edit, combo
// box, memo, list box) and the label class they use. Main thread only.
#pragma once

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>

#include <functional>

namespace vx {

enum TLabelPosition { lpAbove, lpBelow, lpLeft, lpRight };

// Top-left corner of a label of size `label` beside a control at `control`
// (both in the parent's coordinates). Left and right centre it vertically,
// halving toward zero.
QPoint LabelPlace(const QRect& control, const QSize& label, TLabelPosition position, int spacing);

// The caption label of a labelled control: a sibling of the control, made and
// deleted by it, sized to its caption (AutoSize), its buddy the control.
class TVxBoundLabel : public QLabel {
    Q_OBJECT
public:
    explicit TVxBoundLabel(QWidget* owner);

    QString Caption() const { return text(); }
    void SetCaption(const QString& caption);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool value);

    // Called when the label's size changed, so that the owner places it again.
    std::function<void()> OnSizeChanged;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool FAutoSize = true;
};

// The shared behaviour of the four labelled controls over their base control.
template <class Base>
class TVxLabeledControl : public Base {
public:
    explicit TVxLabeledControl(QWidget* parent = nullptr) : Base(parent) { SetupInternalLabel(); }
    ~TVxLabeledControl() override { delete FEditLabel.data(); }

    // The caption label; null once something else deleted it.
    TVxBoundLabel* EditLabel() const { return FEditLabel; }
    TLabelPosition LabelPosition() const { return FLabelPosition; }
    void SetLabelPosition(TLabelPosition value)
    {
        FLabelPosition = value;
        PlaceLabel();
    }
    int LabelSpacing() const { return FLabelSpacing; }
    void SetLabelSpacing(int value)
    {
        FLabelSpacing = value;
        PlaceLabel();
    }

    void setVisible(bool visible) override
    {
        Base::setVisible(visible);
        if (FEditLabel && FEditLabel->parentWidget())
            FEditLabel->setVisible(visible);
    }

    // Puts the label where LabelPosition and LabelSpacing say.
    void PlaceLabel()
    {
        if (FEditLabel)
            FEditLabel->move(LabelPlace(this->geometry(), FEditLabel->size(), FLabelPosition, FLabelSpacing));
    }

protected:
    void moveEvent(QMoveEvent* event) override
    {
        Base::moveEvent(event);
        PlaceLabel();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        Base::resizeEvent(event);
        PlaceLabel();
    }
    void changeEvent(QEvent* event) override
    {
        Base::changeEvent(event);
        if (!FEditLabel)
            return;
        switch (event->type()) {
        case QEvent::EnabledChange:
            FEditLabel->setEnabled(this->isEnabled());
            break;
        case QEvent::LayoutDirectionChange:
            FEditLabel->setLayoutDirection(this->layoutDirection());
            break;
        case QEvent::ParentChange:
            TakeParent();
            break;
        default:
            break;
        }
    }

private:
    void SetupInternalLabel()
    {
        if (FEditLabel)
            return;
        FEditLabel = new TVxBoundLabel(this);
        FEditLabel->OnSizeChanged = [this] { PlaceLabel(); };
        TakeParent();
    }

    // The label stands in the control's parent, shown unless the control was hidden.
    void TakeParent()
    {
        FEditLabel->setParent(this->parentWidget());
        if (this->parentWidget())
            FEditLabel->setVisible(!this->isHidden() || !this->testAttribute(Qt::WA_WState_ExplicitShowHide));
        PlaceLabel();
    }

    QPointer<TVxBoundLabel> FEditLabel;
    TLabelPosition FLabelPosition = lpAbove;
    int FLabelSpacing = 3;
};

class TVxLabeledEdit : public TVxLabeledControl<QLineEdit> {
    Q_OBJECT
public:
    using TVxLabeledControl::TVxLabeledControl;
};

class TVxLabeledComboBox : public TVxLabeledControl<QComboBox> {
    Q_OBJECT
public:
    using TVxLabeledControl::TVxLabeledControl;
};

class TVxLabeledMemo : public TVxLabeledControl<QPlainTextEdit> {
    Q_OBJECT
public:
    using TVxLabeledControl::TVxLabeledControl;
};

class TVxLabeledListBox : public TVxLabeledControl<QListWidget> {
    Q_OBJECT
public:
    using TVxLabeledControl::TVxLabeledControl;
};

} // namespace vx
