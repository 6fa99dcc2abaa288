// A port that cannot be bound ends the application through the critical dialog, with status 1.
// The test re-runs itself as a child that goes through the real start-up and presses OK on the
// dialog, since a modal box in another process cannot be dismissed from outside.

#include "app/application.h"
#include "tests/support/app_process.h"
#include "tests/support/dialog_dismisser.h"
#include "tests/support/ports.h"

#include <QMessageBox>
#include <QProcess>
#include <QtTest>

#include <cstring>

class TestFatal : public QObject {
    Q_OBJECT
  private slots:
    void taken_port_data() {
        QTest::addColumn<int>("port");
        QTest::newRow("clean script endpoint") << 5556;
        QTest::newRow("live script endpoint") << 5555;
    }
    void taken_port() {
        QFETCH(int, port);
        pxtest::PortHolder held(port);
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--run-application")});
        QVERIFY(child.waitForFinished(60000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const QString err = QString::fromUtf8(child.readAllStandardError());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 1);
        const QString message =
            QStringLiteral("Failed to bind to port :%1, maybe the program is already running?")
                .arg(port);
        QVERIFY2(out.contains(QStringLiteral("dialog title=PixRot-Davurezida Error\n")),
                 qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("dialog text=") + message + QLatin1Char('\n')),
                 qPrintable(out));
        QVERIFY(out.contains(QStringLiteral("dialog parent=none\n")));
        QVERIFY(out.contains(QStringLiteral("dialog buttons=1\n")));
        QVERIFY(out.contains(QStringLiteral("dialog icon=%1\n").arg(int(QMessageBox::Critical))));
        QVERIFY(out.contains(QStringLiteral("main window visible=0\n")));
        // Nothing is logged after the critical line, and the loop never ran.
        QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines = lines.filter(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\d .* - \w+ - )")));
        QVERIFY2(lines.last().endsWith(QStringLiteral(" - CRITICAL - ") + message),
                 qPrintable(err));
        QVERIFY(!err.contains(QLatin1String("Starting mainloop")));
    }
};

int main(int argc, char *argv[]) {
    if (argc > 1 && std::strcmp(argv[1], "--run-application") == 0) {
        pxtest::dismiss_dialogs_when_shown();
        char *child_argv[] = {argv[0], nullptr};
        return px::run_application(1, child_argv);
    }
    QCoreApplication app(argc, argv);
    TestFatal test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_fatal.moc"
