#pragma once

#include <QStringList>

class KaeBll;

// Start-up steps shared by main and by the programs that bring the window up the same way
// (GUI tests, screenshots, endurance run).

// Moves the one communication thread to itself and starts it.
void startCommunicationThread();

// What main brings up before its window, in order: the logging thread (which then logs why
// config.ini was refused, if it was), the communication thread, the hub (its port list extended
// by extraPorts) and the self-test hook.
KaeBll *startProgram(const QStringList &extraPorts);
// The end of main, before QApplication goes, every wait bounded: the hub's shutdown and
// destruction, then the communication thread and the logging thread (after its queued lines).
void stopProgram();

// The form's font "宋体" is rarely installed here; map it to an installed CJK font so that
// every Chinese text renders.
void installFontFallbacks();

// Extra device paths for the port list (pseudo-terminals are never enumerated):
// "--port PATH" or "--port=PATH", repeatable. Other arguments are left alone.
QStringList extraPortArguments(const QStringList &arguments);
