#ifndef PACED_PROCSTAT_H
#define PACED_PROCSTAT_H
// What the kernel counts for a running process (/proc/PID): memory, CPU time, wake-ups and
// read and write system calls. Figures it cannot read are -1.
#include <stdint.h>
#include <sys/types.h>

struct pstat {
    long rss_kb, pss_kb;  // smaps_rollup
    int64_t cpu_ns;       // schedstat: time on a CPU (stat's utime+stime where it is missing)
    long wakeups;         // status: voluntary and involuntary context switches
    long reads, writes;   // io: syscr, syscw
};

void pstat_read(pid_t pid, struct pstat* out);

#endif
