// Windowed start of the program.
#include "launcher/launcher.h"

#ifdef _WIN32
#include "platform/windows_api.h"
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return brisel::launcher::windowed_main(); }
#else
int main() { return brisel::launcher::windowed_main(); }
#endif
