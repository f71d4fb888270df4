#pragma once

#include <string>
#include <type_traits>
#include <vector>

struct Dictionary;

// One configured dictionary. The node stays in its list when its dictionary fails to open: it
// keeps its place (shown, saved, compared) and answers no queries.
struct DictionaryNode {
  char* path = nullptr;              // owned, zero-ended
  Dictionary* dictionary = nullptr;  // none until loaded, or after a failed open
  DictionaryNode* next = nullptr;
};

// A list is handled through its first node; nullptr is the empty list.
using DictionaryList = DictionaryNode*;

// Appends a node holding a copy of `path` and returns the list's first node. The list must not be
// current (see AppendToCurrentDictionaryList).
DictionaryNode* AppendDictionary(DictionaryNode* list, const std::string& path);

int CountDictionaries(const DictionaryNode* list);

// A dictionary of a list that did not open, and why.
struct DictionaryOpenFailure {
  std::string path;
  int error = 0;  // errno of the failed open, or 0 when the file is not an SKK dictionary
  bool operator==(const DictionaryOpenFailure&) const = default;
};

// What opening a list came to: `status` 0 when the list is empty or at least one dictionary is
// open afterwards, 1 otherwise; the nodes that did not open, in list order.
struct DictionaryListOpening {
  int status = 0;
  std::vector<DictionaryOpenFailure> failures;
};

// Opens every node's dictionary and tells nothing to the user: the caller shows what failed
// (settings/dictionary_list_boxes.h). An open dictionary counts as opened without any file
// access; one that fails is deleted and its node keeps no Dictionary. Takes the list lock around
// each open when `list` is the current list, so call it without holding the lock.
DictionaryListOpening OpenDictionaryList(DictionaryNode* list);

// Closes every node's dictionary; nodes and Dictionary records stay for a later reload. Takes the
// list lock for the walk, so call it without holding the lock.
void CloseDictionaries(DictionaryNode* list);

// Releases every node, its path and its Dictionary (closing it). The list must not be current.
void DestroyDictionaryList(DictionaryNode* list);

// One list is current. Its lock is private to the dictionary store: walks of the list take it
// shared, so any number of server threads answer queries at once; replacing the list and
// opening or closing its dictionaries take it alone. These functions take it themselves, so call
// them without holding it; none holds it while a box is shown or the server thread is awaited.

// The current list's first node, read without the lock: only for the thread that replaces the
// list (the UI thread, start-up, tests), never for the server threads.
DictionaryNode* CurrentDictionaryList();

// Makes `list` current and returns the list it replaces; once this returns no walk can reach the
// old list any more, so it may be destroyed.
DictionaryNode* SwapCurrentDictionaryList(DictionaryNode* list);

// Appends a node for `path` to the current list (its dictionary is not opened).
void AppendToCurrentDictionaryList(const std::string& path);

// The paths of the current list, in order.
std::vector<std::string> CurrentDictionaryPaths();

// Calls visit(node, context) for each node of the current list in order, with the lock held
// shared, until it returns false. A node's Dictionary may be looked up (other threads do so at
// the same time) but not opened or closed. `visit` must not block, show a box or call the
// functions above.
using CurrentDictionaryVisit = bool (*)(const DictionaryNode& node, void* context);
void ForEachCurrentDictionary(CurrentDictionaryVisit visit, void* context);

// The same for any callable taking (const DictionaryNode&) and returning bool; it is called
// through one pointer, nothing is allocated.
template <class Visit>
void ForEachCurrentDictionary(Visit&& visit) {
  using Callable = std::remove_reference_t<Visit>;
  ForEachCurrentDictionary([](const DictionaryNode& node,
                              void* context) { return (*static_cast<Callable*>(context))(node); },
                           const_cast<void*>(static_cast<const void*>(&visit)));
}

// Tests: runs `work` with the lock held alone, so that every walk waits meanwhile.
void WithCurrentListLocked(void (*work)(void* context), void* context);

// Tests: true when no thread holds the lock.
bool CurrentListLockIsFree();

// Tests: destroys the current list and leaves it empty.
void ResetDictionaryListState();
