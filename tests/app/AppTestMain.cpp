// The window tests need one QApplication, German as the program's; they run
// offscreen unless told otherwise, at 96 dots per inch.
#include "app/Locale.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app::GermanLocale german; // as the program does
    QApplication application(argc, argv);
    german.Apply();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
