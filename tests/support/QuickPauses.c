/* Preloaded into a station that a test runs as a process of its own: the
 * station's fixed pauses (the start stagger of 100 ms and the longer pauses
 * around each file) end at once, as they do in-process on the virtual clock,
 * so no test waits them out in real time. Shorter sleeps, which are not the
 * station's, run as asked. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>
#include <time.h>

/* The shortest of the station's fixed pauses. */
#define FIXED_PAUSE_NS 100000000L

/* dlsym hands functions back as object pointers; ISO C converts them only through memory. */
#define NEXT(pointer, name)                     \
  do {                                          \
    void* symbol = dlsym(RTLD_NEXT, name);      \
    memcpy(&(pointer), &symbol, sizeof symbol); \
  } while (0)

static int IsFixedPause(const struct timespec* length) {
  return length != NULL && (length->tv_sec > 0 || length->tv_nsec >= FIXED_PAUSE_NS);
}

int nanosleep(const struct timespec* length, struct timespec* left) {
  static int (*next)(const struct timespec*, struct timespec*);
  if (IsFixedPause(length)) return 0;
  if (next == NULL) NEXT(next, "nanosleep");
  return next(length, left);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* length, struct timespec* left) {
  static int (*next)(clockid_t, int, const struct timespec*, struct timespec*);
  if ((flags & TIMER_ABSTIME) == 0 && IsFixedPause(length)) return 0;
  if (next == NULL) NEXT(next, "clock_nanosleep");
  return next(clock, flags, length, left);
}
