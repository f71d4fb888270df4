#pragma once

#include <string>
#include <vector>

#include "dict/dictionary_store.h"

namespace kanadamari {

// Making a list the store's and telling the user what did not open. UI (main) thread only.

// Why a dictionary does not answer, in Japanese plain words ("辞書ファイルがありません").
std::string DictionaryFailureText(OpenFailure failure);

// The warning box for a dictionary that does not answer, in Japanese: the reason in plain words,
// a newline, then the whole path ("辞書ファイルがありません\n/usr/share/skk/SKK-JISYO.L").
std::string DictionaryWarningText(const StoreChange& change);

// Makes `texts` the store's list (DictionaryStore::Reload). Each change that leaves a dictionary
// not answering as it should (kFailed, kEmptied, kKept) is logged once in English
// (DescribeChange) and, unless `silent`, shown in a warning box owned by `owner` (caption
// "警告"); then, when `texts` is not empty and nothing answers, the error box "SKK の辞書が
// 一つもありません" (caption "エラー"). True when `texts` is empty or a dictionary answers.
bool LoadDictionaries(void* owner, DictionaryStore* store, const std::vector<std::string>& texts,
                      bool silent);

// The same with the boxes, for the list dialog's OK, except that a non-empty list of which
// nothing answers does not replace the store's (DictionaryStore::ReloadIfAnyAnswers): the list
// before goes on answering, and false is returned.
bool ReplaceDictionaries(void* owner, DictionaryStore* store,
                         const std::vector<std::string>& texts);

}  // namespace kanadamari
