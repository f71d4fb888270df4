#pragma once

#include <cstddef>

#include "common/alloc.h"

struct Dictionary;

// Allocation of a Dictionary's own buffers (tables, lines, candidate texts, caches): when it
// fails, the Dictionary is closed before the calling thread ends.
void* DictionaryAlloc(Dictionary* dictionary, std::size_t size);
void* DictionaryReAlloc(Dictionary* dictionary, void* block, std::size_t size);

// A new closed Dictionary record. It comes from AllocOrExit like everything else, so that its
// failure ends the thread like any other allocation failure instead of going unnoticed.
Dictionary* NewDictionary();

// Closes the Dictionary and releases its record; nullptr does nothing.
void DeleteDictionary(Dictionary* dictionary);
