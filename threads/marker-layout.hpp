#pragma once
// The marker vertex layout that both sides of the marker hand-off share: a
// marker vertex is {x, y, r, g, b}, the position in normalised device
// coordinates, then the colour; the square is two triangles.

namespace quadrel::threads {

inline constexpr int floatsPerMarkerVertex = 5;
inline constexpr int markerSquareVertices = 6;

}  // namespace quadrel::threads
