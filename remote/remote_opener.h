#pragma once

#include <memory>
#include <string>

#include "dict/source.h"
#include "remote/remote_skips.h"
#include "remote/web_source.h"

namespace kanadamari {

// What the program opens remote entries with.
struct RemoteOptions {
  RemoteSkips skips;
  WebOptions web;
};

// The program's opener of list entries (DictionaryStore::Opener): a remote entry
// (IsRemoteEntry) as the source it names, anything else as OpenSource does.
std::shared_ptr<const Source> OpenAnySource(const std::string& path, OpenError* error,
                                            const RemoteOptions& options = {});

}  // namespace kanadamari
