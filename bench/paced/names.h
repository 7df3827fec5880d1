#ifndef PACED_NAMES_H
#define PACED_NAMES_H
// What the exchanges move, shared by the harness (which puts the files in the server's
// download folder) and the floor (which answers with frames of the same lengths).

// FTRAN READ of records: a text file of lines this long.
#define RECORD_TEXT "twenty bytes, record"
#define RECORD_LEN 20
#define RECORD_FILE "Records.txt"
#define RECORD_NAME "RECORDS.TXT"

// FTRAN READ of blocks: a block file of type 3 (an ORG container), read 255 bytes at a time.
#define BLOCK_FILE "Blocks.ob3"
#define BLOCK_NAME "BLOCKS"

// FILE listing: a folder of names of one length.
#define LIST_FOLDER "LIST"
#define LIST_NAME_FORMAT "NAME%04d.TXT"
#define LIST_NAME_SAMPLE "NAME0001.TXT"
#define LIST_NAME_LEN 12

// Large folders: a lookup in this small folder between measurements, so that the server's
// snapshot of the last folder it read is not of the folder measured.
#define OTHER_FOLDER "OTHER"
#define OTHER_NAME "ONE.TXT"
#define OTHER_FILE "one.txt"

// PLAN: label cells of one length.
#define CELL_TEXT "ABCDEFGH"
#define CELL_TEXT_LEN 8

#endif
