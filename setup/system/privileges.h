// What the NT security system says about setup's own process: membership
// of the built-in Administrators group, and the right to shut the system
// down. Neither operation reports anything itself.
#pragma once

// 1 when the process token lists the Administrators group (S-1-5-32-544),
// whatever the group's attributes (a group kept for deny checks only still
// counts); 0 otherwise, also when the token's groups need more than 1024
// bytes or the token cannot be read.
int IsAdministrator();

// 1 when AdjustTokenPrivileges accepted enabling SeShutdownPrivilege (also
// when Windows then says the privilege was not assigned); else 0.
int EnableShutdownPrivilege();
