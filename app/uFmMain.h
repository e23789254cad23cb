// The main window: picture selection, size and quality controls, the batch
// resize run, and the menu that opens the other windows.
#pragma once

#include "Controls.h"
#include "Dialogs.h"
#include "resize/uFunctions.h"

#include <QMainWindow>

#include <cstdint>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSystemTrayIcon;
class QTimer;

// The mode the converter dialog runs in; set by the converter menu commands.
extern std::string ConverterMode;

class TfmMain : public QMainWindow, public resize::SizeControls, public resize::QualityControls {
    Q_OBJECT
public:
    explicit TfmMain(QWidget* parent = nullptr);
    ~TfmMain() override;

    // resize::SizeControls
    bool PresetChecked(int index) const override;
    bool ManualChecked() const override;
    std::string WidthText() const override;
    std::string HeightText() const override;
    // resize::QualityControls
    bool QualityOptionChecked() const override;
    int QualityPosition() const override;

    // Whether a resize run is going on.
    bool Running() const { return running_; }

    // Replaces the selection by `files` (full paths), as a confirmed picture
    // selection does.
    void SelectPictures(const QStringList& files);

    // The files the program was started with (a file manager's "Öffnen
    // mit"), checked as the open dialog checks a choice: existing files with
    // a photo's name, taken by their full paths. The selection stays when
    // none is left. The others are named in one notice, as a drop names those
    // it leaves out.
    void SelectStartFiles(const QStringList& arguments);

    // The selected pictures, in the order they were chosen.
    std::vector<std::string> PictureList;

    // The target size of the current run, taken modulo 65536.
    std::uint16_t TargetWidth = 0;
    std::uint16_t TargetHeight = 0;

    // Controls, named as in the window's layout.
    QFrame* Panel1;
    QLabel* Image1;
    QLabel* Label1;
    QRadioButton* RadioButton1;
    QLabel* Label2;
    QRadioButton* RadioButton2;
    QLabel* Label3;
    QRadioButton* RadioButton3;
    QLabel* Label4;
    QRadioButton* RadioButton4;
    QLabel* Label5;
    QRadioButton* RadioButton5;
    QLabel* Label6;
    QRadioButton* rdManuelSize;
    QLineEdit* edBreite;
    QLabel* Label14;
    QLineEdit* edHoehe;
    QPushButton* BtnBilderAuswahl;
    QPushButton* BtnStart;
    QPushButton* BtnEnde;
    QCheckBox* CheckBox1;
    QSlider* tbQuality;
    QLabel* Label9;
    QLabel* Label10;
    QLabel* Label13;
    QLabel* Label12;
    QLabel* Label11;
    app::TProgressBar* ProgressBar1;
    app::TProgressBar* ProgressBar2;

    app::TOpenDialog OpenDialog1;
    QTimer* Timer1;
    QSystemTrayIcon* StaticIcon;

    QMenuBar* MainMenu1;
    QMenu* Datei1;
    QAction* Beenden1;
    QMenu* ools1;
    QMenu* KonvertiereJPGBMP1;
    QAction* JPGBMP1;
    QAction* PNGBMP1;
    QAction* N1;
    QAction* BMPJPG1;
    QAction* PNGJPG1;
    QAction* N2;
    QAction* BMPPNG1;
    QAction* JPGPNG1;
    QMenu* N3;
    QAction* Information1;
    QAction* Webseitebesuchen1;

    // Handlers.
    void FormCreate();
    void BtnBilderAuswahlClick();
    void BtnStartClick();
    void BtnEndeClick();
    void Beenden1Click();
    void tbQualityChange();
    void FormCloseQuery(bool& canClose);
    void Timer1Timer();
    void JPGBMP1Click();
    void PNGBMP1Click();
    void BMPJPG1Click();
    void PNGJPG1Click();
    void BMPPNG1Click();
    void JPGPNG1Click();
    void Information1Click();
    void Webseitebesuchen1Click();
    void StaticIconClick();
    // The window is being minimised (the minimise button or the system menu).
    void WMSysCommand();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Whether `folder` is the folder of one of the selected pictures.
    bool HoldsAnOriginal(const std::string& folder) const;
    void BuildPanel();
    void BuildStatusArea();
    void BuildMenu();
    void SetTabOrder();
    void DescribeForScreenReaders();
    void ShowPanelPicture();
    void ConnectHandlers();
    void PressDefaultButton();
    void SetCurrentPicture(const QString& name);
    void ShowConverter(const char* mode, const char* filter);
    // The notification area (uFmMainTray.cpp).
    void BuildTrayIcon();
    void TrayGone();
    // Out of the notification area, restored and active, its dialogs over it.
    void BringBackFromHiding();

    bool running_ = false;
    // "Ja" to the close question during a run: the run stops after the
    // picture in hand and the window closes then.
    bool closeAfterRun_ = false;
    bool closeConfirmed_ = false;
    bool centred_ = false;
    QTimer* trayWatch_;
};

// The program's main window, for as long as the program runs.
extern TfmMain* fmMain;
