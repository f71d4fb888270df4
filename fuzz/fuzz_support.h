#pragma once

#include <string>

namespace kanadamari {

// Helpers shared by the fuzz targets.

// A mkdtemp directory under $TMPDIR (or /tmp) for this process, removed when it exits.
const std::string& FuzzDirectory();

// Replaces the file at `path` with `bytes` (written in place, not atomically). Aborts on failure.
void WriteFuzzFile(const std::string& path, const std::string& bytes);

// Ends the run with the message: libFuzzer reports the input that broke an invariant.
[[noreturn]] void FuzzFailure(const char* invariant, const std::string& detail = std::string());

#define FUZZ_CHECK(condition, detail)                  \
  do {                                                 \
    if (!(condition)) FuzzFailure(#condition, detail); \
  } while (false)

// Diagnostics go nowhere: a fuzz run would otherwise print millions of them.
void SilenceReports();

}  // namespace kanadamari
