// Preloaded into the program by the tests: the window library, except that
// one of its calls never returns, as where the library spins on a broken
// connection or waits for a peer that never answers.
//
// QUADREL_STUCK_CALL names the call: "glfwCreateWindow" (at start-up) or
// "glfwPollEvents" (in the frame loop, from the first call after the file
// QUADREL_STUCK_AFTER names exists, so that the window is up and answering
// first). QUADREL_STUCK_HOW says how: "spin" (a loop with no system call)
// or "read" (a read from a pipe that nobody writes).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef struct GLFWwindow GLFWwindow;
typedef struct GLFWmonitor GLFWmonitor;

static void* next(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == NULL) abort();
  return found;
}

static int stuckHere(const char* call) {
  const char* stuck = getenv("QUADREL_STUCK_CALL");
  if (stuck == NULL || strcmp(stuck, call) != 0) return 0;
  const char* after = getenv("QUADREL_STUCK_AFTER");
  return after == NULL || access(after, F_OK) == 0;
}

static void neverReturn(void) {
  const char* how = getenv("QUADREL_STUCK_HOW");
  if (how != NULL && strcmp(how, "read") == 0) {
    int ends[2];
    if (pipe(ends) != 0) abort();
    char c;
    for (;;)
      if (read(ends[0], &c, 1) > 0) abort();
  }
  volatile unsigned long turns = 0;
  for (;;) turns = turns + 1;
}

GLFWwindow* glfwCreateWindow(int width, int height, const char* title, GLFWmonitor* monitor, GLFWwindow* share) {
  typedef GLFWwindow* (*Create)(int, int, const char*, GLFWmonitor*, GLFWwindow*);
  static Create real = NULL;
  if (real == NULL) {
    void* found = next("glfwCreateWindow");
    memcpy(&real, &found, sizeof real);
  }
  if (stuckHere("glfwCreateWindow")) neverReturn();
  return real(width, height, title, monitor, share);
}

void glfwPollEvents(void) {
  typedef void (*Poll)(void);
  static Poll real = NULL;
  if (real == NULL) {
    void* found = next("glfwPollEvents");
    memcpy(&real, &found, sizeof real);
  }
  if (stuckHere("glfwPollEvents")) neverReturn();
  real();
}
