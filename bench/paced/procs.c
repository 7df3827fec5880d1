#define _GNU_SOURCE
#include "procs.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "clock.h"

int pty_open(struct pty* p) {
    if (openpty(&p->master, &p->slave_keep, p->slave, NULL, NULL) != 0) return 0;
    struct termios t;
    // Raw at both ends: no echo, no byte translated on its way.
    tcgetattr(p->slave_keep, &t);
    cfmakeraw(&t);
    tcsetattr(p->slave_keep, TCSANOW, &t);
    tcgetattr(p->master, &t);
    cfmakeraw(&t);
    tcsetattr(p->master, TCSANOW, &t);
    fcntl(p->master, F_SETFL, fcntl(p->master, F_GETFL) | O_NONBLOCK);
    fcntl(p->master, F_SETFD, FD_CLOEXEC);
    fcntl(p->slave_keep, F_SETFD, FD_CLOEXEC);
    return 1;
}

void pty_close(struct pty* p) {
    close(p->master);
    close(p->slave_keep);
}

int scratch_make(char* path, size_t size, const char* tag) {
    const char* tmp = getenv("TMPDIR");
    snprintf(path, size, "%s/paced-%s-XXXXXX", tmp && *tmp ? tmp : "/tmp", tag);
    return mkdtemp(path) != NULL;
}

static int remove_one(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
    (void)st;
    (void)flag;
    (void)ftw;
    return remove(path);
}

void scratch_remove(const char* path) {
    nftw(path, remove_one, 32, FTW_DEPTH | FTW_PHYS);
}

static void redirect(const char* home, const char* name) {
    char path[4096];
    const int in = open("/dev/null", O_RDONLY);
    snprintf(path, sizeof path, "%s/%s.out", home, name);
    const int out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    snprintf(path, sizeof path, "%s/%s.err", home, name);
    const int err = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
}

static void kestrel_env(const char* home) {
    char path[4096];
    setenv("HOME", home, 1);
    snprintf(path, sizeof path, "%s/.config", home);
    mkdir(path, 0700);
    setenv("XDG_CONFIG_HOME", path, 1);
    snprintf(path, sizeof path, "%s/Documents", home);
    mkdir(path, 0700);
    setenv("XDG_DOCUMENTS_DIR", path, 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
}

pid_t start_kestrel(const char* program, const char* home, const char* device) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    kestrel_env(home);
    redirect(home, "kestrel");
    if (chdir(home) != 0) _exit(126);
    execl(program, program, "--headless", "--device", device, (char*)NULL);
    _exit(127);
}

pid_t start_kestrel_traced(const char* program, const char* home, const char* device,
                           const char* out) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    kestrel_env(home);
    redirect(home, "kestrel");
    if (chdir(home) != 0) _exit(126);
    execlp("strace", "strace", "-f", "-c", "-o", out, program, "--headless", "--device", device,
           (char*)NULL);
    _exit(127);
}

pid_t start_floor(const char* program, const char* device, int port, int telnet,
                  const char* trace_out) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    char p[16];
    snprintf(p, sizeof p, "%d", port);
    const char* args[12];
    int n = 0;
    if (trace_out) {
        args[n++] = "strace";
        args[n++] = "-f";
        args[n++] = "-c";
        args[n++] = "-o";
        args[n++] = trace_out;
    }
    args[n++] = program;
    if (device) {
        args[n++] = device;
    } else {
        args[n++] = "--tcp";
        args[n++] = p;
        if (telnet) args[n++] = "--telnet";
    }
    args[n] = NULL;
    execvp(args[0], (char* const*)args);
    _exit(127);
}

const char* ser2net_path(void) {
    static const char* const places[] = {"/usr/sbin/ser2net", "/usr/bin/ser2net",
                                         "/usr/local/sbin/ser2net", "/usr/local/bin/ser2net"};
    for (size_t i = 0; i < sizeof places / sizeof places[0]; ++i) {
        if (access(places[i], X_OK) == 0) return places[i];
    }
    return NULL;
}

static int unused_port(void) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {.sin_family = AF_INET};
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, (struct sockaddr*)&a, sizeof a) == 0 &&
        getsockname(s, (struct sockaddr*)&a, &len) == 0) {
        port = ntohs(a.sin_port);
    }
    close(s);
    return port;
}

// Read from the kernel's table, so that asking makes no connection ser2net would serve.
static int listening(int port) {
    FILE* f = fopen("/proc/net/tcp", "r");
    if (!f) return 0;
    char line[512], want[32];
    snprintf(want, sizeof want, "0100007F:%04X", (unsigned)port);
    int found = 0;
    while (!found && fgets(line, sizeof line, f)) {
        char slot[16], local[64], remote[64], state[8];
        if (sscanf(line, "%15s %63s %63s %7s", slot, local, remote, state) == 4 &&
            strcmp(local, want) == 0 && strcmp(state, "0A") == 0) {
            found = 1;
        }
    }
    fclose(f);
    return found;
}

int ser2net_start(struct ser2net* s, const char* device, int rfc2217, int chardelay,
                  const char* folder) {
    const char* program = ser2net_path();
    if (!program) return 0;
    char config[4096], log[4096], pidfile[4096];
    snprintf(config, sizeof config, "%s/ser2net.yaml", folder);
    snprintf(log, sizeof log, "%s/ser2net.log", folder);
    snprintf(pidfile, sizeof pidfile, "%s/ser2net.pid", folder);
    for (int attempt = 0; attempt < 3; ++attempt) {
        s->port = unused_port();
        FILE* f = fopen(config, "w");
        if (!f) return 0;
        fprintf(f,
                "%%YAML 1.1\n---\nconnection: &kestrel\n"
                "    accepter: %s,127.0.0.1,%d\n"
                "    connector: serialdev,%s,9600n81,local\n"
                "    options:\n      kickolduser: true\n%s",
                rfc2217 ? "telnet(rfc2217),tcp" : "tcp", s->port, device,
                chardelay ? "" : "      chardelay: false\n");
        fclose(f);
        s->pid = fork();
        if (s->pid == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(log, O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            // -n: in the foreground; -u: no UUCP lock files in the system's lock folder.
            execl(program, "ser2net", "-n", "-u", "-c", config, "-P", pidfile, (char*)NULL);
            _exit(127);
        }
        const int64_t end = clock_now() + 5 * NS_PER_S;
        while (clock_now() < end) {
            if (listening(s->port)) return 1;
            if (waitpid(s->pid, NULL, WNOHANG) == s->pid) break;
            clock_sleep_until(clock_now() + 10000000);
        }
        stop_child(s->pid);
    }
    s->pid = -1;
    return 0;
}

void stop_child(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const int64_t end = clock_now() + 2 * NS_PER_S;
    while (waitpid(pid, NULL, WNOHANG) == 0) {
        if (clock_now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, NULL, 0);
            return;
        }
        clock_sleep_until(clock_now() + 5000000);
    }
}
