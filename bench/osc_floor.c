/*
 * Forwards OSC "/set" messages that arrive on a UDP port to a ZeroMQ PUB socket, as
 * comma-separated text. px_floor_new binds both ends and registers forward_set as the handler,
 * with the struct as its user data. px_floor_run then pumps the OSC server in waits of 20 ms until
 * the caller's stop callback returns non-zero. px_floor_free releases whatever was created,
 * including a half-built struct.
 */
#include "osc_floor.h"

#include <lo/lo.h>
#include <zmq.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct px_floor {
    lo_server osc;
    void *pub;
    char endpoint[128];
};

/* Takes the name from the first argument when it is a string, and "?" otherwise. The value is
   formatted by its type tag: a name "gain" with float 0.5 gives "/set,gain,0.5". Messages with
   fewer than two arguments are dropped. Returning 0 tells liblo that the message was handled. */
static int forward_set(const char *path, const char *types, lo_arg **argv, int argc,
                       lo_message message, void *user) {
    struct px_floor *floor = user;
    char text[512];
    int length = 0;
    const char *name = "?";
    (void)path;
    (void)message;
    if (argc < 2)
        return 0;
    if (types[0] == 's')
        name = (const char *)argv[0];
    if (types[1] == 'f') {
        float value;
        memcpy(&value, argv[1], sizeof value);
        length = snprintf(text, sizeof text, "/set,%s,%.17g", name, (double)value);
    } else if (types[1] == 'i') {
        int value;
        memcpy(&value, argv[1], sizeof value);
        length = snprintf(text, sizeof text, "/set,%s,%d", name, value);
    } else if (types[1] == 's') {
        length = snprintf(text, sizeof text, "/set,%s,%s", name, (const char *)argv[1]);
    } else {
        length = snprintf(text, sizeof text, "/set,%s,?", name);
    }
    /* snprintf returns the length the text would have had, so it is clamped to the 511 bytes
       actually written. */
    if (length > (int)sizeof text - 1)
        length = (int)sizeof text - 1;
    /* With ZMQ_DONTWAIT, a message that cannot be queued is dropped instead of blocking the
       receive loop. */
    zmq_send(floor->pub, text, (size_t)length, ZMQ_DONTWAIT);
    return 0;
}

struct px_floor *px_floor_new(void *zmq_context) {
    struct px_floor *floor = calloc(1, sizeof *floor);
    size_t size = sizeof floor->endpoint;
    int linger = 0;
    if (!floor)
        return NULL;
    floor->pub = zmq_socket(zmq_context, ZMQ_PUB);
    floor->osc = lo_server_new_with_proto(NULL, LO_UDP, NULL);
    /* Binding to port "*" picks a free port, and ZMQ_LAST_ENDPOINT reads back the address that was
       actually bound. */
    if (!floor->pub || !floor->osc || zmq_bind(floor->pub, "tcp://127.0.0.1:*") != 0 ||
        zmq_getsockopt(floor->pub, ZMQ_LAST_ENDPOINT, floor->endpoint, &size) != 0) {
        px_floor_free(floor);
        return NULL;
    }
    /* A linger of 0 lets zmq_close discard unsent messages instead of waiting for them. */
    zmq_setsockopt(floor->pub, ZMQ_LINGER, &linger, sizeof linger);
    lo_server_enable_queue(floor->osc, 0, 1);
    /* A NULL type spec accepts "/set" with any argument types; forward_set checks the types
       itself. */
    lo_server_add_method(floor->osc, "/set", NULL, forward_set, floor);
    return floor;
}

const char *px_floor_endpoint(const struct px_floor *floor) {
    return floor->endpoint;
}

int px_floor_osc_port(const struct px_floor *floor) {
    return lo_server_get_port(floor->osc);
}

void px_floor_run(struct px_floor *floor, int (*stop)(void *user), void *user) {
    while (!stop(user))
        lo_server_recv_noblock(floor->osc, 20);
}

void px_floor_free(struct px_floor *floor) {
    if (!floor)
        return;
    if (floor->osc)
        lo_server_free(floor->osc);
    if (floor->pub)
        zmq_close(floor->pub);
    free(floor);
}
