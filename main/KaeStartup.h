#pragma once

#include <QStringList>

class KaeBll;

// Start-up steps shared by main and by the programs that bring the window up the same way
// (GUI tests, screenshots, endurance run).

// Moves the one communication thread to itself and starts it.
void startCommunicationThread();
// Creates the logging thread and starts it. Not called by main, which does the same itself.
void startLogThread();
// Not called by main, which does the same itself.
KaeBll *initBll();
// Not called by main, which does the same itself.
void startUnitTest();

// The form's font "宋体" is rarely installed here; map it to an installed CJK font so that
// every Chinese text renders.
void installFontFallbacks();

// Extra device paths for the port list (pseudo-terminals are never enumerated):
// "--port PATH" or "--port=PATH", repeatable. Other arguments are left alone.
QStringList extraPortArguments(const QStringList &arguments);
