// The floor for start-up: a bare window program, started the way the application is. With
// "--widgets" it shows the same status line and five buttons, and nothing else.

#include <QApplication>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[]) {
    const bool widgets = argc > 1 && std::strcmp(argv[1], "--widgets") == 0;
    QApplication app(argc, argv);
    QWidget window;
    if (widgets) {
        auto *layout = new QVBoxLayout(&window);
        auto *status = new QStatusBar(&window);
        status->showMessage(QStringLiteral("PixRot Davurezida"));
        layout->addWidget(status);
        for (const char *text :
             {"Choose a script to monitor", "Run as RTMP server", "Run with video/image file",
              "Run with webcam (Mac OS and Linux)", "Restart pixrot"})
            layout->addWidget(new QPushButton(QString::fromLatin1(text), &window));
    }
    window.setGeometry(300, 300, 400, 300);
    window.show();
    std::fputs("window shown\n", stderr);
    std::fflush(stderr);
    return app.exec();
}
