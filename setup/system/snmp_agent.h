// The JEX SNMP extension agent JEXAGENT.DLL: its registration where the
// system's SNMP service looks for extension agents, and on NT the SNMP
// module line of the event logger's jexelog.ini.
//
//   HKLM "SOFTWARE\JEX\SNMP\SCSI_SYSTEM_AGENT\CurrentVersion"
//        Pathname = <install dir>\JEXAGENT.DLL                        REG_SZ
//   HKLM "SYSTEM\CurrentControlSet\Services\SNMP\Parameters\ExtensionAgents"
//        jexscsi  = SOFTWARE\JEX\SNMP\SCSI_SYSTEM_AGENT\CurrentVersion  REG_SZ
#pragma once

// On NT rewrites jexelog.ini of `installDir` so that every line holding
// "JEXSNMP" reads "module=jexsnmp"; warns ("WARNING!!") when the SNMP
// master agent is missing; then writes both values. Returns 0 when a key or
// value could not be written (the ones before it stay), else 1.
int RegisterSnmpAgent();

// After a version's history record was removed: points Pathname at the
// JEXAGENT.DLL of the version recorded last, or, with none left, deletes
// the agent's keys below "SOFTWARE\JEX" and the "jexscsi" value. Failures
// are ignored.
void UpdateSnmpAgentRegistration();

// Rewrites the text file `path`, replacing every line (or 255-character
// piece of a longer line) that contains "JEXSNMP" with "module=jexsnmp".
// Returns 0 when the file does not open or cannot be written back, else 1.
int EnableSnmpLoggerModule(const char *path);
