#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "tests/support/euc_text.h"
#include "tests/support/temp_dir.h"

namespace kanadamari {

// Sets a file's last-write time to `seconds` after the epoch.
void SetModifiedTime(const std::string& path, long seconds);

// Both tables of a Dictionary, copied.
struct Tables {
  std::vector<uint32_t> ari;
  std::vector<uint32_t> nasi;
  bool operator==(const Tables&) const = default;
};
Tables TablesOf(const Dictionary& dictionary);
void PrintTo(const Tables& tables, std::ostream* out);

// The small dictionary used throughout: 146 bytes, ariTable 33, 48, 60 and nasiTable 83, 103,
// 121, 146.
std::string SmallDictionary();

// Named dictionary texts (EUC-JP) covering the layouts a scan and a lookup must handle; some
// are not SKK dictionaries.
struct Fixture {
  const char* name;
  std::string contents;
};
const std::vector<Fixture>& Fixtures();

// The contents of the fixture called `name`; throws for a name that is not there.
const std::string& FixtureText(const char* name);

// A sorted okuri-nasi dictionary of `entries` generated entries, with a comment line every
// `commentEvery` entries (0 for none); its readings are returned in *readings.
std::string GeneratedDictionary(int entries, int commentEvery, std::vector<std::string>* readings);

// Copies the installed dictionary /usr/share/skk/`name` ("SKK-JISYO.L") into `dir`; empty when
// it is not installed.
std::string CopyInstalledDictionary(const TempDir& dir, const std::string& name);

// A dictionary of one entry, "kana", with one candidate.
std::string OneEntryDictionary(const std::string& candidate);

// Replaces the file by a rename, as an upgrade does: open descriptors keep the old contents.
bool ReplaceByRename(const std::string& path, const std::string& contents);

// Writes the file through the same inode, then cuts it to the new length: open descriptors see
// the new bytes.
bool RewriteInPlace(const std::string& path, const std::string& contents);

// A lookup result as a string, or "<none>".
std::string Lookup(Dictionary* dictionary, const std::string& reading);
std::string LookupByProbes(Dictionary* dictionary, const std::string& reading);

// A Dictionary that is closed (and freed) at the end of the scope.
struct ScopedDictionary {
  Dictionary dictionary;
  ~ScopedDictionary() { CloseDictionary(&dictionary); }
  Dictionary* get() { return &dictionary; }
};

}  // namespace kanadamari
