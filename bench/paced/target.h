#ifndef PACED_TARGET_H
#define PACED_TARGET_H
// One server under measurement on one path: the real program or the floor, on the pty or
// behind ser2net, in a scratch home of its own with the fixtures in its download folder.
#include <sys/types.h>

#include "procs.h"

enum bridge { BRIDGE_NONE, BRIDGE_RAW, BRIDGE_RFC2217 };

struct target_spec {
    int floor;            // the floor rather than the real program
    const char* program;  // the real program's path; NULL: kestrel_program
    enum bridge bridge;
    int chardelay;  // ser2net's character delay
    int traced;     // under strace -c
    int own_copy;   // the real program from a copy of its own, so that its pages are its own
    int fixtures;   // exchanges of this many steps are due
    int big_folders[3], n_big;
};

struct target {
    struct pty pty;
    struct ser2net bridge;
    pid_t pid;  // the server (or strace)
    char home[4096];
    char download[4200];
    char trace_out[4300];
};

extern const char* kestrel_program;
extern const char* floor_program;

// 0 with a reason in why when something did not start; what had started is stopped and
// cleaned up again.
int target_start(struct target* t, const struct target_spec* spec, char* why, size_t size);
// The tail of the server's standard error, for a failure message.
void target_stderr(const struct target* t, char* out, size_t size);
void target_stop(struct target* t);
// Removes the scratch home.
void target_clean(struct target* t);

#endif
