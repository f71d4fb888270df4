#include "dict/dictionary_reopen.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "common/alloc.h"
#include "dict/dictionary.h"
#include "dict/dictionary_alloc.h"
#include "dict/dictionary_list.h"
#include "dict/store_state.h"

namespace {

struct Chosen {
  DictionaryNode* node;
  Dictionary* before;  // the node's Dictionary when it was chosen
  bool wasOpen;
  std::string path;
};

std::vector<Chosen> Choose(ReopenWanted wanted, void* context) {
  std::vector<Chosen> chosen;
  StoreState& store = Store();
  // Shared: lookups go on meanwhile. What `wanted` may write (a Dictionary's lastSeen) no lookup
  // reads, and reopens are serialised.
  std::shared_lock<ListLock> guard(store.listLock);
  for (DictionaryNode* node = store.current; node != nullptr; node = node->next) {
    if (!wanted(node->path, node->dictionary, context)) continue;
    bool wasOpen = node->dictionary != nullptr && node->dictionary->file.Valid();
    chosen.push_back({node, node->dictionary, wasOpen, node->path});
  }
  return chosen;
}

// Puts `fresh` into the chosen node unless the list or the node changed meanwhile. Returns the
// Dictionary to free: the one replaced, or `fresh` itself when it found no place.
Dictionary* SwapIn(const Chosen& chosen, Dictionary* fresh) {
  StoreState& store = Store();
  std::lock_guard<ListLock> guard(store.listLock);
  for (DictionaryNode* node = store.current; node != nullptr; node = node->next) {
    if (node != chosen.node) continue;
    if (node->dictionary != chosen.before) break;
    node->dictionary = fresh;
    return chosen.before;
  }
  return fresh;
}

// After a failed reopen: drops the tables of the chosen Dictionary when its own file was written
// to since it opened, unless the list or the node changed meanwhile. True when it did.
bool ForgetIfRewritten(const Chosen& chosen) {
  StoreState& store = Store();
  std::lock_guard<ListLock> guard(store.listLock);
  for (DictionaryNode* node = store.current; node != nullptr; node = node->next) {
    if (node != chosen.node) continue;
    if (node->dictionary != chosen.before || !DictionaryFileChanged(*node->dictionary)) break;
    ForgetDictionaryTables(node->dictionary);
    return true;
  }
  return false;
}

ReopenReport Reopen(const Chosen& chosen) {
  ReopenReport report{chosen.path, ReopenOutcome::kReopened, 0};
  Dictionary* fresh = NewDictionary();
  if (OpenDictionary(fresh, chosen.path) != 0) {
    report.error = fresh->openError;
    DeleteDictionary(fresh);
    report.outcome = !chosen.wasOpen             ? ReopenOutcome::kNotOpen
                     : ForgetIfRewritten(chosen) ? ReopenOutcome::kEmptied
                                                 : ReopenOutcome::kKept;
    return report;
  }
  DeleteDictionary(SwapIn(chosen, fresh));
  return report;
}

bool Everything(const char*, Dictionary*, void*) {
  return true;
}

}  // namespace

std::vector<ReopenReport> ReopenDictionaries(ReopenWanted wanted, void* context) {
  // One reopen at a time: two would open the same file twice and race for its node.
  std::lock_guard<std::mutex> serial(Store().reopenLock);
  std::vector<ReopenReport> reports;
  for (const Chosen& chosen : Choose(wanted, context)) reports.push_back(Reopen(chosen));
  return reports;
}

std::vector<ReopenReport> ReopenAllDictionaries() {
  return ReopenDictionaries(Everything, nullptr);
}

std::string DescribeOpenError(int error) {
  if (error == 0) return "not an SKK dictionary";
  if (error == EINVAL) return "not a regular file";
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string DescribeReopen(const ReopenReport& report) {
  switch (report.outcome) {
    case ReopenOutcome::kReopened:
      return "reopened " + report.path;
    case ReopenOutcome::kKept:
      return report.path + ": " + DescribeOpenError(report.error) +
             "; still serving the version opened before";
    case ReopenOutcome::kEmptied:
      return report.path + ": " + DescribeOpenError(report.error) +
             "; answering nothing until it reopens";
    case ReopenOutcome::kNotOpen:
      break;
  }
  return report.path + ": " + DescribeOpenError(report.error) + "; not served";
}
