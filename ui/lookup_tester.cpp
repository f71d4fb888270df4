/*
 * Answers a typed reading from the local sources of one snapshot. Each source's reply passes
 * through one shared merge, and what the merge lets through is split into candidates tagged with
 * the entry's path. Remote sources are passed over and only mentioned in the note.
 */
#include "ui/lookup_tester.h"

#include "common/text_converter.h"
#include "dict/candidate_merge.h"
#include "dict/lookup.h"

namespace kanadamari {

namespace {

bool IsRemote(SourceKind kind) {
  return kind == SourceKind::kSkkServer || kind == SourceKind::kWeb;
}

// The candidates of a text ("/" before each slot); a bracketed group ("/[す/渡/]") stays one.
void AddCandidates(std::string_view text, const std::string& from, TesterResult* result) {
  // Collects a bracketed group until its closing slot: "/[す/渡/]/" gives the slots "[す", "渡" and
  // "]", joined again as "[す/渡/]". The final slash leaves an empty slot, which is dropped.
  std::string group;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '/') ++at;
    std::size_t end = text.find('/', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view slot = text.substr(at, end - at);
    at = end;
    if (!group.empty()) {
      group += "/" + std::string(slot);
      if (slot != "]") continue;
      result->candidates.push_back({group, from});
      group.clear();
    } else if (!slot.empty() && slot[0] == '[') {
      group = std::string(slot);
    } else if (!slot.empty()) {
      result->candidates.push_back({std::string(slot), from});
    }
  }
  // A group whose "]" never came is still kept.
  if (!group.empty()) result->candidates.push_back({group, from});
}

}  // namespace

TesterResult LookUpForTester(const StoreSnapshot& snapshot, const std::string& reading) {
  TesterResult result;
  if (reading.empty()) {
    result.note = "読みを入れてください";
    return result;
  }
  if (reading.find_first_of(" \t\n") != std::string::npos || reading.size() >= kMaxKeyLength) {
    result.note = "読みに空白は使えません (1023 バイトまで)";
    return result;
  }
  // The space ends the key, which is why the reading itself may hold none; the size check above
  // leaves room for it within kMaxKeyLength.
  const std::string key = reading + " ";
  TextConverter converter;
  CandidateMerge merge;
  bool remote = false;
  for (const StoreEntry& entry : snapshot.entries) {
    if (entry.source == nullptr) continue;
    if (IsRemote(entry.source->Describe().kind)) {
      remote = true;
      continue;
    }
    ClientCandidates found;
    if (!entry.source->Lookup(key, TextEncoding::kUtf8, &converter, &found)) continue;
    AddCandidates(merge.Add(found.text), entry.path, &result);
  }
  if (result.candidates.empty()) result.note = "見つかりません";
  if (remote) {
    result.note += (result.note.empty() ? "" : "。") +
                   std::string("辞書サーバーと変換サービスはここでは引きません");
  }
  return result;
}

}  // namespace kanadamari
