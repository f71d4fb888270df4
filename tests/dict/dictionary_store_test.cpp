#include "dict/dictionary_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "tests/dict/dict_test_support.h"

namespace kanadamari {

namespace {

// What a request for `reading` finds in each source of the list, joined, as the server sends it
// before merging.
std::string Answer(const DictionaryStore& store, const std::string& reading = "kana") {
  std::string joined;
  ClientCandidates found;
  SnapshotRef list = store.Current();  // held while its entries are read
  for (const StoreEntry& entry : list->entries) {
    if (entry.source != nullptr &&
        entry.source->Lookup(reading + " ", TextEncoding::kEuc, nullptr, &found)) {
      joined += found.text;
    }
  }
  return joined;
}

std::vector<std::string> Lines(const std::vector<StoreChange>& changes) {
  std::vector<std::string> lines;
  for (const StoreChange& change : changes) lines.push_back(DescribeChange(change));
  return lines;
}

class DictionaryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDiagnosticSink([](const std::string&, long) {});
    a = dir.Write("a.jisyo", OneEntryDictionary("A1"));
    b = dir.Write("b.jisyo", OneEntryDictionary("B1"));
  }
  void TearDown() override { SetDiagnosticSink(nullptr); }
  TempDir dir;
  std::string a, b;
  DictionaryStore store;
};

// A reload keeps the sources of entries that stay and still show the same file, opens the new
// ones and names the removed ones; the old snapshot goes on answering for whoever holds it.
TEST_F(DictionaryStoreTest, ReloadKeepsWhatStaysOpensWhatIsNewAndNamesWhatWent) {
  EXPECT_EQ(Lines(store.Reload({a, b})), (std::vector<std::string>{"opened " + a, "opened " + b}));
  SnapshotRef before = store.Current();
  std::string c = dir.Write("c.jisyo", OneEntryDictionary("C1"));
  EXPECT_EQ(Lines(store.Reload({c, a})),
            (std::vector<std::string>{"opened " + c, "no longer serving " + b}));
  SnapshotRef after = store.Current();
  ASSERT_EQ(after->entries.size(), 2u);
  EXPECT_EQ(after->entries[1].source, before->entries[0].source);  // a was not reopened
  EXPECT_EQ(Answer(store), "/C1/A1");
  EXPECT_EQ(before->entries[1].source->Describe().path, b);  // still usable by its holder
  EXPECT_EQ(store.Texts(), (std::vector<std::string>{c, a}));
  EXPECT_TRUE(store.Reload({c, a}).empty());  // nothing changed, nothing to say
}

// Each kind of failure is named in plain words, once: a later reload or refresh of the same path
// showing the same thing says nothing more, and the path is opened once it shows a dictionary.
TEST_F(DictionaryStoreTest, FailuresAreNamedOnceAndRetriedWhenThePathChanges) {
  std::string directory = dir.path() + "/a directory";
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string text = dir.Write("text", "no dictionary here\n");
  std::string damaged = dir.Write("SKK-JISYO.L.cdb", std::string(100, '\0'));
  std::string missing = dir.path() + "/SKK-JISYO.late";
  std::vector<std::string> list = {missing, directory, fifo, text, damaged};
  EXPECT_EQ(Lines(store.Reload(list)),
            (std::vector<std::string>{
                missing + ": no such file; not served",
                directory + ": a directory, not a dictionary; not served",
                fifo + ": not a regular file; not served",
                text + ": not an SKK dictionary; not served",
                damaged + ": a damaged cdb file; not served",
            }));
  EXPECT_EQ(store.Current()->Answering(), 0);
  EXPECT_TRUE(store.Reload(list).empty());
  EXPECT_TRUE(store.Refresh().empty());
  ASSERT_TRUE(WriteWholeFile(missing, OneEntryDictionary("late")));
  EXPECT_EQ(Lines(store.Refresh()), std::vector<std::string>{"opened " + missing});
  EXPECT_EQ(Answer(store), "/late");
}

TEST_F(DictionaryStoreTest, UnreadableDictionaryIsNamedAsSuch) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ASSERT_EQ(::chmod(a.c_str(), 0), 0);
  EXPECT_EQ(Lines(store.Reload({a})),
            std::vector<std::string>{a + ": permission denied; not served"});
  ASSERT_EQ(::chmod(a.c_str(), 0644), 0);  // the change of mode is a change of the path
  EXPECT_EQ(Lines(store.Refresh()), std::vector<std::string>{"opened " + a});
}

// A dictionary replaced on disk is reopened; one that fails to reopen goes on answering from the
// file it opened, unless that file itself was rewritten: then it answers nothing, never torn
// replies.
TEST_F(DictionaryStoreTest, RefreshReopensKeepsOrEmptiesWhatChanged) {
  store.Reload({a, b});
  ASSERT_TRUE(ReplaceByRename(a, OneEntryDictionary("A2")));
  EXPECT_EQ(Lines(store.Refresh()), std::vector<std::string>{"reopened " + a});
  EXPECT_EQ(Answer(store), "/A2/B1");
  ASSERT_TRUE(ReplaceByRename(a, "no longer a dictionary\n"));
  EXPECT_EQ(Lines(store.Refresh()),
            std::vector<std::string>{a + ": not an SKK dictionary; still serving the version "
                                         "opened before"});
  EXPECT_EQ(Answer(store), "/A2/B1");
  ASSERT_TRUE(RewriteInPlace(b, "half written"));
  EXPECT_EQ(Lines(store.Refresh()),
            std::vector<std::string>{b + ": not an SKK dictionary; answering nothing until it "
                                         "reopens"});
  EXPECT_EQ(Answer(store), "/A2");
  ASSERT_TRUE(RewriteInPlace(b, OneEntryDictionary("B2")));
  EXPECT_EQ(Lines(store.Refresh()), std::vector<std::string>{"reopened " + b});
  EXPECT_EQ(Answer(store), "/A2/B2");
}

// An edit that keeps the size and the last-write time still moves the change time.
TEST_F(DictionaryStoreTest, EditKeepingSizeAndTimeIsNoticed) {
  store.Reload({a});
  SetModifiedTime(a, 1000000);
  store.Refresh();
  // The change time moves with the kernel's clock tick: let one pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(RewriteInPlace(a, OneEntryDictionary("A9")));
  SetModifiedTime(a, 1000000);
  EXPECT_EQ(Lines(store.Refresh()), std::vector<std::string>{"reopened " + a});
  EXPECT_EQ(Answer(store), "/A9");
}

// Opens as the store does, but finds no descriptor left while `g_outOfDescriptors` is set.
bool g_outOfDescriptors = false;
std::shared_ptr<const Source> OpenWithoutDescriptors(const std::string& path, OpenError* error) {
  if (!g_outOfDescriptors) return OpenSource(path, error);
  *error = OpenErrorFromErrno(EMFILE);
  return nullptr;
}

// With no descriptor left the reopen fails, and the open version goes on answering.
TEST_F(DictionaryStoreTest, ReopenWithoutDescriptorsKeepsServing) {
  DictionaryStore limited(OpenWithoutDescriptors);
  limited.Reload({a});
  ASSERT_TRUE(ReplaceByRename(a, OneEntryDictionary("A2")));
  g_outOfDescriptors = true;
  std::vector<std::string> lines = Lines(limited.Refresh());
  g_outOfDescriptors = false;
  EXPECT_EQ(lines, std::vector<std::string>{a + ": too many open files; still serving the "
                                                "version opened before"});
  EXPECT_EQ(Answer(limited), "/A1");
}

// Opens a remote entry as a file would open, but fails while `g_remoteDown` is set.
bool g_remoteDown = false;
std::string g_remoteAnswers;
std::shared_ptr<const Source> OpenRemoteAsFile(const std::string& path, OpenError* error) {
  if (!IsRemoteEntry(path)) return OpenSource(path, error);
  if (g_remoteDown) {
    *error = OpenErrorFromErrno(ECONNREFUSED);
    return nullptr;
  }
  return OpenSource(g_remoteAnswers, error);
}

// A failed remote entry names no file whose change would call for a retry: every change of the
// list tries it again, while a refresh (a file that changed) leaves it alone.
TEST_F(DictionaryStoreTest, FailedRemoteEntryIsTriedAgainByAChangeOfTheList) {
  DictionaryStore remote(OpenRemoteAsFile);
  const std::string url = "skkserv://127.0.0.1:1178";
  g_remoteAnswers = a;
  g_remoteDown = true;
  remote.Reload({url});
  EXPECT_EQ(remote.Current()->Answering(), 0);
  g_remoteDown = false;
  EXPECT_TRUE(remote.Refresh().empty());
  EXPECT_EQ(Lines(remote.Reload({url})), std::vector<std::string>{"opened " + url});
  EXPECT_EQ(Answer(remote), "/A1");
  EXPECT_TRUE(remote.Reload({url}).empty()) << "an answering remote entry is kept";
}

// A source as the store opens it, that says it found torn bytes while `g_torn` is set.
bool g_torn = false;
class TornSource final : public Source {
 public:
  explicit TornSource(std::shared_ptr<const Source> real) : real_(std::move(real)) {}
  bool Lookup(std::string_view key, TextEncoding client, TextConverter* converter,
              ClientCandidates* found) const override {
    return real_->Lookup(key, client, converter, found);
  }
  Completions Complete(std::string_view prefix, std::size_t limit, TextEncoding client,
                       TextConverter* converter) const override {
    return real_->Complete(prefix, limit, client, converter);
  }
  SourceDescription Describe() const override { return real_->Describe(); }
  FileStamp Stamp() const override { return real_->Stamp(); }
  bool WrittenSinceOpen() const override { return real_->WrittenSinceOpen(); }
  bool FoundTornEntry() const override { return g_torn; }

 private:
  std::shared_ptr<const Source> real_;
};
std::shared_ptr<const Source> OpenTornSource(const std::string& path, OpenError* error) {
  std::shared_ptr<const Source> real = OpenSource(path, error);
  return real == nullptr ? nullptr : std::make_shared<TornSource>(std::move(real));
}

// A source that found torn bytes is opened again even though its file's stamp did not move (a
// rewrite within one tick of a coarse file clock); once for what the path shows, so a file whose
// own lines are malformed is not scanned at every refresh.
TEST_F(DictionaryStoreTest, TornBytesReopenOncePerStampOfThePath) {
  DictionaryStore marked(OpenTornSource);
  marked.Reload({a, b});
  g_torn = true;
  std::vector<std::string> first = Lines(marked.Refresh());
  std::vector<std::string> again = Lines(marked.Refresh());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the change time moves a tick
  ASSERT_TRUE(RewriteInPlace(a, OneEntryDictionary("A2")));
  std::vector<std::string> changed = Lines(marked.Refresh());
  g_torn = false;
  EXPECT_EQ(first, (std::vector<std::string>{"reopened " + a, "reopened " + b}));
  EXPECT_TRUE(again.empty());
  EXPECT_EQ(changed, std::vector<std::string>{"reopened " + a});
  EXPECT_EQ(Answer(marked), "/A2/B1");
}

// A user database of one user, "kana", whose home is /home/kana.
class OneUserEnv : public Env {
 public:
  std::string HomeOfUser(const std::string& name) override {
    return name == "kana" ? "/home/kana" : std::string();
  }
};

TEST(EntryPathTest, HomeAndRelativePathsAreResolved) {
  struct Case {
    const char* text;
    const char* home;
    const char* base;
    const char* path;
  } cases[] = {
      {"~/dic/SKK-JISYO.mine", "/home/u", "/etc/k", "/home/u/dic/SKK-JISYO.mine"},
      {"SKK-JISYO.mine", "/home/u", "/home/u/.config/kanadamari",
       "/home/u/.config/kanadamari/SKK-JISYO.mine"},
      {"dic/SKK-JISYO.mine", "", "/base/", "/base/dic/SKK-JISYO.mine"},
      {"/usr/share/skk/SKK-JISYO.L", "/home/u", "/etc/k", "/usr/share/skk/SKK-JISYO.L"},
      {"~no-such-user-here/SKK-JISYO", "/home/u", "/etc/k", "~no-such-user-here/SKK-JISYO"},
      // "~name/" is that user's home, as a shell reads it.
      {"~kana/SKK-JISYO", "/home/u", "/etc/k", "/home/kana/SKK-JISYO"},
      {"~kana", "/home/u", "/etc/k", "/home/kana"},
      {"~/x", "", "/etc/k", "~/x"},
      {"relative", "", "", "relative"},
  };
  OneUserEnv users;
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveEntryPath(c.text, c.home, c.base, &users), c.path) << c.text;
  }
}

// Entries keep the text the user wrote; they answer from what it names.
TEST_F(DictionaryStoreTest, EntriesKeepTheirTextAndAnswerFromWhatItNames) {
  store.SetPathBase(dir.path(), dir.path());
  store.Reload({"~/a.jisyo", "b.jisyo"});
  EXPECT_EQ(store.Texts(), (std::vector<std::string>{"~/a.jisyo", "b.jisyo"}));
  EXPECT_EQ(store.Current()->entries[0].path, a);
  EXPECT_EQ(Answer(store), "/A1/B1");
}

// A list of which nothing would answer is not published when the caller asks so: the list
// before goes on answering.
TEST_F(DictionaryStoreTest, ListOfWhichNothingAnswersCanBeRefused) {
  store.Reload({a});
  std::vector<StoreChange> changes;
  EXPECT_FALSE(store.ReloadIfAnyAnswers({dir.path() + "/missing"}, &changes));
  EXPECT_EQ(Lines(changes),
            std::vector<std::string>{dir.path() + "/missing: no such file; not served"});
  EXPECT_EQ(store.Texts(), std::vector<std::string>{a});
  changes.clear();
  EXPECT_TRUE(store.ReloadIfAnyAnswers({b}, &changes));
  EXPECT_EQ(Answer(store), "/B1");
}

// Lookups run on snapshots while the list is replaced and its files change under it: every
// answer is one that some list gave, and nothing is freed under a reader (TSan and ASan check).
TEST_F(DictionaryStoreTest, SnapshotsServeConcurrentLookupsThroughReloads) {
  store.Reload({a});
  std::atomic<bool> stop{false};
  std::atomic<long> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        std::string answer = Answer(store);
        if (answer != "/A1" && answer != "/A1/B1" && answer != "/B1" && answer != "/A2" &&
            answer != "/A2/B1" && answer != "/B1/A2") {
          wrong.fetch_add(1);
        }
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    store.Reload(round % 2 == 0 ? std::vector<std::string>{a, b} : std::vector<std::string>{b});
    if (round == 100) {
      ASSERT_TRUE(ReplaceByRename(a, OneEntryDictionary("A2")));
      store.Refresh();
    }
  }
  stop.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

}  // namespace kanadamari
