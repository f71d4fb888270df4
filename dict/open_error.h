#pragma once

#include <string>

namespace kanadamari {

// Why a list entry does not answer: the result of opening a source of any kind.
enum class OpenFailure {
  kNone,
  kNoSuchFile,
  kPermissionDenied,
  kDirectory,
  kNotRegularFile,
  kNotSkkDictionary,
  kDamagedCdb,
  kBadAddress,     // a remote entry whose address cannot be read ("skkserv://HOST:PORT")
  kUnknownHost,    // a remote entry's host name does not resolve
  kNoHttpLibrary,  // a web entry: libcurl, which it is asked through, does not load
  kSystem,         // another error of the system, in OpenError::error
};

// The Debian package that installs the libcurl a web entry loads, for the messages that say
// what to install: its name from Debian 13 on, and its name before.
constexpr char kHttpLibraryPackage[] = "libcurl4t64";
constexpr char kHttpLibraryPackageBefore13[] = "libcurl4";

// kNone when the source opened.
struct OpenError {
  OpenFailure failure = OpenFailure::kNone;
  int error = 0;  // errno, for kSystem
  bool operator==(const OpenError&) const = default;
};

// The failure of an open that set errno: no such file, permission denied and so on.
OpenError OpenErrorFromErrno(int error);

// The reason in plain English words ("no such file", "a damaged cdb file"), for stderr and logs.
std::string DescribeOpenFailure(const OpenError& error);

}  // namespace kanadamari
