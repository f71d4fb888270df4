/*
 * Turns a store snapshot into display rows, one for each entry and in the same order. An entry
 * with a source is described by that source; one without gets a failure text instead, and its
 * kind, encoding and count stay empty.
 */
#include "ui/dictionary_rows.h"

#include <cstring>

#include "settings/dictionary_list_boxes.h"

namespace kanadamari {

namespace {

const char* KindName(SourceKind kind) {
  switch (kind) {
    case SourceKind::kJisyo:
      return "SKK-JISYO";
    case SourceKind::kCdb:
      return "cdb";
    case SourceKind::kSkkServer:
      return "SKK サーバー";
    case SourceKind::kWeb:
      return "変換サービス";
  }
  // Reached only by a value outside the cases above. Having no default lets compilers warn when a
  // new enumerator is not handled.
  return "";
}

bool IsRemote(SourceKind kind) {
  return kind == SourceKind::kSkkServer || kind == SourceKind::kWeb;
}

std::string FailedState(const StoreEntry& entry) {
  if (!entry.opened) return "開いていません";
  std::string state = DictionaryFailureText(entry.error.failure);
  // Only a system failure carries an errno value worth explaining; 0 would add a misleading
  // success text.
  if (entry.error.failure == OpenFailure::kSystem && entry.error.error != 0) {
    state += " (" + std::string(std::strerror(entry.error.error)) + ")";
  }
  return state;
}

}  // namespace

std::vector<DictionaryRow> DictionaryRows(const StoreSnapshot& snapshot) {
  std::vector<DictionaryRow> rows;
  for (const StoreEntry& entry : snapshot.entries) {
    DictionaryRow row;
    row.path = entry.path;
    // A null source must be caught before Describe() is called on it.
    if (entry.source == nullptr) {
      row.state = FailedState(entry);
      rows.push_back(row);
      continue;
    }
    SourceDescription description = entry.source->Describe();
    row.answering = true;
    row.kind = KindName(description.kind);
    if (!IsRemote(description.kind)) {
      row.encoding = EncodingName(description.encoding);
      row.entries = std::to_string(description.entries);
    }
    row.state = description.outOfOrder ? "応答中 (順序を整えて検索)" : "応答中";
    rows.push_back(row);
  }
  return rows;
}

}  // namespace kanadamari
