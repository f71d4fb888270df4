/*
 * Turns the outcome of a change to the store's list into log lines and message boxes. Both entry
 * points hand their texts to the store, collect the changes and pass them to Report, which picks
 * out the warnings, words them through DictionaryWarningText and gives back the result. They
 * differ in what counts as success: LoadDictionaries looks at the store after the reload, while
 * ReplaceDictionaries takes the store's own verdict.
 */
#include "settings/dictionary_list_boxes.h"

#include <string>

#include "common/log.h"
#include "settings/message_box.h"

namespace kanadamari {

namespace {

constexpr char kNoDictionaryText[] = "SKK の辞書が一つもありません";

bool IsWarning(StoreChange::Kind kind) {
  return kind == StoreChange::Kind::kFailed || kind == StoreChange::Kind::kEmptied ||
         kind == StoreChange::Kind::kKept;
}

// Logs and shows what `changes` did not open; then the error when nothing `answers`. Returns
// `answers`.
bool Report(void* owner, const std::vector<StoreChange>& changes, bool answers, bool silent) {
  for (const StoreChange& change : changes) {
    if (!IsWarning(change.kind)) continue;
    LogLine(DescribeChange(change));
    if (!silent) ShowMessageBox(owner, DictionaryWarningText(change), kWarningCaption);
  }
  if (answers) return true;
  if (!silent) ShowMessageBox(owner, kNoDictionaryText, kErrorCaption);
  return false;
}

}  // namespace

std::string DictionaryFailureText(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::kNoSuchFile:
      return "辞書ファイルがありません";
    case OpenFailure::kPermissionDenied:
      return "辞書ファイルを読む権限がありません";
    case OpenFailure::kDirectory:
      return "辞書ではなくディレクトリです";
    case OpenFailure::kNotRegularFile:
      return "辞書が通常のファイルではありません";
    case OpenFailure::kNotSkkDictionary:
      return "SKK の辞書ではありません";
    case OpenFailure::kDamagedCdb:
      return "cdb ファイルが壊れています";
    case OpenFailure::kBadAddress:
      return "辞書サーバーまたは変換サービスのアドレスとして読めません";
    case OpenFailure::kUnknownHost:
      return "辞書サーバーのホスト名が見つかりません";
    case OpenFailure::kNoHttpLibrary:
      return std::string("変換サービスに使う libcurl を読み込めません (Debian のパッケージ ") +
             kHttpLibraryPackage + " または " + kHttpLibraryPackageBefore13 + " を入れてください)";
    // These two have no wording of their own and share the general text below. Without a default
    // label, a compiler that checks enum switches can point out a newly added value.
    case OpenFailure::kNone:
    case OpenFailure::kSystem:
      break;
  }
  return "辞書ファイルを開けません";
}

std::string DictionaryWarningText(const StoreChange& change) {
  return DictionaryFailureText(change.error.failure) + "\n" + change.path;
}

bool LoadDictionaries(void* owner, DictionaryStore* store, const std::vector<std::string>& texts,
                      bool silent) {
  std::vector<StoreChange> changes = store->Reload(texts);
  // Judged after Reload, so Current() already reflects `texts`. An empty list counts as success,
  // with no error box, because no dictionary was asked for.
  return Report(owner, changes, texts.empty() || store->Current()->Answering() > 0, silent);
}

bool ReplaceDictionaries(void* owner, DictionaryStore* store,
                         const std::vector<std::string>& texts) {
  std::vector<StoreChange> changes;
  bool replaced = store->ReloadIfAnyAnswers(texts, &changes);
  return Report(owner, changes, replaced, false);
}

}  // namespace kanadamari
