/*
 * Sorts the errno of a failed open into a failure kind, and words a failure kind as a short phrase
 * for a message.
 */
#include "dict/open_error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace kanadamari {

OpenError OpenErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return {OpenFailure::kNoSuchFile, 0};
    case EACCES:
    case EPERM:
      return {OpenFailure::kPermissionDenied, 0};
    case EISDIR:
      return {OpenFailure::kDirectory, 0};
    case EINVAL:  // ReadOnlyFile's answer for a FIFO, a device or a socket
      return {OpenFailure::kNotRegularFile, 0};
    default:
      // The errno is kept here because DescribeOpenFailure looks the text up from it; the kinds
      // above have fixed wording and carry 0.
      return {OpenFailure::kSystem, error};
  }
}

std::string DescribeOpenFailure(const OpenError& error) {
  switch (error.failure) {
    case OpenFailure::kNone:
      return "open";
    case OpenFailure::kNoSuchFile:
      return "no such file";
    case OpenFailure::kPermissionDenied:
      return "permission denied";
    case OpenFailure::kDirectory:
      return "a directory, not a dictionary";
    case OpenFailure::kNotRegularFile:
      return "not a regular file";
    case OpenFailure::kNotSkkDictionary:
      return "not an SKK dictionary";
    case OpenFailure::kDamagedCdb:
      return "a damaged cdb file";
    case OpenFailure::kBadAddress:
      return "not an address of the form skkserv://HOST:PORT or http(s)://...";
    case OpenFailure::kUnknownHost:
      return "the host name does not resolve";
    case OpenFailure::kNoHttpLibrary:
      return std::string("libcurl does not load (install the Debian package ") +
             kHttpLibraryPackage + " or " + kHttpLibraryPackageBefore13 + ")";
    case OpenFailure::kSystem:
      // Leaves the switch for the errno text below.
      break;
  }
  std::string text = std::strerror(error.error);
  // Lowers the first letter to match the fixed phrases: "Input/output error" for EIO becomes
  // "input/output error". The cast to unsigned char is needed because tolower is undefined for
  // negative values other than EOF, which a non-ASCII byte of a localised message can give.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace kanadamari
