// The converter dialog: pictures chosen in one of six modes, converted one
// by one into a folder the user picks.
#pragma once

#include "Controls.h"
#include "Dialogs.h"
#include "convert/uConvert.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

// The files chosen in the converter dialog.
extern std::vector<std::string> ConverterFileList;

class TfmConverter : public QDialog {
    Q_OBJECT
public:
    explicit TfmConverter(QWidget* parent = nullptr);

    // Whether a conversion run is going on.
    bool Running() const { return running_; }

    // Controls, named as in the dialog's layout.
    QLabel* lbDatei;
    app::TProgressBar* ProgressBar1;
    QPushButton* BtnAuswahl;
    QPushButton* BtnStart;
    QPushButton* BtnExit;

    // The dialog's open-file dialog; its filter is set by the menu command
    // that shows the dialog.
    app::TOpenDialog OpenDlg;

    // The routine that converts each file; tests put a recorder in its place.
    std::function<void(const std::string& source, const std::string& destination,
                       convert::PictureKind kind)>
        ConvertPicture = convert::ConvertPicture;

    // Handlers.
    void FormCreate();
    void FormActivate();
    void BtnAuswahlClick();
    void BtnStartClick();
    void BtnExitClick();

    // Every way of closing the dialog ends here: "Schließen", the close box
    // and Escape. During a run the file in hand is finished and the run
    // stops there; the dialog closes at once.
    void reject() override;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Shows `text` followed by `fileName`, the name shortened to fit.
    void SetFileCaption(const QString& text, const QString& fileName = QString());

    bool running_ = false;
    // Closed during a run: the run stops after the picture in hand.
    bool stopRun_ = false;
};

// The file name of a conversion's result: `name` with everything from its
// last "." replaced by `extension` (".bmp"); a name without a "." gets the
// extension appended.
std::string ConverterDestinationName(const std::string& name, const std::string& extension);

// The converter dialog, for as long as the program runs.
extern TfmConverter* fmConverter;
