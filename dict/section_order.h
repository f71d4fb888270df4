#pragma once

#include <cstdint>

struct Dictionary;

// A dictionary converted line by line from another encoding is not sorted in its own byte order
// (SKK-JISYO.L converted to UTF-8 has a few hundred entries out of place), and a bisection over
// file order misses them. For such a section the Dictionary keeps the order of its entries
// sorted by reading: 4 bytes per entry, nothing for a section in order. The index file is not
// involved.

// Checks both sections of an open UTF-8 Dictionary and builds the sorted order of each that is
// out of order (okuri-nasi ascending, okuri-ari descending, by the bytes up to and including an
// entry's first space); readings that are equal keep their file order. Each section is read once
// through a temporary buffer. An EUC dictionary is left as it is, so its lookups stay exactly as
// they were. A read that fails leaves the section without an order.
void BuildSectionOrders(Dictionary* dictionary);

// Releases both orders.
void FreeSectionOrders(Dictionary* dictionary);

// The entry number at position `position` of a section's search order: `order[position]`, or
// the position itself for a section in file order (`order` nullptr).
inline uint32_t EntryAtPosition(const uint32_t* order, uint32_t position) {
  return order != nullptr ? order[position] : position;
}
