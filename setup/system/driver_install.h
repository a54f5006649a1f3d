// The miniport driver jexi2o and the class driver JexDisk: copying them
// where Windows loads them from, their service keys, the version of the
// installed driver against the one setup carries, and the notices that go
// with them.
//
// Installed driver file: `windowsDir` + "\SYSTEM" (95/98) or "\SYSTEM32"
// (NT kinds) + `driverSubdir` + `driverFileName`.
#pragma once

// Result of CompareDriverVersions; the numbers are shared with the options
// page. 2 is never produced.
enum DriverVersionState : int {
    NotInstalled = 1,
    InstalledOlder = 3,
    InstalledNewer = 4,
    SameVersion = 5,
};

// Registers the miniport service key (when it has to be created, with
// ErrorControl 1, Start 0, Type 1, Group "SCSI Miniport"), then copies the
// driver file and the INF and registers the class driver. Returns 0 only
// when the key had to be created and creating it or a value failed.
int RegisterDriver();

// Copies the driver (and on NT 4 the class driver) from the install
// directory to the system. Returns 0 after an "Out of disk space" box, else
// 1; a missing source leaves the destination as it was. On NT 4 each call
// sets `classDriverPresent` from whether jexdisk.sys was there.
int CopyDriverFile();

// On NT 4 copies OEMSETUP.INF from the medium to INF\JEXI2O.INF of the
// Windows directory. Returns 0 after an "Out of disk space" box, else 1.
int CopyDriverInf();

// Writes the JexDisk class driver key, Start 0 when `startAtBoot` is
// nonzero, else 4 (disabled). Returns 1.
int RegisterClassDriver(int startAtBoot);

// 1 when the driver is installed: on 95/98 its file exists, on the NT kinds
// its service key does.
int IsDriverInstalled();

// Compares the installed driver's version text with that of the copy on
// the medium (`fromMedium` nonzero) or in the install directory, as text
// ignoring case ("2.10" sorts before "2.9"). Sets `newDriverVersion` and
// `installedDriverVersion`; a file without a version signature record gives
// the empty text.
DriverVersionState CompareDriverVersions(int fromMedium);

// Tells on 95/98 that the driver is missing (state 1) or older (state 3)
// than the included one; other states show nothing.
void ShowDriverNotice(DriverVersionState state, const char *installedVersion, const char *includedVersion);

// Offers to enable a driver whose Start value is above 3. Returns 1 when
// Start could be read, 0 otherwise or when enabling failed.
int EnableDisabledDriver();

// Keeps the installed driver as JEXI2O.BAK and copies JEXI2O.SYS of the
// install directory over it. Returns 1.
int BackUpAndReplaceDriver();

// Shows the text of the calling thread's last error, titled "GetLastError".
void ReportLastError();
