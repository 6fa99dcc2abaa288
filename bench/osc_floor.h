#ifndef PX_BENCH_OSC_FLOOR_H
#define PX_BENCH_OSC_FLOOR_H
/* The floor for the OSC bridge benchmark: the least a liblo-to-ZeroMQ forwarder does. It
 * receives "/set" on UDP and publishes "/set,<name>,<value>" on a PUB socket, nothing else. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct px_floor;

/* Binds a PUB socket in `zmq_context` on a free loopback port and an OSC server on a free UDP
 * port. Returns NULL on failure. */
struct px_floor *px_floor_new(void *zmq_context);
const char *px_floor_endpoint(const struct px_floor *floor);
int px_floor_osc_port(const struct px_floor *floor);

/* Receives and forwards until `stop(user)` returns non-zero (asked every 20 ms at least). */
void px_floor_run(struct px_floor *floor, int (*stop)(void *user), void *user);

void px_floor_free(struct px_floor *floor);

#ifdef __cplusplus
}
#endif

#endif
