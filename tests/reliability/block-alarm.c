// Put in front of the program by the tests: starts it with SIGALRM blocked
// in the signal mask it inherits, as a parent may leave it. Usage:
// block-alarm PROGRAM [ARGUMENT...]
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: block-alarm PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  if (sigprocmask(SIG_BLOCK, &alarm, NULL) != 0) {
    perror("block-alarm: sigprocmask");
    return 2;
  }
  execvp(argv[1], argv + 1);
  perror("block-alarm: execvp");
  return 127;
}
