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

namespace {

// The module's whole state: the path in use and the snapshot LoadSettings took.
struct SettingsState {
  std::string filePath;
  bool filePathSet = false;
  std::vector<std::string> loadedTexts;  // the "SKK-JISYO" values in file order
  int32_t loadedPort = 0;
  std::vector<std::string> keptLines;  // kept lines read, each once, in file order
  bool hasPortLine = false;
  bool portRefused = false;  // the last "SKK-PORT" value breaks the port rule
  SettingsProblem problem = SettingsProblem::kNone;
  int error = 0;
};

SettingsState& State() {
  static SettingsState state;
  return state;
}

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

void ApplySettingsLine(const std::string& line, std::string* portField) {
  SettingsState& state = State();
  std::string text;
  if (DictionaryValue(line, &text)) {
    state.loadedTexts.push_back(text);
  } else if (StartsWith(line, "SKK-PORT")) {
    // A refused value is shown as it is written, so the window says what to correct.
    *portField = ValueAfterEquals(line, 8);
    uint16_t port = 0;
    state.portRefused = !ParsePort(*portField, &port);
    state.loadedPort = state.portRefused ? 0 : port;
    if (!state.portRefused) *portField = std::to_string(port);
    state.hasPortLine = true;
  } else {
    KeepLine(line, &state.keptLines);
  }
}

bool DiffersFromSnapshot(const std::vector<std::string>& texts, int32_t port) {
  const SettingsState& state = State();
  return texts != state.loadedTexts || port != state.loadedPort;
}

// kPortRefused for a "SKK-PORT" value the port rule refuses, else kNone.
SettingsProblem PortProblem(const SettingsState& state) {
  return state.hasPortLine && state.portRefused ? SettingsProblem::kPortRefused
                                                : SettingsProblem::kNone;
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
FileRead ReadSettingsFile(std::vector<std::string>* lines, int* error) {
  const std::string& path = SettingsFilePath();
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

TextEncoding SettingsClientEncoding() {
  return SettingsHasLine(kClientEncodingUtf8Line) ? TextEncoding::kUtf8 : TextEncoding::kEuc;
}

int SettingsRemoteTimeoutMs() {
  const std::string prefix = std::string(kRemoteTimeoutKey) + "=";
  int ms = kDefaultRemoteTimeoutMs;
  for (const std::string& line : State().keptLines) {
    // A kept timeout line holds a valid number (settings/kept_lines.cpp).
    if (StartsWith(line, prefix)) {
      ParseDecimal(std::string_view(line).substr(prefix.size()), 1, kMaxRemoteTimeoutMs, &ms);
    }
  }
  return ms;
}

bool SettingsHasLine(const std::string& line) {
  const std::vector<std::string>& kept = State().keptLines;
  return std::find(kept.begin(), kept.end(), line) != kept.end();
}

void SetSettingsFilePath(const std::string& path) {
  State().filePath = path;
  State().filePathSet = true;
}

const std::string& SettingsFilePath() {
  SettingsState& state = State();
  if (!state.filePathSet) SetSettingsFilePath(SettingsPath());
  return state.filePath;
}

int LoadSettings(void* owner, DictionaryStore* store, std::string* portField) {
  SettingsState& state = State();
  state.loadedTexts.clear();
  state.loadedPort = 0;
  state.portRefused = false;
  state.hasPortLine = false;
  state.keptLines.clear();
  state.error = 0;
  std::vector<std::string> lines;
  switch (ReadSettingsFile(&lines, &state.error)) {
    case FileRead::kRead:
      break;
    case FileRead::kNoFile:
      state.problem = SettingsProblem::kNoFile;
      return 0;
    case FileRead::kLineTooLong:
      state.problem = SettingsProblem::kLineTooLong;
      return 0;
  }
  try {
    for (const std::string& line : lines) ApplySettingsLine(line, portField);
  } catch (const std::bad_alloc&) {
    EndThreadAfterAllocationFailure();
  }

  store->SetPathBase(UserDirsFromEnvironment().home, SettingsDirectory(SettingsFilePath()));
  state.problem = PortProblem(state);
  if (state.problem != SettingsProblem::kNone) {
    // Listed, so it is shown and saved as it is, but not opened: the server will not start.
    store->Reload(state.loadedTexts, /*open=*/false);
    return 0;
  }
  if (LoadDictionaries(owner, store, state.loadedTexts, false) != 0) {
    state.problem = SettingsProblem::kNoDictionaryOpened;
    return 0;
  }
  state.problem =
      state.loadedTexts.empty() ? SettingsProblem::kNoDictionaryLine : SettingsProblem::kNone;
  return state.problem == SettingsProblem::kNone ? 1 : 0;
}

bool ReadSettingsDictionaries(std::vector<std::string>* texts) {
  std::vector<std::string> lines;
  int error = 0;
  FileRead read = ReadSettingsFile(&lines, &error);
  if (read == FileRead::kNoFile) {
    LogLine("cannot read the settings file " + SettingsFilePath() + " (" + std::strerror(error) +
            "): the dictionary list stays as it is");
  }
  if (read != FileRead::kRead) return false;
  texts->clear();
  std::string text;
  for (const std::string& line : lines) {
    if (DictionaryValue(line, &text)) texts->push_back(text);
  }
  State().loadedTexts = *texts;
  return true;
}

bool ReloadSettingsDictionaries(DictionaryStore* store) {
  std::vector<std::string> texts;
  if (!ReadSettingsDictionaries(&texts)) return false;
  for (const StoreChange& change : store->Reload(texts)) {
    LogLine("reload: " + DescribeChange(change));
  }
  return true;
}

SettingsProblem LastSettingsProblem() {
  return State().problem;
}
int LastSettingsError() {
  return State().error;
}
int32_t LoadedSettingsPort() {
  return State().loadedPort;
}

int SettingsChanged(const DictionaryStore& store, int32_t port) {
  return DiffersFromSnapshot(store.Texts(), port) ? 1 : 0;
}

SettingsSave SaveSettings(const DictionaryStore& store, const std::string& portField) {
  uint16_t value = 0;
  int32_t port = ParsePort(portField, &value) ? value : 0;
  std::vector<std::string> texts = store.Texts();
  if (!DiffersFromSnapshot(texts, port)) return SettingsSave::kUnchanged;
  std::string text = SettingsFileText(texts, port, State().keptLines);
  const std::string& path = SettingsFilePath();
  if (!WriteFileAtomically(path, text.data(), text.size())) {
    LogDiagnostic(("cannot write the settings file " + path).c_str(), errno);
    return SettingsSave::kFailed;
  }
  return SettingsSave::kWritten;
}

void ResetSettingsState() {
  State() = SettingsState();
}
