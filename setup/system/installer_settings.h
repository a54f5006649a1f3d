// The installer's settings on the machine: the profile file JEXINST.INI in
// the Windows directory, section [Settings]. Each setting has its default
// here and may be set there by the machine's administrator:
//
//   [Settings]
//   initialCommPassword=<text>   the password the communications engine
//                                starts with, stored by WriteCommEngineSettings
//
// A setting holding a secret is read into the caller's buffer only; nothing
// here shows, traces or logs a value.
#pragma once

// Longest value of a setting, in characters.
inline constexpr int INSTALLER_SETTING_MAX = 63;

// Reads `initialCommPassword` into `password` (INSTALLER_SETTING_MAX + 1
// bytes): the machine's value, or the default when the machine sets none.
// Returns 0, with `password` empty, when the machine's value is longer than
// INSTALLER_SETTING_MAX characters.
int ReadInitialCommPassword(char *password);

// Fills a secret's buffer with zeros, so that it does not linger in memory
// after use.
void ForgetSecret(char *secret, int size);
