#ifndef PACED_CLOCK_H
#define PACED_CLOCK_H
// The one clock of the harness: CLOCK_MONOTONIC in nanoseconds, and sleeps to absolute
// deadlines on it, so that pacing errors do not add up from byte to byte.
#include <stdint.h>

#define NS_PER_S 1000000000LL

int64_t clock_now(void);
// Sleeps until the deadline (returns at once when it has passed).
void clock_sleep_until(int64_t deadline);

#endif
