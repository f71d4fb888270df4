#include "server/protocol.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "common/version.h"
#include "dict/dictionary_follow.h"
#include "dict/dictionary_list.h"
#include "dict/lookup.h"
#include "server/client.h"
#include "server/completion_reply.h"
#include "server/host_reply.h"
#include "server/query_stats.h"

const char kVersionReply[] = "(kanadamari multi-dict ver) " KANADAMARI_VERSION " ";
static_assert(sizeof kVersionReply == kVersionReplyLength + 1);

namespace {

std::atomic<long> g_sendCalls{0};

struct FreeText {
  void operator()(char* text) const { std::free(text); }
};

// Appends "1", the candidate texts of every dictionary holding the key in list order, and "/\n";
// or "4\n" when none holds it.
void AnswerConversion(const KeyGathering& key, OutputBuffer* output) {
  CountConversionRequest();
  bool found = false;
  ForEachCurrentDictionary([&](const DictionaryNode& node) {
    if (node.dictionary == nullptr) return true;
    std::size_t length = 0;
    std::unique_ptr<char, FreeText> text(
        LookupCandidates(node.dictionary, key.bytes, key.length, &length));
    if (text == nullptr) return true;
    if (!found) AppendOutput(output, "1", 1);
    found = true;
    AppendOutput(output, text.get(), length);
    return true;
  });
  if (found) {
    AppendOutput(output, "/\n", 2);
    CountFoundRequest();
  } else {
    AppendOutput(output, "4\n", 2);
  }
}

void AnswerKeyRequest(Client* client, char command) {
  // A dictionary rewritten on disk is reopened before it answers (at most one check per 100 ms).
  CheckDictionariesBeforeAnswer();
  if (command == '1') AnswerConversion(client->key, &client->output);
  if (command == '4') AnswerCompletion(client->key, &client->output);
}

int ReceiveBlock(int fd, char* block) {
  for (;;) {
    ssize_t received = recv(fd, block, kReceiveBlockSize, 0);
    if (received >= 0 || errno != EINTR) return static_cast<int>(received);
  }
}

bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

int HandleClientBlock(Client* client, const char* block, std::size_t size) {
  std::size_t i = 0;
  while (i < size) {
    if (GatheringKey(client->key)) {
      char command = client->key.command;
      std::size_t used = 0;
      KeyStep step = GatherKey(&client->key, block + i, size - i, &used);
      if (step != KeyStep::kComplete) return 0;
      i += used;
      AnswerKeyRequest(client, command);
      continue;
    }
    switch (block[i++]) {
      case '0':
        return 1;
      case '1':
        BeginKey(&client->key, '1');
        break;
      case '2':
        AppendOutput(&client->output, kVersionReply, kVersionReplyLength);
        break;
      case '3':
        AppendOutput(&client->output, HostReplyText(), HostReplyLength());
        break;
      case '4':
        BeginKey(&client->key, '4');
        break;
      case 'K':
        if (client->loopbackPeer) return 2;
        break;
      default:
        break;
    }
  }
  return 0;
}

int FlushClientOutput(Client* client) {
  std::size_t pending = PendingBytes(client->output);
  if (pending == 0) return 0;
  for (;;) {
    g_sendCalls.fetch_add(1, std::memory_order_relaxed);
    ssize_t sent = send(client->socket.Get(), PendingData(client->output), pending, MSG_NOSIGNAL);
    if (sent >= 0) {
      ConsumeOutput(&client->output, static_cast<std::size_t>(sent));
      return 0;
    }
    if (errno == EINTR) continue;
    return WouldBlock(errno) ? 0 : -1;
  }
}

int HandleClientData(Client* client) {
  char block[kReceiveBlockSize];
  int received = ReceiveBlock(client->socket.Get(), block);
  if (received < 0) return WouldBlock(errno) ? 0 : 1;
  int result = 0;
  if (received == 0) {
    client->closing = true;
  } else {
    result = HandleClientBlock(client, block, static_cast<std::size_t>(received));
    if (result == 1) client->closing = true;
  }
  int flushed = FlushClientOutput(client);
  if (result == 2) return 2;
  if (flushed < 0) return 1;
  return client->closing && PendingBytes(client->output) == 0 ? 1 : 0;
}

bool ClientWantsInput(const Client& client) {
  return !client.closing && PendingBytes(client.output) <= kOutputLimit;
}

long ClientSendCalls() {
  return g_sendCalls.load();
}

void ResetClientSendCalls() {
  g_sendCalls.store(0);
}
