/* The floors a trimming run is measured against: the least any program must
 * do to read every message file of a GT home, and to rewrite every one of
 * them so that a crash never loses a file.
 *
 *   floors read DIR        one thread: open, read whole and close every
 *                          message file
 *   floors rewrite DIR     one thread, per message file: read it, rename it
 *                          to its work name (00012.MES -> 00012.$H$), create
 *                          the message file anew, write the same bytes,
 *                          close; then one sync of the file system and the
 *                          deletion of every work file
 *   floors pread DIR N     N threads read every message file, each taking
 *                          whole batches
 *   floors prewrite DIR N  N threads rewrite every message file, each taking
 *                          whole batches, with a trimming run's protocol:
 *                          per file read it and write the same bytes under
 *                          its work name (00012.$N$); one sync of the file
 *                          system per batch; then each work file renamed
 *                          over its message file, and each directory of the
 *                          batch synced; then the pointer file (two bytes,
 *                          no sync) of each area whose last file was in the
 *                          batch. New text is on the disk before it takes
 *                          its name, and the renames before the pointer.
 *
 * A batch is at most 256 files or 64 MiB in walk order, as a run's commit
 * takes them; it may span areas. All walk DIR as a trimming run does:
 * directory by directory, the message files (*.MES) of each in name order.
 * Nothing else is done: no search, no screen, no log. Every system call's
 * failure ends the program with exit code 1.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#define BATCH_FILES 256
#define BATCH_BYTES (64u << 20)

struct MessageFile {
    char *path;
    size_t directory; /* index into directories */
    off_t size;
    int lastOfArea; /* the area's pointer is stored after this file */
};

static struct MessageFile *files;
static size_t fileCount, fileCapacity;
static char **directories;
static size_t directoryCount, directoryCapacity;

/* Batches as ranges of files: batch i is files[batchStart[i]] up to
 * files[batchStart[i + 1]]. */
static size_t *batchStart;
/* Only a parallel rewrite's batches are bounded by their bytes. */
static int needSizes;
static size_t batchCount;
static atomic_size_t nextBatch;

static void fail(const char *what, const char *path) {
    fprintf(stderr, "floors: %s %s: %s\n", what, path, strerror(errno));
    exit(1);
}

static void *grow(void *block, size_t *capacity, size_t item) {
    *capacity = *capacity ? *capacity * 2 : 1024;
    block = realloc(block, *capacity * item);
    if (block == NULL) {
        fail("memory for", "the listing");
    }
    return block;
}

struct Buffer {
    char *bytes;
    size_t size;
};

/* Reads the whole file into the buffer (a short read means its end); the
 * number of bytes. */
static size_t readWhole(struct Buffer *buffer, const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail("open", path);
    }
    size_t got = 0;
    for (;;) {
        if (got == buffer->size) {
            buffer->size = buffer->size ? buffer->size * 2 : 1 << 20;
            buffer->bytes = realloc(buffer->bytes, buffer->size);
            if (buffer->bytes == NULL) {
                fail("memory for", path);
            }
        }
        ssize_t n = read(fd, buffer->bytes + got, buffer->size - got);
        if (n < 0) {
            fail("read", path);
        }
        got += (size_t)n;
        if (n == 0 || got < buffer->size) {
            break;
        }
    }
    close(fd);
    return got;
}

static char *workName(const char *path, const char *extension) {
    size_t length = strlen(path);
    char *work = malloc(length + 1);
    if (work == NULL) {
        fail("memory for", path);
    }
    memcpy(work, path, length + 1);
    memcpy(work + length - 3, extension, 3);
    return work;
}

static int byName(const void *a, const void *b) {
    return strcmp(*(char *const *)a, *(char *const *)b);
}

static int isMessageFile(const char *name) {
    size_t length = strlen(name);
    return length > 4 && strcasecmp(name + length - 4, ".MES") == 0;
}

/* Lists the message files under DIR in walk order: the message files of a
 * directory in name order, then its subdirectories. */
static void walk(const char *directory) {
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
            size_t typeCapacity = capacity;
            names = grow(names, &capacity, sizeof *names);
            types = grow(types, &typeCapacity, 1);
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
    char **messages = malloc((count + 1) * sizeof *messages);
    char **subdirectories = malloc((count + 1) * sizeof *subdirectories);
    size_t messageCount = 0, subdirectoryCount = 0;
    for (size_t i = 0; i < count; ++i) {
        if (types[i] == DT_DIR) {
            subdirectories[subdirectoryCount++] = names[i];
        } else if (types[i] == DT_REG && isMessageFile(names[i])) {
            messages[messageCount++] = names[i];
        } else {
            free(names[i]);
        }
    }
    qsort(messages, messageCount, sizeof *messages, byName);
    qsort(subdirectories, subdirectoryCount, sizeof *subdirectories, byName);
    if (messageCount > 0) {
        if (directoryCount == directoryCapacity) {
            directories = grow(directories, &directoryCapacity, sizeof *directories);
        }
        directories[directoryCount] = strdup(directory);
        for (size_t i = 0; i < messageCount; ++i) {
            if (fileCount == fileCapacity) {
                files = grow(files, &fileCapacity, sizeof *files);
            }
            struct stat st = {0};
            if (needSizes && stat(messages[i], &st) != 0) {
                fail("stat", messages[i]);
            }
            files[fileCount++] = (struct MessageFile){messages[i], directoryCount, st.st_size,
                                                      i + 1 == messageCount};
        }
        ++directoryCount;
    }
    for (size_t i = 0; i < subdirectoryCount; ++i) {
        walk(subdirectories[i]);
        free(subdirectories[i]);
    }
    free(messages);
    free(subdirectories);
    free(names);
    free(types);
}

static void makeBatches(void) {
    batchStart = malloc((fileCount + 2) * sizeof *batchStart);
    if (batchStart == NULL) {
        fail("memory for", "the batches");
    }
    size_t inBatch = 0;
    uint64_t bytes = 0;
    for (size_t i = 0; i < fileCount; ++i) {
        if (inBatch == 0) {
            batchStart[batchCount++] = i;
        }
        ++inBatch;
        bytes += (uint64_t)files[i].size;
        if (inBatch == BATCH_FILES || bytes >= BATCH_BYTES) {
            inBatch = 0;
            bytes = 0;
        }
    }
    batchStart[batchCount] = fileCount;
}

static void serialRead(void) {
    struct Buffer buffer = {0};
    for (size_t i = 0; i < fileCount; ++i) {
        readWhole(&buffer, files[i].path);
    }
    free(buffer.bytes);
}

static void serialRewrite(const char *base) {
    struct Buffer buffer = {0};
    char **work = malloc((fileCount + 1) * sizeof *work);
    for (size_t i = 0; i < fileCount; ++i) {
        const char *path = files[i].path;
        size_t size = readWhole(&buffer, path);
        work[i] = workName(path, "$H$");
        if (rename(path, work[i]) != 0) {
            fail("rename", path);
        }
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            fail("create", path);
        }
        if (write(fd, buffer.bytes, size) != (ssize_t)size) {
            fail("write", path);
        }
        if (close(fd) != 0) {
            fail("close", path);
        }
    }
    int fd = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || syncfs(fd) != 0) {
        fail("sync", base);
    }
    close(fd);
    for (size_t i = 0; i < fileCount; ++i) {
        if (unlink(work[i]) != 0) {
            fail("delete", work[i]);
        }
        free(work[i]);
    }
    free(work);
    free(buffer.bytes);
}

static void syncDirectory(const char *directory) {
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        fail("sync", directory);
    }
    close(fd);
}

static void storePointer(const char *directory) {
    /* The pointer file stands in the area's directory, above GTMSGS. */
    size_t length = strlen(directory);
    char *path = malloc(length + 16);
    if (path == NULL) {
        fail("memory for", directory);
    }
    memcpy(path, directory, length + 1);
    char *slash = strrchr(path, '/');
    strcpy(slash != NULL ? slash + 1 : path, "VELDRAN.CTL");
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    static const char pointer[2] = {1, 0};
    if (fd < 0 || pwrite(fd, pointer, 2, 0) != 2 || close(fd) != 0) {
        fail("store", path);
    }
    free(path);
}

static void rewriteBatch(size_t batch, struct Buffer *buffer) {
    const size_t begin = batchStart[batch], end = batchStart[batch + 1];
    char *work[BATCH_FILES];
    for (size_t i = begin; i < end; ++i) {
        const char *path = files[i].path;
        size_t size = readWhole(buffer, path);
        work[i - begin] = workName(path, "$N$");
        int fd = open(work[i - begin], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            fail("create", work[i - begin]);
        }
        if (write(fd, buffer->bytes, size) != (ssize_t)size) {
            fail("write", work[i - begin]);
        }
        if (close(fd) != 0) {
            fail("close", work[i - begin]);
        }
    }
    int fd = open(directories[files[begin].directory], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || syncfs(fd) != 0) {
        fail("sync", directories[files[begin].directory]);
    }
    close(fd);
    for (size_t i = begin; i < end; ++i) {
        if (rename(work[i - begin], files[i].path) != 0) {
            fail("rename", work[i - begin]);
        }
        free(work[i - begin]);
    }
    for (size_t i = begin; i < end; ++i) {
        if (i == begin || files[i].directory != files[i - 1].directory) {
            syncDirectory(directories[files[i].directory]);
        }
    }
    for (size_t i = begin; i < end; ++i) {
        if (files[i].lastOfArea) {
            storePointer(directories[files[i].directory]);
        }
    }
}

static void *worker(void *rewrite) {
    struct Buffer buffer = {0};
    for (;;) {
        size_t batch = atomic_fetch_add(&nextBatch, 1);
        if (batch >= batchCount) {
            break;
        }
        if (rewrite != NULL) {
            rewriteBatch(batch, &buffer);
        } else {
            for (size_t i = batchStart[batch]; i < batchStart[batch + 1]; ++i) {
                readWhole(&buffer, files[i].path);
            }
        }
    }
    free(buffer.bytes);
    return NULL;
}

static void parallel(int threads, int rewrite) {
    makeBatches();
    pthread_t *ids = malloc((size_t)threads * sizeof *ids);
    for (int i = 0; i < threads; ++i) {
        if (pthread_create(&ids[i], NULL, worker, rewrite ? (void *)1 : NULL) != 0) {
            fail("thread for", "a batch");
        }
    }
    for (int i = 0; i < threads; ++i) {
        pthread_join(ids[i], NULL);
    }
    free(ids);
}

int main(int argc, char **argv) {
    const int parallelMode = argc == 4 && (strcmp(argv[1], "pread") == 0 ||
                                           strcmp(argv[1], "prewrite") == 0);
    const int serialMode = argc == 3 && (strcmp(argv[1], "read") == 0 ||
                                         strcmp(argv[1], "rewrite") == 0);
    if (!parallelMode && !serialMode) {
        fprintf(stderr, "usage: floors read|rewrite DIR, floors pread|prewrite DIR THREADS\n");
        return 2;
    }
    needSizes = strcmp(argv[1], "prewrite") == 0;
    walk(argv[2]);
    if (serialMode) {
        if (strcmp(argv[1], "rewrite") == 0) {
            serialRewrite(argv[2]);
        } else {
            serialRead();
        }
        return 0;
    }
    const int threads = atoi(argv[3]);
    if (threads < 1) {
        fprintf(stderr, "floors: THREADS must be 1 or more\n");
        return 2;
    }
    parallel(threads, strcmp(argv[1], "prewrite") == 0);
    return 0;
}
