/*
 * Keeps a progress bar's range, position and step in its own fields, with min never above max and
 * position inside the range, and hands them to QProgressBar through Show after every change. A
 * proxy style, put in place once, draws a dotted frame on top of each focused push button.
 */
#include "Controls.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>

#include <algorithm>

namespace app {

// Show here hands the defaults, 0 to 100 at 0, to QProgressBar.
TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    setFocusPolicy(Qt::NoFocus);
    Show();
}

void TProgressBar::SetMin(int min) {
    min_ = min;
    // Raising the minimum above the maximum pulls the maximum along: with 0 to 100 at 80,
    // SetMin(150) gives 150 to 150 at 150.
    max_ = std::max(max_, min_);
    position_ = std::clamp(position_, min_, max_);
    Show();
}

void TProgressBar::SetMax(int max) {
    max_ = max;
    min_ = std::min(min_, max_);
    position_ = std::clamp(position_, min_, max_);
    Show();
}

void TProgressBar::SetPosition(int position) {
    position_ = std::clamp(position, min_, max_);
    Show();
}

void TProgressBar::StepIt() {
    // Added in long long so that a position near the int limit plus the step cannot overflow
    // before the range check.
    const long long next = static_cast<long long>(position_) + step_;
    // Leaving the range either way starts over at the minimum: with 0 to 10, step 3 and position
    // 9, next is 12, so the position becomes 0.
    position_ = next > max_ || next < min_ ? min_ : static_cast<int>(next);
    Show();
}

void TProgressBar::Show() {
    // QProgressBar animates as "busy" when minimum equals maximum.
    setRange(min_, max_ > min_ ? max_ : min_ + 1);
    // A range of 0 to 0 reaches Qt as 0 to 1 with value 0, which draws an empty bar.
    setValue(position_);
}

TProgressBar* MakeProgressBar(QWidget* parent, const char* name, QRect geometry, int max) {
    auto* bar = new TProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setGeometry(geometry);
    bar->SetMin(0);
    bar->SetMax(max);
    bar->SetStep(1);
    return bar;
}

namespace {

class ButtonFocusStyle : public QProxyStyle {
public:
    explicit ButtonFocusStyle(const QString& base) : QProxyStyle(base) {}

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        QProxyStyle::drawControl(element, option, painter, widget);
        // The base style draws first, so the frame lies over the button; other elements and
        // unfocused buttons stay as the base style draws them.
        if (element != CE_PushButton || !(option->state & State_HasFocus)) return;
        // A dotted frame in the caption's colour inside the button.
        painter->save();
        painter->setPen(QPen(option->palette.color(QPalette::ButtonText), 1, Qt::DotLine));
        painter->setBrush(Qt::NoBrush);
        painter->setRenderHint(QPainter::Antialiasing, false);
        const QRect inside = subElementRect(SE_PushButtonFocusRect, option, widget);
        // Pulled in by one pixel because a one-pixel pen draws the rectangle one pixel wider and
        // taller than given.
        painter->drawRect(inside.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

} // namespace

void ShowButtonFocus() {
    // Keeps repeated calls from wrapping the proxy in another proxy.
    if (dynamic_cast<ButtonFocusStyle*>(QApplication::style())) return;
    QApplication::setStyle(new ButtonFocusStyle(QApplication::style()->name()));
}

} // namespace app
