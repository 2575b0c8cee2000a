// Preloaded into the program by the tests: write, except that one write to
// standard output fails. QUADREL_WRITE_FAULT is "ERROR:N": the N-th write
// to descriptor 1 (counting from 1) fails with ERROR (EINTR, EIO or EFBIG)
// and writes nothing; every other write is the real one.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef ssize_t (*Write)(int, const void*, size_t);

static int faultErrno(const char* name) {
  if (strcmp(name, "EINTR") == 0) return EINTR;
  if (strcmp(name, "EIO") == 0) return EIO;
  if (strcmp(name, "EFBIG") == 0) return EFBIG;
  abort();
}

ssize_t write(int fd, const void* data, size_t size) {
  static Write next = NULL;
  static long writesToOutput = 0;
  if (next == NULL) {
    void* found = dlsym(RTLD_NEXT, "write");
    if (found == NULL) abort();
    memcpy(&next, &found, sizeof next);
  }
  const char* fault = getenv("QUADREL_WRITE_FAULT");
  if (fd == STDOUT_FILENO && fault != NULL) {
    const char* colon = strchr(fault, ':');
    if (colon == NULL) abort();
    char name[16] = {0};
    const size_t length = (size_t)(colon - fault);
    if (length >= sizeof name) abort();
    memcpy(name, fault, length);
    if (++writesToOutput == strtol(colon + 1, NULL, 10)) {
      errno = faultErrno(name);
      return -1;
    }
  }
  return next(fd, data, size);
}
