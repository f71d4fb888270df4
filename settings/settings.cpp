#include "settings/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/alloc.h"
#include "common/decimal_field.h"
#include "common/file_util.h"
#include "common/log.h"
#include "common/path_util.h"
#include "common/port_field.h"
#include "common/read_only_file.h"
#include "common/user_dirs.h"
#include "dict/dictionary_store.h"
#include "settings/dictionary_list_boxes.h"
#include "settings/kept_lines.h"

namespace kanadamari {

namespace {

bool StartsWith(const std::string& line, std::string_view key) {
  return line.compare(0, key.size(), key) == 0;
}

// The text after the first "=" at or after `from`; empty when there is none.
std::string ValueAfterEquals(const std::string& line, std::size_t from) {
  std::size_t equals = line.find('=', from);
  return equals == std::string::npos ? std::string() : line.substr(equals + 1);
}

void KeepLine(const std::string& line, std::vector<std::string>* keptLines) {
  std::string kept;
  switch (MatchKeptLine(line, &kept)) {
    case KeptLineMatch::kKept:
      if (std::find(keptLines->begin(), keptLines->end(), kept) == keptLines->end()) {
        keptLines->push_back(kept);
      }
      break;
    case KeptLineMatch::kOtherValue:
      // Silently ignoring a mistyped SKK-LISTEN would answer the network unasked.
      LogDiagnostic(("settings line not understood, ignored: " + line).c_str(), 0);
      break;
    case KeptLineMatch::kNone:
      break;
  }
}

// A line without its line end. It ends at a zero byte too, as a path cannot hold one: what is
// saved then reads back the same.
std::string CleanLine(std::string line) {
  std::size_t zero = line.find('\0');
  if (zero != std::string::npos) line.resize(zero);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

// True with the value of a "SKK-JISYO" line (a cleaned one).
bool DictionaryValue(const std::string& line, std::string* text) {
  if (!StartsWith(line, "SKK-JISYO")) return false;
  *text = ValueAfterEquals(line, 9);
  return true;
}

// A "SKK-PORT" value, the last of the file's.
void ApplyPortLine(const std::string& value, SettingsLoad* load) {
  uint16_t port = 0;
  bool taken = ParsePort(value, &port);
  load->hasPortLine = true;
  load->port = taken ? port : 0;
  load->portField = taken ? std::to_string(port) : value;
}

// The timeout of a kept "SKK-REMOTE-TIMEOUT" line, which holds a valid number
// (settings/kept_lines.cpp).
int RemoteTimeoutOf(const std::vector<std::string>& keptLines) {
  const std::string prefix = std::string(kRemoteTimeoutKey) + "=";
  int ms = kDefaultRemoteTimeoutMs;
  for (const std::string& line : keptLines) {
    if (StartsWith(line, prefix)) {
      ParseDecimal(std::string_view(line).substr(prefix.size()), 1, kMaxRemoteTimeoutMs, &ms);
    }
  }
  return ms;
}

// Fills *load and *texts (the "SKK-JISYO" values in file order) from the file's lines.
void ApplySettingsLines(const std::vector<std::string>& lines, SettingsLoad* load,
                        std::vector<std::string>* texts) {
  std::string text;
  for (const std::string& line : lines) {
    if (DictionaryValue(line, &text)) {
      texts->push_back(text);
    } else if (StartsWith(line, "SKK-PORT")) {
      ApplyPortLine(ValueAfterEquals(line, 8), load);
    } else {
      KeepLine(line, &load->keptLines);
    }
  }
  load->remoteTimeoutMs = RemoteTimeoutOf(load->keptLines);
  load->clientEncoding =
      load->Has(kClientEncodingUtf8Line) ? TextEncoding::kUtf8 : TextEncoding::kEuc;
}

// Reads every line, cleaned, before any is used, so that a file with a line over the limit is
// refused whole (false, with the line's number in *tooLong). A container that cannot grow ends
// the thread as a failed AllocOrExit does, never with an uncaught exception.
bool ReadAllLines(const ReadOnlyFile& file, const std::string& path,
                  std::vector<std::string>* lines, int* tooLong) {
  SettingsFileReader reader(file);
  std::string line;
  for (;;) {
    SettingsLineRead read = SettingsLineRead::kEnd;
    try {
      read = ReadSettingsLine(&reader, &line);
      if (read == SettingsLineRead::kLine) lines->push_back(CleanLine(std::move(line)));
    } catch (const std::bad_alloc&) {
      EndThreadAfterAllocationFailure();
    }
    if (read == SettingsLineRead::kEnd) break;
    if (read == SettingsLineRead::kTooLong) {
      *tooLong = static_cast<int>(lines->size() + 1);
      LogLine("the settings file " + path + " is not valid: line " + std::to_string(*tooLong) +
              " is longer than " + std::to_string(kMaxSettingsLineLength) + " bytes");
      return false;
    }
  }
  if (reader.error != 0) {
    LogDiagnostic(("cannot read all of the settings file " + path).c_str(), reader.error);
  }
  return true;
}

enum class FileRead { kRead, kNoFile, kLineTooLong };

// The lines of the settings file, cleaned. *error: the errno after kNoFile, the line's number
// after kLineTooLong.
FileRead ReadSettingsFile(const std::string& path, std::vector<std::string>* lines, int* error) {
  // A regular file only: a FIFO or a device would block or never end.
  ReadOnlyFile file = ReadOnlyFile::Open(path);
  if (!file.Valid()) {
    *error = errno;
    return FileRead::kNoFile;
  }
  return ReadAllLines(file, path, lines, error) ? FileRead::kRead : FileRead::kLineTooLong;
}

// Where the entries written as relative paths lead: the settings file's own directory, as an
// absolute path (so that it does not depend on the working directory afterwards).
std::string SettingsDirectory(const std::string& settingsPath) {
  if (settingsPath.empty()) return std::string();
  std::string absolute = AbsolutePath(settingsPath);
  std::size_t slash = absolute.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : absolute.substr(0, slash);
}

}  // namespace

std::string SettingsFileText(const std::vector<std::string>& paths, int32_t port,
                             const std::vector<std::string>& keptLines) {
  std::string text;
  for (const std::string& path : paths) text += "SKK-JISYO=" + path + "\n";
  text += "SKK-PORT=" + std::to_string(port) + "\n";
  for (const std::string& line : keptLines) text += line + "\n";
  return text;
}

bool SettingsLoad::Has(std::string_view line) const {
  return std::find(keptLines.begin(), keptLines.end(), line) != keptLines.end();
}

SettingsLoad Settings::Load(void* owner, DictionaryStore* store) {
  loaded_ = SettingsLoad();
  loadedTexts_.clear();
  std::vector<std::string> lines;
  switch (ReadSettingsFile(path_, &lines, &loaded_.error)) {
    case FileRead::kRead:
      break;
    case FileRead::kNoFile:
      loaded_.problem = SettingsProblem::kNoFile;
      return loaded_;
    case FileRead::kLineTooLong:
      loaded_.problem = SettingsProblem::kLineTooLong;
      return loaded_;
  }
  // In loaded_ before the list opens: the store's opener reads the SKK-WEB line.
  try {
    ApplySettingsLines(lines, &loaded_, &loadedTexts_);
  } catch (const std::bad_alloc&) {
    EndThreadAfterAllocationFailure();
  }

  store->SetPathBase(UserDirsFromEnvironment().home, SettingsDirectory(path_));
  if (loaded_.hasPortLine && loaded_.port == 0) {
    // Listed, so it is shown and saved as it is, but not opened: the server will not start.
    loaded_.problem = SettingsProblem::kPortRefused;
    store->Reload(loadedTexts_, /*open=*/false);
    return loaded_;
  }
  if (!LoadDictionaries(owner, store, loadedTexts_, false)) {
    loaded_.problem = SettingsProblem::kNoDictionaryOpened;
  } else if (loadedTexts_.empty()) {
    loaded_.problem = SettingsProblem::kNoDictionaryLine;
  }
  return loaded_;
}

bool Settings::ReadDictionaries(std::vector<std::string>* texts) {
  std::vector<std::string> lines;
  int error = 0;
  FileRead read = ReadSettingsFile(path_, &lines, &error);
  if (read == FileRead::kNoFile) {
    LogLine("cannot read the settings file " + path_ + " (" + std::strerror(error) +
            "): the dictionary list stays as it is");
  }
  if (read != FileRead::kRead) return false;
  texts->clear();
  std::string text;
  for (const std::string& line : lines) {
    if (DictionaryValue(line, &text)) texts->push_back(text);
  }
  loadedTexts_ = *texts;
  return true;
}

bool Settings::Reload(DictionaryStore* store) {
  std::vector<std::string> texts;
  if (!ReadDictionaries(&texts)) return false;
  for (const StoreChange& change : store->Reload(texts)) {
    LogLine("reload: " + DescribeChange(change));
  }
  return true;
}

bool Settings::Changed(const DictionaryStore& store, int32_t port) const {
  return store.Texts() != loadedTexts_ || port != loaded_.port;
}

SettingsSave Settings::Save(const DictionaryStore& store, const std::string& portField) {
  uint16_t value = 0;
  int32_t port = ParsePort(portField, &value) ? value : 0;
  if (!Changed(store, port)) return SettingsSave::kUnchanged;
  std::string text = SettingsFileText(store.Texts(), port, loaded_.keptLines);
  if (!WriteFileAtomically(path_, text.data(), text.size())) {
    LogDiagnostic(("cannot write the settings file " + path_).c_str(), errno);
    return SettingsSave::kFailed;
  }
  return SettingsSave::kWritten;
}

}  // namespace kanadamari
