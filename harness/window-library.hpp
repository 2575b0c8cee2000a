#pragma once
// What the window library (GLFW, libglfw.so.3) that the program runs with
// can do, asked of the library itself: which messages and which tests
// apply depend on it.

namespace quadrel::harness {

// Whether the library has Wayland (GLFW 3.4 built with it); false for a
// library without platform selection (3.3, X11 alone) and for one that
// cannot be loaded.
bool windowLibraryHasWayland();

}  // namespace quadrel::harness
