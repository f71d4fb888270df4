/*
 * Answers lookups from a cdb file by passing them to CdbFile and turning the records it finds into
 * candidate texts. Open settles the file's encoding once, from its name; Lookup hands Find to
 * LookupConverted with that encoding and the client's, and Find checks a record's shape before
 * copying it out.
 */
#include "dict/internal/cdb_source.h"

#include <cstring>

#include "common/alloc.h"
#include "dict/client_lookup.h"

namespace kanadamari {

namespace {

OpenError FromCdb(CdbOpenError error) {
  switch (error) {
    case CdbOpenError::kNoSuchFile:
      return {OpenFailure::kNoSuchFile, 0};
    case CdbOpenError::kPermissionDenied:
      return {OpenFailure::kPermissionDenied, 0};
    case CdbOpenError::kDirectory:
      return {OpenFailure::kDirectory, 0};
    case CdbOpenError::kNotRegularFile:
      return {OpenFailure::kNotRegularFile, 0};
    case CdbOpenError::kDamaged:
      return {OpenFailure::kDamagedCdb, 0};
    case CdbOpenError::kReadFailed:
      break;
  }
  // Only kReadFailed leads here, and its cause is still in errno: a call placed between
  // CdbFile::Open and this line could overwrite it.
  return OpenErrorFromErrno(errno);
}

bool EndsWith(const std::string& text, const char* suffix) {
  std::size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

}  // namespace

std::shared_ptr<const Source> CdbSource::Open(const std::string& path, OpenError* error) {
  CdbOpenError why = CdbOpenError::kDamaged;
  std::optional<CdbFile> file = CdbFile::Open(path, &why);
  if (!file) {
    *error = FromCdb(why);
    return nullptr;
  }
  *error = OpenError{};
  TextEncoding encoding = EndsWith(path, ".utf8.cdb") ? TextEncoding::kUtf8 : TextEncoding::kEuc;
  return std::shared_ptr<const Source>(new CdbSource(std::move(*file), path, encoding));
}

CandidateText CdbSource::Find(const char* key, std::size_t keyLength) const {
  // The key arrives with a closing space that the search leaves off: "abc " looks up "abc". A
  // space alone is refused.
  if (keyLength < 2 || key[keyLength - 1] != ' ') return CandidateText{};
  std::string data;
  if (!file_.Find(std::string_view(key, keyLength - 1), &data)) return CandidateText{};
  // A candidate text is "/.../" on one line: anything else would desynchronise the client.
  if (data.size() < 3 || data.front() != '/' || data.back() != '/' ||
      data.find_first_of("\n\r") != std::string::npos) {
    return CandidateText{};
  }
  CandidateText text;
  // The closing slash is dropped and its byte goes to the terminator: "/a/b/", 5 bytes, becomes
  // "/a/b" with length 4.
  text.length = data.size() - 1;
  text.bytes.reset(static_cast<char*>(AllocOrExit(text.length + 1)));
  std::memcpy(text.bytes.get(), data.data(), text.length);
  text.bytes.get()[text.length] = '\0';
  return text;
}

bool CdbSource::Lookup(std::string_view key, TextEncoding client, TextConverter* converter,
                       ClientCandidates* found) const {
  auto find = [](const void* source, const char* k, std::size_t n) {
    return static_cast<const CdbSource*>(source)->Find(k, n);
  };
  return LookupConverted(find, this, encoding_, key.data(), key.size(), client, converter, found);
}

Completions CdbSource::Complete(std::string_view, std::size_t, TextEncoding, TextConverter*) const {
  return Completions{};
}

SourceDescription CdbSource::Describe() const {
  return SourceDescription{SourceKind::kCdb, path_, encoding_, file_.RecordCount(), false};
}

// True only for a file rewritten in place: same inode, another stamp. A new file renamed over the
// path has its own inode and gives false, as does a failed stat.
bool CdbSource::WrittenSinceOpen() const {
  FileStatus now;
  return StatPath(path_, &now) && now.inode == file_.StatusAtOpen().inode &&
         !(StampOf(now) == Stamp());
}

}  // namespace kanadamari
