// The request parser: an arbitrary byte stream, cut into receive blocks chosen by the input, is
// answered against three small dictionaries, two in EUC and one in UTF-8 (conversion "1",
// completion "4", "2", "3", "0", "K"), by a connection that follows its client's encoding.
// Replies must only ever be the protocol's forms; when every reading fits the key limit, the
// replies must be the same however the stream is cut, and the ones a plain reading of the stream
// expects.

#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/text_converter.h"
#include "common/text_encoding.h"
#include "dict/dictionary_store.h"
#include "fuzz/fuzz_support.h"
#include "server/client.h"
#include "server/host_reply.h"
#include "server/protocol.h"
#include "server/query_stats.h"

namespace kanadamari {

namespace {

const std::string kLongReading(1023, 'y');  // with its space, exactly the longest key

// Sorted as a lookup needs: okuri-ari descending, okuri-nasi ascending. "hello" comes before a
// comment line; the second dictionary has CRLF line ends.
std::string FirstDictionary() {
  return ";; okuri-ari entries.\n"
         "\xa4\xab"
         "k /\xbd\xf1/\xb7\xe7/\n"
         ";; okuri-nasi entries.\n"
         "abc /A1/A2/\n"
         "hello /H/\n"
         ";; a comment line inside the section\n"
         "xyz /X/\n" +
         kLongReading + " /long/\n";
}

const char kSecondDictionary[] =
    ";; okuri-ari entries.\r\n"
    ";; okuri-nasi entries.\r\n"
    "abc /B1/\r\n"
    "zz /Z/\r\n";

// In UTF-8, with candidates an EUC client cannot hold.
const char kThirdDictionary[] =
    ";; -*- coding: utf-8 -*-\n"
    ";; okuri-ari entries.\n"
    "かk /書/😀/\n"
    ";; okuri-nasi entries.\n"
    "abc /ABC/😈/\n"
    "かな /仮名/🔤/\n";

const char kEucKana[] = "\xa4\xab\xa4\xca";  // かな
const char kEucKaOkuri[] =
    "\xa4\xab"
    "k";  // かk

constexpr TextEncoding kEuc = TextEncoding::kEuc;
constexpr TextEncoding kUtf8 = TextEncoding::kUtf8;

// Every reading the dictionaries hold, in the client's encoding, with the reply the protocol
// gives a client of that encoding: a candidate that an earlier dictionary gave comes once.
const std::map<std::string, std::string>& KnownReplies(TextEncoding client) {
  static const std::map<std::string, std::string> euc = {
      {"abc", "1/A1/A2/B1//ABC/\n"},
      {"hello", "1/H/\n"},
      {"xyz", "1/X/\n"},
      {"zz", "1/Z//\n"},
      {kEucKaOkuri, "1/\xbd\xf1/\xb7\xe7/\n"},
      {kEucKana, "1/\xb2\xbe\xcc\xbe/\n"},
      {kLongReading, "1/long/\n"},
  };
  static const std::map<std::string, std::string> utf8 = {
      {"abc", "1/A1/A2/B1//ABC/😈/\n"},
      {"hello", "1/H/\n"},
      {"xyz", "1/X/\n"},
      {"zz", "1/Z//\n"},
      {"かk", "1/書/欠/😀/\n"},
      {"かな", "1/仮名/🔤/\n"},
      {kLongReading, "1/long/\n"},
  };
  return client == kUtf8 ? utf8 : euc;
}

// The okuri-nasi readings of the dictionaries in list and file order, as completion walks them,
// in the client's encoding, each with its dictionary's encoding.
struct NasiReading {
  std::string bytes;
  TextEncoding dictionary;
};
const std::vector<NasiReading>& NasiReadings(TextEncoding client) {
  static const std::vector<NasiReading> euc = {
      {"abc", kEuc}, {"hello", kEuc}, {"xyz", kEuc},  {kLongReading, kEuc},
      {"abc", kEuc}, {"zz", kEuc},    {"abc", kUtf8}, {kEucKana, kUtf8}};
  static const std::vector<NasiReading> utf8 = {
      {"abc", kEuc}, {"hello", kEuc}, {"xyz", kEuc},  {kLongReading, kEuc},
      {"abc", kEuc}, {"zz", kEuc},    {"abc", kUtf8}, {"かな", kUtf8}};
  return client == kUtf8 ? utf8 : euc;
}

bool IsWellFormed(TextEncoding encoding, const std::string& text) {
  return encoding == kUtf8 ? IsValidUtf8(text) : IsValidEuc(text);
}

// The reply to a completion request for `prefix` from a client of `client` encoding: the
// readings that begin with it, the prefix itself left out. A dictionary in the other encoding is
// asked with the converted prefix, which exists only when the prefix is well formed (the
// fixture's characters all have both forms).
std::string CompletionReply(TextEncoding client, const std::string& prefix) {
  std::vector<std::string> taken;
  for (const NasiReading& reading : NasiReadings(client)) {
    bool asked = reading.dictionary == client || IsWellFormed(client, prefix);
    bool fresh = std::find(taken.begin(), taken.end(), reading.bytes) == taken.end();
    bool longer = reading.bytes.size() > prefix.size();
    if (asked && longer && reading.bytes.compare(0, prefix.size(), prefix) == 0 && fresh) {
      taken.push_back(reading.bytes);
    }
  }
  if (taken.empty()) return "4\n";
  std::string reply = "1/";
  for (const std::string& reading : taken) reply += reading + "/";
  return reply + "\n";
}

// The host's addresses are two fixed ones: no resolver is asked.
class TwoAddressesEnv : public Env {
 public:
  int LookupHostAddresses(const char*, in_addr* addresses, int capacity) override {
    if (capacity < 2) return 0;
    addresses[0].s_addr = htonl(INADDR_LOOPBACK);
    addresses[1].s_addr = htonl(0x0A000001);
    return 2;
  }
};

HostReply& Host() {
  static HostReply host;
  return host;
}

DictionaryStore& Store() {
  static DictionaryStore store;
  return store;
}

void SetUpOnce() {
  SilenceReports();
  std::string first = FuzzDirectory() + "/first.jisyo";
  std::string second = FuzzDirectory() + "/second.jisyo";
  std::string third = FuzzDirectory() + "/third.jisyo";
  WriteFuzzFile(first, FirstDictionary());
  WriteFuzzFile(second, kSecondDictionary);
  WriteFuzzFile(third, kThirdDictionary);
  Store().Reload({first, second, third});
  if (Store().Current()->Answering() != 3) FuzzFailure("fixture dictionaries open");
  static TwoAddressesEnv env;
  if (!Host().Begin(&env)) FuzzFailure("host reply");
  Host().Resolve();
}

std::string HostReplyText() {
  return std::string(Host().Text());
}

struct Outcome {
  std::string replies;
  int result = 0;  // 0 the connection stays, 1 closed by "0", 2 stopped by "K"
};

// Feeds `stream` in blocks of the given sizes (repeated), as receives would deliver it.
Outcome Serve(const std::string& stream, const std::vector<std::size_t>& cuts, bool loopback) {
  Client client;
  client.loopbackPeer = loopback;
  static TextConverter converter;
  QueryCounters counters;
  const RequestContext context{&Host(), &counters, &converter, &Store()};
  Outcome outcome;
  ClientAction action = ClientAction::kKeep;
  std::size_t at = 0;
  for (std::size_t n = 0; at < stream.size() && action == ClientAction::kKeep; ++n) {
    std::size_t size = std::min(cuts[n % cuts.size()], stream.size() - at);
    action = HandleClientBlock(&client, stream.data() + at, size, context);
    at += size;
    // Taking the output, as a reading client does, lets a block paused at the limit go on.
    for (;;) {
      outcome.replies.append(PendingData(client.output), PendingBytes(client.output));
      ConsumeOutput(&client.output, PendingBytes(client.output));
      if (action != ClientAction::kKeep || !HasUnreadInput(client)) break;
      action = InterpretInput(&client, context);
    }
  }
  outcome.result = action == ClientAction::kKeep ? 0 : action == ClientAction::kClose ? 1 : 2;
  return outcome;
}

// Every reply the fixture can give: version, host, "4\n", the conversion replies and the
// completion replies of every prefix of every reading.
std::vector<std::string> ReplyForms() {
  std::vector<std::string> forms = {std::string(kVersionReply, kVersionReplyLength),
                                    HostReplyText(), "4\n"};
  for (TextEncoding client : {kEuc, kUtf8}) {
    for (const auto& [reading, reply] : KnownReplies(client)) forms.push_back(reply);
    for (const NasiReading& reading : NasiReadings(client)) {
      for (std::size_t n = 0; n <= reading.bytes.size(); ++n) {
        forms.push_back(CompletionReply(client, reading.bytes.substr(0, n)));
      }
    }
  }
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

// The replies must split into the fixture's reply forms.
void CheckForms(const std::string& replies) {
  static const std::vector<std::string> forms = ReplyForms();
  std::size_t at = 0;
  while (at < replies.size()) {
    auto fits = [&](const std::string& form) {
      return replies.compare(at, form.size(), form) == 0;
    };
    auto form = std::find_if(forms.begin(), forms.end(), fits);
    FUZZ_CHECK(form != forms.end(), "unexpected reply bytes at " + std::to_string(at));
    at += form->size();
  }
}

// What a plain reading of the stream answers: a reading beyond the key limit is a miss, answered
// as soon as the limit is passed, and skipped up to its space.
void ExpectedReplies(const std::string& stream, bool loopback, Outcome* expected) {
  TextEncoding client = kEuc;  // a new connection's, followed through its readings
  std::size_t at = 0;
  while (at < stream.size()) {
    char command = stream[at++];
    if (command == '0' || (command == 'K' && loopback)) {
      expected->result = command == '0' ? 1 : 2;
      return;
    }
    if (command == '2') expected->replies.append(kVersionReply, kVersionReplyLength);
    if (command == '3') expected->replies += HostReplyText();
    if (command != '1' && command != '4') continue;
    std::size_t space = stream.find(' ', at);
    std::size_t end = space == std::string::npos ? stream.size() : space + 1;
    if (end - at > kMaxKeyLength) {
      expected->replies += "4\n";
      at = end;
      continue;
    }
    if (space == std::string::npos) return;
    std::string reading = stream.substr(at, space - at);
    client = ClientEncodingAfter(client, reading);
    const std::map<std::string, std::string>& known = KnownReplies(client);
    if (command == '4') {
      expected->replies += CompletionReply(client, reading);
    } else {
      auto reply = known.find(reading);
      expected->replies += reply == known.end() ? "4\n" : reply->second;
    }
    at = end;
  }
}

std::string Printable(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02x", c);
    text += escaped;
  }
  return text;
}

}  // namespace

// Input: a flags byte (bit 7: the peer is loopback; bits 0-3: how many cut bytes follow), the
// cut bytes (each gives a block of 1 to 512 bytes), then the stream.
int FuzzOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (SetUpOnce(), true);
  (void)ready;
  if (size < 1) return 0;
  bool loopback = (data[0] & 0x80) != 0;
  std::size_t cutCount = std::min<std::size_t>(data[0] & 0x0F, size - 1);
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < cutCount; ++i) {
    cuts.push_back(std::min<std::size_t>(kReceiveBlockSize, 1 + 2 * std::size_t{data[1 + i]}));
  }
  if (cuts.empty()) cuts.push_back(kReceiveBlockSize);
  std::string stream(reinterpret_cast<const char*>(data) + 1 + cutCount, size - 1 - cutCount);

  Outcome chosen = Serve(stream, cuts, loopback);
  CheckForms(chosen.replies);
  Outcome expected;
  ExpectedReplies(stream, loopback, &expected);
  Outcome whole = Serve(stream, {kReceiveBlockSize}, loopback);
  Outcome bytewise = Serve(stream, {1}, loopback);
  FUZZ_CHECK(chosen.replies == whole.replies && chosen.result == whole.result,
             "a different cut gave different replies");
  FUZZ_CHECK(bytewise.replies == whole.replies && bytewise.result == whole.result,
             "byte-by-byte receives gave different replies");
  FUZZ_CHECK(whole.replies == expected.replies && whole.result == expected.result,
             "replies [" + Printable(whole.replies) + "] result " + std::to_string(whole.result) +
                 ", expected [" + Printable(expected.replies) + "] result " +
                 std::to_string(expected.result));
  return 0;
}

}  // namespace kanadamari

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kanadamari::FuzzOneInput(data, size);
}
