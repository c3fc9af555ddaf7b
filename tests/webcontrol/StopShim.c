/* A preload library for the tests only: it stops the process that loads it
 * (SIGSTOP, raised by the process itself) at one exact point of a request,
 * so a test can hold a real gateway there, run other requests meanwhile, and
 * then let it go (SIGCONT) or kill it (SIGKILL). Nothing in the system knows
 * of it; it is armed by one environment variable:
 *
 *   SVD_STOP_AFTER_PIPE_READ=1    right after the first read that takes bytes
 *                                 from a pipe (a SOCK_SEQPACKET socket) returns
 *   SVD_STOP_BEFORE_PAGE_READ=1   when a page file ("*.$$$") is opened for
 *                                 reading: saved by the library, not yet
 *                                 relayed or deleted by the gateway
 *
 * It is built without the sanitizers; a sanitized program that preloads it
 * needs ASAN_OPTIONS=verify_asan_link_order=0. Each wrapper passes on to the
 * next definition of its function (libc, or the sanitizer's interceptor). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

static int Armed(const char* name) {
  const char* value = getenv(name);
  return value != NULL && strcmp(value, "1") == 0;
}

static int pipeStopDone = 0;

static void AfterRead(int fd, ssize_t n) {
  if (n <= 0 || pipeStopDone || !Armed("SVD_STOP_AFTER_PIPE_READ")) return;
  int type = 0;
  socklen_t len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_SEQPACKET) return;
  pipeStopDone = 1;
  raise(SIGSTOP);
}

ssize_t recvmsg(int fd, struct msghdr* msg, int flags) {
  static ssize_t (*next)(int, struct msghdr*, int);
  if (!next) next = (ssize_t (*)(int, struct msghdr*, int))dlsym(RTLD_NEXT, "recvmsg");
  ssize_t n = next(fd, msg, flags);
  AfterRead(fd, n);
  return n;
}

ssize_t recv(int fd, void* buffer, size_t size, int flags) {
  static ssize_t (*next)(int, void*, size_t, int);
  if (!next) next = (ssize_t (*)(int, void*, size_t, int))dlsym(RTLD_NEXT, "recv");
  ssize_t n = next(fd, buffer, size, flags);
  AfterRead(fd, n);
  return n;
}

ssize_t read(int fd, void* buffer, size_t size) {
  static ssize_t (*next)(int, void*, size_t);
  if (!next) next = (ssize_t (*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  ssize_t n = next(fd, buffer, size);
  AfterRead(fd, n);
  return n;
}

static void BeforeOpen(const char* path, const char* mode) {
  if (path == NULL || mode == NULL || mode[0] != 'r' || !Armed("SVD_STOP_BEFORE_PAGE_READ")) return;
  size_t len = strlen(path);
  if (len < 4 || strcmp(path + len - 4, ".$$$") != 0) return;
  raise(SIGSTOP);
}

FILE* fopen(const char* path, const char* mode) {
  static FILE* (*next)(const char*, const char*);
  if (!next) next = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen");
  BeforeOpen(path, mode);
  return next(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  static FILE* (*next)(const char*, const char*);
  if (!next) next = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen64");
  BeforeOpen(path, mode);
  return next(path, mode);
}
