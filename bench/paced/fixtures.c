#include "fixtures.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "names.h"

int fixtures_download_folder(const char* home, char* out, size_t size) {
    snprintf(out, size, "%s/Documents", home);
    mkdir(out, 0700);
    snprintf(out, size, "%s/Documents/Psion Files", home);
    return mkdir(out, 0700) == 0 || access(out, W_OK) == 0;
}

static FILE* create(const char* folder, const char* name) {
    char path[4096];
    if (snprintf(path, sizeof path, "%s/%s", folder, name) >= (int)sizeof path) return NULL;
    return fopen(path, "wb");
}

int fixtures_exchanges(const char* folder, int count) {
    FILE* f = create(folder, RECORD_FILE);
    if (!f) return 0;
    for (int i = 0; i < count + 10; ++i) fputs(RECORD_TEXT "\r\n", f);
    fclose(f);

    // An ORG container of type 3: "ORG", the length word, 128 + 3, then the bytes.
    int blocks = count + 2;
    if (blocks > 257) blocks = 257;
    const unsigned len = (unsigned)blocks * 255;
    if (!(f = create(folder, BLOCK_FILE))) return 0;
    fputs("ORG", f);
    fputc((int)(len >> 8), f);
    fputc((int)(len & 0xFF), f);
    fputc(128 + 3, f);
    for (unsigned i = 0; i < len; ++i) fputc('b', f);
    fclose(f);

    char dir[4096], name[64];
    snprintf(dir, sizeof dir, "%s/%s", folder, LIST_FOLDER);
    mkdir(dir, 0700);
    for (int i = 1; i <= count + 2; ++i) {
        snprintf(name, sizeof name, LIST_NAME_FORMAT, i);
        if (!(f = create(dir, name))) return 0;
        fclose(f);
    }
    return 1;
}

int fixtures_big_folder(const char* folder, int files) {
    char dir[4096], path[4200];
    snprintf(dir, sizeof dir, "%s/%s", folder, OTHER_FOLDER);
    mkdir(dir, 0700);
    snprintf(path, sizeof path, "%s/%s", dir, OTHER_FILE);
    FILE* other = fopen(path, "w");
    if (!other) return 0;
    fclose(other);
    snprintf(dir, sizeof dir, "%s/N%d", folder, files);
    if (mkdir(dir, 0700) != 0) return 0;
    for (int i = 0; i < files; ++i) {
        snprintf(path, sizeof path, "%s/f%06d.txt", dir, i);
        const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) return 0;
        close(fd);
    }
    return 1;
}
