#include "dict/dictionary.h"

#include <cerrno>
#include <cstdlib>

#include "common/log.h"
#include "common/read_only_file.h"
#include "dict/dictionary_encoding.h"
#include "dict/index_file.h"
#include "dict/scan_state.h"
#include "dict/section_order.h"
#include "dict/section_search.h"
#include "dict/store_state.h"

int OpenDictionary(Dictionary* dictionary, const std::string& path) {
  if (dictionary->file.Valid()) return 0;
  // The status is taken at the open, before any scan: a dictionary edited while it is scanned
  // gets an index that the next opening finds stale.
  FileStatus status;
  ReadOnlyFile file = ReadOnlyFile::Open(path, &status);
  if (!file.Valid()) {
    dictionary->openError = errno;
    LogDiagnostic("Error (File not exist)", 0);
    return 1;
  }
  dictionary->opened = StampOf(status);
  dictionary->lastSeen = dictionary->opened;
  file.AdviseRandomAccess();
  dictionary->encoding = ReadDictionaryEncoding(file, path);
  dictionary->file = std::move(file);
  std::string indexPath = IndexPathFor(path);  // empty: no place for one, scan each time
  if (!indexPath.empty() && ReadIndexFile(dictionary, indexPath, status)) {
    ++Store().indexReads;
  } else {
    ++Store().scans;
    if (ScanDictionary(dictionary) != 0) {
      dictionary->openError = 0;
      CloseDictionary(dictionary);
      return 1;
    }
    // A dictionary whose index cannot be written is still usable; the next opening scans again.
    if (!indexPath.empty()) WriteIndexFile(dictionary, indexPath, status);
  }
  BuildSectionOrders(dictionary);
  BuildProbeCache(dictionary);
  return 0;
}

FileStamp StampOf(const FileStatus& status) {
  return FileStamp{status.device, status.inode, status.size, status.fileTime, 0};
}

void CloseDictionary(Dictionary* dictionary) {
  FreeProbeCache(dictionary);
  FreeSectionOrders(dictionary);
  dictionary->file.Close();
  std::free(dictionary->nasiTable);
  std::free(dictionary->ariTable);
  dictionary->nasiTable = nullptr;
  dictionary->ariTable = nullptr;
}

void ForgetDictionaryTables(Dictionary* dictionary) {
  FreeProbeCache(dictionary);
  FreeSectionOrders(dictionary);
  ReleaseTables(dictionary);
}

bool DictionaryFileChanged(const Dictionary& dictionary) {
  FileStatus now;
  return dictionary.file.Valid() && dictionary.file.Stat(&now) &&
         !(StampOf(now) == dictionary.opened);
}

DictionaryOpenCounters GetDictionaryOpenCounters() {
  return DictionaryOpenCounters{Store().scans.load(), Store().indexReads.load()};
}

void ResetDictionaryOpenCounters() {
  Store().scans.store(0);
  Store().indexReads.store(0);
}
