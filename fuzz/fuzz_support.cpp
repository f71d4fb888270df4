#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/log.h"
#include "tests/support/temp_dir.h"

namespace kanadamari {

const std::string& FuzzDirectory() {
  // Removed by its static destructor when libFuzzer ends the run with exit(), where an atexit
  // handler would run; a crash or timeout ends the process without either, and fuzz.sh removes
  // the TMPDIR it gave the target.
  static const std::unique_ptr<TempDir> directory = MakeTempDirOrNull();
  if (directory == nullptr) FuzzFailure("mkdtemp", "no temporary directory under $TMPDIR");
  return directory->path();
}

void WriteFuzzFile(const std::string& path, const std::string& bytes) {
  if (!WriteWholeFile(path, bytes)) FuzzFailure("write", path);
}

void FuzzFailure(const char* invariant, const std::string& detail) {
  std::fprintf(stderr, "invariant broken: %s\n%s\n", invariant, detail.c_str());
  std::abort();
}

void SilenceReports() {
  SetDiagnosticSink([](const std::string&, long) {});
}

}  // namespace kanadamari
