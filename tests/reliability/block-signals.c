// Put in front of the program by the tests: starts it with the signals
// named by number blocked in the signal mask it inherits, as a parent may
// leave them. Usage: block-signals NUMBER[,NUMBER...] PROGRAM [ARGUMENT...]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: block-signals NUMBER[,NUMBER...] PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  sigset_t blocked;
  sigemptyset(&blocked);
  for (char* at = argv[1]; *at != '\0';) {
    char* end = NULL;
    const long number = strtol(at, &end, 10);
    if (end == at || (*end != ',' && *end != '\0') || sigaddset(&blocked, (int)number) != 0) {
      fprintf(stderr, "block-signals: not a signal number: %s\n", at);
      return 2;
    }
    at = *end == ',' ? end + 1 : end;
  }
  if (sigprocmask(SIG_BLOCK, &blocked, NULL) != 0) {
    perror("block-signals: sigprocmask");
    return 2;
  }
  execvp(argv[2], argv + 2);
  perror("block-signals: execvp");
  return 127;
}
