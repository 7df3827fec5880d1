#include "procstat.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

static FILE* open_proc(pid_t pid, const char* name) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/%s", (int)pid, name);
    return fopen(path, "r");
}

// The number after "key:" in a file of such lines, or -1.
static long keyed(pid_t pid, const char* name, const char* key) {
    FILE* f = open_proc(pid, name);
    if (!f) return -1;
    char line[256];
    long value = -1;
    const size_t n = strlen(key);
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, key, n) == 0 && line[n] == ':') {
            sscanf(line + n + 1, "%ld", &value);
            break;
        }
    }
    fclose(f);
    return value;
}

static int64_t cpu_ns(pid_t pid) {
    FILE* f = open_proc(pid, "schedstat");
    long long ns = -1;
    if (f) {
        if (fscanf(f, "%lld", &ns) != 1) ns = -1;
        fclose(f);
    }
    if (ns >= 0) return ns;
    f = open_proc(pid, "stat");
    if (!f) return -1;
    char buf[1024];
    const size_t got = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[got] = 0;
    // Fields after the command name (which may hold blanks) start after its closing bracket.
    const char* p = strrchr(buf, ')');
    unsigned long long utime, stime;
    if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                     &stime) != 2) {
        return -1;
    }
    return (int64_t)((utime + stime) * (1000000000ULL / (unsigned long long)sysconf(_SC_CLK_TCK)));
}

void pstat_read(pid_t pid, struct pstat* out) {
    out->rss_kb = keyed(pid, "smaps_rollup", "Rss");
    out->pss_kb = keyed(pid, "smaps_rollup", "Pss");
    out->cpu_ns = cpu_ns(pid);
    const long v = keyed(pid, "status", "voluntary_ctxt_switches");
    const long nv = keyed(pid, "status", "nonvoluntary_ctxt_switches");
    out->wakeups = v < 0 || nv < 0 ? -1 : v + nv;
    out->reads = keyed(pid, "io", "syscr");
    out->writes = keyed(pid, "io", "syscw");
}
