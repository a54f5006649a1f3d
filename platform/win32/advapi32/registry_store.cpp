#include "platform/win32/advapi32/registry_store.h"

#include <algorithm>

#include "platform/win32/machine/machine.h"
#include "platform/win32/machine/windows_path.h"

namespace win32 {
namespace {

struct RootName {
    const char *longName;
    const char *shortName;
    RegRoot root;
};

constexpr RootName kRootNames[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM", RegRoot::LocalMachine},
    {"HKEY_CURRENT_USER", "HKCU", RegRoot::CurrentUser},
    {"HKEY_USERS", "HKU", RegRoot::Users},
    {"HKEY_CLASSES_ROOT", "HKCR", RegRoot::ClassesRoot},
};

std::shared_ptr<RegKey> MakeRoot(const char *name)
{
    auto key = std::make_shared<RegKey>();
    key->name = name;
    return key;
}

}  // namespace

RegKey *RegKey::FindSubkey(const std::string &subkeyName) const
{
    for (const auto &k : subkeys) {
        if (EqualNoCase(k->name, subkeyName)) return k.get();
    }
    return nullptr;
}

RegValue *RegKey::FindValue(const std::string &valueName)
{
    for (RegValue &v : values) {
        if (EqualNoCase(v.name, valueName)) return &v;
    }
    return nullptr;
}

RegKey *RegKey::AddSubkey(const std::string &subkeyName)
{
    if (RegKey *k = FindSubkey(subkeyName)) return k;
    auto key = std::make_shared<RegKey>();
    key->name = subkeyName;
    key->parent = this;
    subkeys.push_back(key);
    return key.get();
}

std::string RegKey::FullName() const
{
    return parent == nullptr ? name : parent->FullName() + "\\" + name;
}

RegistryStore::RegistryStore(std::string hostFile)
    : hostFile_(std::move(hostFile)),
      machine_(MakeRoot("HKEY_LOCAL_MACHINE")),
      user_(MakeRoot("HKEY_CURRENT_USER")),
      users_(MakeRoot("HKEY_USERS"))
{
}

bool RegistryStore::Load(std::string &error)
{
    std::string text;
    if (hostFile_.empty() || !ReadHostFile(hostFile_, text)) return true;  // no file: empty
    return Import(text, error);
}

int RegistryStore::Save() const
{
    if (hostFile_.empty()) return 0;
    return WriteFileAtomically(hostFile_, Export(nullptr));
}

RegKey *RegistryStore::Root(RegRoot root)
{
    switch (root) {
    case RegRoot::LocalMachine: return machine_.get();
    case RegRoot::CurrentUser: return user_.get();
    case RegRoot::Users: return users_.get();
    case RegRoot::ClassesRoot: return Create(machine_.get(), "SOFTWARE\\Classes");
    }
    return nullptr;
}

RegKey *RegistryStore::Find(RegKey *from, const std::string &path)
{
    RegKey *key = from;
    std::size_t pos = 0;
    while (key != nullptr && pos < path.size()) {
        std::size_t end = path.find('\\', pos);
        if (end == std::string::npos) end = path.size();
        if (end > pos) key = key->FindSubkey(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return key;
}

RegKey *RegistryStore::Create(RegKey *from, const std::string &path)
{
    RegKey *key = from;
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t end = path.find('\\', pos);
        if (end == std::string::npos) end = path.size();
        if (end > pos) key = key->AddSubkey(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return key;
}

RegKey *RegistryStore::FindByName(const std::string &fullName)
{
    const std::string first = fullName.substr(0, fullName.find('\\'));
    const std::string rest = first.size() < fullName.size() ? fullName.substr(first.size() + 1) : "";
    for (const RootName &r : kRootNames) {
        if (EqualNoCase(first, r.longName) || EqualNoCase(first, r.shortName)) {
            if (r.root == RegRoot::ClassesRoot) {
                RegKey *classes = Find(machine_.get(), "SOFTWARE\\Classes");
                return classes == nullptr ? nullptr : Find(classes, rest);
            }
            return Find(Root(r.root), rest);
        }
    }
    return nullptr;
}

void RegistryStore::Delete(RegKey *key)
{
    if (key == nullptr || key->parent == nullptr) return;  // roots stay
    auto &siblings = key->parent->subkeys;
    auto it = std::find_if(siblings.begin(), siblings.end(), [key](const auto &k) { return k.get() == key; });
    if (it == siblings.end()) return;
    // Mark the whole tree, so that handles to any key in it see it deleted.
    std::vector<RegKey *> stack{key};
    while (!stack.empty()) {
        RegKey *k = stack.back();
        stack.pop_back();
        k->deleted = true;
        for (const auto &sub : k->subkeys) stack.push_back(sub.get());
    }
    graveyard_.push_back(*it);
    siblings.erase(it);
}

}  // namespace win32
