# Screenshots with libpng, the live window with SDL2.
find_package(PNG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(JEX_SDL2 REQUIRED IMPORTED_TARGET sdl2)
target_link_libraries(jex_win32 PUBLIC PNG::PNG PkgConfig::JEX_SDL2)
