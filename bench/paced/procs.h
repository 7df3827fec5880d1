#ifndef PACED_PROCS_H
#define PACED_PROCS_H
// The programs a run starts: the server under test in a scratch home, the floor, ser2net; and
// the pseudo-terminal between them and the harness.
#include <sys/types.h>

struct pty {
    int master;      // the Organiser's end, non-blocking
    int slave_keep;  // held open so the master does not read EIO before the server opens it
    char slave[64];
};

int pty_open(struct pty* p);
void pty_close(struct pty* p);

// Makes a scratch folder from a template ("/tmp/paced-XXXXXX" style); 0 on failure.
int scratch_make(char* path, size_t size, const char* tag);
void scratch_remove(const char* path);

// Starts `kestrel --headless --device DEVICE` with HOME, XDG_CONFIG_HOME and XDG_DOCUMENTS_DIR
// in home, without a display, output to files in home. The download folder is
// home/Documents/Psion Files.
pid_t start_kestrel(const char* program, const char* home, const char* device);
// Starts the floor on a device, or on a bridge's port (telnet: Telnet rather than raw TCP);
// under `strace -f -c -o trace_out` unless that is NULL.
pid_t start_floor(const char* program, const char* device, int port, int telnet,
                  const char* trace_out);
// Starts a program under `strace -f -c -o out` (the same arguments as start_kestrel).
pid_t start_kestrel_traced(const char* program, const char* home, const char* device,
                           const char* out);

struct ser2net {
    pid_t pid;
    int port;
};

// The ser2net program, or NULL when it is not installed.
const char* ser2net_path(void);
// ser2net in the foreground on 127.0.0.1 serving device at 9600n81, as the tests start it:
// raw TCP or Telnet with RFC 2217, its character delay on (its default) or off; folder holds the
// configuration and its log. 0 when it did not listen within 5 s.
int ser2net_start(struct ser2net* s, const char* device, int rfc2217, int chardelay,
                  const char* folder);

// SIGTERM, then SIGKILL after 2 s; reaps the child.
void stop_child(pid_t pid);

#endif
