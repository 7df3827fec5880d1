#include "report.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const char* who_names[MAX_WHO] = {"kestrel", "floor"};
int n_who = 2;

// "median (min)" of the values of the runs that worked, in a column of width w.
static void cell(char* out, size_t size, double* v, int n, const char* fmt) {
    if (n == 0) {
        snprintf(out, size, "%s", "-");
        return;
    }
    char a[32], b[32];
    const double m = min_of(v, n);
    snprintf(a, sizeof a, fmt, median_of(v, n));
    snprintf(b, sizeof b, fmt, m);
    if (snprintf(out, size, "%s (%s)", a, b) < 0) out[0] = 0;
}

// 1 when the run failed.
static int print_failures(const char* what, int ok, const char* why, int rep) {
    if (!ok) printf("  %s, run %d failed: %s\n", what, rep + 1, why[0] ? why : "no result");
    return !ok;
}

int report_latency(const char* title, struct latency_out results[MAX_WHO][8], int reps,
                   unsigned kinds) {
    if (kinds & (1u << K_PLAN_IN)) kinds |= 1u << K_PLAN_OUT;
    int failed = 0;
    printf(
        "\n== %s\n"
        "   turnaround in \u00b5s, from the request's last byte to the whole answer written;\n"
        "   wire %%: the line's own time for the frames over the time taken;\n"
        "   median of %d run(s), minimum in brackets\n",
        title, reps);
    printf("%-17s %5s |", "", "");
    for (int who = 0; who < n_who; ++who) printf(" %-58s |", who_names[who]);
    printf("\n");
    printf("%-17s %5s |", "exchange", "n");
    for (int who = 0; who < n_who; ++who)
        printf(" %-14s%-14s%-14s%-14s  |", "p50", "p99", "max", "wire %");
    printf("\n");
    for (int k = 0; k < K_COUNT; ++k) {
        if (!(kinds & (1u << k))) continue;
        int n_samples = 0;
        char line[512];
        size_t used = 0;
        for (int who = 0; who < n_who; ++who) {
            double v[4][8];
            int n = 0;
            for (int r = 0; r < reps; ++r) {
                const struct figures* f = &results[who][r].f[k];
                if (!results[who][r].ok || f->n == 0) continue;
                v[0][n] = f->p50_us;
                v[1][n] = f->p99_us;
                v[2][n] = f->max_us;
                v[3][n] = f->wire_pct;
                if (who == 0) n_samples = f->n;
                ++n;
            }
            for (int c = 0; c < 4; ++c) {
                char text[40];
                cell(text, sizeof text, v[c], n, c == 3 ? "%.2f" : "%.0f");
                used += (size_t)snprintf(line + used, sizeof line - used, "%s%-14s",
                                         c == 0 ? " " : "", text);
            }
            used += (size_t)snprintf(line + used, sizeof line - used, "  |");
        }
        printf("%-17s %5d |%s\n", kind_titles[k], n_samples, line);
        if (n_samples == 0) {
            printf("  %s failed: no figures\n", kind_titles[k]);
            ++failed;
        }
    }
    for (int who = 0; who < n_who; ++who)
        for (int r = 0; r < reps; ++r)
            failed += print_failures(who_names[who], results[who][r].ok, results[who][r].why, r);
    return failed;
}

typedef double (*figure_fn)(const struct upload_out*, int blocks);

static double rss_idle(const struct upload_out* u, int b) {
    (void)b;
    return (double)u->idle.rss_kb;
}
static double pss_idle(const struct upload_out* u, int b) {
    (void)b;
    return (double)u->idle.pss_kb;
}
static double rss_during(const struct upload_out* u, int b) {
    (void)b;
    return (double)u->during.rss_kb;
}
static double pss_during(const struct upload_out* u, int b) {
    (void)b;
    return (double)u->during.pss_kb;
}
static double cpu_per_64k(const struct upload_out* u, int b) {
    (void)b;
    return (double)(u->after.cpu_ns - u->before.cpu_ns) / 1e6 * 65536.0 / u->payload;
}
static double cpu_per_byte(const struct upload_out* u, int b) {
    (void)b;
    return (double)(u->after.cpu_ns - u->before.cpu_ns) / 1e3 / u->wire_in;
}
static double wakeups_per_byte(const struct upload_out* u, int b) {
    (void)b;
    return (double)(u->after.wakeups - u->before.wakeups) / u->wire_in;
}
static double reads_per_byte(const struct upload_out* u, int b) {
    (void)b;
    return (double)(u->after.reads - u->before.reads) / u->wire_in;
}
static double writes_per_byte(const struct upload_out* u, int b) {
    (void)b;
    return (double)(u->after.writes - u->before.writes) / u->wire_in;
}
static double turn_p50(const struct upload_out* u, int b) {
    (void)b;
    return u->turn.p50_us;
}
static double turn_p99(const struct upload_out* u, int b) {
    (void)b;
    return u->turn.p99_us;
}
static double turn_wire(const struct upload_out* u, int b) {
    (void)b;
    return u->turn.wire_pct;
}

int report_memory(struct upload_out results[MAX_WHO][8], int reps, int blocks) {
    static const struct {
        const char* title;
        figure_fn fn;
        const char* fmt;
    } rows[] = {
        {"RSS idle, kB", rss_idle, "%.0f"},
        {"Pss idle, kB", pss_idle, "%.0f"},
        {"RSS during, kB", rss_during, "%.0f"},
        {"Pss during, kB", pss_during, "%.0f"},
        {"CPU per 64 KB, ms", cpu_per_64k, "%.1f"},
        {"CPU per byte in, us", cpu_per_byte, "%.2f"},
        {"wake-ups per byte in", wakeups_per_byte, "%.3f"},
        {"reads per byte in", reads_per_byte, "%.3f"},
        {"writes per byte in", writes_per_byte, "%.3f"},
        {"WRITE 255 B p50, us", turn_p50, "%.0f"},
        {"WRITE 255 B p99, us", turn_p99, "%.0f"},
        {"WRITE 255 B wire %", turn_wire, "%.2f"},
    };
    printf(
        "\n== upload of %d bytes in %d WRITEs of 255 bytes at 9600 baud, on the pty (memory\n"
        "   from smaps_rollup: idle after a first request, and half-way; CPU, wake-ups, read\n"
        "   and write calls from /proc while the WRITEs ran, per byte the server received);\n"
        "   median of %d run(s), minimum in brackets\n",
        blocks * 255, blocks, reps);
    printf("%-22s", "");
    for (int who = 0; who < n_who; ++who) printf(" %-22s", who_names[who]);
    printf("\n");
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        printf("%-22s", rows[i].title);
        for (int who = 0; who < n_who; ++who) {
            double v[8];
            int n = 0;
            for (int r = 0; r < reps; ++r) {
                if (!results[who][r].ok) continue;
                const double x = rows[i].fn(&results[who][r], blocks);
                if (isfinite(x) && x >= 0) v[n++] = x;
            }
            char text[48];
            cell(text, sizeof text, v, n, rows[i].fmt);
            printf(" %-22s", text);
        }
        printf("\n");
    }
    int failed = 0;
    for (int who = 0; who < n_who; ++who)
        for (int r = 0; r < reps; ++r)
            failed += print_failures(who_names[who], results[who][r].ok, results[who][r].why, r);
    return failed;
}

static long calls_of(const struct upload_out* u, const char* name) {
    for (int i = 0; i < u->n_sys; ++i) {
        if (strcmp(u->sys[i].name, name) == 0) return u->sys[i].calls;
    }
    return 0;
}

// Calls of one name per byte received in each run that worked, with and without the upload;
// name NULL: all calls.
static int per_byte(const struct upload_out* with, const struct upload_out* without, int reps,
                    const char* name, double* v) {
    int n = 0;
    for (int r = 0; r < reps; ++r) {
        if (!with[r].ok || !without[r].ok) continue;
        long calls = 0;
        for (int i = 0; i < with[r].n_sys; ++i) {
            const char* s = with[r].sys[i].name;
            if (!name || strcmp(s, name) == 0)
                calls += with[r].sys[i].calls - calls_of(&without[r], s);
        }
        v[n++] = (double)calls / with[r].wire_in;
    }
    return n;
}

int report_syscalls(struct upload_out with[MAX_WHO][8], struct upload_out without[MAX_WHO][8],
                    int reps, int blocks) {
    printf(
        "\n== system calls per byte the server received, under strace -f -c: a run with %d\n"
        "   255-byte WRITEs less a run without; median of %d run(s), minimum in brackets\n",
        blocks, reps);
    int failed = 0;
    for (int who = 0; who < n_who; ++who) {
        for (int r = 0; r < reps; ++r) {
            failed += print_failures(who_names[who], with[who][r].ok, with[who][r].why, r);
            failed += print_failures(who_names[who], without[who][r].ok, without[who][r].why, r);
        }
    }
    // The names: those of the program's first run, then any more of the floor's.
    const char* names[128];
    int n_names = 0;
    for (int who = 0; who < n_who; ++who) {
        const struct upload_out* ref = &with[who][0];
        for (int i = 0; i < ref->n_sys && n_names < 128; ++i) {
            int known = 0;
            for (int j = 0; j < n_names; ++j) known |= strcmp(names[j], ref->sys[i].name) == 0;
            if (!known) names[n_names++] = ref->sys[i].name;
        }
    }
    printf("%-22s", "");
    for (int who = 0; who < n_who; ++who) printf(" %-22s", who_names[who]);
    printf("\n");
    for (int i = -1; i < n_names; ++i) {
        char text[MAX_WHO][48];
        double most = 0;
        for (int who = 0; who < n_who; ++who) {
            double v[8];
            const int n = per_byte(with[who], without[who], reps, i < 0 ? NULL : names[i], v);
            cell(text[who], sizeof text[who], v, n, "%.2f");
            const double m = median_of(v, n);
            most = m > most ? m : most;
        }
        if (i >= 0 && most < 0.005) continue;
        printf("%-22s", i < 0 ? "all calls" : names[i]);
        for (int who = 0; who < n_who; ++who) printf(" %-22s", text[who]);
        printf("\n");
    }
    return failed;
}

int report_listing(const struct listing_out* out, int n_out, const int* files, int n, int reps) {
    static const char* const titles[L_COUNT] = {"list first",   "list again",   "list changed",
                                                "lookup first", "lookup again", "lookup changed"};
    printf(
        "\n== FILE listing (OPEN of \"N\\*\") and FTRAN OPEN of one name given in other case, in\n"
        "   ms from the request's last byte to the answer: first in the folder (after a request\n"
        "   in another), again at once (lookups: median of 4), right after a file was added;\n"
        "   median of %d run(s), minimum in brackets\n",
        reps);
    int failed = 0;
    for (int w = 0; w < n_out; ++w) {
        printf("%s:\n%-13s", who_names[w], "files");
        for (int c = 0; c < L_COUNT; ++c) printf(" %-17s", titles[c]);
        printf("\n");
        if (!out[w].ok) {
            printf("  %s failed: %s\n", who_names[w], out[w].why[0] ? out[w].why : "no result");
            ++failed;
            continue;
        }
        double x[3], med[L_COUNT][3];
        for (int i = 0; i < n; ++i) {
            printf("%-13d", files[i]);
            x[i] = files[i];
            for (int c = 0; c < L_COUNT; ++c) {
                double v[8];
                memcpy(v, out[w].ms[c][i], sizeof v);
                char text[48];
                cell(text, sizeof text, v, reps, "%.2f");
                printf(" %-17s", text);
                med[c][i] = median_of(v, reps);
            }
            printf("\n");
        }
        if (n >= 2) {
            printf("%-13s", "log-log slope");
            for (int c = 0; c < L_COUNT; ++c) printf(" %-17.2f", loglog_slope(x, med[c], n));
            printf("\n");
        }
    }
    return failed;
}

int report_read_strace(const char* path, struct upload_out* out) {
    FILE* f = fopen(path, "r");
    if (!f) {
        snprintf(out->why, sizeof out->why, "strace wrote no summary");
        return 0;
    }
    char line[512];
    out->n_sys = 0;
    // "% time  seconds  usecs/call  calls  errors  syscall", the errors column may be empty.
    while (fgets(line, sizeof line, f) && out->n_sys < 64) {
        char* tok[8];
        int n = 0;
        for (char* t = strtok(line, " \t\n"); t && n < 8; t = strtok(NULL, " \t\n")) tok[n++] = t;
        if (n < 5 || strcmp(tok[n - 1], "total") == 0 || tok[0][0] == '-' || tok[0][0] == '%')
            continue;
        struct syscall_count* s = &out->sys[out->n_sys++];
        snprintf(s->name, sizeof s->name, "%s", tok[n - 1]);
        s->calls = atol(tok[3]);
    }
    fclose(f);
    return out->n_sys > 0;
}
