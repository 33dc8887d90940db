/* A preloaded recorder of what a program does to the files under one folder.
 *
 * CV_CRASH_ROOT names the folder (absolute), CV_CRASH_LOG the log it appends to. Each call that
 * succeeds on a path below the root is written as one text line:
 *
 *   create PATH INO     a new regular file          open PATH INO      an existing one opened
 *   write INO OFF HEX   bytes written at OFF        truncate INO LEN
 *   fsync INO           a file flushed              fsyncdir PATH      a folder flushed
 *   mkdir PATH          rmdir PATH                  unlink PATH
 *   link FROM TO        rename FROM TO
 *
 * PATH is relative to the root ("." for the root itself), with '%', white space and control
 * characters written as %XX; INO is the file's inode number. The
 * lines are what the crash-state explorer rebuilds disk states from. Linux only.
 *
 * CV_FAULT, when set, is a fault plan for the calls below the root made after the driver's
 * "mark begin" line: "KIND N ERROR [TEXT]" fails the Nth call of KIND, counted from 1 (when TEXT
 * is given, only calls whose path holds it count; a TEXT ending in '$' must end the path). ERROR
 * is EIO, ENOSPC, EACCES, or "short" for a write of half the bytes asked. KIND is open (open,
 * openat), read (read, pread), write (write, pwrite), fsync (fsync, fdatasync; files and
 * folders), rename, link, unlink (unlink, unlinkat, rmdir), mkdir, or close (the descriptor is
 * closed, the call reports the error). The failed call is written as
 *
 *   fault KIND N ERROR ino INO | path PATH
 *
 * and the call itself as it happened (nothing for a failed one, the bytes written for a short
 * write). "count" instead of a plan writes "call KIND BYTES" for every such call (BYTES: what a
 * write asked for, else 0), so a driver knows how many there are. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define MAX_FDS 4096

static char root[PATH_MAX];
static size_t rootLength;
static int logFd = -1;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

struct tracked {
    int used;
    int directory;
    unsigned long long ino;
    char path[PATH_MAX]; /* relative to the root */
};
static struct tracked fds[MAX_FDS];

/* The fault plan, read once; armed by the driver's "mark begin". */
enum faultKind { kOpen, kRead, kWrite, kFsync, kRename, kLink, kUnlink, kMkdir, kClose, kKinds };
static const char* const kindNames[kKinds] = {"open", "read",   "write", "fsync", "rename",
                                              "link", "unlink", "mkdir", "close"};
static int planCounting;        /* "count": every call written, none failed */
static int planKind = -1;       /* the kind to fail, -1 for none */
static long planNth;            /* which call of it */
static int planError;           /* errno to give, 0 for a short write */
static char planText[PATH_MAX]; /* a text the call's path must contain, "" for any */
static int armed;
static long seen[kKinds];

/* The next definition of a call (the C library's), looked up once. */
#define REAL(name)                        \
    static __typeof__(&name) real_##name; \
    if (!real_##name) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

__attribute__((constructor)) static void setUp(void) {
    const char* r = getenv("CV_CRASH_ROOT");
    const char* l = getenv("CV_CRASH_LOG");
    if (!r || !l || r[0] != '/' || strlen(r) >= sizeof root) return;
    strcpy(root, r);
    rootLength = strlen(root);
    while (rootLength > 1 && root[rootLength - 1] == '/') root[--rootLength] = 0;
    int (*realOpen)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    logFd = realOpen(l, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    const char* plan = getenv("CV_FAULT");
    if (!plan || logFd < 0) return;
    if (strcmp(plan, "count") == 0) {
        planCounting = 1;
        return;
    }
    char kind[16], error[16];
    int fields = sscanf(plan, "%15s %ld %15s %4095s", kind, &planNth, error, planText);
    if (fields < 3) planText[0] = 0;
    for (int k = 0; k < kKinds && fields >= 3; ++k) {
        if (strcmp(kind, kindNames[k]) == 0) planKind = k;
    }
    if (strcmp(error, "EIO") == 0) planError = EIO;
    else if (strcmp(error, "ENOSPC") == 0) planError = ENOSPC;
    else if (strcmp(error, "EACCES") == 0) planError = EACCES;
    else if (strcmp(error, "short") == 0 && planKind == kWrite) planError = 0;
    else planKind = -1;
    if (planKind < 0 || planNth < 1) {
        /* A plan that cannot be followed must not pass for a run without faults. */
        static const char refused[] = "fault refused\n";
        ssize_t (*realWrite)(int, const void*, size_t) =
            (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
        (void)!realWrite(logFd, refused, sizeof refused - 1);
        planKind = -1;
    }
}

static void emit(const char* line, size_t n) {
    ssize_t (*realWrite)(int, const void*, size_t) = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    size_t done = 0;
    while (done < n) {
        ssize_t w = realWrite(logFd, line + done, n - done);
        if (w <= 0) return;
        done += (size_t)w;
    }
}

/* Lexically cleans an absolute path into out; 0 when it does not lie below the root. */
static int relative(const char* absolute, char* out) {
    char clean[PATH_MAX];
    size_t n = 0;
    const char* p = absolute;
    while (*p) {
        while (*p == '/') ++p;
        if (!*p) break;
        const char* end = strchr(p, '/');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len == 1 && p[0] == '.') {
        } else if (len == 2 && p[0] == '.' && p[1] == '.') {
            while (n > 0 && clean[n - 1] != '/') --n;
            if (n > 0) --n;
        } else {
            if (n + 1 + len >= sizeof clean) return 0;
            clean[n++] = '/';
            memcpy(clean + n, p, len);
            n += len;
        }
        p += len;
    }
    clean[n] = 0;
    if (n == 0) strcpy(clean, "/");
    if (strncmp(clean, root, rootLength) != 0) return 0;
    if (clean[rootLength] == 0) {
        strcpy(out, ".");
        return 1;
    }
    if (clean[rootLength] != '/') return 0;
    strcpy(out, clean + rootLength + 1);
    return 1;
}

/* The path of `name` as seen from dirfd, relative to the root; 0 when outside it. */
static int resolve(int dirfd, const char* name, char* out) {
    if (logFd < 0 || !name) return 0;
    char absolute[3 * PATH_MAX + 8];
    if (name[0] == '/') {
        snprintf(absolute, sizeof absolute, "%s", name);
    } else if (dirfd == AT_FDCWD) {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return 0;
        snprintf(absolute, sizeof absolute, "%s/%s", cwd, name);
    } else {
        if (dirfd < 0 || dirfd >= MAX_FDS || !fds[dirfd].used) return 0;
        if (strcmp(fds[dirfd].path, ".") == 0) {
            snprintf(absolute, sizeof absolute, "%s/%s", root, name);
        } else {
            snprintf(absolute, sizeof absolute, "%s/%s/%s", root, fds[dirfd].path, name);
        }
    }
    return relative(absolute, out);
}

/* The path as it appears in a line: one word. */
static const char* escaped(const char* path, char* out) {
    static const char digits[] = "0123456789ABCDEF";
    char* p = out;
    for (const unsigned char* c = (const unsigned char*)path; *c; ++c) {
        if (*c <= ' ' || *c == '%' || *c == 127) {
            *p++ = '%';
            *p++ = digits[*c >> 4];
            *p++ = digits[*c & 15];
        } else {
            *p++ = (char)*c;
        }
    }
    *p = 0;
    return out;
}

static void line1(const char* op, const char* path) {
    char e[3 * PATH_MAX];
    char buffer[3 * PATH_MAX + 64];
    int n = snprintf(buffer, sizeof buffer, "%s %s\n", op, escaped(path, e));
    emit(buffer, (size_t)n);
}

/* Whether a call's path holds the plan's text; a text ending in '$' must end the path. */
static int pathMatches(const char* path) {
    if (!path) return 0;
    size_t n = strlen(planText);
    if (planText[n - 1] != '$') return strstr(path, planText) != NULL;
    size_t length = strlen(path);
    return length >= n - 1 && strncmp(path + length - (n - 1), planText, n - 1) == 0;
}

/* Whether this call below the root fails by the plan; writes its "call" or "fault" line. `what`
 * names the file (a path below the root, or NULL with the descriptor's inode), `bytes` what a
 * write asks for. */
static int planFails(int kind, const char* path, int fd, size_t bytes) {
    if (!armed || (!planCounting && planKind != kind)) return 0;
    if (fd >= 0 && !path) path = fds[fd].path;
    if (!planCounting && planText[0] && !pathMatches(path)) return 0;
    if (!planCounting && kind == kWrite && planError == 0 && bytes < 2) return 0;
    char buffer[3 * PATH_MAX + 128];
    int n;
    pthread_mutex_lock(&lock);
    long nth = ++seen[kind];
    int fails = !planCounting && nth == planNth;
    if (planCounting) {
        n = snprintf(buffer, sizeof buffer, "call %s %zu\n", kindNames[kind], kind == kWrite ? bytes : 0);
    } else if (fails) {
        const char* error = planError == EIO ? "EIO" : planError == ENOSPC ? "ENOSPC" : planError ? "EACCES" : "short";
        char e[3 * PATH_MAX];
        if (fd >= 0 && fds[fd].used && !fds[fd].directory) {
            n = snprintf(buffer, sizeof buffer, "fault %s %ld %s ino %llu\n", kindNames[kind], nth, error, fds[fd].ino);
        } else {
            n = snprintf(buffer, sizeof buffer, "fault %s %ld %s path %s\n", kindNames[kind], nth, error,
                         escaped(path ? path : "?", e));
        }
    } else {
        n = 0;
    }
    if (n > 0) emit(buffer, (size_t)n);
    pthread_mutex_unlock(&lock);
    return fails;
}

/* The driver's "mark begin" line, written to the log through a descriptor of its own. */
static void armOnBegin(int fd, const void* data, size_t count) {
    static const char begin[] = "mark begin\n";
    if (armed || logFd < 0 || (!planCounting && planKind < 0) || count != sizeof begin - 1 ||
        memcmp(data, begin, count) != 0) {
        return;
    }
    struct stat mine, log;
    if (fstat(fd, &mine) == 0 && fstat(logFd, &log) == 0 && mine.st_ino == log.st_ino && mine.st_dev == log.st_dev) {
        armed = 1;
    }
}

static void afterOpen(int fd, const char* path, int created) {
    if (fd < 0 || fd >= MAX_FDS) return;
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    pthread_mutex_lock(&lock);
    fds[fd].used = 1;
    fds[fd].directory = S_ISDIR(st.st_mode);
    fds[fd].ino = (unsigned long long)st.st_ino;
    strcpy(fds[fd].path, path);
    if (!fds[fd].directory) {
        char e[3 * PATH_MAX];
        char buffer[3 * PATH_MAX + 64];
        int n =
            snprintf(buffer, sizeof buffer, "%s %s %llu\n", created ? "create" : "open", escaped(path, e), fds[fd].ino);
        emit(buffer, (size_t)n);
    }
    pthread_mutex_unlock(&lock);
}

static int openCommon(int dirfd, const char* name, int flags, mode_t mode, int at) {
    char rel[PATH_MAX];
    int inside = resolve(dirfd, name, rel);
    int existed = 1;
    if (inside && (flags & O_CREAT)) {
        struct stat st;
        existed = fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    int fd;
    if (inside && planFails(kOpen, rel, -1, 0)) {
        errno = planError;
        return -1;
    }
    if (at) {
        REAL(openat);
        fd = real_openat(dirfd, name, flags, mode);
    } else {
        REAL(open);
        fd = real_open(name, flags, mode);
    }
    if (fd >= 0 && fd < MAX_FDS) fds[fd].used = 0;
    if (fd >= 0 && inside) {
        int saved = errno;
        afterOpen(fd, rel, !existed);
        if (existed && (flags & O_TRUNC) && !fds[fd].directory) {
            char buffer[64];
            int n = snprintf(buffer, sizeof buffer, "truncate %llu 0\n", fds[fd].ino);
            emit(buffer, (size_t)n);
        }
        errno = saved;
    }
    return fd;
}

static mode_t modeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* name, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeOf(flags, args);
    va_end(args);
    return openCommon(AT_FDCWD, name, flags, mode, 0);
}
int open64(const char* name, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeOf(flags, args);
    va_end(args);
    return openCommon(AT_FDCWD, name, flags, mode, 0);
}
int openat(int dirfd, const char* name, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeOf(flags, args);
    va_end(args);
    return openCommon(dirfd, name, flags, mode, 1);
}
int openat64(int dirfd, const char* name, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeOf(flags, args);
    va_end(args);
    return openCommon(dirfd, name, flags, mode, 1);
}

/* A descriptor closed behind our back (closedir, fclose) and reused is no longer the file seen. */
static int isTracked(int fd) {
    if (logFd < 0 || fd < 0 || fd >= MAX_FDS || !fds[fd].used) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || (unsigned long long)st.st_ino != fds[fd].ino) {
        fds[fd].used = 0;
        return 0;
    }
    return 1;
}

static void recordWrite(int fd, const void* data, ssize_t n, long long offset) {
    if (n <= 0 || !isTracked(fd) || fds[fd].directory) return;
    size_t size = 64 + 2 * (size_t)n;
    char* buffer = malloc(size);
    if (!buffer) return;
    int head = snprintf(buffer, size, "write %llu %lld ", fds[fd].ino, offset);
    static const char digits[] = "0123456789abcdef";
    const unsigned char* bytes = data;
    char* p = buffer + head;
    for (ssize_t i = 0; i < n; ++i) {
        *p++ = digits[bytes[i] >> 4];
        *p++ = digits[bytes[i] & 15];
    }
    *p++ = '\n';
    pthread_mutex_lock(&lock);
    emit(buffer, (size_t)(p - buffer));
    pthread_mutex_unlock(&lock);
    free(buffer);
}

/* The plan's answer for a write: -1 with errno for a failed one, else the bytes to pass on. */
static ssize_t planWrite(int fd, size_t count) {
    if (!isTracked(fd) || fds[fd].directory || !planFails(kWrite, NULL, fd, count)) return (ssize_t)count;
    if (planError == 0) return (ssize_t)(count / 2);
    errno = planError;
    return -1;
}

ssize_t write(int fd, const void* data, size_t count) {
    REAL(write);
    armOnBegin(fd, data, count);
    ssize_t allowed = planWrite(fd, count);
    if (allowed < 0) return -1;
    ssize_t n = real_write(fd, data, (size_t)allowed);
    if (n > 0 && isTracked(fd)) {
        int saved = errno;
        off_t end = lseek(fd, 0, SEEK_CUR);
        recordWrite(fd, data, n, (long long)end - n);
        errno = saved;
    }
    return n;
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t offset) {
    REAL(pwrite);
    ssize_t allowed = planWrite(fd, count);
    if (allowed < 0) return -1;
    ssize_t n = real_pwrite(fd, data, (size_t)allowed, offset);
    if (n > 0) recordWrite(fd, data, n, (long long)offset);
    return n;
}
ssize_t pwrite64(int fd, const void* data, size_t count, off_t offset) { return pwrite(fd, data, count, offset); }

static void recordSync(int fd) {
    if (!isTracked(fd)) return;
    char e[3 * PATH_MAX];
    char buffer[3 * PATH_MAX + 64];
    int n = fds[fd].directory ? snprintf(buffer, sizeof buffer, "fsyncdir %s\n", escaped(fds[fd].path, e))
                              : snprintf(buffer, sizeof buffer, "fsync %llu\n", fds[fd].ino);
    pthread_mutex_lock(&lock);
    emit(buffer, (size_t)n);
    pthread_mutex_unlock(&lock);
}

/* A flush that fails flushes nothing: the explorer's states then treat its writes as unflushed. */
static int planSync(int fd) {
    if (!isTracked(fd) || !planFails(kFsync, NULL, fd, 0)) return 0;
    errno = planError;
    return 1;
}

int fsync(int fd) {
    REAL(fsync);
    if (planSync(fd)) return -1;
    int r = real_fsync(fd);
    if (r == 0) recordSync(fd);
    return r;
}
int fdatasync(int fd) {
    REAL(fdatasync);
    if (planSync(fd)) return -1;
    int r = real_fdatasync(fd);
    if (r == 0) recordSync(fd);
    return r;
}

int ftruncate(int fd, off_t length) {
    REAL(ftruncate);
    int r = real_ftruncate(fd, length);
    if (r == 0 && isTracked(fd) && !fds[fd].directory) {
        char buffer[64];
        int n = snprintf(buffer, sizeof buffer, "truncate %llu %lld\n", fds[fd].ino, (long long)length);
        emit(buffer, (size_t)n);
    }
    return r;
}
int ftruncate64(int fd, off_t length) { return ftruncate(fd, length); }

int close(int fd) {
    REAL(close);
    /* Linux closes the descriptor even when close reports an error. */
    int fails = fd != logFd && isTracked(fd) && planFails(kClose, NULL, fd, 0);
    if (fd >= 0 && fd < MAX_FDS && fd != logFd) fds[fd].used = 0;
    int r = real_close(fd);
    if (fails) {
        errno = planError;
        return -1;
    }
    return r;
}

/* Reads fail only where the plan says; they are not written to the log otherwise. */
static int planRead(int fd) {
    if (!armed || (!planCounting && planKind != kRead) || !isTracked(fd) || !planFails(kRead, NULL, fd, 0)) return 0;
    errno = planError;
    return 1;
}

ssize_t read(int fd, void* data, size_t count) {
    REAL(read);
    if (planRead(fd)) return -1;
    return real_read(fd, data, count);
}
ssize_t pread(int fd, void* data, size_t count, off_t offset) {
    REAL(pread);
    if (planRead(fd)) return -1;
    return real_pread(fd, data, count, offset);
}
ssize_t pread64(int fd, void* data, size_t count, off_t offset) { return pread(fd, data, count, offset); }

static void record2(const char* op, int fromDir, const char* from, int toDir, const char* to) {
    char a[PATH_MAX], b[PATH_MAX];
    if (!resolve(fromDir, from, a) || !resolve(toDir, to, b)) return;
    char ea[3 * PATH_MAX], eb[3 * PATH_MAX];
    char buffer[6 * PATH_MAX + 16];
    int n = snprintf(buffer, sizeof buffer, "%s %s %s\n", op, escaped(a, ea), escaped(b, eb));
    emit(buffer, (size_t)n);
}

static void record1(const char* op, int dirfd, const char* name) {
    char a[PATH_MAX];
    if (resolve(dirfd, name, a)) line1(op, a);
}

/* Whether an entry call on `name` (as seen from dirfd) fails by the plan; errno is set when so. */
static int planEntry(int kind, int dirfd, const char* name) {
    char rel[PATH_MAX];
    if (!armed || (!planCounting && planKind != kind) || !resolve(dirfd, name, rel)) return 0;
    if (!planFails(kind, rel, -1, 0)) return 0;
    errno = planError;
    return 1;
}

int rename(const char* from, const char* to) {
    REAL(rename);
    if (planEntry(kRename, AT_FDCWD, to)) return -1;
    int r = real_rename(from, to);
    if (r == 0) record2("rename", AT_FDCWD, from, AT_FDCWD, to);
    return r;
}
int renameat(int fromDir, const char* from, int toDir, const char* to) {
    REAL(renameat);
    if (planEntry(kRename, toDir, to)) return -1;
    int r = real_renameat(fromDir, from, toDir, to);
    if (r == 0) record2("rename", fromDir, from, toDir, to);
    return r;
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    REAL(renameat2);
    if (planEntry(kRename, toDir, to)) return -1;
    int r = real_renameat2(fromDir, from, toDir, to, flags);
    if (r == 0) record2("rename", fromDir, from, toDir, to);
    return r;
}
int link(const char* from, const char* to) {
    REAL(link);
    if (planEntry(kLink, AT_FDCWD, to)) return -1;
    int r = real_link(from, to);
    if (r == 0) record2("link", AT_FDCWD, from, AT_FDCWD, to);
    return r;
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    REAL(linkat);
    if (planEntry(kLink, toDir, to)) return -1;
    int r = real_linkat(fromDir, from, toDir, to, flags);
    if (r == 0) record2("link", fromDir, from, toDir, to);
    return r;
}
int unlink(const char* name) {
    REAL(unlink);
    if (planEntry(kUnlink, AT_FDCWD, name)) return -1;
    int r = real_unlink(name);
    if (r == 0) record1("unlink", AT_FDCWD, name);
    return r;
}
int unlinkat(int dirfd, const char* name, int flags) {
    REAL(unlinkat);
    if (planEntry(kUnlink, dirfd, name)) return -1;
    int r = real_unlinkat(dirfd, name, flags);
    if (r == 0) record1((flags & AT_REMOVEDIR) ? "rmdir" : "unlink", dirfd, name);
    return r;
}
int rmdir(const char* name) {
    REAL(rmdir);
    if (planEntry(kUnlink, AT_FDCWD, name)) return -1;
    int r = real_rmdir(name);
    if (r == 0) record1("rmdir", AT_FDCWD, name);
    return r;
}
int mkdir(const char* name, mode_t mode) {
    REAL(mkdir);
    if (planEntry(kMkdir, AT_FDCWD, name)) return -1;
    int r = real_mkdir(name, mode);
    if (r == 0) record1("mkdir", AT_FDCWD, name);
    return r;
}
int mkdirat(int dirfd, const char* name, mode_t mode) {
    REAL(mkdirat);
    if (planEntry(kMkdir, dirfd, name)) return -1;
    int r = real_mkdirat(dirfd, name, mode);
    if (r == 0) record1("mkdir", dirfd, name);
    return r;
}
