// The about window: the program's name and version and the maker's contact
// texts.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class TfmInformationen : public QDialog {
    Q_OBJECT
public:
    explicit TfmInformationen(QWidget* parent = nullptr);

    // Controls, named as in the window's layout.
    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label7;
    QLabel* Label8;
    QLabel* Label5;
    QPushButton* Button1;

    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;
};

// The about window, for as long as the program runs.
extern TfmInformationen* fmInformationen;
