/*
 * Maps a frame rate to a timer interval, falling back to the previous or the default interval for
 * unusable rates.
 */
#include "KaeDisplayRate.h"

#include <cmath>

namespace KaeDisplayRate {

int intervalFor(double fps, int previousInterval, bool *accepted)
{
    const bool usable = std::isfinite(fps) && fps >= MinFps;
    if (accepted)
        *accepted = usable;
    if (!usable)
        return previousInterval > 0 ? previousInterval : 1000 / DefaultFps;
    // E.g. 30.7 fps truncates to 30 and gives 33 ms; 5000 fps gives 1 ms.
    const int rate = fps > MaxFps ? MaxFps : int(fps);
    return 1000 / rate;
}

} // namespace KaeDisplayRate
