// The resources of the program's modules, as a linker would place them in
// the resource section: raw bytes in their Win32 layout (a dialog is a
// DLGTEMPLATE, an icon a DIB as in an RT_ICON entry), looked up by module,
// type and name. A program adds its resources once at start (see
// dialog_template.h for building dialog templates) and then loads them with
// the usual calls: DialogBoxParamA(hInstance, MAKEINTRESOURCE(id), ...),
// LoadIconA(hInstance, MAKEINTRESOURCE(id)).
//
// The table is process-wide, like the modules themselves, and safe to use
// from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/user32/winuser.h"

namespace win32 {

// Adds (or replaces) a resource. `type` and `name` are integer resources
// (MAKEINTRESOURCE) or texts, which match without regard to case.
void AddResource(HINSTANCE module, LPCSTR type, LPCSTR name, std::vector<std::uint8_t> bytes);

// The key under which a name is kept: "#123" for an integer resource, the
// text in upper case otherwise. Window class names use the same rule.
std::string ResourceNameKey(LPCSTR name);

// Removes every resource of a module.
void RemoveResources(HINSTANCE module);

// The bytes of a resource, or false when the module has none of that type and name.
bool FindResourceBytes(HINSTANCE module, LPCSTR type, LPCSTR name, std::vector<std::uint8_t> &bytes);

}  // namespace win32
