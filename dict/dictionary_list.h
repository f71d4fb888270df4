#pragma once

#include <mutex>
#include <string>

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

// Appends a node holding a copy of `path` and returns the list's first node.
DictionaryNode* AppendDictionary(DictionaryNode* list, const std::string& path);

int CountDictionaries(const DictionaryNode* list);

// Opens every node's dictionary: 0 when the list is empty or at least one is open afterwards,
// 1 otherwise. Unless `silent`, each failure shows the warning box and a total failure the error
// box, owned by `owner` ("SKK の辞書ではありません\n" and the whole path, caption "警告";
// "SKK の辞書が一つもありません", caption "エラー"). An open dictionary counts as opened without
// any file access; one that fails is deleted and its node keeps no Dictionary. Takes the list
// lock around each open when `list` is the current list, so call it without holding the lock;
// never holds it while a box is shown.
int LoadDictionaries(void* owner, DictionaryNode* list, bool silent);

// Closes every node's dictionary; nodes and Dictionary records stay for a later reload. Takes the
// list lock for the walk, so call it without holding the lock.
void CloseDictionaries(DictionaryNode* list);

// Releases every node, its path and its Dictionary (closing it). The list must not be current.
void DestroyDictionaryList(DictionaryNode* list);

// The current list and its lock. Hold DictionaryListLock() while reading or replacing the
// current list or changing the open state of its dictionaries; never while waiting for the
// server thread or showing a box.
std::mutex& DictionaryListLock();
DictionaryNode* CurrentDictionaryList();              // caller holds the lock (or no server runs)
void SetCurrentDictionaryList(DictionaryNode* list);  // caller holds the lock

// Tests: destroys the current list and leaves it empty.
void ResetDictionaryListState();
