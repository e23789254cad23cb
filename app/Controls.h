// Small additions to Qt's controls where the program relies on behaviour
// Qt's own do not have.
#pragma once

#include <QProgressBar>

namespace app {

// A smooth progress bar with a step. Stepping past the maximum starts over
// from the minimum. A range with no width (0 to 0, before any selection)
// shows an empty bar, not Qt's busy animation.
class TProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TProgressBar(QWidget* parent = nullptr);

    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    int Step() const { return step_; }

    void SetMin(int min);
    void SetMax(int max);
    void SetPosition(int position);
    void SetStep(int step) { step_ = step; }
    void StepIt();

private:
    void Show();

    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
    int step_ = 10;
};

// A progress bar named `name` at `geometry`, range 0 to `max`, step 1.
TProgressBar* MakeProgressBar(QWidget* parent, const char* name, QRect geometry, int max);

// Puts a style in place that marks the button in focus always, not only once
// the keyboard has moved the focus: the style draws a default button the same
// with and without focus, so a keyboard user would see none at the start.
void ShowButtonFocus();

} // namespace app
