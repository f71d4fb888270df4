#include "server/completion_reply.h"

#include <algorithm>
#include <cstring>

#include "common/alloc.h"

#include "dict/client_lookup.h"
#include "dict/completion.h"

namespace kanadamari {

namespace {

struct Reading {
  const char* bytes;
  std::size_t length;
};

// The readings taken so far; they point into the completion results kept here until the reply
// is written. Only a result that gave a reading is kept, so at most kMaxCompletions of them.
struct Taken {
  Reading readings[kMaxCompletions];
  std::size_t count = 0;
  AllocatedPtr<char> results[kMaxCompletions];
  std::size_t resultCount = 0;

  bool Holds(const char* bytes, std::size_t length) const {
    for (std::size_t i = 0; i < count; ++i) {
      if (readings[i].length == length && std::memcmp(readings[i].bytes, bytes, length) == 0) {
        return true;
      }
    }
    return false;
  }

  // Takes the readings of one dictionary that are new, while there is room. The prefix itself is
  // not offered: the client shows it already.
  void Add(Completions found, std::string_view prefix) {
    std::size_t before = count;
    const char* bytes = found.bytes.get();
    for (std::size_t at = 0; at < found.length && count < kMaxCompletions;) {
      const char* space = static_cast<const char*>(std::memchr(bytes + at, ' ', found.length - at));
      std::size_t length = static_cast<std::size_t>(space - (bytes + at));
      bool isPrefix = std::string_view(bytes + at, length) == prefix;
      if (!isPrefix && !Holds(bytes + at, length)) readings[count++] = Reading{bytes + at, length};
      at += length + 1;
    }
    if (count > before) results[resultCount++] = std::move(found.bytes);
  }
};

// A remote answer's readings ("/a/b") in the form of a completion ("a b ").
Completions RemoteReadings(const AnswerRef& answer) {
  Completions found;
  if (answer == nullptr || !answer->found) return found;
  std::string_view slots = std::string_view(answer->text).substr(1);
  found.bytes.reset(static_cast<char*>(AllocOrExit(slots.size() + 1)));
  for (std::size_t at = 0; at <= slots.size();) {
    std::size_t slash = std::min(slots.find('/', at), slots.size());
    if (slash > at) {  // empty slots give no reading
      std::memcpy(found.bytes.get() + found.length, slots.data() + at, slash - at);
      found.length += slash - at;
      found.bytes.get()[found.length++] = ' ';
      ++found.count;
    }
    at = slash + 1;
  }
  return found;
}

}  // namespace

void AnswerCompletion(const StoreSnapshot& list, const KeyGathering& key, ClientSpeech speech,
                      OutputBuffer* output, const std::vector<AnswerRef>* remote) {
  Taken taken;
  std::string_view prefix(key.bytes, key.length - 1);
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    const Source* source = list.entries[i].source.get();
    if (taken.count >= kMaxCompletions) break;
    if (source == nullptr) continue;
    if (source->Asking() != RemoteAsking::kNever) {
      if (remote != nullptr) taken.Add(RemoteReadings((*remote)[i]), prefix);
      continue;
    }
    // Each dictionary may repeat readings already taken, or give the prefix itself, so it is
    // asked for a full reply and one more.
    taken.Add(source->Complete(prefix, kMaxCompletions + 1, speech.encoding, speech.converter),
              prefix);
  }
  if (taken.count == 0) {
    AppendOutput(output, "4\n", 2);
    return;
  }
  AppendOutput(output, "1/", 2);
  for (std::size_t i = 0; i < taken.count; ++i) {
    AppendOutput(output, taken.readings[i].bytes, taken.readings[i].length);
    AppendOutput(output, "/", 1);
  }
  AppendOutput(output, "\n", 1);
}

}  // namespace kanadamari
