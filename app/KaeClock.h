#pragma once

#include <QtGlobal>

// The program's clocks. Deadlines and ages use the monotonic one, which a change of the system
// time never moves; the wall clock is for time stamps only.
namespace KaeClock {

// Milliseconds since a fixed point of this process.
qint64 monotonicMs();
// Milliseconds since the epoch, as the system clock says.
qint64 wallMs();

} // namespace KaeClock
