#include "stats.h"

#include <math.h>
#include <stdlib.h>

void samples_add(struct samples* s, int64_t turnaround, double wire_ns, double elapsed_ns) {
    if (s->n == s->cap) {
        s->cap = s->cap ? 2 * s->cap : 256;
        s->ns = realloc(s->ns, s->cap * sizeof s->ns[0]);
    }
    s->ns[s->n++] = turnaround;
    s->wire_ns += wire_ns;
    s->elapsed_ns += elapsed_ns;
}

void samples_free(struct samples* s) {
    free(s->ns);
    s->ns = NULL;
    s->n = s->cap = 0;
}

static int by_value(const void* a, const void* b) {
    const int64_t x = *(const int64_t*)a, y = *(const int64_t*)b;
    return (x > y) - (x < y);
}

struct figures figures_of(struct samples* s) {
    struct figures f = {0};
    if (s->n == 0) return f;
    qsort(s->ns, s->n, sizeof s->ns[0], by_value);
    f.n = (int)s->n;
    // Nearest rank: the smallest sample that at least p of all samples do not exceed.
    const size_t i50 = (s->n * 50 + 99) / 100, i99 = (s->n * 99 + 99) / 100;
    f.p50_us = (double)s->ns[i50 > 0 ? i50 - 1 : 0] / 1000.0;
    f.p99_us = (double)s->ns[i99 > 0 ? i99 - 1 : 0] / 1000.0;
    f.max_us = (double)s->ns[s->n - 1] / 1000.0;
    f.wire_pct = s->elapsed_ns > 0 ? 100.0 * s->wire_ns / s->elapsed_ns : 0;
    return f;
}

static int by_double(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

double median_of(double* values, int n) {
    if (n <= 0) return 0;
    qsort(values, (size_t)n, sizeof values[0], by_double);
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double min_of(const double* values, int n) {
    double m = n > 0 ? values[0] : 0;
    for (int i = 1; i < n; ++i) m = values[i] < m ? values[i] : m;
    return m;
}

double loglog_slope(const double* x, const double* y, int n) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = 0; i < n; ++i) {
        const double lx = log(x[i]), ly = log(y[i]);
        sx += lx;
        sy += ly;
        sxx += lx * lx;
        sxy += lx * ly;
    }
    const double d = n * sxx - sx * sx;
    return d != 0 ? (n * sxy - sx * sy) / d : 0;
}
