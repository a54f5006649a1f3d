// The registry of a machine as a tree of keys, read from and written to a
// REGEDIT4 file (regedit4.cpp). Key and value names compare without regard
// to case and keep the case they were created with; keys and values keep
// their order of creation. Value data are the exact bytes a program stored.
//
// HKEY_CLASSES_ROOT is not a tree of its own: it is HKEY_LOCAL_MACHINE
// \SOFTWARE\Classes, as on NT.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/include/windef.h"

namespace win32 {

struct RegValue {
    std::string name;  // empty for the default value
    DWORD type = 0;    // REG_SZ, REG_DWORD, ...
    std::string data;  // the exact bytes
};

struct RegKey {
    std::string name;
    RegKey *parent = nullptr;  // null for a root
    bool deleted = false;      // set when the key was deleted while a handle held it
    std::vector<RegValue> values;
    std::vector<std::shared_ptr<RegKey>> subkeys;

    RegKey *FindSubkey(const std::string &subkeyName) const;
    RegValue *FindValue(const std::string &valueName);
    RegKey *AddSubkey(const std::string &subkeyName);  // the existing one when there is one
    // Full name from the root, such as "HKEY_LOCAL_MACHINE\SOFTWARE\JEX".
    std::string FullName() const;
};

enum class RegRoot { LocalMachine, CurrentUser, Users, ClassesRoot };

class RegistryStore {
public:
    // `hostFile`: the REGEDIT4 file; empty for a registry kept in memory only.
    explicit RegistryStore(std::string hostFile);

    // Reads the file; a missing file is an empty registry. False with a
    // message naming the line for a file that is not REGEDIT4.
    bool Load(std::string &error);
    // Writes the whole registry to the file, whole or not at all; returns 0
    // or the errno of the failure.
    int Save() const;

    // The key of a root (HKEY_CLASSES_ROOT: HKLM\SOFTWARE\Classes, created
    // when missing).
    RegKey *Root(RegRoot root);
    // The key at `path` ("A\B\C", empty for `from` itself) below `from`;
    // null when a part is missing.
    static RegKey *Find(RegKey *from, const std::string &path);
    // Parses a full key name such as "HKEY_LOCAL_MACHINE\SOFTWARE" or
    // "HKLM\SOFTWARE"; null when the root is unknown or a part is missing.
    RegKey *FindByName(const std::string &fullName);
    // Creates every missing key along `path` below `from`.
    static RegKey *Create(RegKey *from, const std::string &path);
    // Removes `key` and everything below it from its parent; handles that
    // still refer to one of these keys see it as deleted.
    void Delete(RegKey *key);

    // REGEDIT4 text of `key` and everything below it (of every root when null).
    std::string Export(const RegKey *key) const;
    // Adds what a REGEDIT4 text describes ([-KEY] deletes, "name"=- removes
    // a value). False with a message naming the line.
    bool Import(const std::string &text, std::string &error);

private:
    std::string hostFile_;
    std::shared_ptr<RegKey> machine_;
    std::shared_ptr<RegKey> user_;
    std::shared_ptr<RegKey> users_;
    // Keys deleted while a handle may still hold them; kept so that such a
    // handle never dangles.
    std::vector<std::shared_ptr<RegKey>> graveyard_;
};

}  // namespace win32
