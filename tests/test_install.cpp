// The installed application: `cmake --install` of this build tree into a fresh prefix, with the
// fixture copied in as the user's Pixrot tools, and the installed executable started from a
// working directory that holds nothing of it.

#include "tests/osc_test_support.h"
#include "tests/pipeline/tool_dir.h"
#include "tests/support/app_process.h"
#include "tests/support/ports.h"
#include "tests/support/processes.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using pxtest::spin_until;

namespace {

// Runs `cmake --install` of this build tree; its output when it fails.
QString install(const QString &prefix, const QString &destdir, const QString &tools_dir) {
    QProcess cmake;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("PX_TOOLS_DIR", tools_dir);
    if (destdir.isEmpty())
        env.remove("DESTDIR");
    else
        env.insert("DESTDIR", destdir);
    cmake.setProcessEnvironment(env);
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(PX_CMAKE_COMMAND, {"--install", PX_BUILD_DIR, "--prefix", prefix});
    if (!cmake.waitForFinished(120000)) {
        cmake.kill();
        cmake.waitForFinished();
        return "cmake --install did not finish in time";
    }
    const QString output = QString::fromUtf8(cmake.readAll());
    if (cmake.exitStatus() != QProcess::NormalExit || cmake.exitCode() != 0)
        return "cmake --install failed:\n" + output;
    return QString();
}

bool executable_file(const QString &path) {
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink() && info.isExecutable();
}

} // namespace

class TestInstall : public QObject {
    Q_OBJECT
  private slots:
    void installed_application_runs_its_own_tools_data() {
        QTest::addColumn<QString>("prefix");   // absolute, or relative to a fresh folder
        QTest::addColumn<bool>("use_destdir"); // install below the fresh folder, as a package
        QTest::newRow("cmake --install --prefix") << "install root" << false;
        QTest::newRow("staged with DESTDIR") << "/opt/pixrot davurezida" << true;
    }
    void installed_application_runs_its_own_tools() {
        QFETCH(QString, prefix);
        QFETCH(bool, use_destdir);
        QTemporaryDir top;
        const QString destdir = use_destdir ? top.filePath("stage") : QString();
        if (!use_destdir)
            prefix = top.filePath(prefix);
        const pxtest::ToolDir tools; // the fixture as bin/pxenc and bin/pxplay, two scripts

        const QString failure = install(prefix, destdir, tools.path());
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        const QString root = destdir + prefix;
        const QString resources = root + "/lib/pxdavurezida";
        QVERIFY(executable_file(root + "/bin/pxdavurezida"));
        // The links in the tools folder are followed: the tools themselves are copied.
        QVERIFY(executable_file(resources + "/bin/pxenc"));
        QVERIFY(executable_file(resources + "/bin/pxplay"));
        QVERIFY(QFileInfo(resources + "/scripts/davurezida.js").isFile());
        QVERIFY(QFileInfo(resources + "/scripts/mb_type_func_live_simple.js").isFile());

        // The menu starts the executable where it will be, not where the files were staged.
        QFile entry(root + "/share/applications/pxdavurezida.desktop");
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(entry.readAll()).split('\n');
        QVERIFY(lines.contains("[Desktop Entry]"));
        QVERIFY(lines.contains("Type=Application"));
        QVERIFY(lines.contains("Exec=\"" + prefix + "/bin/pxdavurezida\""));

        // Should this test end early, the tools end by themselves.
        for (const char *tool : {"pxenc", "pxplay"}) {
            QFile conf(resources + "/bin/" + tool + ".conf");
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write("exit_after_ms 60000\n");
        }

        QVERIFY2(spin_until(pxtest::fixed_ports_free, 60000), "the fixed ports stay taken");
        const QTemporaryDir elsewhere;
        pxtest::AppProcess app(elsewhere.path(), {}, root + "/bin/pxdavurezida");
        const auto end_children = qScopeGuard([&] {
            if (app.process().state() != QProcess::NotRunning)
                pxtest::end_processes(pxtest::child_pids(app.pid()));
        });
        QVERIFY2(app.wait_started(), qPrintable(app.log()));
        pxtest::OscClient osc;
        QVERIFY(osc.send("/rtmp"));

        const QString res = QFileInfo(resources).canonicalFilePath();
        const QString bin = res + "/./bin";
        QList<pxtest::ToolRecord> records;
        QVERIFY2(spin_until([&] {
                     records = pxtest::read_tool_records(resources + "/bin");
                     return records.size() == 2 &&
                            app.log().contains(
                                "Stream with RTMP via rtmp://127.0.0.1:5550/live ...");
                 }),
                 qPrintable(app.log()));
        const QList<qint64> children = pxtest::child_pids(app.pid());
        for (const pxtest::ToolRecord &record : records) {
            if (record.name == "pxenc") {
                QCOMPARE(record.args.value(0), bin + "/pxenc");
                QVERIFY(record.args.contains(res + "/scripts/mb_type_func_live_simple.js"));
            } else {
                QCOMPARE(record.args,
                         QStringList({bin + "/pxplay", "-hide_banner", "-loglevel", "error", "-i",
                                      "pipe:", "-s", res + "/scripts/davurezida.js"}));
            }
        }
        QVERIFY(QDir(elsewhere.path()).isEmpty());

        // Ended while the application still waits for them, so that it reaps them.
        QCOMPARE(children.size(), 2);
        QVERIFY(pxtest::end_processes(children));
        app.signal(SIGINT);
        QVERIFY(app.wait_finished());
        QCOMPARE(app.exit_code(), 0);
    }
};

QTEST_GUILESS_MAIN(TestInstall)
#include "test_install.moc"
