#pragma once

#include <string>

#include "common/read_only_file.h"
#include "common/text_encoding.h"

namespace kanadamari {

// The encoding of the dictionary file open as `file` at `path`: from the "coding:" tag of its first
// line, else from a ".utf8" name, else EUC (common/text_encoding.h). Reads the start of the file
// with one pread; a failed read counts as a first line without a tag.
TextEncoding ReadDictionaryEncoding(const ReadOnlyFile& file, const std::string& path);

}  // namespace kanadamari
