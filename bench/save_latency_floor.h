/* The floor for save-to-reply latency: the least a program can do to answer a waiting
 * request with a script when it is saved, in plain C. */
#ifndef SAVE_LATENCY_FLOOR_H
#define SAVE_LATENCY_FLOOR_H

#ifdef __cplusplus
extern "C" {
#endif

struct floor_server;

/* Binds a REP socket on a free loopback port and watches `dir` for saves of `name`, on a
 * thread of its own. Returns NULL on failure. */
struct floor_server *floor_start(const char *dir, const char *name);
/* The address to connect to, "tcp://127.0.0.1:<port>". */
const char *floor_endpoint(const struct floor_server *server);
/* Whether a request is waiting for its reply. */
int floor_pending(struct floor_server *server);
void floor_stop(struct floor_server *server);

#ifdef __cplusplus
}
#endif

#endif
