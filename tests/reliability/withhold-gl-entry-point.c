// Preloaded into the program by the tests: the window library's
// glfwGetProcAddress, except that it finds no function of the name in
// QUADREL_WITHHELD_GL_ENTRY_POINT, as with a driver that lacks it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

typedef void (*GLFWglproc)(void);
typedef GLFWglproc (*GetProcAddress)(const char*);

GLFWglproc glfwGetProcAddress(const char* name) {
  static GetProcAddress next = NULL;
  if (next == NULL) {
    void* found = dlsym(RTLD_NEXT, "glfwGetProcAddress");
    if (found == NULL) abort();
    memcpy(&next, &found, sizeof next);
  }
  const char* withheld = getenv("QUADREL_WITHHELD_GL_ENTRY_POINT");
  if (withheld != NULL && strcmp(name, withheld) == 0) return NULL;
  return next(name);
}
