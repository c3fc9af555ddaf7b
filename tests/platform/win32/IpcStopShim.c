/* A preload library for the IPC tests only: it stops the process that loads
 * it (SIGSTOP, raised by the process itself, once) at one exact point of its
 * namespace work, so a test can hold a real process there, let others run
 * meanwhile, and then let it go (SIGCONT). Nothing in the system knows of it;
 * one environment variable arms it:
 *
 *   SVD_STOP_BEFORE_SWEEP_LOCK=NAME  before a non-blocking exclusive flock on
 *                                    the folder NAME (the sweep of dead
 *                                    namespaces, which has it open by then)
 *   SVD_STOP_BEFORE_FOLDER_LOCK=TEXT before a blocking exclusive flock on a
 *                                    folder whose name begins with TEXT
 *   SVD_STOP_BEFORE_OPEN_ENTRY=NAME  before the first openat of the entry
 *                                    NAME (its folder locked and checked)
 *   SVD_STOP_BEFORE_LISTEN=1         before the first listen (the socket
 *                                    bound, under the namespace lock)
 *
 * It is built without the sanitizers; a sanitized program that preloads it
 * needs ASAN_OPTIONS=verify_asan_link_order=0. Each wrapper passes on to the
 * next definition of its function. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static int stopped = 0;

static void StopOnce(void) {
  if (stopped) return;
  stopped = 1;
  raise(SIGSTOP);
}

/* Is `fd` a folder whose last path element is `name` (or, with `prefix`,
 * begins with it)? */
static int FolderNamed(int fd, const char* name, int prefix) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = 0;
  const char* last = strrchr(path, '/');
  if (last == NULL) return 0;
  return prefix ? strncmp(last + 1, name, strlen(name)) == 0 : strcmp(last + 1, name) == 0;
}

int flock(int fd, int operation) {
  static int (*next)(int, int);
  if (!next) next = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
  const char* swept = getenv("SVD_STOP_BEFORE_SWEEP_LOCK");
  const char* locked = getenv("SVD_STOP_BEFORE_FOLDER_LOCK");
  if (swept != NULL && operation == (LOCK_EX | LOCK_NB) && FolderNamed(fd, swept, 0)) StopOnce();
  if (locked != NULL && operation == LOCK_EX && FolderNamed(fd, locked, 1)) StopOnce();
  return next(fd, operation);
}

static void BeforeOpenAt(const char* path) {
  const char* name = getenv("SVD_STOP_BEFORE_OPEN_ENTRY");
  if (name != NULL && path != NULL && strcmp(path, name) == 0) StopOnce();
}

typedef int (*OpenAtFunction)(int, const char*, int, ...);

/* openat and openat64 alike: the stop where armed, then the next definition
 * of `symbol`, with the mode where the flags say there is one. */
static int OpenAt(OpenAtFunction* next, const char* symbol, int dirFd, const char* path, int flags, va_list args) {
  if (!*next) *next = (OpenAtFunction)dlsym(RTLD_NEXT, symbol);
  const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
  BeforeOpenAt(path);
  return (*next)(dirFd, path, flags, mode);
}

int openat(int dirFd, const char* path, int flags, ...) {
  static OpenAtFunction next;
  va_list args;
  va_start(args, flags);
  const int fd = OpenAt(&next, "openat", dirFd, path, flags, args);
  va_end(args);
  return fd;
}

int openat64(int dirFd, const char* path, int flags, ...) {
  static OpenAtFunction next;
  va_list args;
  va_start(args, flags);
  const int fd = OpenAt(&next, "openat64", dirFd, path, flags, args);
  va_end(args);
  return fd;
}

int listen(int fd, int backlog) {
  static int (*next)(int, int);
  if (!next) next = (int (*)(int, int))dlsym(RTLD_NEXT, "listen");
  const char* armed = getenv("SVD_STOP_BEFORE_LISTEN");
  if (armed != NULL && strcmp(armed, "1") == 0) StopOnce();
  return next(fd, backlog);
}
