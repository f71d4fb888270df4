#pragma once

#include "dict/dictionary_list.h"

// The boxes that tell the user which dictionaries of a list did not open, owned by `owner`: one
// warning per failure ("SKK の辞書ではありません\n" and the whole path, caption "警告"), then,
// when none opened, the error ("SKK の辞書が一つもありません", caption "エラー"). Call without
// holding the list lock.
void ShowDictionaryListBoxes(void* owner, const DictionaryListOpening& opening);

// Opens every node's dictionary (OpenDictionaryList) and, unless `silent`, shows the boxes for
// what failed. Returns 0 when the list is empty or at least one dictionary is open, else 1.
int LoadDictionaries(void* owner, DictionaryNode* list, bool silent);
