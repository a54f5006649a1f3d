#include "platform/win32/user32/resources.h"

#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace win32 {

namespace {

using ResourceId = std::tuple<HINSTANCE, std::string, std::string>;

std::mutex gLock;
std::map<ResourceId, std::vector<std::uint8_t>> gResources;

std::string Key(LPCSTR name) { return ResourceNameKey(name); }

}  // namespace

std::string ResourceNameKey(LPCSTR name)
{
    if (IS_INTRESOURCE(name)) {
        return "#" + std::to_string(reinterpret_cast<std::uintptr_t>(name));
    }
    // "#120" written as a text names the integer resource 120, as on Windows.
    std::string key(name);
    for (char &c : key) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return key;
}

void AddResource(HINSTANCE module, LPCSTR type, LPCSTR name, std::vector<std::uint8_t> bytes)
{
    if (type == nullptr || name == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> hold(gLock);
    gResources[ResourceId{module, Key(type), Key(name)}] = std::move(bytes);
}

void RemoveResources(HINSTANCE module)
{
    std::lock_guard<std::mutex> hold(gLock);
    for (auto it = gResources.begin(); it != gResources.end();) {
        it = std::get<0>(it->first) == module ? gResources.erase(it) : std::next(it);
    }
}

bool FindResourceBytes(HINSTANCE module, LPCSTR type, LPCSTR name, std::vector<std::uint8_t> &bytes)
{
    if (type == nullptr || name == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> hold(gLock);
    auto found = gResources.find(ResourceId{module, Key(type), Key(name)});
    if (found == gResources.end()) {
        return false;
    }
    bytes = found->second;
    return true;
}

}  // namespace win32
