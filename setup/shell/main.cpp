// The program's entry point.
#include "setup/shell/shell.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int)
{
    return RunSetup(instance, commandLine);
}
