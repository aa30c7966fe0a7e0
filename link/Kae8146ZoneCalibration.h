#pragma once

#include <cmath>

// A zone value through its board-information pair: (v - b) / k, or v - b when k is near 0.
// False, with v unchanged, when k or b is not finite.
inline bool kaeCalibrateZone(double &v, double k, double b)
{
    if (!std::isfinite(k) || !std::isfinite(b))
        return false;
    if (std::fabs(k) < 0.001)
        v = v - b;
    else
        v = (v - b) / k;
    return true;
}
