// The layout of the copy page's progress bar: how many pixel columns each
// file of the file table fills once it has been copied.
#pragma once

#include "setup/shell/setup_state.h"

// Gives each of the `count` entries its bar width in `barWidths`, in
// proportion to its `fileSize` share of `bytesRequired`, so that the widths
// add up to `innerWidth` exactly (for at least one entry):
//
//   P = innerWidth / 100 pixels per percent, U = bytesRequired / 100 bytes
//   per percent, width = (fileSize / U) * P; columns beyond innerWidth are
//   taken from the widest entry (the first of equals), columns left over are
//   handed out one at a time to the narrowest entries first, in file order.
//
// Sizes adding up to less than 100 bytes count one byte as one percent
// (U = 1); an excess larger than the widest entry is taken from the widest
// entry in turn until the widths fit. No entries: nothing to lay out.
void LayOutProgressBar(unsigned innerWidth, DWORD bytesRequired, const FILE_ENTRY *entries, int count,
                       unsigned *barWidths);
