#pragma once
// The main window, which is also the controller: it owns all of the application's state.
// Its members are implemented in the folder of the subsystem they belong to.

#include "delivery/script_endpoint.h"
#include "pipeline/pipeline_control.h"
#include "platform/child_process.h"
#include "platform/dir_watcher.h"
#include "platform/event_loop.h"
#include "platform/osc_server.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <zmq.hpp>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class FileChecker;
class QApplication;
class QPushButton;
class QStatusBar;

class PXQtApp : public QWidget {
    Q_OBJECT
  public:
    PXQtApp(QApplication &app, px::EventLoop &loop);
    ~PXQtApp() override;

    // delivery/ : script endpoints and code push
    QCoro::Task<> zmq_start();
    QCoro::Task<> send_code();
    std::vector<std::unique_ptr<px::ScriptEndpoint>> zmq_create_sockets();
    QCoro::Task<> zmq_start_servers(std::vector<px::ScriptEndpoint *> endpoints);
    QCoro::Task<> zmq_start_server(px::ScriptEndpoint &endpoint);

    // ui/ : widgets and the file chooser
    void _setupUI();
    QCoro::Task<QString> openFileDialog(QString title, QString filter);

    // pipeline/ : source selection
    void runRTMP();
    QCoro::Task<> _run_rtmp();
    void runWebcam();
    QCoro::Task<> _run_webcam();
    void runLoopFile();
    QCoro::Task<> _loopWithFile(QString path);
    QCoro::Task<> run();

    // delivery/ : the script watcher
    void chooseFile();
    void _watch_file(const QString &path);
    void watchdog_start();

    // pipeline/ : the child processes
    QCoro::Task<> run_pixrot();
    void restart_pixrot_cb();
    QCoro::Task<> restart_pixrot();
    QCoro::Task<> stop_pixrot();
    QCoro::Task<> _pipeline_settle();
    QCoro::Task<bool> _pipeline_start();
    QCoro::Task<> _pipeline_terminate();
    void _pipeline_end_now();
    px::Selection _selection() const;

    // control/ : OSC server and parameter bridge
    QCoro::Task<> osc_start_server();

    // --- state, in the order the constructor initialises it ---
    px::EventLoop &_loop;

    // pipeline/
    std::shared_ptr<px::ChildProcess> _pxenc;  // the transcoder started last
    std::shared_ptr<px::ChildProcess> _pxplay; // the player started last
    px::PipelineControl _pipeline;
    QString _media_file;
    std::optional<QString> _media_file_type; // "img" or "vid"
    bool _webcam = false;

    // delivery/ : the watched script
    QString _file;

    // delivery/ : the script endpoints, Clean script (5556) first, then Live script (5555)
    std::unique_ptr<zmq::context_t> _zmq_context;
    std::vector<std::unique_ptr<px::ScriptEndpoint>> _endpoints;
    std::map<const px::ScriptEndpoint *, bool> _should_send_code;

    // delivery/ : the script watcher; declared last of the delivery state so that the watcher
    // stops before anything it reaches goes
    std::shared_ptr<FileChecker> _fs_checker;
    std::unique_ptr<px::DirWatcher> _fs_observer;

    // ui/
    QStatusBar *statusbar = nullptr;
    QPushButton *chooseFileButton = nullptr;
    QPushButton *runBtserver = nullptr;
    QPushButton *runBtloop = nullptr;
    QPushButton *runBtwebcam = nullptr;
    QPushButton *restartPXBt = nullptr;

    // control/ : the parameter bridge (PUB on 5557, a context of its own) and the OSC server
    std::unique_ptr<zmq::context_t> _osc_context;
    std::unique_ptr<zmq::socket_t> oscbridgesocket;
    std::unique_ptr<px::OscServer> _osc_server;

  protected:
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

  private:
    bool _closing = false;        // a close is waiting for the pipeline to stop
    bool _close_accepted = false; // the pipeline has stopped: the next close goes through
};
