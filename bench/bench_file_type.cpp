// Identification of a 2 GiB file: time per call and bytes read per call (from the kernel's
// count of bytes this process read, /proc/self/io rchar).

#include "platform/file_type.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kCalls = 200;
constexpr qint64 kSize = qint64(2) << 30;

qint64 bytes_read_so_far() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar: "))
            return line.mid(7).toLongLong();
    return -1;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.mp4"));
    {
        // An MP4 header, then a hole up to 2 GiB: the size of a long video without the disk.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::fromHex("00000018") + "ftypisom" + QByteArray::fromHex("00000200") +
                   "isomiso2" + QByteArray::fromHex("00000008") + "mdat");
        file.resize(kSize);
    }
    if (px::identify_file_type(path).value(0) != QLatin1String("video/mp4")) {
        std::fprintf(stderr, "not identified as video/mp4: %s\n",
                     qPrintable(px::identify_file_type(path).join(',')));
        return 1;
    }

    // What reading the counter itself costs, to take it off.
    const qint64 a = bytes_read_so_far();
    const qint64 b = bytes_read_so_far();
    const qint64 counter_cost = b - a;

    std::vector<double> ms;
    qint64 most_read = 0;
    for (int i = 0; i < kCalls; ++i) {
        const qint64 before = bytes_read_so_far();
        QElapsedTimer timer;
        timer.start();
        const QStringList candidates = px::identify_file_type(path);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        most_read = std::max(most_read, bytes_read_so_far() - before - counter_cost);
        if (candidates.isEmpty())
            return 1;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("identify a 2 GiB file (%d calls): median %.3f ms, p90 %.3f ms, max %.3f ms; "
                "read at most %lld bytes per call (targets: under 2 ms, under 65536 bytes)\n",
                kCalls, ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back(), most_read);
    return 0;
}
