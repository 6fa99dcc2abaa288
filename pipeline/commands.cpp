/*
 * Builds the argument vectors of the two child tools. The player's vector is built once and reads
 * its input from "pipe:". The transcoder's vector is built for each start from the selection. It
 * chooses its input by rules in order: a media file with its kind, then a webcam on Darwin or
 * Linux, else an RTMP listener. It ends in raw video written to "pipe:", which the pipeline joins
 * to the player.
 */
#include "pipeline/commands.h"

#include "app/resource_path.h"

#include <sys/utsname.h>

const QStringList &PXPLAY_CMD() {
    // A function-local static: it is built on the first call, and the same list is returned after
    // that.
    static const QStringList cmd{get_resource_path(QStringLiteral("./bin/pxplay")),
                                 QStringLiteral("-hide_banner"),
                                 QStringLiteral("-loglevel"),
                                 QStringLiteral("error"),
                                 QStringLiteral("-i"),
                                 QStringLiteral("pipe:"),
                                 QStringLiteral("-s"),
                                 get_resource_path(QStringLiteral("scripts/davurezida.js"))};
    return cmd;
}

namespace px {

namespace {

struct Input {
    QStringList tokens;
    QString status;
};

Input input_for(const Selection &selection, const QString &system_name) {
    if (!selection.media_file.isEmpty() && selection.media_file_type) {
        const QString &path = selection.media_file;
        const QString status =
            QStringLiteral("Now playing: ") + path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        // Only "vid" takes the stream-loop input; any other kind, "img" included, is read as a
        // looped still with a fixed -t limit.
        if (*selection.media_file_type == QLatin1String("vid"))
            return {
                {QStringLiteral("-stream_loop"), QStringLiteral("-1"), QStringLiteral("-i"), path},
                status};
        return {{QStringLiteral("-loop"), QStringLiteral("1"), QStringLiteral("-i"), path,
                 QStringLiteral("-t"), QStringLiteral("1000000")},
                status};
    }
    // A media path is only ever selected together with its kind; without one, the media
    // rule has no input to give and the next rules apply.
    if (selection.webcam && system_name == QLatin1String("Darwin"))
        return {{QStringLiteral("-f"), QStringLiteral("avfoundation"), QStringLiteral("-r"),
                 QStringLiteral("30"), QStringLiteral("-video_size"), QStringLiteral("1280x720"),
                 QStringLiteral("-i"), QStringLiteral("default")},
                QStringLiteral("Now in webcam mode")};
    if (selection.webcam && system_name == QLatin1String("Linux"))
        return {{QStringLiteral("-i"), QStringLiteral("/dev/video0")},
                QStringLiteral("Now in webcam mode")};
    // Also reached for webcam mode on any other system, including an empty system_name.
    return {{QStringLiteral("-listen"), QStringLiteral("1"), QStringLiteral("-i"),
             QStringLiteral("rtmp://0.0.0.0:5550/live")},
            QStringLiteral("Stream with RTMP via rtmp://127.0.0.1:5550/live ...")};
}

} // namespace

TranscoderStart pxenc_command(const Selection &selection, const QString &system_name) {
    const Input input = input_for(selection, system_name);
    QStringList argv{get_resource_path(QStringLiteral("./bin/pxenc")),
                     QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                     QStringLiteral("error")};
    argv += input.tokens;
    argv += QStringList{QStringLiteral("-vcodec"),
                        QStringLiteral("mpeg4"),
                        QStringLiteral("-mpv_flags"),
                        QStringLiteral("+nopimb+forcemv"),
                        QStringLiteral("-qscale:v"),
                        QStringLiteral("1"),
                        QStringLiteral("-fcode"),
                        QStringLiteral("5"),
                        QStringLiteral("-g"),
                        QStringLiteral("max"),
                        QStringLiteral("-sc_threshold"),
                        QStringLiteral("max"),
                        QStringLiteral("-mb_type_script"),
                        get_resource_path(QStringLiteral("scripts/mb_type_func_live_simple.js")),
                        QStringLiteral("-f"),
                        QStringLiteral("rawvideo"),
                        QStringLiteral("pipe:")};
    // The status is returned, not shown; the pipeline shows and logs it once both children have
    // started.
    return {argv, input.status};
}

QString system_name() {
    utsname names{};
    // On failure, the empty name matches neither Darwin nor Linux, so webcam mode falls back to
    // the RTMP input.
    if (::uname(&names) != 0)
        return QString();
    return QString::fromUtf8(names.sysname);
}

} // namespace px
