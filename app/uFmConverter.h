// The converter dialog. A shell for now: its controls and the conversion run
// come with the converter's own work.
#pragma once

#include "Dialogs.h"

#include <QDialog>

#include <string>
#include <vector>

// The files chosen in the converter dialog.
extern std::vector<std::string> ConverterFileList;

class TfmConverter : public QDialog {
    Q_OBJECT
public:
    explicit TfmConverter(QWidget* parent = nullptr);

    void FormCreate();

    // The dialog's open-file dialog; its filter is set by the menu command
    // that shows the dialog.
    app::TOpenDialog OpenDlg;
};

// The converter dialog, for as long as the program runs.
extern TfmConverter* fmConverter;
