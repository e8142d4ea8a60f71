// Windowed start of the program.
#include "launcher/launcher.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return brisel::launcher::windowed_main(); }
#else
int main() { return brisel::launcher::windowed_main(); }
#endif
