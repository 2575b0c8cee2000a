#pragma once
// The time limits of the harness's waits on the program. Generous for slow
// machines and sanitizer builds; waits end as soon as what they wait for
// has happened.

#include "harness/clock.hpp"

namespace quadrel::harness {

inline constexpr milliseconds startTimeout{20000};  // process start to a steady window
inline constexpr milliseconds eventTimeout{10000};  // an input event to its output line
inline constexpr milliseconds screenTimeout{5000};  // an output line to the picture that goes with it
inline constexpr milliseconds exitTimeout{10000};   // the close request to the process's end

}  // namespace quadrel::harness
