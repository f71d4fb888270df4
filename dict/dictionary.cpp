#include "dict/dictionary.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "common/file_util.h"
#include "common/log.h"
#include "dict/dictionary_encoding.h"
#include "dict/index_file.h"
#include "dict/regular_file.h"
#include "dict/section_search.h"
#include "dict/store_state.h"

int OpenDictionary(Dictionary* dictionary, const std::string& path) {
  if (dictionary->file.Valid()) return 0;
  struct stat status;
  UniqueFd file = OpenRegularFile(path, &status);
  if (!file.Valid()) {
    dictionary->openError = errno;
    LogDiagnostic("Error (File not exist)", 0);
    return 1;
  }
  dictionary->opened = StampOf(status);
  dictionary->lastSeen = dictionary->opened;
  ::posix_fadvise(file.Get(), 0, 0, POSIX_FADV_RANDOM);
  dictionary->encoding = ReadDictionaryEncoding(file.Get(), path);
  dictionary->file = std::move(file);
  // Taken before any scan: a dictionary edited while it is scanned gets an index that the next
  // opening finds stale.
  uint64_t fileTime = FileTimeOf(status);
  std::string indexPath = IndexPathFor(path);
  if (ReadIndexFile(dictionary, indexPath, fileTime, static_cast<uint64_t>(status.st_size)) == 0) {
    ++Store().indexReads;
  } else {
    ++Store().scans;
    if (ScanDictionary(dictionary) != 0) {
      dictionary->openError = 0;
      CloseDictionary(dictionary);
      return 1;
    }
    // A dictionary whose index cannot be written is still usable; the next opening scans again.
    WriteIndexFile(dictionary, indexPath, fileTime);
  }
  BuildProbeCache(dictionary);
  return 0;
}

FileStamp StampOf(const struct stat& status) {
  return FileStamp{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                   static_cast<uint64_t>(status.st_size), FileTimeOf(status), 0};
}

void CloseDictionary(Dictionary* dictionary) {
  FreeProbeCache(dictionary);
  dictionary->file.Reset();
  std::free(dictionary->nasiTable);
  std::free(dictionary->ariTable);
  dictionary->nasiTable = nullptr;
  dictionary->ariTable = nullptr;
}

DictionaryOpenCounters GetDictionaryOpenCounters() {
  return DictionaryOpenCounters{Store().scans.load(), Store().indexReads.load()};
}

void ResetDictionaryOpenCounters() {
  Store().scans.store(0);
  Store().indexReads.store(0);
}
