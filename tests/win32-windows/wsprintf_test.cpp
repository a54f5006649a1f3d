// wsprintfA with the formats the installer writes, each number 32 bits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/user32/winuser.h"

namespace {

TEST(Wsprintf, FormatsAsWin32Code)
{
    char out[1100];
    std::memset(out, 'X', sizeof out);
    EXPECT_EQ(wsprintfA(out, "%d.%c%c", 3, '1', '0'), 4);
    EXPECT_STREQ(out, "3.10");
    const DWORD required = 4000000000u;
    const DWORD available = 17;
    wsprintfA(out, "Space Required:  %lu\nSpace Available:  %lu\n", required, available);
    EXPECT_STREQ(out, "Space Required:  4000000000\nSpace Available:  17\n");
    wsprintfA(out, "[%02d|%-4s|%5s|%x|%X|%%|%i]", 7, "ab", "cd", 255, 255, -3);
    EXPECT_STREQ(out, "[07|ab  |   cd|ff|FF|%|-3]");
    wsprintfA(out, "%s", static_cast<const char *>(nullptr));
    EXPECT_STREQ(out, "(null)");
    // At most 1024 characters with the NUL.
    const std::string longText(1500, 'a');
    EXPECT_EQ(wsprintfA(out, "%s", longText.c_str()), 1023);
    EXPECT_EQ(out[1023], '\0');
    EXPECT_EQ(out[1024], 'X');
}

}  // namespace
