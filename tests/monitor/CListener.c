/* A host written in C: its listener copies what it needs of each event, as
 * the event lives only for the call. */

#include "CListener.h"

#include <pthread.h>
#include <stage_listener.h>
#include <string.h>

static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_cond = PTHREAD_COND_INITIALIZER;
static struct c_listener_seen g_seen;
static int g_calls;

static void on_event(const struct watchdogcdr_stage_event* event, void* arg) {
    pthread_mutex_lock(&g_mutex);
    if (event->kind == WATCHDOGCDR_EVENT_JANK_REPORT) {
        g_seen.kind = (int)event->kind;
        g_seen.tid = event->tid;
        g_seen.cost_ms = event->cost_ms;
        g_seen.level = event->level;
        g_seen.note_count = event->note_count;
        strncpy(g_seen.stage, event->stage, sizeof g_seen.stage - 1);
        if (event->note_count > 0) {
            strncpy(g_seen.first_key, event->notes[0].key, sizeof g_seen.first_key - 1);
            strncpy(g_seen.first_value, event->notes[0].value, sizeof g_seen.first_value - 1);
        }
        g_seen.arg = arg;
        ++g_calls;
        pthread_cond_broadcast(&g_cond);
    }
    pthread_mutex_unlock(&g_mutex);
}

int c_listener_add(void* arg) {
    return watchdogcdr_add_listener(on_event, arg);
}

int c_listener_add_null(void) {
    return watchdogcdr_add_listener(NULL, NULL);
}

void c_listener_remove(int id) {
    watchdogcdr_remove_listener(id);
}

struct c_listener_seen c_listener_wait(void) {
    struct c_listener_seen seen;
    pthread_mutex_lock(&g_mutex);
    while (g_calls == 0)
        pthread_cond_wait(&g_cond, &g_mutex);
    seen = g_seen;
    pthread_mutex_unlock(&g_mutex);
    return seen;
}
