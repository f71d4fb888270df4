#include "dict/internal/dictionary_alloc.h"

#include <cstdlib>

#include "dict/dictionary.h"

namespace {

void CloseOnFailure(void* context) {
  CloseDictionary(static_cast<Dictionary*>(context));
}

}  // namespace

void* DictionaryAlloc(Dictionary* dictionary, std::size_t size) {
  return AllocOrExit(size, AllocCleanup{CloseOnFailure, dictionary});
}

void* DictionaryReAlloc(Dictionary* dictionary, void* block, std::size_t size) {
  return ReAllocOrExit(block, size, AllocCleanup{CloseOnFailure, dictionary});
}
