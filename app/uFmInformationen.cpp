#include "uFmInformationen.h"

TfmInformationen* fmInformationen = nullptr;

TfmInformationen::TfmInformationen(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fmInformationen"));
    setWindowTitle(QStringLiteral("Über Varnelo 2"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setFixedSize(266, 186);
}
