/*
 * Creates and releases Dictionary records and allocates their buffers, with a cleanup that closes
 * the Dictionary on failure, or only marks it for closing during a list walk.
 */
#include "dict/dictionary_alloc.h"

#include <cstdlib>
#include <new>

#include "dict/dictionary.h"
#include "dict/store_state.h"

namespace {

void CloseOnFailure(void* context) {
  auto* dictionary = static_cast<Dictionary*>(context);
  if (InCurrentListWalk()) {
    dictionary->closeAfterWalk = true;  // other threads may be looking it up right now
  } else {
    CloseDictionary(dictionary);
  }
}

}  // namespace

void* DictionaryAlloc(Dictionary* dictionary, std::size_t size) {
  return AllocOrExit(size, AllocCleanup{CloseOnFailure, dictionary});
}

void* DictionaryReAlloc(Dictionary* dictionary, void* block, std::size_t size) {
  return ReAllocOrExit(block, size, AllocCleanup{CloseOnFailure, dictionary});
}

Dictionary* NewDictionary() {
  // Placement new constructs the record in a raw block, so it must end in DeleteDictionary, which
  // pairs destructor and free, never in delete.
  return new (AllocOrExit(sizeof(Dictionary))) Dictionary();
}

void DeleteDictionary(Dictionary* dictionary) {
  if (dictionary == nullptr) return;
  CloseDictionary(dictionary);
  dictionary->~Dictionary();
  std::free(dictionary);
}
