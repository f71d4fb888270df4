#include "dict/dictionary_list.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "common/alloc.h"
#include "dict/dictionary.h"
#include "dict/dictionary_alloc.h"
#include "dict/store_state.h"

namespace {

// Whether the calling thread is walking the current list, with the lock held shared.
thread_local bool t_walking = false;

// Closes the dictionaries of the current list whose allocation failed during a walk. They stay
// open until then because other threads may be reading them at the same time.
void CloseDictionariesFailedInWalk() {
  StoreState& store = Store();
  std::lock_guard<ListLock> guard(store.listLock);
  for (DictionaryNode* node = store.current; node != nullptr; node = node->next) {
    Dictionary* dictionary = node->dictionary;
    if (dictionary != nullptr && dictionary->closeAfterWalk) {
      CloseDictionary(dictionary);
      dictionary->closeAfterWalk = false;
    }
  }
}

// A walk's shared hold of the lock. Left by the unwind of a failed allocation, it closes the
// dictionary that failed once no other walk can be inside it.
class WalkHold {
 public:
  explicit WalkHold(ListLock& lock) : lock_(lock), unwinding_(std::uncaught_exceptions()) {
    lock_.lock_shared();
    t_walking = true;
  }
  ~WalkHold() {
    t_walking = false;
    lock_.unlock_shared();
    if (std::uncaught_exceptions() > unwinding_) CloseDictionariesFailedInWalk();
  }
  WalkHold(const WalkHold&) = delete;
  WalkHold& operator=(const WalkHold&) = delete;

 private:
  ListLock& lock_;
  int unwinding_;
};

// Opens one node's dictionary; on failure the record is deleted and the node keeps no Dictionary,
// and *error says why.
bool OpenNode(DictionaryNode* node, int* error) {
  if (node->dictionary == nullptr) node->dictionary = NewDictionary();
  if (OpenDictionary(node->dictionary, node->path) == 0) return true;
  *error = node->dictionary->openError;
  DeleteDictionary(node->dictionary);
  node->dictionary = nullptr;
  return false;
}

bool OpenNodeLocked(DictionaryNode* list, DictionaryNode* node, int* error) {
  // A list that is not current is seen by no other thread: open it without blocking queries.
  // Only the thread that opens lists replaces the current one, so the answer holds.
  if (CurrentDictionaryList() != list) return OpenNode(node, error);
  std::lock_guard<ListLock> guard(Store().listLock);
  return OpenNode(node, error);
}

}  // namespace

DictionaryNode* AppendDictionary(DictionaryNode* list, const std::string& path) {
  char* copy = static_cast<char*>(AllocOrExit(path.size() + 1));
  std::memcpy(copy, path.c_str(), path.size() + 1);
  DictionaryNode* node = new (AllocOrExit(sizeof(DictionaryNode))) DictionaryNode();
  node->path = copy;
  if (list == nullptr) return node;
  DictionaryNode* last = list;
  while (last->next != nullptr) last = last->next;
  last->next = node;
  return list;
}

int CountDictionaries(const DictionaryNode* list) {
  int count = 0;
  for (; list != nullptr; list = list->next) ++count;
  return count;
}

DictionaryListOpening OpenDictionaryList(DictionaryNode* list) {
  DictionaryListOpening opening;
  if (list == nullptr) return opening;
  opening.status = 1;
  for (DictionaryNode* node = list; node != nullptr; node = node->next) {
    int error = 0;
    if (OpenNodeLocked(list, node, &error)) {
      opening.status = 0;
    } else {
      opening.failures.push_back({node->path, error});
    }
  }
  return opening;
}

void CloseDictionaries(DictionaryNode* list) {
  std::lock_guard<ListLock> guard(Store().listLock);
  for (; list != nullptr; list = list->next) {
    if (list->dictionary != nullptr) CloseDictionary(list->dictionary);
  }
}

void DestroyDictionaryList(DictionaryNode* list) {
  while (list != nullptr) {
    DictionaryNode* next = list->next;
    std::free(list->path);
    DeleteDictionary(list->dictionary);
    list->~DictionaryNode();
    std::free(list);
    list = next;
  }
}

DictionaryNode* CurrentDictionaryList() {
  return Store().current;
}

DictionaryNode* SwapCurrentDictionaryList(DictionaryNode* list) {
  StoreState& store = Store();
  std::lock_guard<ListLock> guard(store.listLock);
  DictionaryNode* old = store.current;
  store.current = list;
  return old;
}

void AppendToCurrentDictionaryList(const std::string& path) {
  StoreState& store = Store();
  std::lock_guard<ListLock> guard(store.listLock);
  store.current = AppendDictionary(store.current, path);
}

std::vector<std::string> CurrentDictionaryPaths() {
  std::vector<std::string> paths;
  ForEachCurrentDictionary([&paths](const DictionaryNode& node) {
    paths.emplace_back(node.path != nullptr ? node.path : "");
    return true;
  });
  return paths;
}

void ForEachCurrentDictionary(CurrentDictionaryVisit visit, void* context) {
  StoreState& store = Store();
  WalkHold hold(store.listLock);
  for (const DictionaryNode* node = store.current; node != nullptr; node = node->next) {
    if (!visit(*node, context)) return;
  }
}

void WithCurrentListLocked(void (*work)(void* context), void* context) {
  std::lock_guard<ListLock> guard(Store().listLock);
  work(context);
}

bool InCurrentListWalk() {
  return t_walking;
}

bool CurrentListLockIsFree() {
  return Store().listLock.IsFree();
}

void ResetDictionaryListState() {
  DestroyDictionaryList(SwapCurrentDictionaryList(nullptr));
}
