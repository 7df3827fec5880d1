#ifndef PACED_FIXTURES_H
#define PACED_FIXTURES_H
// The files the exchanges read, put into a server's download folder before it starts.
#include <stddef.h>

// home/Documents/Psion Files, created; 0 on failure.
int fixtures_download_folder(const char* home, char* out, size_t size);
// Records, blocks and a listing folder for count exchanges of each kind.
int fixtures_exchanges(const char* folder, int count);
// A folder folder/N<files> of files f000000.txt ... (lower case, so that the server's
// case-insensitive lookup of F000123.TXT must search for it).
int fixtures_big_folder(const char* folder, int files);

#endif
