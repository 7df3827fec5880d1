#ifndef PACED_REPORT_H
#define PACED_REPORT_H
// What the measuring children bring back, and the tables printed from it: for every figure the
// median of the repetitions and, in brackets, the minimum.
#include "exchanges.h"
#include "procstat.h"
#include "stats.h"

struct latency_out {
    int ok;
    char why[320];
    struct figures f[K_COUNT];
};

struct syscall_count {
    char name[24];
    long calls;
};

struct upload_out {
    int ok;
    char why[320];
    struct pstat idle, during, before, after;
    double wire_in, payload;
    struct figures turn;
    struct syscall_count sys[64];
    int n_sys;
};

struct listing_out {
    int ok;
    char why[320];
    double list_ms[3][8], lookup_ms[3][8];
};

// Each prints its table and returns the number of runs that failed.
// results[0] the program, results[1] the floor, one per repetition.
int report_latency(const char* title, struct latency_out results[2][8], int reps, unsigned kinds);
int report_memory(struct upload_out results[2][8], int reps, int blocks);
// The calls of a run with the upload less those of one without.
int report_syscalls(struct upload_out with[2][8], struct upload_out without[2][8], int reps,
                    int blocks);
int report_listing(const struct listing_out* out, const int* files, int n, int reps);

// Reads strace -c's summary into out->sys; 0 when there is none.
int report_read_strace(const char* path, struct upload_out* out);

#endif
