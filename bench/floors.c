/* The two floors a trimming run is measured against: the least any program
 * must do to read every message file of a GT home, and to rewrite every one
 * of them so that a crash never loses a file.
 *
 *   floors read DIR      open, read whole and close every message file
 *   floors rewrite DIR   per message file: read it, rename it to its work
 *                        name (00012.MES -> 00012.$H$), create the message
 *                        file anew, write the same bytes, close; then one
 *                        sync of the file system and the deletion of every
 *                        work file
 *
 * Both walk DIR as a trimming run does: directory by directory, the message
 * files (*.MES) of each in name order. Nothing else is done: no search, no
 * screen, no log, one thread. Every system call's failure ends the program
 * with exit code 1.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

static char *buffer;
static size_t bufferSize = 1 << 20;

/* The work files, deleted after the sync. */
static char **workFiles;
static size_t workCount, workCapacity;

static void fail(const char *what, const char *path) {
    fprintf(stderr, "floors: %s %s: %s\n", what, path, strerror(errno));
    exit(1);
}

/* Reads the whole file into the buffer (a short read means its end); the
 * number of bytes. */
static size_t readWhole(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail("open", path);
    }
    size_t got = 0;
    for (;;) {
        if (got == bufferSize) {
            bufferSize *= 2;
            buffer = realloc(buffer, bufferSize);
            if (buffer == NULL) {
                fail("memory for", path);
            }
        }
        ssize_t n = read(fd, buffer + got, bufferSize - got);
        if (n < 0) {
            fail("read", path);
        }
        got += (size_t)n;
        if (n == 0 || got < bufferSize) {
            break;
        }
    }
    close(fd);
    return got;
}

static void rewriteFile(const char *path) {
    size_t size = readWhole(path);
    size_t length = strlen(path);
    char *work = malloc(length + 1);
    if (work == NULL) {
        fail("memory for", path);
    }
    memcpy(work, path, length + 1);
    memcpy(work + length - 3, "$H$", 3);
    if (rename(path, work) != 0) {
        fail("rename", path);
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail("create", path);
    }
    if (write(fd, buffer, size) != (ssize_t)size) {
        fail("write", path);
    }
    if (close(fd) != 0) {
        fail("close", path);
    }
    if (workCount == workCapacity) {
        workCapacity = workCapacity ? workCapacity * 2 : 1024;
        workFiles = realloc(workFiles, workCapacity * sizeof *workFiles);
        if (workFiles == NULL) {
            fail("memory for", path);
        }
    }
    workFiles[workCount++] = work;
}

static int byName(const void *a, const void *b) {
    return strcmp(*(char *const *)a, *(char *const *)b);
}

static int isMessageFile(const char *name) {
    size_t length = strlen(name);
    return length > 4 && strcasecmp(name + length - 4, ".MES") == 0;
}

static void walk(const char *directory, int rewrite) {
    DIR *dir = opendir(directory);
    if (dir == NULL) {
        fail("open", directory);
    }
    char **names = NULL;
    unsigned char *types = NULL;
    size_t count = 0, capacity = 0;
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        if (count == capacity) {
            capacity = capacity ? capacity * 2 : 256;
            names = realloc(names, capacity * sizeof *names);
            types = realloc(types, capacity);
            if (names == NULL || types == NULL) {
                fail("memory for", directory);
            }
        }
        size_t length = strlen(directory) + strlen(entry->d_name) + 2;
        names[count] = malloc(length);
        if (names[count] == NULL) {
            fail("memory for", directory);
        }
        snprintf(names[count], length, "%s/%s", directory, entry->d_name);
        types[count] = entry->d_type;
        ++count;
    }
    closedir(dir);
    /* Message files first, in name order, then the subdirectories. */
    char **files = malloc((count + 1) * sizeof *files);
    char **subdirectories = malloc((count + 1) * sizeof *subdirectories);
    size_t fileCount = 0, subdirectoryCount = 0;
    for (size_t i = 0; i < count; ++i) {
        if (types[i] == DT_DIR) {
            subdirectories[subdirectoryCount++] = names[i];
        } else if (types[i] == DT_REG && isMessageFile(names[i])) {
            files[fileCount++] = names[i];
        } else {
            free(names[i]);
        }
    }
    qsort(files, fileCount, sizeof *files, byName);
    qsort(subdirectories, subdirectoryCount, sizeof *subdirectories, byName);
    for (size_t i = 0; i < fileCount; ++i) {
        if (rewrite) {
            rewriteFile(files[i]);
        } else {
            readWhole(files[i]);
        }
        free(files[i]);
    }
    for (size_t i = 0; i < subdirectoryCount; ++i) {
        walk(subdirectories[i], rewrite);
        free(subdirectories[i]);
    }
    free(files);
    free(subdirectories);
    free(names);
    free(types);
}

int main(int argc, char **argv) {
    if (argc != 3 || (strcmp(argv[1], "read") != 0 && strcmp(argv[1], "rewrite") != 0)) {
        fprintf(stderr, "usage: floors read|rewrite DIR\n");
        return 2;
    }
    const int rewrite = strcmp(argv[1], "rewrite") == 0;
    buffer = malloc(bufferSize);
    if (buffer == NULL) {
        fail("memory for", argv[2]);
    }
    walk(argv[2], rewrite);
    if (rewrite) {
        int fd = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || syncfs(fd) != 0) {
            fail("sync", argv[2]);
        }
        close(fd);
        for (size_t i = 0; i < workCount; ++i) {
            if (unlink(workFiles[i]) != 0) {
                fail("delete", workFiles[i]);
            }
            free(workFiles[i]);
        }
        free(workFiles);
    }
    free(buffer);
    return 0;
}
