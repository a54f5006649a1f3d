#include "setup/system/registry_keys.h"

#include <cstring>

#include "platform/win32/advapi32/registry.h"

namespace {

// Longest chain DeleteKeyChain walks.
constexpr int MAX_CHAIN = 4;

}  // namespace

int WriteTextValue(const char *path, const char *name, const char *text, int withNul)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        &disposition) != ERROR_SUCCESS) {
        return 0;
    }
    const DWORD size = static_cast<DWORD>(std::strlen(text)) + (withNul ? 1 : 0);
    const LONG written =
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text), size);
    RegCloseKey(key);
    return written == ERROR_SUCCESS ? 1 : 0;
}

void DeleteKeyChain(const char *root, const char *const *chain, int count)
{
    if (count < 1 || count > MAX_CHAIN)
        return;
    HKEY keys[MAX_CHAIN] = {};  // keys[0] is root, keys[i] is chain[i - 1]
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, root, 0, KEY_ALL_ACCESS, &keys[0]) != ERROR_SUCCESS)
        return;
    for (int i = 1; i < count && keys[i - 1] != nullptr; ++i) {
        if (RegOpenKeyExA(keys[i - 1], chain[i - 1], 0, KEY_ALL_ACCESS, &keys[i]) !=
            ERROR_SUCCESS) {
            keys[i] = nullptr;
        }
    }
    // On NT a key goes only once its subkeys are gone: deepest first, each
    // handle closed before its key is deleted through its parent.
    for (int i = count - 1; i >= 0; --i) {
        if (keys[i] == nullptr)
            continue;
        RegDeleteKeyA(keys[i], chain[i]);
        if (i > 0)
            RegCloseKey(keys[i]);
    }
    RegCloseKey(keys[0]);
}
