// The transcoder and player child processes.
//
// At most one pair of children exists at any time. Every start and stop goes through
// _pipeline_settle(), which lets one request at a time stop and start children; requests that
// come meanwhile fold into it, and it acts on the latest of them before it lets go.

#include "app/logging.h"
#include "app/pxqtapp.h"
#include "pipeline/commands.h"

#include <QStatusBar>
#include <QTimer>

#include <chrono>
#include <optional>

namespace {

// How long a child may take to end after SIGTERM before it is killed.
constexpr std::chrono::seconds kTerminateGrace{3};

// Marks the pipeline busy for the scope's life; on the way out, however it is left, the
// requests that folded into this one go on.
struct BusyScope {
    explicit BusyScope(px::PipelineControl &control) : control(control) { control.busy = true; }
    ~BusyScope() {
        control.busy = false;
        control.settled.wake_all();
    }
    px::PipelineControl &control;
};

} // namespace

px::Selection PXQtApp::_selection() const {
    return {_media_file, _media_file_type, _webcam};
}

// Starts a pipeline for the current selection in place of any pipeline that runs, then lasts as
// long as the pipeline that serves this request: returns once both of its children have ended,
// or at once when none could be started.
QCoro::Task<> PXQtApp::run_pixrot() {
    _pipeline.want_running = true;
    co_await _pipeline_settle();
    const auto enc = _pxenc;
    const auto play = _pxplay;
    if (enc)
        co_await enc->ended();
    if (play)
        co_await play->ended();
}

void PXQtApp::restart_pixrot_cb() {
    _loop.create_task(QStringLiteral("restart_pixrot"), [this] { return restart_pixrot(); });
}

// run_pixrot ends the running pair before it starts the new one, in one request, so that
// overlapping restarts fold together instead of each starting a pipeline.
QCoro::Task<> PXQtApp::restart_pixrot() {
    co_await run_pixrot();
}

// Terminates both children and returns once they have ended; at once when none is tracked. A
// restart in progress is stopped too.
QCoro::Task<> PXQtApp::stop_pixrot() {
    _pipeline.want_running = false;
    co_await _pipeline_settle();
}

QCoro::Task<> PXQtApp::_pipeline_settle() {
    if (_pipeline.busy) {
        while (_pipeline.busy)
            co_await _pipeline.settled.wait();
        co_return;
    }
    const BusyScope busy(_pipeline);
    bool replace = true; // a request never keeps the pair that ran before it
    for (;;) {
        const bool want = _pipeline.want_running && !_closing;
        if (_pxenc && (replace || !want || _pipeline.started_with != _selection()))
            co_await _pipeline_terminate();
        replace = false;
        if (!want || _pxenc)
            break;
        if (!co_await _pipeline_start())
            break;
    }
    if (_pipeline.want_running && _closing)
        applogger.debug(QStringLiteral("Not starting pixrot: the window is closing"));
}

QCoro::Task<bool> PXQtApp::_pipeline_start() {
    const px::Selection selection = _selection();
    const px::TranscoderStart command = px::pxenc_command(selection, px::system_name());
    auto enc = std::make_shared<px::ChildProcess>();
    auto play = std::make_shared<px::ChildProcess>();
    // Each child is tracked from the moment it exists, so that none is ever lost.
    _pipeline.started_with = selection;
    _pxenc = enc;
    _pxplay = play;

    // A fresh pipe joins the two. The controller closes its write end as soon as the
    // transcoder has it, before the player starts, and its read end as soon as the player has
    // it, so the player's input ends when the transcoder ends. The player's own output is read
    // as it comes, so that it never blocks on it, and dropped.
    std::optional<px::ChildStartError> failure;
    try {
        px::Pipe pipe = px::Pipe::create();
        px::ChildProcess::Streams enc_streams;
        enc_streams.output = pipe.write.get();
        enc->start(command.argv, enc_streams);
        pipe.write.reset();
        px::ChildProcess::Streams play_streams;
        play_streams.input = pipe.read.get();
        play_streams.discard_output = true;
        play->start(PXPLAY_CMD(), play_streams);
    } catch (const px::ChildStartError &e) {
        failure = e;
    }
    if (failure) {
        const QString message =
            QStringLiteral("Failed to start %1: %2").arg(failure->program, failure->reason);
        applogger.warning(message);
        statusbar->showMessage(message);
        co_await _pipeline_terminate(); // the transcoder, if it runs
        co_return false;
    }
    applogger.info(command.status);
    statusbar->showMessage(command.status);
    co_return true;
}

QCoro::Task<> PXQtApp::_pipeline_terminate() {
    const auto enc = _pxenc;
    const auto play = _pxplay;
    // SIGTERM to both, one after the other; a child already gone is passed over.
    if (enc)
        enc->send_terminate();
    if (play)
        play->send_terminate();
    QTimer grace;
    grace.setSingleShot(true);
    QObject::connect(&grace, &QTimer::timeout, [enc, play] {
        for (px::ChildProcess *child : {enc.get(), play.get()}) {
            if (!child || !child->exists())
                continue;
            applogger.warning(
                QStringLiteral("%1 (pid %2) did not end %3 s after SIGTERM, killing it")
                    .arg(child->program())
                    .arg(child->pid())
                    .arg(kTerminateGrace.count()));
            child->send_kill();
        }
    });
    grace.start(std::chrono::milliseconds(kTerminateGrace));
    if (enc)
        co_await enc->ended();
    if (play)
        co_await play->ended();
    if (_pxenc == enc)
        _pxenc.reset();
    if (_pxplay == play)
        _pxplay.reset();
    _pipeline.started_with.reset();
}

// For the controller's destructor, which cannot wait: children still running are killed.
void PXQtApp::_pipeline_end_now() {
    if (_pxenc)
        _pxenc->end_now();
    if (_pxplay)
        _pxplay->end_now();
}
