/*
 * Turns received bytes into replies appended to the client's output, while the sending is left to
 * the caller. InterpretInput walks the unread input, gathers a reading after "1" or "4" and passes
 * the complete one to AnswerKeyRequest, which answers from the list at once or goes through
 * AnswerWithRemotes. What must last between calls is kept in the Client: read position, half-read
 * key, encoding and wait. After ResumeParkedRequest has finished a parked request, InterpretInput
 * must be called again for the input behind it.
 */
#include "server/protocol.h"

#include <cstring>

#include "common/version.h"
#include "server/completion_reply.h"
#include "server/conversion_reply.h"
#include "server/remote_reply.h"

namespace kanadamari {

const char kVersionReply[] = "(kanadamari multi-dict ver) " KANADAMARI_VERSION " ";
// sizeof counts the closing NUL, hence the + 1. The text around the version takes 29 bytes, so the
// build fails unless KANADAMARI_VERSION has 7 characters.
static_assert(sizeof kVersionReply == kVersionReplyLength + 1);

namespace {

const StoreSnapshot kNoSources;
const std::vector<AnswerRef> kNoAnswers;

// False when the request waits for remote answers: the client is parked (client->wait).
bool AnswerKeyRequest(Client* client, char command, const RequestContext& context) {
  const KeyGathering& key = client->key;
  // The last byte, the space that ended the reading, is left out. The result stays in the client,
  // so the next request starts from it.
  client->encoding =
      ClientEncodingAfter(client->encoding, std::string_view(key.bytes, key.length - 1));
  ClientSpeech speech{client->encoding, context.converter};
  // The list as it is now answers this request, whatever changes meanwhile.
  const StoreSnapshot* list = context.store.Get();
  const StoreSnapshot& sources = list != nullptr ? *list : kNoSources;
  if (sources.remote > 0 && context.desk != nullptr) {
    // A conversion that the entries above every web entry answer costs no wait: answered here.
    if (command == '1' && sources.remoteAlways == 0 &&
        AnswerConversion(sources, key, speech, &client->output, context.counters, &kNoAnswers) <
            0) {
      // Counted only once the reply is written: a request that goes on to AnswerWithRemotes is
      // counted there instead, never in both places.
      CountConversionRequest(context.counters);
      return true;
    }
    return AnswerWithRemotes(client, command, context.store.Hold(), speech, context);
  }
  if (command == '1') AnswerConversion(sources, key, speech, &client->output, context.counters);
  if (command == '4') AnswerCompletion(sources, key, speech, &client->output);
  return true;
}

// A reading longer than the key limit holds in no dictionary: it is answered as a miss, so the
// client is not left waiting, and its bytes are never read as commands.
void AnswerTooLongKey(Client* client, char command, const RequestContext& context) {
  if (command == '1') CountConversionRequest(context.counters);
  AppendOutput(&client->output, "4\n", 2);
}

void AnswerHost(Client* client, const RequestContext& context) {
  if (context.host == nullptr) return;
  std::string_view text = context.host->Text();
  AppendOutput(&client->output, text.data(), text.size());
}

}  // namespace

ClientAction InterpretInput(Client* client, const RequestContext& context) {
  const char* block = client->input;
  // A reference, so each advance is kept in the client and a later call goes on at the right byte.
  // In "1ab 2" the reading ends with i at 4, on the "2".
  std::size_t& i = client->inputStart;
  const std::size_t size = client->inputEnd;
  while (NextTurn(*client) == ClientTurn::kInterpret) {
    if (GatheringKey(client->key)) {
      char command = client->key.command;
      std::size_t used = 0;
      KeyStep step = GatherKey(&client->key, block + i, size - i, &used);
      i += used;
      // A parked request leaves the loop uncounted; ResumeParkedRequest counts it when its reply
      // is written.
      if (step == KeyStep::kComplete && !AnswerKeyRequest(client, command, context)) break;
      if (step == KeyStep::kTooLong) AnswerTooLongKey(client, command, context);
      if (step == KeyStep::kComplete || step == KeyStep::kTooLong) ++client->answered;
      continue;
    }
    switch (block[i++]) {
      case '0':
        i = size;
        return ClientAction::kClose;
      case '1':
        BeginKey(&client->key, '1');
        break;
      case '2':
        AppendOutput(&client->output, kVersionReply, kVersionReplyLength);
        ++client->answered;
        break;
      case '3':
        AnswerHost(client, context);
        ++client->answered;
        break;
      case '4':
        BeginKey(&client->key, '4');
        break;
      case 'K':
        if (client->loopbackPeer &&
            (context.stopCheck == nullptr || context.stopCheck(client->socket.Get()))) {
          i = size;
          return ClientAction::kStopServer;
        }
        break;
      default:
        break;
    }
  }
  return ClientAction::kKeep;
}

ClientAction HandleClientBlock(Client* client, const char* block, std::size_t size,
                               const RequestContext& context) {
  // The copy lets input left unread, behind a parked request or a full output, outlast the
  // caller's buffer.
  std::memcpy(client->input, block, size);
  client->inputStart = 0;
  client->inputEnd = size;
  return InterpretInput(client, context);
}

bool ResumeParkedRequest(Client* client, const RequestContext& context) {
  if (client->wait == nullptr) return true;
  ClientSpeech speech{client->encoding, context.converter};
  // No list is passed because the wait already holds the one the request began with.
  if (!AnswerWithRemotes(client, client->wait->command, nullptr, speech, context)) return false;
  ++client->answered;
  return true;
}

}  // namespace kanadamari
