/* The watchdog service's C interface, built from the watchdogcdr-brindle
 * pkg-config module alone: a timer armed and ended before it expires. */
#include <brindle.h>

#include <errno.h>
#include <stdio.h>

static void NeverCalled(void* arg) {
    (void)arg;
    fprintf(stderr, "the ended timer expired\n");
}

int main(void) {
    if (brindle_init() != 0) {
        fprintf(stderr, "brindle_init failed\n");
        return 1;
    }
    const int id = __brindle_start_ex("pkg-config-consumer", 30, NeverCalled, NULL, 0);
    if (id <= 0) {
        fprintf(stderr, "__brindle_start_ex returned %d\n", id);
        return 1;
    }
    if (brindle_end(id) != BRINDLE_END_CANCELLED || brindle_end(id) != -ENOENT) {
        fprintf(stderr, "brindle_end did not cancel timer %d once\n", id);
        return 1;
    }
    return 0;
}
