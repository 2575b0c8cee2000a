// Quadrel: a white window with a fine black grid and a marker square that
// follows the mouse, snapped to the intersection of the grid lines within 7
// pixels of the pointer (the lower-numbered line where two are that close).
// The entry point: initialisation, then start-up and the rest on the
// scheduler.

#include "bridge/glfw-input.hpp"
#include "pointer/snapping.hpp"
#include "pointer/wiring.hpp"
#include "scene/startup.hpp"
#include "threads/failure.hpp"
#include "threads/process.hpp"
#include "threads/scheduler.hpp"

#include <cstdio>
#include <exception>

// The program takes no command-line arguments: whatever it is given (a
// launcher passing a file, a stray word) it opens its window as without them.
int main() {
  using namespace quadrel;
  try {
    threads::prepareStandardStreams();
    static const pointer::GridLinePositions gridLinePositions = pointer::makeGridLinePositions();
    const pointer::PointerContext context{&bridge::exportHandlers(), &gridLinePositions, stdout};
    const scene::PointerWiring wirePointer = pointer::programWiring(context);
    threads::runScheduler([&wirePointer] { scene::applicationMain(wirePointer); }, threads::largeStack);
  } catch (...) {
    threads::failAtTopLevel(threads::describeFailure(std::current_exception()));
  }
  threads::exitNormally();
}
