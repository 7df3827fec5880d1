// bench_paced: the Organiser's side of a 9600-baud line, paced byte by byte over a
// pseudo-terminal, against the real program (kestrel --headless) and against a minimal server
// (the floor) in the same run. Prints figures; asserts nothing. See --help.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>

#include "clock.h"
#include "exchanges.h"
#include "jobs.h"
#include "names.h"
#include "report.h"
#include "target.h"

enum section { S_DIRECT = 1, S_BRIDGE = 2, S_MEMORY = 4, S_SYSCALLS = 8, S_LISTING = 16 };
static const char* const section_names[] = {"direct", "ser2net", "memory", "syscalls", "listing"};

struct options {
    unsigned sections;
    unsigned kinds, bridge_kinds;  // bits of enum kind
    int reps, count, blocks, upload_blocks, strace_blocks;
    int files[3], n_files;
    int one_at_a_time;
};

// The servers measured side by side, in the order of who_names (report.h).
static struct {
    int floor;
    const char* program;
} servers[MAX_WHO];
static const char* baseline_program;

static void set_servers(void) {
    n_who = 0;
    who_names[n_who++] = "kestrel";
    if (baseline_program) {
        servers[n_who].program = baseline_program;
        who_names[n_who++] = "baseline";
    }
    servers[n_who].floor = 1;
    who_names[n_who++] = "floor";
}

// --- the measurements, each run in a child process (jobs.h) ---

struct latency_in {
    struct target_spec spec;
    unsigned kinds;
    int count, blocks;
};

// The reason, with the end of what the server wrote to its standard error.
static void fail(char* why, size_t size, const char* what, const struct target* t) {
    char tail[160];
    target_stderr(t, tail, sizeof tail);
    if (snprintf(why, size, "%s%s%s", what, tail[0] ? "; the server said: " : "", tail) < 0)
        why[0] = 0;
}

static void latency_job(const void* in_, void* out_) {
    const struct latency_in* in = in_;
    struct latency_out* out = out_;
    struct target t;
    struct samples s[K_COUNT] = {{0}};
    if (!target_start(&t, &in->spec, out->why, sizeof out->why)) return;
    struct org o;
    org_init(&o, t.pty.master);
    // The first link waits for the program to start (and to reach the bridge).
    if (!org_link(&o, 10000)) {
        fail(out->why, sizeof out->why, o.why, &t);
    } else {
        out->ok = 1;
        for (int k = 0; k < K_COUNT && out->ok; ++k) {
            if (!(in->kinds & (1u << k))) continue;
            const int count = k == K_BLOCK ? in->blocks : in->count;
            if (!exchanges_run(&o, (enum kind)k, count, s)) {
                char what[160];
                snprintf(what, sizeof what, "%s: %s", kind_titles[k], o.why);
                fail(out->why, sizeof out->why, what, &t);
                out->ok = 0;
            }
        }
    }
    for (int k = 0; k < K_COUNT; ++k) {
        out->f[k] = figures_of(&s[k]);
        samples_free(&s[k]);
    }
    target_stop(&t);
    target_clean(&t);
}

struct upload_in {
    struct target_spec spec;
    int blocks;
};

static void upload_job(const void* in_, void* out_) {
    const struct upload_in* in = in_;
    struct upload_out* out = out_;
    struct target t;
    if (!target_start(&t, &in->spec, out->why, sizeof out->why)) return;
    struct org o;
    org_init(&o, t.pty.master);
    struct upload u;
    if (!org_link(&o, 10000) || !exchanges_upload(&o, t.pid, in->blocks, &u)) {
        fail(out->why, sizeof out->why, o.why ? o.why : "no link", &t);
    } else {
        out->ok = 1;
        out->idle = u.idle;
        out->during = u.during;
        out->before = u.before;
        out->after = u.after;
        out->wire_in = u.wire_bytes_in;
        out->payload = u.payload_bytes;
        out->turn = figures_of(&u.turn);
        samples_free(&u.turn);
    }
    target_stop(&t);
    if (in->spec.traced && out->ok) out->ok = report_read_strace(t.trace_out, out);
    target_clean(&t);
}

struct listing_in {
    struct target_spec spec;
    int reps, lookups;
};

// A lookup in another folder, so that what the server keeps of the last folder it read is not
// of the one measured next.
static int elsewhere(struct org* o) {
    int64_t ns;
    return exchanges_lookup(o, OTHER_FOLDER "\\" OTHER_NAME, &ns);
}

static int lookup_ms(struct org* o, const char* folder, int files, int which, double* ms) {
    char name[64];
    int64_t ns = 0;
    snprintf(name, sizeof name, "%s\\F%06d.TXT", folder, (int)((long)files * (2 * which + 1) / 10));
    const int ok = exchanges_lookup(o, name, &ns);
    *ms = (double)ns / 1e6;
    return ok;
}

static int listing_ms(struct org* o, const char* folder, double* ms) {
    int64_t ns = 0;
    const int ok = exchanges_list_folder(o, folder, &ns);
    *ms = (double)ns / 1e6;
    return ok;
}

// A new file in the folder, so that the next request finds it changed a moment ago.
static void change(const struct target* t, const char* folder, int n) {
    char path[4400];
    snprintf(path, sizeof path, "%s/%s/g%06d.txt", t->download, folder, n);
    FILE* f = fopen(path, "w");
    if (f) fclose(f);
}

static void listing_job(const void* in_, void* out_) {
    const struct listing_in* in = in_;
    struct listing_out* out = out_;
    struct target t;
    if (!target_start(&t, &in->spec, out->why, sizeof out->why)) return;
    struct org o;
    org_init(&o, t.pty.master);
    out->ok = org_link(&o, 10000);
    if (out->ok) org_disconnect(&o);
    for (int r = 0; r < in->reps && out->ok; ++r) {
        for (int i = 0; i < in->spec.n_big && out->ok; ++i) {
            const int files = in->spec.big_folders[i];
            char folder[32];
            snprintf(folder, sizeof folder, "N%d", files);
            double(*ms)[3][8] = out->ms;
            double again[8];
            // First in this folder, then again at once, then right after a change in it.
            out->ok = elsewhere(&o) && listing_ms(&o, folder, &ms[L_LIST_FIRST][i][r]) &&
                      listing_ms(&o, folder, &ms[L_LIST_AGAIN][i][r]);
            if (out->ok) change(&t, folder, 2 * r);
            out->ok = out->ok && listing_ms(&o, folder, &ms[L_LIST_CHANGED][i][r]) &&
                      elsewhere(&o) && lookup_ms(&o, folder, files, 0, &ms[L_LOOK_FIRST][i][r]);
            for (int l = 1; l < in->lookups && out->ok; ++l)
                out->ok = lookup_ms(&o, folder, files, l, &again[l - 1]);
            ms[L_LOOK_AGAIN][i][r] = median_of(again, in->lookups - 1);
            if (out->ok) change(&t, folder, 2 * r + 1);
            out->ok = out->ok && lookup_ms(&o, folder, files, 2, &ms[L_LOOK_CHANGED][i][r]);
        }
    }
    if (!out->ok) fail(out->why, sizeof out->why, o.why ? o.why : "no link", &t);
    target_stop(&t);
    target_clean(&t);
}

// --- the sections ---

// The real program and the floor on one path, side by side (or one after the other).
static int latency_section(const struct options* opt, enum bridge bridge, int chardelay,
                           unsigned kinds, const char* title) {
    struct latency_out results[MAX_WHO][8];
    memset(results, 0, sizeof results);
    for (int r = 0; r < opt->reps; ++r) {
        struct job jobs[MAX_WHO];
        struct latency_in in[MAX_WHO];
        for (int who = 0; who < n_who; ++who) {
            memset(&in[who], 0, sizeof in[who]);
            in[who].spec.floor = servers[who].floor;
            in[who].spec.program = servers[who].program;
            in[who].spec.bridge = bridge;
            in[who].spec.chardelay = chardelay;
            in[who].spec.fixtures = opt->count > opt->blocks ? opt->count : opt->blocks;
            in[who].kinds = kinds;
            in[who].count = opt->count;
            in[who].blocks = opt->blocks;
            job_start(&jobs[who], latency_job, &in[who], sizeof results[who][r]);
            if (opt->one_at_a_time)
                job_finish(&jobs[who], &results[who][r], sizeof results[who][r]);
        }
        if (!opt->one_at_a_time) {
            for (int who = 0; who < n_who; ++who)
                job_finish(&jobs[who], &results[who][r], sizeof results[who][r]);
        }
    }
    return report_latency(title, results, opt->reps, kinds | (1u << K_ACK));
}

static int memory_section(const struct options* opt, int traced, int blocks) {
    // Under strace also each server without the upload (base), whose calls are taken off,
    // leaving the upload's own.
    struct upload_out results[MAX_WHO][8], base[MAX_WHO][8];
    struct job jobs[MAX_WHO][8], base_jobs[MAX_WHO][8];
    struct upload_in in[MAX_WHO], base_in[MAX_WHO];
    memset(results, 0, sizeof results);
    memset(base, 0, sizeof base);
    for (int who = 0; who < n_who; ++who) {
        memset(&in[who], 0, sizeof in[who]);
        in[who].spec.floor = servers[who].floor;
        in[who].spec.program = servers[who].program;
        in[who].spec.traced = traced;
        // The runs share the machine: each program from its own copy, or the runs would split
        // its pages between them and the Pss of each would look smaller than it is.
        in[who].spec.own_copy = !traced;
        in[who].blocks = blocks;
        base_in[who] = in[who];
        base_in[who].blocks = 0;
    }
    // Every run sleeps on the paced line almost all the time: they can share the machine.
    for (int r = 0; r < opt->reps; ++r) {
        for (int who = 0; who < n_who; ++who) {
            job_start(&jobs[who][r], upload_job, &in[who], sizeof results[who][r]);
            if (traced)
                job_start(&base_jobs[who][r], upload_job, &base_in[who], sizeof base[who][r]);
        }
    }
    for (int r = 0; r < opt->reps; ++r) {
        for (int who = 0; who < n_who; ++who) {
            job_finish(&jobs[who][r], &results[who][r], sizeof results[who][r]);
            if (traced) job_finish(&base_jobs[who][r], &base[who][r], sizeof base[who][r]);
        }
    }
    if (traced) return report_syscalls(results, base, opt->reps, blocks);
    return report_memory(results, opt->reps, blocks);
}

static int listing_section(const struct options* opt) {
    struct listing_out out[MAX_WHO];
    memset(out, 0, sizeof out);
    int n_out = 0;
    // One program after the other: these runs measure the file system, not the line.
    for (int who = 0; who < n_who; ++who) {
        if (servers[who].floor) continue;
        struct listing_in in;
        memset(&in, 0, sizeof in);
        in.spec.program = servers[who].program;
        in.spec.n_big = opt->n_files;
        memcpy(in.spec.big_folders, opt->files, sizeof opt->files);
        in.reps = opt->reps;
        in.lookups = 5;
        struct job j;
        job_start(&j, listing_job, &in, sizeof out[n_out]);
        job_finish(&j, &out[n_out], sizeof out[n_out]);
        ++n_out;
    }
    return report_listing(out, n_out, opt->files, opt->n_files, opt->reps);
}

// --- options ---

static unsigned parse_names(const char* list, const char* const* names, int n, const char* what) {
    unsigned bits = 0;
    char buf[256];
    snprintf(buf, sizeof buf, "%s", list);
    for (char* tok = strtok(buf, ","); tok; tok = strtok(NULL, ",")) {
        int found = -1;
        for (int i = 0; i < n; ++i) {
            if (strcmp(tok, names[i]) == 0) found = i;
        }
        if (found < 0) {
            fprintf(stderr, "bench_paced: unknown %s '%s'\n", what, tok);
            exit(64);
        }
        bits |= 1u << found;
    }
    return bits;
}

static void usage(void) {
    printf(
        "Usage: bench_paced [options]\n"
        "Plays the Organiser at exactly 9600 baud over a pty against kestrel --headless and\n"
        "against a minimal server (the floor), and prints figures (never pass or fail).\n"
        "  --sections LIST   of direct,ser2net,memory,syscalls,listing (default: all)\n"
        "  --kinds LIST      exchanges on the pty: time,record,block,write,list,plan\n"
        "                    (default: all; the ACK of every DATA is always counted)\n"
        "  --bridge-kinds L  exchanges through ser2net (default: time,write)\n"
        "  --reps N          repetitions, median and minimum shown (default 3, at most 8)\n"
        "  --count N         exchanges of each kind per repetition (default 50)\n"
        "  --blocks N        timed 255-byte block reads (default 20)\n"
        "  --upload-blocks N 255-byte WRITEs of the memory and CPU run (default 257: 64 KB)\n"
        "  --strace-blocks N WRITEs of the system-call count under strace (default 16)\n"
        "  --files LIST      folder sizes of the listing run (default 1000,10000,100000)\n"
        "  --kestrel PATH    the program under test (default: the one of this build)\n"
        "  --floor PATH      the floor server\n"
        "  --baseline PATH   another build of the program, measured side by side with it (the\n"
        "                    same run before and after a change)\n"
        "  --one-at-a-time   the program and the floor one after the other, not side by side\n"

        "  --smoke           a few exchanges of everything on the pty, for the tests\n");
}

static int number(const char* s, int min, int max) {
    const int v = atoi(s);
    if (v < min || v > max) {
        fprintf(stderr, "bench_paced: %s is not in %d..%d\n", s, min, max);
        exit(64);
    }
    return v;
}

static void parse(int argc, char** argv, struct options* o) {
    *o = (struct options){.sections = 31,
                          .kinds = ((1u << K_COUNT) - 1) & ~(1u << K_ACK) & ~(1u << K_PLAN_OUT),
                          .bridge_kinds = (1u << K_TIME) | (1u << K_WRITE),
                          .reps = 3,
                          .count = 50,
                          .blocks = 20,
                          .upload_blocks = 257,
                          .strace_blocks = 16,
                          .files = {1000, 10000, 100000},
                          .n_files = 3};
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(a, "--help") == 0) {
            usage();
            exit(0);
        } else if (strcmp(a, "--smoke") == 0) {
            o->sections = S_DIRECT | S_MEMORY | S_LISTING;
            o->reps = 1;
            o->count = 3;
            o->blocks = 3;
            o->upload_blocks = 4;
            o->files[0] = 10;
            o->files[1] = 100;
            o->n_files = 2;
        } else if (strcmp(a, "--one-at-a-time") == 0) {
            o->one_at_a_time = 1;

        } else if (!v) {
            fprintf(stderr, "bench_paced: %s wants a value (see --help)\n", a);
            exit(64);
        } else {
            ++i;
            if (strcmp(a, "--sections") == 0) {
                o->sections = parse_names(v, section_names, 5, "section");
            } else if (strcmp(a, "--kinds") == 0) {
                o->kinds = parse_names(v, kind_names, K_COUNT, "kind") & ~(1u << K_ACK) &
                           ~(1u << K_PLAN_OUT);
            } else if (strcmp(a, "--bridge-kinds") == 0) {
                o->bridge_kinds = parse_names(v, kind_names, K_COUNT, "kind") & ~(1u << K_ACK) &
                                  ~(1u << K_PLAN_OUT);
            } else if (strcmp(a, "--reps") == 0) {
                o->reps = number(v, 1, 8);
            } else if (strcmp(a, "--count") == 0) {
                o->count = number(v, 1, 2000);
            } else if (strcmp(a, "--blocks") == 0) {
                o->blocks = number(v, 1, 257);
            } else if (strcmp(a, "--upload-blocks") == 0) {
                o->upload_blocks = number(v, 2, 257);
            } else if (strcmp(a, "--strace-blocks") == 0) {
                o->strace_blocks = number(v, 1, 257);
            } else if (strcmp(a, "--files") == 0) {
                char buf[128];
                snprintf(buf, sizeof buf, "%s", v);
                o->n_files = 0;
                for (char* t = strtok(buf, ","); t && o->n_files < 3; t = strtok(NULL, ","))
                    o->files[o->n_files++] = number(t, 1, 1000000);
            } else if (strcmp(a, "--kestrel") == 0) {
                kestrel_program = v;
            } else if (strcmp(a, "--floor") == 0) {
                floor_program = v;
            } else if (strcmp(a, "--baseline") == 0) {
                baseline_program = v;
            } else {
                fprintf(stderr, "bench_paced: unknown option %s (see --help)\n", a);
                exit(64);
            }
        }
    }
}

int main(int argc, char** argv) {
    struct options opt;
    parse(argc, argv, &opt);
    set_servers();
    // Deadlines to the microsecond: the default slack of 50 us would blur every byte's time.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const int64_t t0 = clock_now();
    printf("bench_paced: %s against the floor, 9600 baud 8N1 paced to absolute deadlines\n",
           kestrel_program);
    if (baseline_program) printf("bench_paced: baseline %s\n", baseline_program);
    int failed = 0;
    if (opt.sections & S_DIRECT)
        failed += latency_section(&opt, BRIDGE_NONE, 0, opt.kinds, "on the pty");
    if (opt.sections & S_BRIDGE) {
        if (!ser2net_path()) {
            printf("\nthrough ser2net: skipped, ser2net is not installed\n");
        } else {
            static const struct {
                enum bridge b;
                int chardelay;
                const char* title;
            } paths[] = {
                {BRIDGE_RAW, 0, "through ser2net, raw TCP, chardelay false"},
                {BRIDGE_RFC2217, 0, "through ser2net, RFC 2217, chardelay false"},
                {BRIDGE_RAW, 1, "through ser2net, raw TCP, chardelay true (its default)"},
                {BRIDGE_RFC2217, 1, "through ser2net, RFC 2217, chardelay true (its default)"},
            };
            for (size_t i = 0; i < sizeof paths / sizeof paths[0]; ++i)
                failed += latency_section(&opt, paths[i].b, paths[i].chardelay, opt.bridge_kinds,
                                          paths[i].title);
        }
    }
    if (opt.sections & S_MEMORY) failed += memory_section(&opt, 0, opt.upload_blocks);
    if (opt.sections & S_SYSCALLS) {
        if (system("strace -V >/dev/null 2>&1") != 0) {
            printf("\nsystem calls: skipped, strace is not installed\n");
        } else {
            failed += memory_section(&opt, 1, opt.strace_blocks);
        }
    }
    if (opt.sections & S_LISTING) failed += listing_section(&opt);
    printf("\nbench_paced: done in %.0f s", (double)(clock_now() - t0) / NS_PER_S);
    // The status says whether every run worked, never how fast it was.
    printf(failed ? ", %d run(s) failed\n" : "\n", failed);
    return failed ? 1 : 0;
}
