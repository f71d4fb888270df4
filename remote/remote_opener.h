#pragma once

#include <memory>
#include <string>

#include "dict/source.h"

// The program's opener of list entries (DictionaryStore::Opener): a remote entry
// (IsRemoteEntry) as the source it names, anything else as OpenSource does.
std::shared_ptr<const Source> OpenAnySource(const std::string& path, OpenError* error);
