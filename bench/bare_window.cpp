// The yardstick of the app's launch benchmark (bench/app_launch.sh): a bare Qt Widgets window of
// the main window's size, shown at once, then idle until it is ended.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Bare window");
    window.resize(1100, 720);
    window.show();
    return QApplication::exec();
}
