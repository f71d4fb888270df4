#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/read_only_file.h"
#include "common/text_encoding.h"
#include "common/user_dirs.h"

namespace kanadamari {

class DictionaryStore;

// The settings file: "SKK-JISYO=<path>" lines (the dictionary list, in order) and a
// "SKK-PORT=<number>" line. A "SKK-JISYO" value is kept as the user wrote
// it ("~/dic/x", a path relative to the settings file's directory): the store resolves it, and it
// is saved back as it was.

// Computes the default settings path from the executable (/proc/self/exe): its file name's
// extension replaced by "ini", or ".ini" appended when it has none. Empty when the executable's
// path cannot be read.
std::string SettingsPath();

// The same rule applied to a given executable path ("build/kanadamari" -> "build/kanadamari.ini",
// "a/b.exe" -> "a/b.ini", "a/.hidden" -> "a/.hidden.ini").
std::string SettingsPathFor(const std::string& executable);

// The settings file when --settings is not given: `besideExecutable` when that file exists (a
// build tree or a portable copy), else UserSettingsPath(dirs).
std::string DefaultSettingsPath(const std::string& besideExecutable, const UserDirs& dirs);

// <configHome>/kanadamari/kanadamari.ini; empty when the configuration directory is unknown.
std::string UserSettingsPath(const UserDirs& dirs);

// What a first run writes: Debian's main dictionary on the standard port, answering this
// machine's own clients only (kListenLoopbackLine).
constexpr char kDefaultDictionary[] = "/usr/share/skk/SKK-JISYO.L";
constexpr int32_t kDefaultPort = 1178;

// What the user is told of a port the port rule (common/port_field.h) refuses, wherever it was
// written: the window's field, the SKK-PORT line.
inline constexpr char kPortRuleText[] =
    "the port must be a number from 1 to 65535, in digits only, such as 1178";

enum class FirstRun {
  kExisting,      // `path` exists (as a file, a link or anything else): nothing written
  kWritten,       // written with the dictionary, kDefaultPort and kListenLoopbackLine
  kNoDictionary,  // `path` is missing, and so is the dictionary to default to
  kFailed,        // the directory or the file could not be written; errno says why
};

// The first run of a user: when nothing is at `path` and `dictionary` exists, writes `path`
// atomically (its directory made first) with that one dictionary, port 1178 and
// SKK-LISTEN=loopback, so that a new installation serves no other machine until told to.
FirstRun WriteFirstRunSettings(const std::string& path, const std::string& dictionary);

// Settings lines of ours beyond the dictionary list and the port: each one "KEY=VALUE" line that
// is there or not. Settings::Load notes which are there (a line with one of their keys and another
// value is logged and ignored); Settings::Save writes them back after the port. Other unknown
// lines are dropped when the file is saved. Keeping another line is one entry in
// settings/kept_lines.cpp.
inline constexpr char kListenLoopbackLine[] = "SKK-LISTEN=loopback";  // 127.0.0.1 and ::1 only
// A new connection is taken to speak UTF-8 until its readings tell (else EUC).
inline constexpr char kClientEncodingUtf8Line[] = "SKK-CLIENT-ENCODING=utf-8";

// Asks a web conversion entry on every conversion, not only when nothing above it answered.
inline constexpr char kWebAlwaysLine[] = "SKK-WEB=always";
// "SKK-REMOTE-TIMEOUT=<ms>": how long a remote entry (another SKK server, a web service) may take
// to answer, 1 to 60000 ms; kDefaultRemoteTimeoutMs without the line. Kept as written.
inline constexpr char kRemoteTimeoutKey[] = "SKK-REMOTE-TIMEOUT";
constexpr int kDefaultRemoteTimeoutMs = 400;
constexpr int kMaxRemoteTimeoutMs = 60000;

// The text Settings::Save writes: the list, the port, then the kept lines present.
std::string SettingsFileText(const std::vector<std::string>& paths, int32_t port,
                             const std::vector<std::string>& keptLines = {});

// Why a Settings::Load failed, for the headless program's message.
enum class SettingsProblem {
  kNone,
  kNoFile,            // missing or unreadable
  kNoDictionaryLine,  // no "SKK-JISYO" line
  kPortRefused,       // the "SKK-PORT" value breaks the port rule (common/port_field.h)
  kNoDictionaryOpened,
  kLineTooLong,  // a line longer than kMaxSettingsLineLength; nothing of the file is used
};

// What one Settings::Load read, and why it failed if it did.
struct SettingsLoad {
  SettingsProblem problem = SettingsProblem::kNone;
  // After kNoFile: the errno of the failed open or read. After kLineTooLong: the line's number.
  int error = 0;
  bool hasPortLine = false;
  // The last "SKK-PORT" value: as written when the port rule refuses it (so that the window
  // says what to correct), else the port in digits. Empty without the line.
  std::string portField;
  int32_t port = 0;                    // 0 without a "SKK-PORT" line or for a refused one
  std::vector<std::string> keptLines;  // the kept lines read, each once, in file order
  int remoteTimeoutMs = kDefaultRemoteTimeoutMs;
  TextEncoding clientEncoding = TextEncoding::kEuc;  // what new connections start in

  bool Ok() const { return problem == SettingsProblem::kNone; }
  // Whether `line`, one of the kept lines above, was read.
  bool Has(std::string_view line) const;
};

// What Settings::Save did.
enum class SettingsSave {
  kWritten,
  kUnchanged,  // nothing differed from what was loaded: the file was left alone
  kFailed,     // the write failed (logged); the old file is as it was
};

// The settings file of the program, and what was last read of it: app/ builds one for the
// program's life and passes it in; tests build their own. UI (main) thread only, with one
// exception: Loaded() may be read on any thread while no Load runs (the store's opener reads the
// SKK-WEB line on the follower's thread, which starts after the first Load). Every failure is
// logged with what to do, or reported in the SettingsLoad.
class Settings {
 public:
  // `path` is the file read and written; empty when no place for it is known (Load then tells
  // so, and Save fails).
  explicit Settings(std::string path) : path_(std::move(path)) {}
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  const std::string& Path() const { return path_; }

  // Reads the file, takes the snapshot, points the store's paths at $HOME and the file's
  // directory, and makes the "SKK-JISYO" values, in file order, the store's list
  // (LoadDictionaries: boxes owned by `owner`). Ok() when the file was read, its port (if any)
  // keeps the port rule (common/port_field.h), it has a "SKK-JISYO" line and a dictionary
  // answers. A refused port makes the list without opening it; an unreadable file leaves the
  // store as it was.
  SettingsLoad Load(void* owner, DictionaryStore* store);

  // What the last Load read (nothing before the first).
  const SettingsLoad& Loaded() const { return loaded_; }

  // Whether the store's list (its texts) or `port` differs from what Load read. Texts are
  // compared whole.
  bool Changed(const DictionaryStore& store, int32_t port) const;

  // Writes the file atomically, with the store's texts, when Changed says so; the port is read
  // from `portField` (0 when the port rule refuses it). A failed write is logged and leaves the
  // old file intact.
  SettingsSave Save(const DictionaryStore& store, const std::string& portField);

  // The "SKK-JISYO" values of the file as it is now, in order, for a reload signal: the port
  // and the other lines are left to the next start. They become the snapshot's list, since the
  // file holds them: a later Save does not write the file back for them. False, with the reason
  // logged, when the file cannot be read whole; *texts and the snapshot are then untouched.
  bool ReadDictionaries(std::vector<std::string>* texts);

  // A reload signal: ReadDictionaries, then that list becomes the store's (unchanged
  // dictionaries stay open), each change logged once as "reload: <what changed>". No box. False
  // when the file could not be read; the store is then as it was.
  bool Reload(DictionaryStore* store);

 private:
  std::string path_;
  SettingsLoad loaded_;
  std::vector<std::string> loadedTexts_;  // the "SKK-JISYO" values in file order
};

// How messages name the settings file at `path`: "(unknown)" when no place for it is known.
std::string SettingsFileName(const std::string& path);

// What to tell the user about a failed Load of the file at `path`: the problem, then what to
// change, as two lines; none when `load` is Ok().
std::vector<std::string> SettingsProblemLines(const SettingsLoad& load, const std::string& path);

// Whether the tray program shows those lines in a box: for a refused port, and for a missing
// settings file that the first run could not write for want of a dictionary. Other problems
// show as the dictionary boxes or as the window alone.
bool SettingsProblemNeedsBox(const SettingsLoad& load);

// Nothing in a settings line is this long (bytes before the newline); a longer one makes the file
// invalid rather than making the reader hold all of it.
constexpr std::size_t kMaxSettingsLineLength = 64 * 1024;

enum class SettingsLineRead { kLine, kEnd, kTooLong };

// The settings file read forward from its start through a small buffer, so that an overlong
// line is refused without being held.
struct SettingsFileReader {
  explicit SettingsFileReader(const ReadOnlyFile& f) : file(f) {}
  const ReadOnlyFile& file;
  uint64_t offset = 0;  // where the next read starts
  std::size_t at = 0;   // the next byte in `buffer`
  std::size_t length = 0;
  int error = 0;  // errno of a failed read, after which the file reads as ended
  char buffer[4096];
};

// Reads the next whole line (with its newline, if any) into *line: kLine, kEnd at the end of the
// file, or kTooLong (reading stops there) for a line of more than kMaxSettingsLineLength bytes.
SettingsLineRead ReadSettingsLine(SettingsFileReader* reader, std::string* line);

}  // namespace kanadamari
