#ifndef PACED_REPORT_H
#define PACED_REPORT_H
// What the measuring children bring back, and the tables printed from it: for every figure the
// median of the repetitions and, in brackets, the minimum.
#include "exchanges.h"
#include "procstat.h"
#include "stats.h"

// The servers of a run, in the order of the tables' columns: the program under test, maybe a
// baseline build of it, the floor. Set by main.
#define MAX_WHO 3
extern const char* who_names[MAX_WHO];
extern int n_who;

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

// The listing and lookup figures: the first request in a folder (after one elsewhere), the same
// again at once, and right after a file was added to the folder.
enum {
    L_LIST_FIRST,
    L_LIST_AGAIN,
    L_LIST_CHANGED,
    L_LOOK_FIRST,
    L_LOOK_AGAIN,  // the median of four
    L_LOOK_CHANGED,
    L_COUNT
};

struct listing_out {
    int ok;
    char why[320];
    double ms[L_COUNT][3][8];  // [figure][folder size][repetition]
};

// Each prints its table and returns the number of runs that failed.
// results[who][repetition].
int report_latency(const char* title, struct latency_out results[MAX_WHO][8], int reps,
                   unsigned kinds);
int report_memory(struct upload_out results[MAX_WHO][8], int reps, int blocks);
// The calls of a run with the upload less those of one without.
int report_syscalls(struct upload_out with[MAX_WHO][8], struct upload_out without[MAX_WHO][8],
                    int reps, int blocks);
// out: one per program (the floor has no folders).
int report_listing(const struct listing_out* out, int n_out, const int* files, int n, int reps);

// Reads strace -c's summary into out->sys; 0 when there is none.
int report_read_strace(const char* path, struct upload_out* out);

#endif
