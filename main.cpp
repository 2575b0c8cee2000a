// Quadrel: a white window with a fine grid and a marker square that follows
// the mouse, snapped to the nearest grid intersection within the snapping
// tolerance (geometry/window-geometry.hpp; the lower-numbered line where two
// are that close).
// The entry point; program.cpp composes the program.

#include "program.hpp"

// The program takes no command-line arguments: whatever it is given (a
// launcher passing a file, a stray word) it opens its window as without them.
int main() { quadrel::program::runProgram(); }
