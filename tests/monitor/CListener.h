/* The C side of CListenerTest: a listener written against stage_listener.h. */

#ifndef WATCHDOGCDR_TESTS_MONITOR_CLISTENER_H
#define WATCHDOGCDR_TESTS_MONITOR_CLISTENER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct c_listener_seen {
    int kind;
    int tid;
    int cost_ms;
    int level;
    size_t note_count;
    char stage[64];
    char first_key[64];
    char first_value[64];
    void* arg;
};

int c_listener_add(void* arg);
int c_listener_add_null(void);
void c_listener_remove(int id);
/* The first jank report heard, waiting for it. */
struct c_listener_seen c_listener_wait(void);

#ifdef __cplusplus
}
#endif

#endif /* WATCHDOGCDR_TESTS_MONITOR_CLISTENER_H */
