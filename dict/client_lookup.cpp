#include "dict/client_lookup.h"

#include <cstring>

#include "common/alloc.h"
#include "dict/dictionary.h"
#include "dict/lookup.h"

namespace kanadamari {

namespace {

// Copies the converted reading into `key` followed by a space: its length, or 0 when it does
// not fit a key.
std::size_t KeyFrom(std::string_view reading, char (&key)[kMaxKeyLength + 1]) {
  if (reading.size() + 1 > kMaxKeyLength) return 0;
  std::memcpy(key, reading.data(), reading.size());
  key[reading.size()] = ' ';
  key[reading.size() + 1] = '\0';
  return reading.size() + 1;
}

// Readings back to back, each followed by a space, in a block that grows with ReAllocOrExit.
struct ReadingsBuilder {
  std::size_t capacity = 0;
  Completions result;

  void Add(std::string_view reading) {
    std::size_t need = result.length + reading.size() + 1;
    if (need > capacity) {
      capacity = need < 2 * capacity ? 2 * capacity : need + 256;
      ReAllocOwnedOrExit(&result.bytes, capacity);
    }
    char* at = result.bytes.get() + result.length;
    std::memcpy(at, reading.data(), reading.size());
    at[reading.size()] = ' ';
    result.length = need;
    ++result.count;
  }
};

}  // namespace

bool LookupConverted(CandidateFinder find, const void* source, TextEncoding own, const char* key,
                     std::size_t keyLength, TextEncoding client, TextConverter* converter,
                     ClientCandidates* found) {
  found->owned = CandidateText{};
  found->text = {};
  if (keyLength < 1) return false;
  char converted[kMaxKeyLength + 1];
  if (own != client) {
    if (converter == nullptr) return false;
    std::string_view reading;
    if (!converter->Convert(client, own, std::string_view(key, keyLength - 1), &reading)) {
      return false;
    }
    keyLength = KeyFrom(reading, converted);
    if (keyLength == 0) return false;
    key = converted;
  }
  found->owned = find(source, key, keyLength);
  if (found->owned.bytes == nullptr) return false;
  found->text = found->owned.View();
  if (own != client) found->text = converter->ConvertCandidates(own, client, found->text);
  return !found->text.empty();
}

bool LookupForClient(Dictionary* dictionary, const char* key, std::size_t keyLength,
                     TextEncoding client, TextConverter* converter, ClientCandidates* found) {
  if (dictionary == nullptr) {
    found->owned = CandidateText{};
    found->text = {};
    return false;
  }
  auto find = [](const void* source, const char* k, std::size_t n) {
    return LookupCandidates(static_cast<Dictionary*>(const_cast<void*>(source)), k, n);
  };
  return LookupConverted(find, dictionary, dictionary->encoding, key, keyLength, client, converter,
                         found);
}

Completions CompleteForClient(Dictionary* dictionary, const char* prefix, std::size_t prefixLength,
                              std::size_t limit, TextEncoding client, TextConverter* converter) {
  if (dictionary == nullptr) return Completions{};
  const TextEncoding own = dictionary->encoding;
  if (own == client) return CompleteReadings(dictionary, prefix, prefixLength, limit);
  if (converter == nullptr) return Completions{};
  std::string_view converted;
  if (!converter->Convert(client, own, std::string_view(prefix, prefixLength), &converted)) {
    return Completions{};
  }
  // The converted prefix lives in the converter's buffer, which converting the readings reuses.
  char ownPrefix[kMaxKeyLength];
  if (converted.size() >= kMaxKeyLength) return Completions{};
  std::memcpy(ownPrefix, converted.data(), converted.size());
  Completions found = CompleteReadings(dictionary, ownPrefix, converted.size(), limit);
  ReadingsBuilder back;
  for (std::size_t at = 0; at < found.length;) {
    const char* reading = found.bytes.get() + at;
    std::size_t length =
        static_cast<const char*>(std::memchr(reading, ' ', found.length - at)) - reading;
    at += length + 1;
    // A reading whose prefix is a base character that the dictionary's encoding joins with the
    // mark after it (か and か゚) need not begin with the client's prefix once converted back.
    std::string_view mine;
    if (converter->Convert(own, client, std::string_view(reading, length), &mine) &&
        mine.substr(0, prefixLength) == std::string_view(prefix, prefixLength)) {
      back.Add(mine);
    }
  }
  return std::move(back.result);
}

}  // namespace kanadamari
