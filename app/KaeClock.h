#pragma once

#include <QtGlobal>

// The program's clocks. Deadlines and ages use the monotonic one, which a change of the system
// time never moves; the wall clock is for time stamps only.
namespace KaeClock {

// Milliseconds since a fixed point of this process.
qint64 monotonicMs();
// Milliseconds since the epoch, as the system clock says.
qint64 wallMs();
// Puts the wall clock forward (or back) by ms, as a user or a time service might. For tests only.
void setWallOffsetForTests(qint64 ms);

} // namespace KaeClock
