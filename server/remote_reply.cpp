/*
 * Carries a request through its remote answers without blocking the loop. The first
 * AnswerWithRemotes call stores the request in client->wait; each call asks what is still unasked,
 * then writes the reply or returns false to be called again. Progress is held in the wait's
 * answers, so a repeated call picks up where the last one stopped.
 */
#include "server/remote_reply.h"

#include <memory>

#include "common/clock.h"
#include "server/completion_reply.h"
#include "server/conversion_reply.h"

namespace kanadamari {

namespace {

// Asks entry i's source unless it was asked; true when its answer is in.
bool Asked(RemoteWait* wait, std::size_t i, const Client& client, const RequestContext& context) {
  // A reference into the wait: filling the slot marks the entry as asked, so later calls only look
  // at done.
  AnswerRef& answer = wait->answers[i];
  if (answer == nullptr) {
    answer = std::make_shared<RemoteAnswer>();
    const KeyGathering& key = client.key;
    context.desk->Ask(wait->list->entries[i].source, wait->command,
                      std::string_view(key.bytes, key.length), client.encoding, answer,
                      MonotonicNs());
  }
  return answer->done;
}

// Asks every source asked on each request; true when all of them have answered.
bool AskedEveryAlways(RemoteWait* wait, const Client& client, const RequestContext& context) {
  bool all = true;
  const std::vector<StoreEntry>& entries = wait->list->entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].source == nullptr || entries[i].source->Asking() != RemoteAsking::kAlways) {
      continue;
    }
    // Asked stands left of && so that it runs even when all is already false; otherwise a slow
    // source would delay asking the next.
    all = Asked(wait, i, client, context) && all;
  }
  return all;
}

}  // namespace

bool AnswerWithRemotes(Client* client, char command, SnapshotRef list, ClientSpeech speech,
                       const RequestContext& context) {
  if (client->wait == nullptr) {
    client->wait = std::make_unique<RemoteWait>();
    client->wait->list = std::move(list);
    client->wait->command = command;
    client->wait->answers.resize(client->wait->list->entries.size());
    if (command == '1') CountConversionRequest(context.counters);
  }
  RemoteWait* wait = client->wait.get();
  if (!AskedEveryAlways(wait, *client, context)) return false;
  if (wait->command == '4') {
    AnswerCompletion(*wait->list, client->key, speech, &client->output, &wait->answers);
  } else {
    for (;;) {
      // A result of 0 or more is the entry to ask next, a negative one means the reply is written.
      // If that entry's answer is already in, the conversion is tried again with it.
      int ask = AnswerConversion(*wait->list, client->key, speech, &client->output,
                                 context.counters, &wait->answers);
      if (ask < 0) break;
      if (!Asked(wait, static_cast<std::size_t>(ask), *client, context)) return false;
    }
  }
  client->wait.reset();
  return true;
}

}  // namespace kanadamari
