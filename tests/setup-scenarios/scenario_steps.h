// What the scenarios share: the Windows kinds they run on, the media they
// install from, and the answer scripts of the usual roads through setup's
// pages.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/setup-scenarios/expected_state.h"
#include "tests/setup-scenarios/scenario_rig.h"
#include "tools/medium/medium.h"

namespace jex::test {

inline const char *const kAllKinds[] = {"win95", "win98", "nt4", "win2000"};
inline const char *const kNtKinds[] = {"nt4", "win2000"};
inline const char *const k9xKinds[] = {"win95", "win98"};

// Cases named by their Windows kind: "Kinds/FreshInstall.OneDiskInteractive/nt4".
std::string KindName(const testing::TestParamInfo<const char *> &info);

// The example medium on one disk: no disk prompts.
medium::Manifest OneDiskMedium();

// The answers of an interactive install into `dir` (typed on the
// directory page unless it is the proposed one), which does not exist yet:
// from the driver note (when `driverNote`) to the restart prompt, answered
// with `restart` ("yes" or "no"). Disk prompts get the disk they ask for.
std::string InteractiveInstall(const Kind &k, const std::string &dir, const std::string &restart,
                               bool driverNote = true);

// The install directory of the unattended installs.
inline const char kAutoDir[] = "C:\\AUTO";

// The example medium with an [Autorun] section: the program files, the
// driver and the broadcast service into C:\AUTO.
medium::Manifest AutorunMedium();

// The answers of an unattended install: the disks asked for, and No at the
// restart prompt (or `restart`).
std::string AutorunAnswers(const Kind &k, const std::string &restart = "no");

// Starts the management program ZORUVO.EXE of the version installed in
// `dir`, as a user would; returns its path.
std::string StartManagementProgram(ScenarioRig &rig, const std::string &dir);

// What an uninstall that met the running management program removes of the
// version in `dir`: every file of the medium's script but ZORUVO.EXE.
void VersionFilesGoneButTheProgram(Expected &e, const medium::Manifest &m, const Kind &k, const std::string &dir);

}  // namespace jex::test
