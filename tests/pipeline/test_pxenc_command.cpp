// The transcoder's input for the systems that the pipeline tests cannot run on.

#include "pipeline/commands.h"

#include <QtTest>

class PxencCommandTest : public QObject {
    Q_OBJECT
  private slots:
    // Each row pairs a system name with the input arguments expected right after the first four
    // argv entries, and with the status text. Systems other than Darwin and Linux, including an
    // empty name, get the RTMP listen input on port 5550.
    void camera_by_system_data() {
        QTest::addColumn<QString>("system");
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QString>("status");
        const QStringList rtmp{"-listen", "1", "-i", "rtmp://0.0.0.0:5550/live"};
        const QString rtmp_status = "Stream with RTMP via rtmp://127.0.0.1:5550/live ...";
        QTest::newRow("Darwin") << "Darwin"
                                << QStringList{"-f",          "avfoundation", "-r", "30",
                                               "-video_size", "1280x720",     "-i", "default"}
                                << "Now in webcam mode";
        QTest::newRow("Linux") << "Linux" << QStringList{"-i", "/dev/video0"}
                               << "Now in webcam mode";
        QTest::newRow("other system") << "FreeBSD" << rtmp << rtmp_status;
        QTest::newRow("unknown system") << "" << rtmp << rtmp_status;
    }
    void camera_by_system() {
        QFETCH(QString, system);
        QFETCH(QStringList, input);
        QFETCH(QString, status);
        px::Selection camera;
        camera.webcam = true;
        const px::TranscoderStart start = px::pxenc_command(camera, system);
        // The input is checked from argv index 4 on. For Linux, mid(4, 2) must be {"-i",
        // "/dev/video0"}, and index 6 must then be "-vcodec".
        QCOMPARE(start.argv.mid(4, input.size()), input);
        QCOMPARE(start.argv.at(4 + input.size()), QStringLiteral("-vcodec"));
        QCOMPARE(start.status, status);
    }

    // A media file wins over the camera on every system.
    void media_file_wins_over_camera() {
        // The file path, a type string and the webcam flag are all set, so both sources are
        // selected at once.
        const px::Selection both{"/m/a b.png", QStringLiteral("img"), true};
        const px::TranscoderStart start = px::pxenc_command(both, "Darwin");
        // The image path with its space stays a single argument; the status names only the file,
        // not its folder.
        QCOMPARE(start.argv.mid(4, 6),
                 (QStringList{"-loop", "1", "-i", "/m/a b.png", "-t", "1000000"}));
        QCOMPARE(start.status, QStringLiteral("Now playing: a b.png"));
    }
};

QTEST_GUILESS_MAIN(PxencCommandTest)
#include "test_pxenc_command.moc"
