#include "dict/dictionary.h"

#include <cerrno>
#include <cstdlib>

#include "common/read_only_file.h"
#include "dict/dictionary_for_testing.h"
#include "dict/internal/dict_counters.h"
#include "dict/internal/dictionary_encoding.h"
#include "dict/internal/index_file.h"
#include "dict/internal/scan_state.h"
#include "dict/internal/section_order.h"
#include "dict/internal/section_search.h"

namespace kanadamari {

OpenError OpenDictionary(Dictionary* dictionary, const std::string& path) {
  if (dictionary->file.Valid()) return OpenError{};
  // The status is taken at the open, before any scan: a dictionary edited while it is scanned
  // gets an index that the next opening finds stale.
  FileStatus status;
  ReadOnlyFile file = ReadOnlyFile::Open(path, &status);
  if (!file.Valid()) return OpenErrorFromErrno(errno);
  dictionary->opened = StampOf(status);
  dictionary->tornEntrySeen.store(false);
  file.AdviseRandomAccess();
  dictionary->encoding = ReadDictionaryEncoding(file, path);
  dictionary->file = std::move(file);
  std::string indexPath = IndexPathFor(path);  // empty: no place for one, scan each time
  if (!indexPath.empty() && ReadIndexFile(dictionary, indexPath, status)) {
    ++Counters().indexReads;
  } else {
    ++Counters().scans;
    if (!ScanDictionary(dictionary)) {
      CloseDictionary(dictionary);
      return OpenError{OpenFailure::kNotSkkDictionary, 0};
    }
    // A dictionary whose index cannot be written is still usable; the next opening scans again.
    if (!indexPath.empty()) WriteIndexFile(dictionary, indexPath, status);
  }
  BuildSectionOrders(dictionary);
  BuildProbeCache(dictionary);
  return OpenError{};
}

FileStamp StampOf(const FileStatus& status) {
  return FileStamp{status.device,       status.inode,      status.size,
                   status.modifiedTime, status.changeTime, 0};
}

FileStamp StampOfPath(const std::string& path) {
  FileStatus status;
  if (!StatPath(path, &status)) {
    FileStamp none;
    none.error = errno == 0 ? ENOENT : errno;
    return none;
  }
  return StampOf(status);
}

Dictionary::~Dictionary() {
  CloseDictionary(this);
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

bool DictionaryFileChanged(const Dictionary& dictionary) {
  // Size and last-write time only: a rename over the file moves its change time too.
  FileStatus now;
  return dictionary.file.Valid() && dictionary.file.Stat(&now) &&
         (now.size != dictionary.opened.size || now.modifiedTime != dictionary.opened.modifiedTime);
}

DictionaryOpenCounters GetDictionaryOpenCounters() {
  return DictionaryOpenCounters{Counters().scans.load(), Counters().indexReads.load()};
}

void ResetDictionaryOpenCounters() {
  Counters().scans.store(0);
  Counters().indexReads.store(0);
}

}  // namespace kanadamari
