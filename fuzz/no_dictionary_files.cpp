// Stands in for the dictionary file operations in the settings target: the paths in a fuzzed
// settings file name arbitrary files, which must be neither read nor get an index beside them.
// Every dictionary fails to open, as a path that is not an SKK dictionary would.

#include "dict/dictionary.h"

int OpenDictionary(Dictionary*, const std::string&) {
  return 1;
}

void CloseDictionary(Dictionary* dictionary) {
  dictionary->file.Close();
}
