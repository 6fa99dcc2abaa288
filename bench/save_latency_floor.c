/* One thread: zmq_poll on the REP socket, the inotify descriptor and a stop eventfd. A request
 * marks the socket pending; a finished save of the script, while pending, is read and sent. */
#define _GNU_SOURCE
#include "save_latency_floor.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <zmq.h>

/* `pending` is set by the serve thread when a request arrives and cleared only once a reply is
   sent. floor_pending reads it from other threads, so it is atomic. `path` is the file that is
   read; `name` is compared against the names in inotify events. */
struct floor_server {
    void *context;
    void *rep;
    int inotify;
    int stop;
    char path[PATH_MAX];
    char name[NAME_MAX + 1];
    char endpoint[64];
    atomic_int pending;
    pthread_t thread;
};

/* Reads the whole file into a static 1 MiB buffer; only the serve thread calls this. If the open
   or the send fails, `pending` stays set, so the next save tries again. */
static void send_script(struct floor_server *s) {
    static char text[1 << 20];
    const int fd = open(s->path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t size = 0, n;
    while ((n = read(fd, text + size, sizeof text - (size_t)size)) > 0)
        size += n;
    close(fd);
    if (zmq_send(s->rep, text, (size_t)size, ZMQ_DONTWAIT) >= 0)
        atomic_store(&s->pending, 0);
}

/* Waits in zmq_poll with no timeout, so the thread sleeps until a request, a save or a stop. A
   failed poll is retried. The stop eventfd is checked first, so stopping wins even when other
   items are ready. */
static void *serve(void *arg) {
    struct floor_server *s = arg;
    _Alignas(struct inotify_event) char events[16 * 1024];
    zmq_pollitem_t items[3] = {{s->rep, 0, ZMQ_POLLIN, 0},
                               {NULL, s->inotify, ZMQ_POLLIN, 0},
                               {NULL, s->stop, ZMQ_POLLIN, 0}};
    for (;;) {
        if (zmq_poll(items, 3, -1) < 0)
            continue;
        if (items[2].revents)
            return NULL;
        if (items[0].revents) {
            zmq_msg_t request;
            zmq_msg_init(&request);
            /* Each message received marks a reply as owed; the loop ends at the first receive that
               fails. */
            while (zmq_msg_recv(&request, s->rep, ZMQ_DONTWAIT) >= 0)
                atomic_store(&s->pending, 1);
            zmq_msg_close(&request);
        }
        if (items[1].revents) {
            /* inotify events vary in length: a header followed by `len` bytes of padded name,
               which is why `at` advances by both. The buffer is aligned for struct inotify_event,
               so each cast pointer is aligned. */
            const ssize_t n = read(s->inotify, events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                const struct inotify_event *e = (const struct inotify_event *)(events + at);
                at += (ssize_t)(sizeof *e + e->len);
                /* Events on the directory itself have `len` 0 and are skipped. Both IN_CLOSE_WRITE
                   (a save in place) and IN_MOVED_TO (a save by rename) count as a save. */
                if (e->len && strcmp(e->name, s->name) == 0 && atomic_load(&s->pending))
                    send_script(s);
            }
        }
    }
}

struct floor_server *floor_start(const char *dir, const char *name) {
    struct floor_server *s = calloc(1, sizeof *s);
    if (!s)
        return NULL;
    snprintf(s->path, sizeof s->path, "%s/%s", dir, name);
    snprintf(s->name, sizeof s->name, "%s", name);
    s->context = zmq_ctx_new();
    s->rep = zmq_socket(s->context, ZMQ_REP);
    size_t length = sizeof s->endpoint;
    s->inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    s->stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    /* The thread is created last, so serve only starts once every descriptor and socket exists.
       Any failure falls through to the same cleanup. */
    if (zmq_bind(s->rep, "tcp://127.0.0.1:*") != 0 ||
        zmq_getsockopt(s->rep, ZMQ_LAST_ENDPOINT, s->endpoint, &length) != 0 || s->inotify < 0 ||
        s->stop < 0 || inotify_add_watch(s->inotify, dir, IN_CLOSE_WRITE | IN_MOVED_TO) < 0 ||
        pthread_create(&s->thread, NULL, serve, s) != 0) {
        if (s->inotify >= 0)
            close(s->inotify);
        if (s->stop >= 0)
            close(s->stop);
        zmq_close(s->rep);
        zmq_ctx_term(s->context);
        free(s);
        return NULL;
    }
    return s;
}

const char *floor_endpoint(const struct floor_server *s) {
    return s->endpoint;
}

int floor_pending(struct floor_server *s) {
    return atomic_load(&s->pending);
}

/* Writing to the eventfd makes it readable, which wakes zmq_poll in serve. The join comes before
   the closes, so the thread never uses a closed descriptor. A linger of 0 keeps zmq_ctx_term from
   blocking on an unsent reply. */
void floor_stop(struct floor_server *s) {
    const uint64_t one = 1;
    if (write(s->stop, &one, sizeof one) < 0)
        return;
    pthread_join(s->thread, NULL);
    close(s->inotify);
    close(s->stop);
    int linger = 0;
    zmq_setsockopt(s->rep, ZMQ_LINGER, &linger, sizeof linger);
    zmq_close(s->rep);
    zmq_ctx_term(s->context);
    free(s);
}
