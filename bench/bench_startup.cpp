// Start-up time beside a bare window program, CPU used while idle, and resident memory.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// Owns one forked program with its standard error piped back to this process. The destructor
// always sends SIGKILL and reaps it, so every Child ends when it goes out of scope, whether or not
// its output was awaited.
struct Child {
    pid_t pid = -1;
    int err = -1; // read end of the child's standard error
    std::string seen;

    // The pipe is made with O_CLOEXEC so the read end does not leak into the exec'd program. dup2
    // makes a descriptor 2 that does not carry that flag, so standard error stays open across
    // execl. If execl fails, the child exits with 127; its pipe then reaches end of file and
    // wait_for returns false.
    explicit Child(const char *path, const char *arg = nullptr) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            std::exit(2);
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 2);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            execl(path, path, arg, static_cast<char *>(nullptr));
            _exit(127);
        }
        // Closing the parent's copy of the write end lets read return 0 once the child exits.
        // Without it, a dead child would only be noticed at the 20 s poll timeout.
        close(fds[1]);
        err = fds[0];
    }
    ~Child() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(err);
    }
    // Reads standard error until `text` has appeared.
    bool wait_for(const std::string &text) {
        // The search runs over everything read so far, so a line split across two reads is still
        // found. It gives up when nothing arrives within 20 s, or on a read error or end of file.
        while (seen.find(text) == std::string::npos) {
            pollfd p{err, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0)
                return false;
            char buf[4096];
            const ssize_t n = read(err, buf, sizeof buf);
            if (n <= 0)
                return false;
            seen.append(buf, size_t(n));
        }
        return true;
    }
};

// Takes a copy and returns the element at size/2: with 15 runs that is the 8th smallest, index 7.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The time counts the fork and exec as well as the child's own start-up, up to the read that
// completes `ready_line`. The child is killed when this returns.
double startup_ms(const char *path, const char *ready_line, const char *arg = nullptr) {
    const auto t0 = Clock::now();
    Child child(path, arg);
    if (!child.wait_for(ready_line)) {
        std::fprintf(stderr, "%s never logged \"%s\":\n%s\n", path, ready_line, child.seen.c_str());
        return -1;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The command name in /proc/<pid>/stat can hold spaces and parentheses, so parsing starts after
// the last ')'; +2 skips ") ". The loop numbers the remaining fields from 3, the state, so fields
// 14 and 15 are utime and stime, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

// Returns the number on the "VmRSS:" line, in kB. stol skips the leading spaces and stops at "
// kB". Returns -1 if there is no such line.
long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

} // namespace

int main() {
    // The application binds fixed ports: wait for any test that holds them on this machine.
    const int lock = open("/tmp/pxdavurezida-fixed-ports.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    // Blocks until no other holder has the lock. The lock is held until this process exits.
    flock(lock, LOCK_EX);
    // The application is ready once its endpoints are bound and its window is shown, which
    // it logs as "Starting mainloop".
    constexpr int runs = 15;
    std::vector<double> app, bare, same_widgets;
    // The three programs take turns within each run, so slow drift on the machine touches all
    // three alike.
    for (int i = 0; i < runs; ++i) {
        bare.push_back(startup_ms(PX_BARE_PATH, "window shown"));
        same_widgets.push_back(startup_ms(PX_BARE_PATH, "window shown", "--widgets"));
        app.push_back(startup_ms(PX_APP_PATH, "Starting mainloop"));
        if (bare.back() < 0 || same_widgets.back() < 0 || app.back() < 0)
            return 1;
    }
    std::printf("start-up, median of %d: application %.1f ms; empty bare window %.1f ms "
                "(ratio %.2f, target within 1.3); bare window with the same widgets %.1f ms "
                "(ratio %.2f)\n",
                runs, median(app), median(bare), median(app) / median(bare), median(same_widgets),
                median(app) / median(same_widgets));

    Child idle(PX_APP_PATH);
    if (!idle.wait_for("Starting ZMQ listen sockets"))
        return 1;
    sleep(1); // let the start-up's last steps finish before idling is measured
    const long rss = rss_kib(idle.pid);
    const long ticks_before = cpu_ticks(idle.pid);
    sleep(10);
    const long ticks = cpu_ticks(idle.pid) - ticks_before;
    // Converts clock ticks to milliseconds: for example, 3 ticks at 100 ticks per second is 30 ms.
    const double ms = 1000.0 * double(ticks) / double(sysconf(_SC_CLK_TCK));
    std::printf("idle: %.0f ms of CPU in 10 s (target 0 ms)\n", ms);
    std::printf("resident memory after start-up: %.1f MiB (target under 60 MiB)\n", rss / 1024.0);
    return 0;
}
