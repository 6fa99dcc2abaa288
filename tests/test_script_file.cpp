// The watched script's location and its text as the player receives it.

#include "delivery/script_file.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

class TestScriptFile : public QObject {
    Q_OBJECT

  private slots:
    void location_data();
    void location();
    void text_data();
    void text();
    void unreadable_data();
    void unreadable();
};

// A bare name gives the directory "./" with a trailing slash, while an explicit "./live.js" gives
// just ".". Other paths lose the slash before the base name, except the root "/".
void TestScriptFile::location_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("base");
    QTest::newRow("bare name") << "live.js"
                               << "./"
                               << "live.js";
    QTest::newRow("root") << "/live.js"
                          << "/"
                          << "live.js";
    QTest::newRow("absolute") << "/home/me/fx/live.js"
                              << "/home/me/fx"
                              << "live.js";
    QTest::newRow("relative") << "fx/live.js"
                              << "fx"
                              << "live.js";
    QTest::newRow("dot") << "./live.js"
                         << "."
                         << "live.js";
}

void TestScriptFile::location() {
    QFETCH(QString, path);
    QFETCH(QString, directory);
    QFETCH(QString, base);
    QCOMPARE(px::script_directory(path), directory);
    QCOMPARE(px::script_base_name(path), base);
}

// Line endings become LF. CRLF and a lone CR each become one LF, so "a\r\r\nb" yields two line
// breaks. A byte order mark is kept. Bytes that are not well-formed UTF-8 must make the read
// throw.
void TestScriptFile::text_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected"); // a null array: the read must fail

    QTest::newRow("LF") << QByteArray("a\nb\n") << QByteArray("a\nb\n");
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QByteArray("a\nb\n");
    QTest::newRow("lone CR") << QByteArray("a\rb\r") << QByteArray("a\nb\n");
    QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << QByteArray("a\n\nb");
    QTest::newRow("BOM kept") << QByteArray("\xEF\xBB\xBFx\r\n") << QByteArray("\xEF\xBB\xBFx\n");
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
    QTest::newRow("multi-byte") << QByteArray("\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E")
                                << QByteArray("\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E");
    QTest::newRow("invalid byte") << QByteArray("a\xFF") << QByteArray();
    QTest::newRow("cut off at the end") << QByteArray("a\xE2\x82") << QByteArray();
    QTest::newRow("overlong") << QByteArray("\xC0\xAF") << QByteArray();
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << QByteArray();
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << QByteArray();
    QTest::newRow("Latin-1") << QByteArray("caf\xE9") << QByteArray();
}

void TestScriptFile::text() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    // Each row writes into its own temporary directory, which is removed when `dir` goes out of
    // scope.
    QTemporaryDir dir;
    const QString path = dir.filePath("live.js");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();

    // QByteArray("") is empty but not null, so the "empty" row expects a successful read. Only a
    // default-built QByteArray() selects the failure branch.
    if (!expected.isNull()) {
        QCOMPARE(px::read_script(path), expected);
        return;
    }
    try {
        px::read_script(path);
        QFAIL("read");
    } catch (const std::runtime_error &e) {
        // The whole message is fixed, including the full path in quotes.
        QCOMPARE(QString::fromUtf8(e.what()), "The script '" + path + "' is not valid UTF-8 text");
    }
}

// Every row's file is created anew in each run, and the row only chooses which of them to read.
void TestScriptFile::unreadable_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("missing") << "missing.js";
    QTest::newRow("a directory") << "dir.js";
    QTest::newRow("no permission") << "secret.js";
    // Opening a pipe for reading used to wait for a writer, holding up the whole loop.
    QTest::newRow("a pipe") << "pipe.js";
}

void TestScriptFile::unreadable() {
    QFETCH(QString, name);
    // Root ignores permission bits, so the unreadable file would open anyway.
    if (name == "secret.js" && ::geteuid() == 0)
        QSKIP("permissions do not hold for root");
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("dir.js"));
    QFile secret(dir.filePath("secret.js"));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.close();
    // An empty permission set clears every read, write and execute bit.
    QVERIFY(secret.setPermissions({}));
    // A named pipe with no writer. The read must fail with an error instead of blocking.
    QCOMPARE(::mkfifo(qPrintable(dir.filePath("pipe.js")), 0600), 0);

    const QString path = dir.filePath(name);
    try {
        px::read_script(path);
        QFAIL("read");
    } catch (const std::runtime_error &e) {
        // Only the prefix is fixed. The reason after the colon differs from case to case.
        QVERIFY2(QString::fromUtf8(e.what()).startsWith("Cannot read the script '" + path + "': "),
                 e.what());
    }
}

QTEST_GUILESS_MAIN(TestScriptFile)
#include "test_script_file.moc"
