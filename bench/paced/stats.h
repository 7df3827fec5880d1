#ifndef PACED_STATS_H
#define PACED_STATS_H
// Turnaround samples of one kind of exchange and the figures drawn from them.
#include <stddef.h>
#include <stdint.h>

struct samples {
    int64_t* ns;  // turnarounds
    size_t n, cap;
    double wire_ns, elapsed_ns;  // sums over the exchanges: the wire's time and the time taken
};

void samples_add(struct samples* s, int64_t turnaround, double wire_ns, double elapsed_ns);
void samples_free(struct samples* s);

struct figures {
    int n;
    double p50_us, p99_us, max_us;
    double wire_pct;  // the wire's time as a share of the time taken; 100 is the line's speed
};

// n = 0 when there are no samples.
struct figures figures_of(struct samples* s);

double median_of(double* values, int n);
double min_of(const double* values, int n);
// The slope of log(y) over log(x), least squares.
double loglog_slope(const double* x, const double* y, int n);

#endif
