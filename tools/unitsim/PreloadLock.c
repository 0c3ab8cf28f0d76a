/* Loaded before umockdev's preload library: holds umockdev's own ioctl lock
 * around the opens and closes of device nodes. umockdev 0.17 updates its
 * table of emulated descriptors in open() and close() without that lock, so
 * units opened on several threads at once could lose their emulation or be
 * wired to another unit's handler. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <string.h>

/* Descriptors below this bound that were opened as device nodes. */
#define MAX_TRACKED_FD 4096
static unsigned char deviceFd[MAX_TRACKED_FD];

static pthread_mutex_t* IoctlLock(void) {
  static pthread_mutex_t* lock;
  if (lock == NULL) lock = (pthread_mutex_t*)dlsym(RTLD_DEFAULT, "ioctl_lock");
  return lock;
}

/* dlsym hands functions back as object pointers; ISO C converts them only through memory. */
#define NEXT(pointer, name)                     \
  do {                                          \
    void* symbol = dlsym(RTLD_NEXT, name);      \
    memcpy(&(pointer), &symbol, sizeof symbol); \
  } while (0)

static int IsDeviceNode(const char* path) { return path != NULL && strncmp(path, "/dev/", 5) == 0; }

static void Track(int fd) {
  if (fd >= 0 && fd < MAX_TRACKED_FD) deviceFd[fd] = 1;
}

#define OPEN_WRAPPER(name)                                           \
  int name(const char* path, int flags, ...) {                       \
    static int (*next)(const char*, int, ...);                       \
    if (next == NULL) NEXT(next, #name);                             \
    mode_t mode = 0;                                                 \
    if (flags & (O_CREAT | O_TMPFILE)) {                             \
      va_list ap;                                                    \
      va_start(ap, flags);                                           \
      mode = va_arg(ap, mode_t);                                     \
      va_end(ap);                                                    \
    }                                                                \
    pthread_mutex_t* lock = IsDeviceNode(path) ? IoctlLock() : NULL; \
    if (lock == NULL) return next(path, flags, mode);                \
    pthread_mutex_lock(lock);                                        \
    const int fd = next(path, flags, mode);                          \
    Track(fd);                                                       \
    pthread_mutex_unlock(lock);                                      \
    return fd;                                                       \
  }

OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)

int close(int fd) {
  static int (*next)(int);
  if (next == NULL) NEXT(next, "close");
  pthread_mutex_t* lock = fd >= 0 && fd < MAX_TRACKED_FD && deviceFd[fd] ? IoctlLock() : NULL;
  if (lock == NULL) return next(fd);
  pthread_mutex_lock(lock);
  deviceFd[fd] = 0;
  const int r = next(fd);
  pthread_mutex_unlock(lock);
  return r;
}

int __open_2(const char* path, int flags) {
  static int (*next)(const char*, int);
  if (next == NULL) NEXT(next, "__open_2");
  pthread_mutex_t* lock = IsDeviceNode(path) ? IoctlLock() : NULL;
  if (lock == NULL) return next(path, flags);
  pthread_mutex_lock(lock);
  const int fd = next(path, flags);
  Track(fd);
  pthread_mutex_unlock(lock);
  return fd;
}
