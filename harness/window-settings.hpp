#pragma once
// The program's window as the harness expects it (title, size), the time
// limits of every wait on it, and where the pointer waits (is parked) while
// it should be outside the window.

#include "clock.hpp"
#include "x-display.hpp"

namespace quadrel::e2e {

inline constexpr const char* windowTitle = "Ormet - Quadrel";
inline constexpr int windowSize = 500;

// Generous limits for slow machines and sanitizer builds; waits end as soon
// as what they wait for has happened.
inline constexpr milliseconds startTimeout{20000};  // process start to a steady window
inline constexpr milliseconds eventTimeout{10000};  // an input event to its output line
inline constexpr milliseconds screenTimeout{5000};  // an output line to the picture that goes with it
inline constexpr milliseconds exitTimeout{10000};   // the close request to the process's end

// The screen's far corner: outside any window placed away from it.
inline XDisplay::Point parkingSpot(const XDisplay& x) { return {x.screenWidth() - 1, x.screenHeight() - 1}; }
inline void parkPointer(XDisplay& x) {
  const XDisplay::Point spot = parkingSpot(x);
  x.movePointer(spot.x, spot.y);
}

}  // namespace quadrel::e2e
