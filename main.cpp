// Quadrel: a white window with a fine black grid and a marker square that
// follows the mouse, snapped to the nearest grid intersection.

#include "bridge/glfw-input.hpp"
#include "cli/options.hpp"
#include "pointer/mailbox-peaks.hpp"
#include "pointer/snapping.hpp"
#include "pointer/wiring.hpp"
#include "scene/startup.hpp"
#include "threads/failure.hpp"
#include "threads/process.hpp"
#include "threads/scheduler.hpp"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
  using namespace quadrel;
  if (const auto status = cli::handleCommandLine(argc, argv)) return *status;
  try {
    threads::prepareStandardStreams();
    static const pointer::GridLinePositions gridLinePositions = pointer::makeGridLinePositions();
    pointer::PointerContext context{&bridge::exportHandlers(), &gridLinePositions, stdout};
#ifdef QUADREL_REPORT_MAILBOX_PEAKS
    context.watchMailboxes = pointer::reportMailboxPeaksAtExit;
#endif
    threads::runScheduler([&context] { scene::applicationMain(context); }, threads::largeStack);
  } catch (...) {
    threads::failAtTopLevel(threads::describeFailure(std::current_exception()));
  }
  threads::exitNormally();
}
