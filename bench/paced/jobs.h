#ifndef PACED_JOBS_H
#define PACED_JOBS_H
// Runs a measurement in a child process of the harness and brings its result back through a
// pipe, so that the server under test and the floor are measured side by side in one run.
#include <stddef.h>
#include <sys/types.h>

struct job {
    pid_t pid;
    int fd;
};

// fn fills out (out_size bytes, zeroed first) from in, in the child.
int job_start(struct job* j, void (*fn)(const void* in, void* out), const void* in,
              size_t out_size);
// Reads the result and reaps the child; 0 when it died without one.
int job_finish(struct job* j, void* out, size_t out_size);

#endif
