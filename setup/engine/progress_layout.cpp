#include "setup/engine/progress_layout.h"

namespace {

// Index of the widest entry; the earlier one of equal widths.
int WidestEntry(const unsigned *barWidths, int count)
{
    int widest = 0;
    for (int i = 1; i < count; ++i) {
        if (barWidths[i] > barWidths[widest]) widest = i;
    }
    return widest;
}

}  // namespace

void LayOutProgressBar(unsigned innerWidth, DWORD bytesRequired, const FILE_ENTRY *entries, int count,
                       unsigned *barWidths)
{
    if (count <= 0) return;
    const unsigned pixelsPerPercent = innerWidth / 100;
    unsigned bytesPerPercent = bytesRequired / 100;
    if (bytesPerPercent == 0) bytesPerPercent = 1;

    // Sums in 64 bits: 64 entries of at most innerWidth columns each.
    unsigned long long sum = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned long long width =
            static_cast<unsigned long long>(static_cast<unsigned>(entries[i].fileSize) / bytesPerPercent) *
            pixelsPerPercent;
        // A wider entry gives its excess up below anyway; cut it here so
        // that the widths stay within their type.
        barWidths[i] = width < innerWidth ? static_cast<unsigned>(width) : innerWidth;
        sum += barWidths[i];
    }

    // Too wide: the widest entry gives up the excess, as far as it has
    // columns; then the next widest, until the bar fits.
    while (sum > innerWidth) {
        const int widest = WidestEntry(barWidths, count);
        const unsigned long long excess = sum - innerWidth;
        const unsigned taken = excess < barWidths[widest] ? static_cast<unsigned>(excess) : barWidths[widest];
        barWidths[widest] -= taken;
        sum -= taken;
    }

    // Too narrow: in pass v every entry that is v columns wide gets one
    // more, in file order, until no column is left. Each pass with an entry
    // of width v gives at least one column, so this ends.
    unsigned remaining = innerWidth - static_cast<unsigned>(sum);
    for (unsigned v = 0; remaining > 0; ++v) {
        for (int i = 0; i < count && remaining > 0; ++i) {
            if (barWidths[i] == v) {
                ++barWidths[i];
                --remaining;
            }
        }
    }
}
