// The settings reader: an arbitrary settings file is read; right after reading nothing counts as
// changed, and what is then saved reads back as the same list and port.

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dict/dictionary_store.h"
#include "fuzz/fuzz_support.h"
#include "settings/message_box.h"
#include "settings/settings.h"

namespace kanadamari {

namespace {

struct Loaded {
  std::vector<std::string> paths;
  int32_t port = 0;
  std::string portField;
};

// The paths in a fuzzed settings file name arbitrary files, which must be neither read nor get
// an index beside them: every dictionary fails to open, as one that is not an SKK dictionary.
std::shared_ptr<const Source> OpenNothing(const std::string&, OpenError* error) {
  error->failure = OpenFailure::kNotSkkDictionary;
  return nullptr;
}

Loaded Load(Settings* settings, DictionaryStore* store) {
  SettingsLoad read = settings->Load(nullptr, store);
  Loaded loaded;
  loaded.portField = read.portField;
  loaded.paths = store->Texts();
  loaded.port = read.port;
  return loaded;
}

std::string Describe(const Loaded& loaded) {
  std::string text = "port " + std::to_string(loaded.port) + ", paths:";
  for (const std::string& path : loaded.paths) text += " [" + path + "]";
  return text;
}

}  // namespace

int FuzzOneInput(const uint8_t* data, size_t size) {
  // Every dictionary fails to open here, so the warning boxes go nowhere too.
  static const bool silenced =
      (SilenceReports(), SetMessageBoxHandler([](void*, const std::string&, const std::string&) {}),
       true);
  (void)silenced;
  const std::string original = FuzzDirectory() + "/original.ini";
  const std::string saved = FuzzDirectory() + "/saved.ini";
  WriteFuzzFile(original, std::string(reinterpret_cast<const char*>(data), size));

  DictionaryStore store(OpenNothing);
  Settings originalFile(original);
  Loaded first = Load(&originalFile, &store);
  FUZZ_CHECK(!originalFile.Changed(store, first.port), "a file just read counts as changed");
  FUZZ_CHECK(originalFile.Save(store, first.portField) == SettingsSave::kUnchanged,
             "an unchanged exit rewrote the file");

  // Saved by settings that read nothing, so that the whole list and port are written.
  Settings savedFile(saved);
  ::unlink(saved.c_str());
  savedFile.Save(store, first.portField);
  DictionaryStore reread(OpenNothing);
  Loaded second = Load(&savedFile, &reread);
  FUZZ_CHECK(second.paths == first.paths && second.port == first.port,
             Describe(first) + " read back as " + Describe(second));
  return 0;
}

}  // namespace kanadamari

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kanadamari::FuzzOneInput(data, size);
}
