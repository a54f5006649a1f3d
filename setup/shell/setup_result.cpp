#include "setup/shell/shell.h"

SETUP_RESULT gSetupResult;
