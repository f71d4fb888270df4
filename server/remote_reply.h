#pragma once

#include "dict/dictionary_store.h"
#include "server/client.h"
#include "server/protocol.h"

namespace kanadamari {

// Answers a conversion or completion request of a list with remote entries, through the loop's
// desk. The sources asked on every request (RemoteAsking::kAlways; for a completion, those only)
// are asked at once, side by side; a source asked when nothing above answered is asked once the
// entries above it found nothing. While an answer is missing the client is parked: the first
// call (with `list`, the snapshot the request answers from) makes client->wait, later calls
// (with nullptr, when an answer arrived) go on from it. True once the reply is written and the
// wait is over; false while it waits.
bool AnswerWithRemotes(Client* client, char command, SnapshotRef list, ClientSpeech speech,
                       const RequestContext& context);

}  // namespace kanadamari
