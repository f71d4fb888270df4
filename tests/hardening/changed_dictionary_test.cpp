#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "dict/dictionary_store.h"
#include "dict/lookup.h"
#include "dict/lookup_for_testing.h"
#include "dict/store_follower.h"
#include "server/server.h"
#include "tests/hardening/hardening_support.h"
#include "tests/support/test_env.h"

namespace kanadamari {

namespace {

using Lookup = CandidateText (*)(Dictionary*, const char*, std::size_t);

// The same readings with longer candidates, so every offset after the first entry moves.
std::string RewrittenDictionary(const std::vector<std::string>& readings) {
  std::string text = ";; okuri-ari entries.\n;; okuri-nasi entries.\n";
  for (const std::string& reading : readings) text += reading + " /new-" + reading + "/\n";
  return text;
}

struct Change {
  const char* name;
  void (*apply)(const std::string& path, const std::string& old, const std::string& rewritten);
  bool oldBytesStayVisible;  // the open descriptor still reads the old file
};

const Change kChanges[] = {
    {"truncated to nothing",
     [](const std::string& p, const std::string&, const std::string&) {
       ASSERT_EQ(::truncate(p.c_str(), 0), 0);
     },
     false},
    {"truncated inside an entry",
     [](const std::string& p, const std::string& old, const std::string&) {
       ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(old.size() / 2 + 3)), 0);
     },
     false},
    {"truncated inside its last line",
     [](const std::string& p, const std::string& old, const std::string&) {
       ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(old.size() - 3)), 0);
     },
     false},
    {"rewritten in place",
     [](const std::string& p, const std::string&, const std::string& rewritten) {
       FILE* file = std::fopen(p.c_str(), "r+b");
       ASSERT_NE(file, nullptr);
       std::fwrite(rewritten.data(), 1, rewritten.size(), file);
       std::fclose(file);
     },
     false},
    {"overwritten without newlines",
     [](const std::string& p, const std::string& old, const std::string&) {
       FILE* file = std::fopen(p.c_str(), "r+b");
       ASSERT_NE(file, nullptr);
       std::string filler(old.size(), 'x');
       std::fwrite(filler.data(), 1, filler.size(), file);
       std::fclose(file);
     },
     false},
    {"rewritten in place as no dictionary yet",  // every line where it was, the header not yet
     [](const std::string& p, const std::string& old, const std::string&) {
       std::string text = old;
       text.replace(text.find(";; okuri-nasi"), 13, ";; not-yet-na");
       for (std::size_t at = 0; (at = text.find(" /c", at)) != std::string::npos;)
         text[at + 2] = 'x';
       ASSERT_TRUE(WriteWholeFile(p, text));
     },
     false},
    {"deleted",
     [](const std::string& p, const std::string&, const std::string&) {
       ASSERT_EQ(::unlink(p.c_str()), 0);
     },
     true},
    {"replaced by a rename",
     [](const std::string& p, const std::string&, const std::string& rewritten) {
       std::string fresh = p + ".new";
       FILE* file = std::fopen(fresh.c_str(), "wb");
       ASSERT_NE(file, nullptr);
       std::fwrite(rewritten.data(), 1, rewritten.size(), file);
       std::fclose(file);
       ASSERT_EQ(::rename(fresh.c_str(), p.c_str()), 0);
     },
     true},
};

// A lookup either finds nothing or returns bytes the file holds now, within one line.
void ExpectOnlyBytesOf(Dictionary* d, Lookup lookup, const std::vector<std::string>& keys,
                       const std::string& visible) {
  for (const std::string& key : keys) {
    CandidateText text = lookup(d, key.data(), key.size());
    if (text.bytes == nullptr) continue;
    std::string found(text.View());
    EXPECT_EQ(found.find('\n'), std::string::npos) << key;
    EXPECT_NE(visible.find(found), std::string::npos) << key << " gave bytes the file lacks";
  }
}

std::vector<std::string> KeysFor(const std::vector<std::string>& readings) {
  std::vector<std::string> keys;
  for (const std::string& reading : readings) {
    keys.push_back(reading + " ");
    keys.push_back(reading + "0 ");  // a miss beside each hit
  }
  return keys;
}

// The file is read, never mapped: whatever happens to it while it is open, lookups through both
// paths neither crash nor read outside their buffers nor return bytes the file does not hold;
// reopening then serves what the path names now.
TEST(ChangedDictionaryTest, LookupsGiveOnlyWhatTheFileHolds) {
  std::vector<std::string> readings;
  const std::string old = NumberedDictionary(400, &readings);
  const std::string rewritten = RewrittenDictionary(readings);
  const std::vector<std::string> keys = KeysFor(readings);
  StartRecording();
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    TempDir dir;
    std::string path = dir.Write("SKK-JISYO.changing", old);
    Dictionary d;
    ASSERT_EQ(OpenDictionary(&d, path), OpenError{});
    change.apply(path, old, rewritten);
    std::string visible = change.oldBytesStayVisible ? old : ReadWholeFile(path);
    ExpectOnlyBytesOf(&d, LookupCandidates, keys, visible);
    ExpectOnlyBytesOf(&d, LookupCandidatesByProbes, keys, visible);
    CloseDictionary(&d);

    // Reopening serves what the path holds now (a cut last line is no entry).
    std::string now = ReadWholeFile(path);
    std::string expected = now.find("\nr17 /c17/\n") != std::string::npos       ? "/c17"
                           : now.find("\nr17 /new-r17/\n") != std::string::npos ? "/new-r17"
                                                                                : "<none>";
    if (OpenDictionary(&d, path) == OpenError{}) {
      CandidateText text = LookupCandidates(&d, "r17 ", 4);
      EXPECT_EQ(text.bytes == nullptr ? "<none>" : std::string(text.View()), expected);
      CloseDictionary(&d);
    } else {
      EXPECT_EQ(expected, "<none>");
    }
  }
  StopRecording();
}

// One reply read up to its newline (every reply asked for here ends in one).
std::string ReadReply(int fd) {
  std::string reply;
  char c = 0;
  while (reply.size() < 4096 && ::recv(fd, &c, 1, 0) == 1) {
    reply += c;
    if (c == '\n') break;
  }
  return reply;
}

class ChangedDictionaryServerTest : public ::testing::Test {
 protected:
  void SetUp() override { StartRecording(); }
  void TearDown() override {
    StopRecording();
    server.Stop();
  }
  // Serves `path` alone from a fresh store.
  void Serve(const std::string& path) {
    store = std::make_unique<DictionaryStore>();
    store->Reload({path});
    ASSERT_EQ(store->Current()->Answering(), 1);
    ServerOptions options;
    options.store = store.get();
    options.env = SharedTestEnv();
    ASSERT_TRUE(server.Start(0, options));
    ASSERT_EQ(server.WaitUntilReady(5000), ServerReady::kListening);
  }
  std::unique_ptr<DictionaryStore> store;
  Server server;  // declared after the store it answers from, so it stops first
};

// Over the wire: while the file changes under the server every reply stays well formed and
// holds only bytes the file holds; after the reload the new file answers correctly.
TEST_F(ChangedDictionaryServerTest, RepliesStayWellFormedAndTheReloadServesTheNewFile) {
  std::vector<std::string> readings;
  const std::string old = NumberedDictionary(400, &readings);
  const std::string rewritten = RewrittenDictionary(readings);
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    TempDir dir;
    std::string path = dir.Write("SKK-JISYO.changing", old);
    Serve(path);
    UniqueFd client = ConnectLoopback(server.BoundPort());
    ASSERT_TRUE(client.Valid());

    change.apply(path, old, rewritten);
    std::string visible = ReadWholeFile(path);
    for (std::size_t i = 0; i < readings.size(); i += 7) {
      ASSERT_TRUE(SendAll(client.Get(), "1" + readings[i] + " "));
      std::string reply = ReadReply(client.Get());
      if (reply == "4\n") continue;
      ASSERT_GE(reply.size(), 3u) << reply;
      EXPECT_EQ(reply.front(), '1');
      EXPECT_EQ(reply.substr(reply.size() - 2), "/\n");
      std::string text = reply.substr(1, reply.size() - 3);
      EXPECT_NE((change.oldBytesStayVisible ? old : visible).find(text), std::string::npos)
          << readings[i] << " gave bytes the file lacks";
    }

    if (visible == old || visible == rewritten) {
      store->Reload(store->Texts());  // what a reload signal does
      ASSERT_TRUE(SendAll(client.Get(), "1r17 "));
      EXPECT_EQ(ReadReply(client.Get()), visible == old ? "1/c17/\n" : "1/new-r17/\n");
    }
    server.Stop();
  }
}

// What a fresh opening of `path` answers for "r17"; the old version's answer while the path
// shows no file (the open one goes on serving it).
std::string FreshReply(const std::string& path) {
  if (::access(path.c_str(), F_OK) != 0) return "1/c17/\n";
  Dictionary d;
  if (OpenDictionary(&d, path) != OpenError{}) return "4\n";
  CandidateText text = LookupCandidates(&d, "r17 ", 4);
  std::string reply = text.bytes == nullptr ? "4\n" : "1" + std::string(text.View()) + "/\n";
  CloseDictionary(&d);
  return reply;
}

// Followed dictionaries: the follower finds each change, so soon after it the server answers as
// the file now reads.
TEST_F(ChangedDictionaryServerTest, FollowedDictionaryIsAnsweredAsItNowReads) {
  std::vector<std::string> readings;
  const std::string old = NumberedDictionary(400, &readings);
  const std::string rewritten = RewrittenDictionary(readings);
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    TempDir dir;
    std::string path = dir.Write("SKK-JISYO.changing", old);
    Serve(path);
    StoreFollower follower(store.get(), nullptr, 50, 100);
    UniqueFd client = ConnectLoopback(server.BoundPort());
    ASSERT_TRUE(client.Valid());
    ASSERT_TRUE(SendAll(client.Get(), "1r17 "));
    ASSERT_EQ(ReadReply(client.Get()), "1/c17/\n");

    change.apply(path, old, rewritten);
    const std::string expected = FreshReply(path);
    std::string reply;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (reply != expected && std::chrono::steady_clock::now() < end) {
      ASSERT_TRUE(SendAll(client.Get(), "1r17 "));
      reply = ReadReply(client.Get());
    }
    EXPECT_EQ(reply, expected);
    server.Stop();
  }
}

}  // namespace

}  // namespace kanadamari
