#pragma once

#include <cstdint>

namespace kanadamari {

struct Dictionary;

// A section out of byte order is searched in a sorted order kept in memory: a dictionary
// converted line by line from another encoding (SKK-JISYO.L converted to UTF-8 has a few hundred
// entries out of place), a personal dictionary written by a client in the order of use, a
// hand-edited file. A bisection over file order would miss entries of such a section. The order
// takes 4 bytes per entry, nothing for a section in order. The index file is not involved.

// Checks both sections of an open Dictionary and builds the sorted order of each that is out of
// order (okuri-nasi ascending, okuri-ari descending, by the bytes up to and including an entry's
// first space); readings that are equal keep their file order. Each section is read once through
// a temporary buffer. A read that fails leaves the section without an order. True when a section
// is out of order.
bool BuildSectionOrders(Dictionary* dictionary);

// Releases both orders.
void FreeSectionOrders(Dictionary* dictionary);

// The entry number at position `position` of a section's search order: `order[position]`, or
// the position itself for a section in file order (`order` nullptr).
inline uint32_t EntryAtPosition(const uint32_t* order, uint32_t position) {
  return order != nullptr ? order[position] : position;
}

}  // namespace kanadamari
