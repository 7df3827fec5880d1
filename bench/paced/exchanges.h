#ifndef PACED_EXCHANGES_H
#define PACED_EXCHANGES_H
// The kinds of exchange the harness times, each a short conversation of the Organiser's on a
// fresh link: the requests that open it (not timed), then count timed exchanges.
#include "org.h"
#include "procstat.h"
#include "stats.h"

enum kind {
    K_ACK,  // the server's ACK of every timed DATA, whatever its kind
    K_TIME,
    K_RECORD,    // FTRAN READ of 20-byte records
    K_BLOCK,     // FTRAN READ of 255-byte blocks
    K_WRITE,     // FTRAN WRITE of 20-byte records
    K_LIST,      // FILE READ of a listing, one name a step
    K_PLAN_IN,   // PLAN cell from the Organiser to the PC
    K_PLAN_OUT,  // PLAN cell from the PC to the Organiser
    K_COUNT
};

extern const char* const kind_names[K_COUNT];   // for the option --kinds
extern const char* const kind_titles[K_COUNT];  // for the tables

// Runs count exchanges of a kind (K_PLAN_IN also runs K_PLAN_OUT, which reads back the sheet
// it wrote) into s[kind] and s[K_ACK]. 0 with o->why set when the server failed.
int exchanges_run(struct org* o, enum kind kind, int count, struct samples* s);

// A 64 KB (or smaller) upload of a block file in 255-byte WRITEs, with the server's figures
// before, half-way and after.
struct upload {
    struct pstat idle, during, after, before;
    double wire_bytes_in;  // what the server received on the wire while the figures ran
    double payload_bytes;
    struct samples turn;  // WRITE of a 255-byte block
};
int exchanges_upload(struct org* o, pid_t server, int blocks, struct upload* u);

// The server's time to open a listing of folder (FILE OPEN of "folder\*") and to open one
// name in it that differs from the file's own in case (FTRAN OPEN); in ns.
int exchanges_list_folder(struct org* o, const char* folder, int64_t* ns);
int exchanges_lookup(struct org* o, const char* name, int64_t* ns);

#endif
