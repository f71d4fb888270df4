#pragma once

#include <string>
#include <vector>

#include "dict/dictionary_store.h"

namespace kanadamari {

// The main window's lookup tester: a reading typed in the window, looked up in the store's
// current list as a client's request would be, so a user sees what the server answers and which
// dictionary each candidate comes from. Qt-free; UI thread.

struct TesterCandidate {
  std::string word;  // the candidate as a client shows it, its ";" annotation included
  std::string from;  // the path of the list entry that gave it
};

struct TesterResult {
  std::vector<TesterCandidate> candidates;  // in reply order, each word once
  std::string note;  // why nothing was looked up or found, or what was not asked; may be empty
};

// Looks `reading` (UTF-8; kana, or a Latin abbreviation) up in each local source that answers,
// in list order, merging as a reply does: a word a dictionary before gave is not repeated.
// Remote sources are not asked from the window (they answer the server's clients only); the note
// says so when the list holds one.
TesterResult LookUpForTester(const StoreSnapshot& snapshot, const std::string& reading);

}  // namespace kanadamari
