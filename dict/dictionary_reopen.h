#pragma once

#include <string>
#include <vector>

struct Dictionary;

// What reopening one listed dictionary came to.
enum class ReopenOutcome {
  kReopened,  // a newly opened Dictionary serves the path now
  kKept,      // it did not open: the Dictionary opened before goes on serving
  kEmptied,   // it did not open, and the file opened before was rewritten under its tables: it
              // answers nothing until it reopens
  kNotOpen,   // it did not open and none was open before: the path answers no queries
};

struct ReopenReport {
  std::string path;
  ReopenOutcome outcome = ReopenOutcome::kReopened;
  int error = 0;  // after a failed open: errno, or 0 when the file is not an SKK dictionary
};

// Chooses the dictionaries a reopen is for. Called under the list lock with a node's path and
// its Dictionary (nullptr when it has none); must not block for long. Reopens are serialised, so
// it may update the Dictionary's lastSeen stamp.
using ReopenWanted = bool (*)(const char* path, Dictionary* dictionary, void* context);

// Reopens the dictionaries of the current list that `wanted` chooses. Each is opened into a new
// Dictionary outside the list lock and swapped into its node under it; the one it replaces is
// freed after the lock is released, when no lookup can hold it any more. A dictionary that fails
// to open keeps being served from the Dictionary opened before (kKept), unless that file was
// itself written to since it was opened (edited in place, half written): its tables then no
// longer fit its bytes and are dropped, so it answers nothing rather than torn replies
// (kEmptied); its file stays open, so it is followed still. The list's nodes stay
// as they are. Returns one report per chosen dictionary, in list order. Call without holding the
// list lock; safe while other threads look up.
std::vector<ReopenReport> ReopenDictionaries(ReopenWanted wanted, void* context);

// Reopens every dictionary of the current list, as a reload signal asks.
std::vector<ReopenReport> ReopenAllDictionaries();

// One line for a user: "reopened <path>", or "<path>: <reason>; still serving the version opened
// before", "...; answering nothing until it reopens" or "...; not served".
std::string DescribeReopen(const ReopenReport& report);

// The reason a dictionary did not open, from ReopenReport::error: "not an SKK dictionary", "not
// a regular file", or the system's text for errno ("too many open files").
std::string DescribeOpenError(int error);
