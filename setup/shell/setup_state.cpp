#include "setup/shell/setup_state.h"

#include <cstring>

SETUP_STATE gSetup;

void ResetSetupState(SETUP_STATE *state)
{
    std::memset(state, 0, sizeof *state);
    state->setupMode = SETUP_MODE_FRESH;
    state->osKind = OS_KIND_WIN95;  // what setup runs as when GetVersionExA fails
    std::strcpy(state->installDir, "C:\\Zoruvo");
    state->pageColorIndex = 5;  // COLOR_WINDOW
    state->installProgramFiles = 1;
    state->installDriver = 1;
    state->enableBroadcastService = 1;
    state->installSnmpAgent = 0;
    state->installCommServer = 0;
    state->classDriverPresent = 1;
}
