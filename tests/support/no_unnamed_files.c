/* Preloaded into the tool by tests: open() refuses unnamed files
 * (O_TMPFILE) with EOPNOTSUPP, as file systems without them do, and passes
 * every other call on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

typedef int (*open_fn)(const char *, int, ...);

static int pass_on(const char *name, const char *path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    union {
        void *symbol;
        open_fn call;
    } next;
    next.symbol = dlsym(RTLD_NEXT, name);
    if (!next.symbol) {
        errno = ENOSYS;
        return -1;
    }
    return next.call(path, flags, mode);
}

static mode_t mode_of(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return pass_on("open", path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return pass_on("open64", path, flags, mode);
}
