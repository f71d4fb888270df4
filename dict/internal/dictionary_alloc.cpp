/*
 * Ties each allocation made for a Dictionary to a cleanup that closes it, so a failure halfway
 * through opening releases what was already built.
 */
#include "dict/internal/dictionary_alloc.h"

#include "dict/dictionary.h"

namespace kanadamari {

namespace {

// The cast holds because ClosingCleanup stores a Dictionary as the context.
void CloseOnFailure(void* context) {
  CloseDictionary(static_cast<Dictionary*>(context));
}

}  // namespace

AllocCleanup ClosingCleanup(Dictionary* dictionary) {
  return AllocCleanup{CloseOnFailure, dictionary};
}

void* DictionaryAlloc(Dictionary* dictionary, std::size_t size) {
  return AllocOrExit(size, ClosingCleanup(dictionary));
}

void* DictionaryReAlloc(Dictionary* dictionary, void* block, std::size_t size) {
  return ReAllocOrExit(block, size, ClosingCleanup(dictionary));
}

}  // namespace kanadamari
