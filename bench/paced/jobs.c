#include "jobs.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int job_start(struct job* j, void (*fn)(const void* in, void* out), const void* in,
              size_t out_size) {
    int p[2];
    if (pipe(p) != 0) return 0;
    fflush(stdout);
    fflush(stderr);
    j->pid = fork();
    if (j->pid < 0) return 0;
    if (j->pid == 0) {
        close(p[0]);
        void* out = calloc(1, out_size);
        fn(in, out);
        const char* b = out;
        size_t done = 0;
        while (done < out_size) {
            const ssize_t w = write(p[1], b + done, out_size - done);
            if (w <= 0 && errno != EINTR) break;
            if (w > 0) done += (size_t)w;
        }
        _exit(0);
    }
    close(p[1]);
    j->fd = p[0];
    return 1;
}

int job_finish(struct job* j, void* out, size_t out_size) {
    char* b = out;
    size_t done = 0;
    while (done < out_size) {
        const ssize_t r = read(j->fd, b + done, out_size - done);
        if (r == 0 || (r < 0 && errno != EINTR)) break;
        if (r > 0) done += (size_t)r;
    }
    close(j->fd);
    waitpid(j->pid, NULL, 0);
    return done == out_size;
}
