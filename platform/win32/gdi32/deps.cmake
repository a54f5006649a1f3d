# Text with FreeType.
find_package(Freetype REQUIRED)
target_link_libraries(jex_win32 PUBLIC Freetype::Freetype)
