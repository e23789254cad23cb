#include "uFmConverter.h"

#include "ErrorReport.h"

std::vector<std::string> ConverterFileList;
TfmConverter* fmConverter = nullptr;

TfmConverter::TfmConverter(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fmConverter"));
    setWindowTitle(QStringLiteral("Bilder Konverter"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setFixedSize(425, 104);
    app::RunHandler([this] { FormCreate(); });
}

void TfmConverter::FormCreate() {
    ConverterFileList.clear();
}
