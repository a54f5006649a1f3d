// The install history: the profile file JEXSETUP.INI in the Windows
// directory (`historyPath` of the setup state), with one record per
// installed version.
//
//   [Main]
//   TimesInstalled=<n>          number of versions recorded now
//   number1=<install dir> ...   numbered from 1 without gaps; n is the newest
//   [<install dir>]
//   Version=<version text>
//   Filecount=<m>
//   WhenInstalled=MON 04/10/00
//   file1=<install dir>\<target name> ...
//
// Profile writes are not checked: a history that cannot be written records
// nothing, and every operation here reports success.
#pragma once

// Longest texts read back, in characters.
inline constexpr int HISTORY_DIR_MAX = 127;       // number<k>
inline constexpr int HISTORY_FILE_MAX = 127;      // file<k>
inline constexpr int HISTORY_VERSION_MAX = 9;     // Version
inline constexpr int HISTORY_WHEN_MAX = 29;       // WhenInstalled

// TimesInstalled as a number; 0 when the file or the key is missing.
int GetRecordCount();
// Writes TimesInstalled=n.
void SetRecordCount(int n);

// The highest k, at most TimesInstalled and at most HISTORY_RECORD_MAX, for
// which a number<k> key exists; 0 when there is none. Loops over the records
// stop there: the keys above it read "NO ENTRY" anyway, and a damaged count
// or a damaged key number (up to 999999999) would otherwise keep setup busy
// for hours. A key numbered above HISTORY_RECORD_MAX, which no run of setup
// writes, is no record.
inline constexpr int HISTORY_RECORD_MAX = 999;
int LastRecordNumber();

// Reads number<k> (k from 1) into `directory`, which holds HISTORY_DIR_MAX + 1
// bytes. Returns 1 when the key exists; 0 when it is missing, and
// `directory` then holds "NO ENTRY".
int ReadRecordDirectory(int k, char *directory);
// Writes number<k>; a null `directory` deletes the key.
void WriteRecordDirectory(int k, const char *directory);

// Reads file<k> of `section` in the profile file `profileFile` into `entry`,
// which holds HISTORY_FILE_MAX + 1 bytes. Returns 1 when the key exists; 0
// when it is missing, and `entry` then holds "NO ENTRY". The setup script's
// [Main] file lines are read with the same key form.
int ReadFileEntry(const char *section, int k, const char *profileFile, char *entry);
void WriteFileEntry(const char *section, int k, const char *text, const char *profileFile);

// Adds the record of `installDir` as the newest one, with `versionText`, the
// file table's target names and today's date. Returns 1.
int AddInstallRecord();

// Removes the first record whose directory equals `directory` (ignoring
// case), closing the gap in the numbered keys, and deletes the section
// [directory] even when no record named it. Returns 1.
int RemoveInstallRecord(const char *directory);

// Drops every record whose directory holds neither ZORUVO.EXE nor
// ZORUVO32.EXE with a version signature record, and rewrites the Version of
// the others to the signature's version text where it differs. Returns 1.
int VerifyInstallRecords();
