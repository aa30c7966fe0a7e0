#pragma once

// Display-timer interval from a configured frame rate.
namespace KaeDisplayRate {

constexpr int MinFps = 1;
constexpr int MaxFps = 1000;
constexpr int DefaultFps = 10;

// 1000 / fps milliseconds, truncated, with fps truncated to a whole number. A rate below 1
// (0, negative, not a number) keeps the previous interval, or that of the default rate when
// there was none, so a timer never runs with a zero or negative interval; a rate above 1000
// counts as 1000. *accepted tells whether the rate itself was usable.
int intervalFor(double fps, int previousInterval, bool *accepted = nullptr);

} // namespace KaeDisplayRate
