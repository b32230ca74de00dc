#pragma once
// A place in a pane finer than its units.

#include <cmath>
#include <cstdint>

#include "kit/CP_Types.h"

// A place in a pane to a fraction of its units. On a dense screen a unit holds several of the
// screen's pixels, and each may show another pixel of an image: the pointer's place is known to
// the screen's pixel (at ratio 2, to half a unit).
struct CP_FinePoint {
  double v = 0;
  double h = 0;
  friend bool operator==(const CP_FinePoint&, const CP_FinePoint&) = default;
  static CP_FinePoint At(const CP_Point& unit) {
    return CP_FinePoint{static_cast<double>(unit.v), static_cast<double>(unit.h)};
  }
  // The unit the place lies in. A place computed as pixels over a ratio may fall a rounding
  // error short of the unit's edge it stands on: it counts as on it.
  CP_Point Unit() const {
    constexpr double kEdge = 1e-6;
    return CP_Point{static_cast<int32_t>(std::floor(v + kEdge)),
                    static_cast<int32_t>(std::floor(h + kEdge))};
  }
};
