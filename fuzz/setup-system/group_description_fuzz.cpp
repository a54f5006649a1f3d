// The group description Program Manager answers, as the uninstall reads it:
// at most 4096 bytes of text (what the request copies), the announced item
// count, then the items cut out in place into an array of exactly that many.
// Whatever the text, nothing is read or written outside the two buffers,
// no more items come back than there is room for, and every field is a
// NUL-terminated text inside the description that holds no line end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "setup/system/group_description.h"

namespace {

constexpr std::size_t kAnswerMax = 4096;

void CheckField(const char *field, const std::vector<char> &text)
{
    const char *begin = text.data();
    const char *end = begin + text.size();
    if (field == nullptr || field < begin || field >= end)
        std::abort();
    const void *nul = std::memchr(field, '\0', static_cast<std::size_t>(end - field));
    if (nul == nullptr)
        std::abort();
    for (const char *p = field; p != nul; ++p) {
        if (*p == '\r' || *p == '\n')
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::size_t length = size < kAnswerMax ? size : kAnswerMax;
    // Exactly the text and its terminating NUL, so a read past it is caught.
    std::vector<char> text(data, data + length);
    text.push_back('\0');
    const int announced = AnnouncedItemCount(text.data());
    if (announced < 0 || announced > GROUP_ITEMS_MAX)
        std::abort();
    if (announced == 0)
        return 0;
    std::vector<GROUP_ITEM> items(static_cast<std::size_t>(announced));
    const int count = ParseGroupDescription(text.data(), items.data(), announced);
    if (count < 0 || count > announced)
        std::abort();
    for (int i = 0; i < count; ++i) {
        const GROUP_ITEM &item = items[static_cast<std::size_t>(i)];
        for (const char *field : {item.name, item.commandLine, item.defaultDir, item.iconPath, item.iconIndex})
            CheckField(field, text);
    }
    return 0;
}
