#include "target.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "clock.h"
#include "fixtures.h"

const char* kestrel_program = KESTREL_PROGRAM;
const char* floor_program = FLOOR_PROGRAM;

static int copy_file(const char* from, const char* to) {
    const int in = open(from, O_RDONLY);
    const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0700);
    char buf[65536];
    ssize_t n = 0;
    while (in >= 0 && out >= 0 && (n = read(in, buf, sizeof buf)) > 0) {
        if (write(out, buf, (size_t)n) != n) n = -1;
        if (n < 0) break;
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return in >= 0 && out >= 0 && n == 0;
}

static int start_parts(struct target* t, const struct target_spec* spec, char* why, size_t size) {
    memset(t, 0, sizeof *t);
    t->pid = -1;
    t->bridge.pid = -1;
    if (!scratch_make(t->home, sizeof t->home, spec->floor ? "floor" : "kestrel") ||
        !pty_open(&t->pty) || !fixtures_download_folder(t->home, t->download, sizeof t->download)) {
        snprintf(why, size, "no scratch folder or pty");
        return 0;
    }
    if (!spec->floor && spec->fixtures > 0 && !fixtures_exchanges(t->download, spec->fixtures)) {
        snprintf(why, size, "the fixtures could not be written");
        return 0;
    }
    for (int i = 0; i < spec->n_big; ++i) {
        if (!fixtures_big_folder(t->download, spec->big_folders[i])) {
            snprintf(why, size, "a folder of %d files could not be written", spec->big_folders[i]);
            return 0;
        }
    }
    const char* program = spec->program ? spec->program : kestrel_program;
    char device[128];
    snprintf(device, sizeof device, "%s", t->pty.slave);
    if (spec->bridge != BRIDGE_NONE) {
        if (!ser2net_start(&t->bridge, t->pty.slave, spec->bridge == BRIDGE_RFC2217,
                           spec->chardelay, t->home)) {
            snprintf(why, size, "ser2net did not start");
            return 0;
        }
        snprintf(device, sizeof device, "%s://127.0.0.1:%d",
                 spec->bridge == BRIDGE_RAW ? "tcp" : "rfc2217", t->bridge.port);
    }
    if (spec->traced) snprintf(t->trace_out, sizeof t->trace_out, "%s/strace.txt", t->home);
    if (spec->floor) {
        const char* trace = spec->traced ? t->trace_out : NULL;
        t->pid = spec->bridge == BRIDGE_NONE ? start_floor(floor_program, t->pty.slave, 0, 0, trace)
                                             : start_floor(floor_program, NULL, t->bridge.port,
                                                           spec->bridge == BRIDGE_RFC2217, trace);
    } else if (spec->traced) {
        t->pid = start_kestrel_traced(program, t->home, device, t->trace_out);
    } else if (spec->own_copy) {
        char copy[4300];
        snprintf(copy, sizeof copy, "%s/kestrel", t->home);
        if (!copy_file(program, copy)) {
            snprintf(why, size, "the program could not be copied");
            return 0;
        }
        t->pid = start_kestrel(copy, t->home, device);
    } else {
        t->pid = start_kestrel(program, t->home, device);
    }
    if (t->pid < 0) {
        snprintf(why, size, "the server did not start");
        return 0;
    }
    return 1;
}

int target_start(struct target* t, const struct target_spec* spec, char* why, size_t size) {
    if (start_parts(t, spec, why, size)) return 1;
    // Whatever did start (ser2net, the scratch folder) goes again at once.
    target_stop(t);
    target_clean(t);
    return 0;
}

void target_stderr(const struct target* t, char* out, size_t size) {
    char path[4300];
    snprintf(path, sizeof path, "%s/kestrel.err", t->home);
    out[0] = 0;
    FILE* f = fopen(path, "r");
    if (!f) return;
    fseek(f, 0, SEEK_END);
    const long len = ftell(f);
    const long want = (long)size - 1;
    fseek(f, len > want ? len - want : 0, SEEK_SET);
    const size_t got = fread(out, 1, size - 1, f);
    out[got] = 0;
    fclose(f);
}

// The program strace runs: its first child.
static pid_t traced_child(pid_t strace) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task/%d/children", (int)strace, (int)strace);
    FILE* f = fopen(path, "r");
    int child = -1;
    if (f) {
        if (fscanf(f, "%d", &child) != 1) child = -1;
        fclose(f);
    }
    return child;
}

void target_stop(struct target* t) {
    if (t->trace_out[0] && t->pid > 0) {
        // Ending the program itself lets strace write its summary and end with it.
        const pid_t child = traced_child(t->pid);
        if (child > 0) kill(child, SIGTERM);
        const int64_t end = clock_now() + 3 * NS_PER_S;
        while (clock_now() < end && waitpid(t->pid, NULL, WNOHANG) == 0) {
            clock_sleep_until(clock_now() + 10000000);
        }
    }
    stop_child(t->pid);
    t->pid = -1;
    stop_child(t->bridge.pid);
    t->bridge.pid = -1;
}

void target_clean(struct target* t) {
    pty_close(&t->pty);
    if (t->home[0]) scratch_remove(t->home);
}
