// File-type identification against small real files written here.

#include "platform/file_type.h"
#include "tests/pipeline/media_samples.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace pxtest::media;

class FileTypeTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    // Returns the path even if opening or writing fails, so such a failure shows up later as a
    // wrong identification.
    QString write(const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    }

  private slots:
    // Each row names a file, gives its bytes, and states which type identify_file_type must list
    // first.
    void identifies_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("first"); // empty: no candidate at all
        QTest::addColumn<QString>("also");  // a later candidate, when one is expected

        QTest::newRow("png") << "still.png" << png() << "image/png"
                             << "";
        QTest::newRow("gif") << "anim.gif" << gif() << "image/gif"
                             << "";
        QTest::newRow("jpeg") << "photo.jpg" << jpeg() << "image/jpeg"
                              << "";
        QTest::newRow("mp4") << "clip.mp4" << mp4() << "video/mp4"
                             << "";
        QTest::newRow("pdf") << "paper.pdf" << pdf() << "application/pdf"
                             << "";
        QTest::newRow("mp3") << "song.mp3" << mp3() << "audio/mpeg"
                             << "";
        QTest::newRow("text") << "notes.txt" << QByteArray("just some words\n") << "text/plain"
                              << "";
        // The words a script opens with read like other languages; its name decides.
        QTest::newRow("script opening like MATLAB")
            << "effect.js" << QByteArray("function fx(f) { return f; }\n")
            << "application/javascript"
            << "text/x-matlab";
        // The leading // line is the only difference from the next row, where plain text is
        // expected as the later candidate instead of C.
        QTest::newRow("script opening like C")
            << "effect.js" << QByteArray("// fx\nvar a = 1;\n") << "application/javascript"
            << "text/x-csrc";
        QTest::newRow("script in plain words")
            << "effect.js" << QByteArray("var a = 1;\n") << "application/javascript"
            << "text/plain";
        // Content comes first: an extension does not make a PNG a script.
        QTest::newRow("png named .js") << "picture.js" << png() << "image/png"
                                       << "application/javascript";
        // The bytes decide even against a conflicting extension, and the type the name suggests
        // only appears further down the list.
        QTest::newRow("mp3 named .mp4") << "song.mp4" << mp3() << "audio/mpeg"
                                        << "video/mp4";
        // Four bytes with no known signature, repeated 47 times, give 188 bytes. With the .m2ts
        // name the extension alone must decide; with no extension no candidate is expected at all.
        const QByteArray unknown = QByteArray("\x00\x13\x37\xfe", 4).repeated(47);
        QTest::newRow("binary without signature, by name")
            << "stream.m2ts" << unknown << "video/mp2t"
            << "";
        QTest::newRow("unknown binary") << "blob" << unknown << ""
                                        << "";
    }
    void identifies() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, first);
        QFETCH(QString, also);
        // The file is written under the row's name, so its extension is part of what is
        // identified.
        const QStringList candidates = px::identify_file_type(write(name, bytes));
        // An empty expected type means the list must be empty; on failure the joined list is
        // printed.
        if (first.isEmpty()) {
            QVERIFY2(candidates.isEmpty(), qPrintable(candidates.join(',')));
            return;
        }
        QVERIFY(!candidates.isEmpty());
        QCOMPARE(candidates.front(), first);
        // indexOf() > 0 means the type is present but not first; both -1 (absent) and 0 fail.
        if (!also.isEmpty())
            QVERIFY2(candidates.indexOf(also) > 0, qPrintable(candidates.join(',')));
    }

    void refuses_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("needs_non_root");
        // Paths are created while the data is set up, so every file exists before refuses() runs.
        QTest::newRow("empty") << write("empty.mp4", QByteArray()) << false;
        QTest::newRow("directory") << dir.path() << false;
        QTest::newRow("missing") << dir.filePath("missing.png") << false;
        QTest::newRow("empty path") << QString() << false;
        // Opening a FIFO would block the window until a writer came.
        const QString fifo = dir.filePath("fifo.mp4");
        ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
        // The FIFO has no writer, and the row expects a refusal rather than an open that waits.
        QTest::newRow("fifo") << fifo << false;
        const QString locked = write("locked.png", png());
        // With no permission bits set, only a non-root user is denied reading, hence the flag on
        // this row.
        QFile::setPermissions(locked, QFileDevice::Permissions());
        QTest::newRow("unreadable") << locked << true;
    }
    void refuses() {
        QFETCH(QString, path);
        QFETCH(bool, needs_non_root);
        // Root reads regardless of permission bits, so for root this row is skipped rather than
        // failed.
        if (needs_non_root && ::geteuid() == 0)
            QSKIP("root reads any file");
        QVERIFY_EXCEPTION_THROWN(px::identify_file_type(path), px::FileTypeError);
    }
};

// Runs the test class under a QCoreApplication; no GUI is created.
QTEST_GUILESS_MAIN(FileTypeTest)
#include "test_file_type.moc"
