// The program's own main, renamed so that the start-up probe can drive it.
#define main kaeViewerMain
#include "../../main/main.cpp"
#undef main
