#include "Controls.h"

#include <algorithm>

namespace app {

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    setFocusPolicy(Qt::NoFocus);
    Show();
}

void TProgressBar::SetMin(int min) {
    min_ = min;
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
    const long long next = static_cast<long long>(position_) + step_;
    position_ = next > max_ || next < min_ ? min_ : static_cast<int>(next);
    Show();
}

void TProgressBar::Show() {
    // QProgressBar animates as "busy" when minimum equals maximum.
    setRange(min_, max_ > min_ ? max_ : min_ + 1);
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

} // namespace app
