#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "dict/remote_desk.h"
#include "remote/skkserv_source.h"

namespace kanadamari {

// One loop's connection to another SKK server (remote/skkserv_source.h). Loop thread only; the
// source outlives the link (the desk holds it).
class SkkservLink : public RemoteLink {
 public:
  SkkservLink(const SkkservSource& source, const LinkPlace& place);

  void Ask(char command, std::string_view key, TextEncoding client, AnswerRef answer,
           int64_t nowNs) override;
  bool Progress(int64_t nowNs) override;
  int64_t Deadline() const override;

 private:
  struct Waiting {
    TextEncoding client;
    AnswerRef answer;
    int64_t deadlineNs;
  };
  bool Connect();
  bool FinishConnect(bool* failed);
  bool Send();
  // Reads what arrived: false when the connection closed or failed.
  bool Receive();
  bool TakeReplies();
  void Fill(const Waiting& waiting, std::string_view line);
  void Fail(int64_t nowNs, const std::string& why, bool timedOut);
  void Watch();

  const SkkservSource& source_;
  LinkPlace place_;
  UniqueFd socket_;
  bool connecting_ = false;
  uint32_t watched_ = 0;  // the events the socket is watched for, 0 when not in the poller
  std::string out_;       // requests not yet taken by the socket
  std::string in_;        // reply bytes not yet matched to a request
  std::deque<Waiting> waiting_;
};

}  // namespace kanadamari
