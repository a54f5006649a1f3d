# The machine's settings file is TOML.
find_package(tomlplusplus REQUIRED)
target_link_libraries(jex_win32 PUBLIC tomlplusplus::tomlplusplus)
