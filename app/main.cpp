#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Varnelo 2.0");
    window.resize(512, 264);
    window.show();
    return app.exec();
}
