// soak: the server under mixed, hostile load for a bounded time, on loopback only.
//
// The server runs in a child process of its own (linked from the libraries, so the peer-address
// check can call 127.0.0.2 a foreign peer); this process drives it with 256 connections at most:
// well-behaved clients that check every reply byte for byte against the dictionary files, churn
// (connect, query, disconnect), clients that trickle a reading byte by byte, clients that never
// read, clients that send random bytes, clients that reset with replies pending, and "K" from the
// foreign peer, which must change nothing. Meanwhile a third dictionary is replaced by renames,
// edited keeping its size and last-write time, rewritten in place with its entries moved and
// appended to, and its own checkers accept a reply of any of its versions or a miss, never a
// malformed one; the run fails unless the server followed every kind of change. Reports requests
// served, mismatches, the server's
// resident memory and open descriptors at the start and the end, and the worst latency of a
// well-behaved client. Exits 1 on a mismatch, on descriptor or memory growth, or when the server
// dies.
//
//   soak [--seconds N] [--dictionary PATH]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/env.h"
#include "common/log.h"
#include "common/unique_fd.h"
#include "dict/dictionary_store.h"
#include "dict/store_follower.h"
#include "server/connection_loop.h"
#include "server/server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_reply.h"

namespace kanadamari {

namespace {

namespace fs = std::filesystem;

constexpr int kIoTimeoutS = 10;                    // bounds every blocking send and receive
const in_addr_t kForeignPeer = htonl(0x7F000002);  // 127.0.0.2, called foreign by the server

// Connections of each kind; together at most the 256 the server serves at once.
constexpr int kCheckers = 8;
constexpr int kTricklers = 8;
constexpr int kNonReaders = 8;
constexpr int kRandomSenders = 8;
constexpr int kResetters = 8;
constexpr int kForeignStoppers = 2;
constexpr int kFollowCheckers = 4;
constexpr int kChurners = 256 - kCheckers - kTricklers - kNonReaders - kRandomSenders - kResetters -
                          kForeignStoppers - kFollowCheckers;

// How long each version of the followed dictionary stays before the next change.
constexpr int kVersionHoldMs = 300;

// Descriptors must come back exactly. Memory may differ by what the allocator keeps cached:
// never-reading clients make the server hold over 1 MiB of output each, and glibc may keep such
// freed blocks resident (they are not at the top of the heap), so growth is allowed up to the
// output of that many clients. A leak of a few hundred bytes per connection exceeds it within
// the ten-minute run (some 800,000 connections).
constexpr long kRssToleranceKb = kNonReaders * 1024;

int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// ---- What the dictionaries answer, read from the files on their own terms.

struct Query {
  std::string request;  // "1", the reading, " "
  std::string reply;    // the exact reply
};

using Entries = std::map<std::string, std::string>;  // reading -> candidate text

bool SearchedInOkuriAri(const std::string& reading) {
  return !reading.empty() && static_cast<unsigned char>(reading.front()) >= 0x80 &&
         reading.back() >= 'a' && reading.back() <= 'z';
}

// Entries searched in the section that holds them; readings that occur twice are left out.
Entries EntriesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  Entries entries;
  std::map<std::string, int> seen;
  int section = 0;  // 1 okuri-ari, 2 okuri-nasi
  while (std::getline(in, line)) {
    if (line.rfind(";; okuri-ari entries.", 0) == 0) section = 1;
    if (line.rfind(";; okuri-nasi entries.", 0) == 0) section = 2;
    if (section == 0 || line.empty() || line[0] == ';') continue;
    std::size_t space = line.find(' ');
    if (space == std::string::npos || line.size() < space + 3) continue;
    std::string reading = line.substr(0, space);
    if (SearchedInOkuriAri(reading) != (section == 1) || ++seen[reading] > 1) continue;
    entries[reading] = line.substr(space + 1, line.size() - space - 2);
  }
  for (const auto& [reading, count] : seen) {
    if (count > 1) entries.erase(reading);
  }
  return entries;
}

// A second dictionary: every 40th okuri-nasi reading of the first with a candidate of its own,
// and readings the first lacks, so that replies join two dictionaries.
std::string SecondDictionary(const Entries& first) {
  std::map<std::string, std::string> lines;
  int n = 0;
  for (const auto& [reading, text] : first) {
    if (!SearchedInOkuriAri(reading) && n++ % 40 == 0) lines[reading] = "/soak" + std::to_string(n);
  }
  for (int i = 0; i < 500; ++i) lines["soak" + std::to_string(i)] = "/only" + std::to_string(i);
  std::string text = ";; okuri-ari entries.\n;; okuri-nasi entries.\n";
  for (const auto& [reading, candidates] : lines) text += reading + " " + candidates + "/\n";
  return text;
}

// A generated dictionary for machines without SKK-JISYO.L.
std::string GeneratedDictionary() {
  std::map<std::string, std::string> lines;
  for (int i = 0; i < 50000; ++i) {
    lines["r" + std::to_string(i * 7919 % 1000003)] = "/c" + std::to_string(i) + "/d/";
  }
  std::string text = ";; okuri-ari entries.\n;; okuri-nasi entries.\n";
  for (const auto& [reading, candidates] : lines) text += reading + " " + candidates + "\n";
  return text;
}

std::vector<Query> QueriesFor(const std::vector<Entries>& dictionaries) {
  std::map<std::string, std::string> replies;
  for (const Entries& entries : dictionaries) {
    for (const auto& [reading, text] : entries) replies[reading] += text;
  }
  std::vector<Query> queries;
  for (const auto& [reading, texts] : replies)
    queries.push_back({"1" + reading + " ", "1" + texts + "/\n"});
  // Misses: readings no dictionary holds.
  for (int i = 0; i < 2000; ++i) {
    std::string reading = "miss" + std::to_string(i);
    if (replies.count(reading) == 0) queries.push_back({"1" + reading + " ", "4\n"});
  }
  return queries;
}

// ---- The followed dictionary: its versions and what each answers.

// Versions 0 and 1 have the same layout and differ in one byte per entry, so a rewrite in place
// leaves every line wholly one version or the other whatever a read meets; version 2 (put in by
// renames) moves every line and drops every tenth reading; version 3 is version 0 with entries
// appended in place, which only a reopen of the same file can find.
constexpr int kVersions = 4;
constexpr int kFollowedReadings = 300;
constexpr int kAppendedReadings = 50;

std::string FollowedReading(int i) {
  return "follow" + std::to_string(1000 + i);
}

std::string FollowedCandidates(int version, int i) {
  if (i >= kFollowedReadings) return version == 3 ? "/appended-" + std::to_string(i) : "";
  if (version == 2) return i % 10 == 0 ? "" : "/renamed-" + std::to_string(i) + "/x";
  return std::string("/") + (version == 1 ? 'b' : 'a') + std::to_string(1000 + i);
}

std::string FollowedVersion(int version) {
  std::string text = ";; okuri-ari entries.\n;; okuri-nasi entries.\n";
  for (int i = 0; i < kFollowedReadings + kAppendedReadings; ++i) {
    std::string candidates = FollowedCandidates(version, i);
    if (!candidates.empty()) text += FollowedReading(i) + " " + candidates + "/\n";
  }
  return text;
}

struct FollowedQuery {
  std::string request;
  std::string replies[kVersions];
};

struct Followed {
  std::string path;
  std::string versions[kVersions];
  std::vector<FollowedQuery> queries;
  std::atomic<long> answeredBy[kVersions] = {};
  std::atomic<long> renames{0};
  std::atomic<long> rewrites{0};        // same size, same last-write time
  std::atomic<long> movingRewrites{0};  // truncated and written again, entries moved
  std::atomic<long> appends{0};
  std::atomic<long> misses{0};     // answered "4" while a change was being followed
  std::atomic<long> malformed{0};  // neither a version's reply nor a miss
};

void PrepareFollowed(const std::string& path, Followed* followed) {
  followed->path = path;
  for (int v = 0; v < kVersions; ++v) followed->versions[v] = FollowedVersion(v);
  for (int i = 0; i < kFollowedReadings + kAppendedReadings; ++i) {
    FollowedQuery query{"1" + FollowedReading(i) + " ", {}};
    for (int v = 0; v < kVersions; ++v) {
      std::string candidates = FollowedCandidates(v, i);
      query.replies[v] = candidates.empty() ? "4\n" : "1" + candidates + "/\n";
    }
    followed->queries.push_back(query);
  }
}

// ---- The server, in a child process.

// The listener may be IPv4 or dual-stack, so the foreign peer may come IPv4-mapped.
bool IsForeignPeer(const sockaddr* address, socklen_t length) {
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr == kForeignPeer;
  }
  if (address->sa_family != AF_INET6 || length < sizeof(sockaddr_in6)) return false;
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  return IN6_IS_ADDR_V4MAPPED(&v6) && std::memcmp(v6.s6_addr + 12, &kForeignPeer, 4) == 0;
}

// Accepts as the system does, but the foreign peer's address is reported as 192.0.2.2, an
// address of another host, so that the server treats it as one.
class ForeignPeerEnv : public Env {
 public:
  int Accept(int listener, sockaddr* address, socklen_t* length, int flags) override {
    int fd = Env::Accept(listener, address, length, flags);
    if (fd < 0 || !IsForeignPeer(address, *length)) return fd;
    sockaddr_in foreign{};
    foreign.sin_family = AF_INET;
    foreign.sin_addr.s_addr = htonl(0xC0000202);
    std::memcpy(address, &foreign, sizeof foreign);
    *length = sizeof foreign;
    return fd;
  }
};

// The server process: serves until the soak closes `control`, into which it first writes the
// port. Exit status 0 when the server was still running at the end.
[[noreturn]] void RunServerChild(const std::vector<std::string>& paths, int control) {
  SetDiagnosticSink([](const std::string& message, long code) {
    std::fprintf(stderr, "server: %s (%ld)\n", message.c_str(), code);
  });
  // Process-long, as the program's: the process ends with _exit.
  static DictionaryStore store;
  store.Reload(paths);
  if (store.Current()->Answering() != static_cast<int>(paths.size())) _exit(2);
  ServerOptions options;
  options.store = &store;
  static ForeignPeerEnv env;
  options.env = &env;
  // Followed as the program follows them.
  static StoreFollower follower(&store, nullptr);
  Server server;
  if (!server.Start(0, options) || server.WaitUntilReady(10000) != ServerReady::kListening) {
    _exit(2);
  }
  uint16_t port = server.BoundPort();
  if (write(control, &port, sizeof port) != sizeof port) _exit(2);
  char byte;
  while (read(control, &byte, 1) > 0) {
  }
  bool running = server.Running();
  server.Stop();
  _exit(running ? 0 : 3);
}

struct ServerProcess {
  pid_t pid = -1;
  UniqueFd control;
  uint16_t port = 0;
};

// Starts this program again as the server ("--serve FD PATH..."), a fresh image whose memory
// and descriptors are the server's alone, and reads the port it serves on.
bool StartServerProcess(const std::vector<std::string>& paths, ServerProcess* server) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  server->pid = fork();
  if (server->pid < 0) return false;
  if (server->pid == 0) {
    int control = dup(fds[1]);  // without close-on-exec
    std::vector<std::string> arguments = {"soak", "--serve", std::to_string(control)};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  close(fds[1]);
  server->control.Reset(fds[0]);
  timeval timeout{30, 0};
  setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return read(fds[0], &server->port, sizeof server->port) == sizeof server->port;
}

// Ends the child by closing its channel; waits, bounded, then kills it by its PID.
int StopServerProcess(ServerProcess* server) {
  server->control.Reset();
  for (int i = 0; i < 300; ++i) {
    int status = 0;
    if (waitpid(server->pid, &status, WNOHANG) == server->pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    usleep(50000);
  }
  kill(server->pid, SIGKILL);
  waitpid(server->pid, nullptr, 0);
  return -1;
}

long ProcValueKb(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

long OpenDescriptors(pid_t pid) {
  std::error_code error;
  long count = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return error ? -1 : count;
}

// ---- Clients.

struct Totals {
  std::atomic<long> served{0};      // replies checked byte for byte
  std::atomic<long> mismatches{0};  // wrong, missing or late replies
  std::atomic<long> busy{0};        // connections turned away with "9"
  std::atomic<long> connections{0};
  std::atomic<long> connectFailures{0};
  std::atomic<long> trickled{0};
  std::atomic<long> unreadRequests{0};
  std::atomic<long> randomBytes{0};
  std::atomic<long> resets{0};
  std::atomic<long> foreignStops{0};
  std::mutex latencyLock;
  std::vector<int64_t> latenciesNs;  // of the well-behaved clients
};

struct Run {
  const std::vector<Query>* queries;
  uint16_t port;
  std::atomic<bool> stop{false};
  Totals* totals;
  Followed* followed;
};

UniqueFd Connect(const Run& run, in_addr_t from = htonl(INADDR_LOOPBACK)) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  timeval timeout{kIoTimeoutS, 0};
  setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  int one = 1;
  setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (from != htonl(INADDR_LOOPBACK)) {
    address.sin_addr.s_addr = from;
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return UniqueFd();
    }
  }
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(run.port);
  if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ++run.totals->connectFailures;
    return UniqueFd();
  }
  ++run.totals->connections;
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Up to `size` bytes; fewer when the peer closes or the receive times out.
std::string Receive(int fd, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = recv(fd, bytes.data() + done, size - done, 0);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

enum class Exchange { kMatched, kBusy, kMismatch };

// Sends `request`, expects exactly `reply`. A connection turned away answers "9" and closes.
// Describes the first few mismatches, so that a failed run says what went wrong.
std::string Printable(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes.substr(0, 60)) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02x", c);
    text += escaped;
  }
  return text;
}

// Describes the first few mismatches, so that a failed run says what went wrong.
void ReportMismatch(const std::string& request, const std::string& reply, const std::string& got) {
  static std::atomic<int> reported{0};
  if (reported++ >= 5) return;
  std::fprintf(stderr, "mismatch: request [%s] expected %zu bytes [%s], got %zu bytes [%s]\n",
               Printable(request).c_str(), reply.size(), Printable(reply).c_str(), got.size(),
               Printable(got).c_str());
}

Exchange Ask(int fd, const std::string& request, const std::string& reply) {
  if (!SendAll(fd, request)) {
    ReportMismatch(request, reply, "<send failed>");
    return Exchange::kMismatch;
  }
  std::string got = Receive(fd, reply.size());
  if (got == reply) return Exchange::kMatched;
  if (got == "9") return Exchange::kBusy;
  ReportMismatch(request, reply, got);
  return Exchange::kMismatch;
}

void Count(const Run& run, Exchange result, long requests) {
  if (result == Exchange::kMatched) run.totals->served += requests;
  if (result == Exchange::kBusy) ++run.totals->busy;
  if (result == Exchange::kMismatch) ++run.totals->mismatches;
}

const Query& Pick(const Run& run, std::mt19937& random) {
  return (*run.queries)[random() % run.queries->size()];
}

// Well-behaved: one connection for the whole run, batches of requests, every reply checked.
void Checker(Run* run, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<int64_t> latencies;
  UniqueFd fd = Connect(*run);
  while (!run->stop && fd.Valid()) {
    std::string request;
    std::string reply;
    int requests = 1 + random() % 4;
    for (int i = 0; i < requests; ++i) {
      bool version = random() % 16 == 0;
      const Query& query = Pick(*run, random);
      request += version ? "2" : query.request;
      reply += version ? kExpectedVersionReply : query.reply;
    }
    int64_t start = NowNs();
    Exchange result = Ask(fd.Get(), request, reply);
    latencies.push_back(NowNs() - start);
    Count(*run, result, requests);
    if (result != Exchange::kMatched) fd = Connect(*run);
  }
  std::lock_guard<std::mutex> guard(run->totals->latencyLock);
  run->totals->latenciesNs.insert(run->totals->latenciesNs.end(), latencies.begin(),
                                  latencies.end());
}

// Churn: connect, one to three requests, disconnect (sometimes saying "0" first).
void Churner(Run* run, unsigned seed) {
  std::mt19937 random(seed);
  while (!run->stop) {
    UniqueFd fd = Connect(*run);
    if (!fd.Valid()) {
      usleep(10000);
      continue;
    }
    int requests = 1 + random() % 3;
    for (int i = 0; i < requests && !run->stop; ++i) {
      const Query& query = Pick(*run, random);
      Exchange result = Ask(fd.Get(), query.request, query.reply);
      Count(*run, result, 1);
      if (result != Exchange::kMatched) break;
    }
    if (random() % 2 == 0) SendAll(fd.Get(), "0");
  }
}

// Trickles each reading byte by byte, then checks the reply.
void Trickler(Run* run, unsigned seed) {
  std::mt19937 random(seed);
  while (!run->stop) {
    UniqueFd fd = Connect(*run);
    // A connection still waiting to be accepted when the table is full gets "9" and is closed
    // with the trickled bytes unread, which resets it: the first reply says it was taken.
    if (fd.Valid()) {
      Exchange taken = Ask(fd.Get(), "2", kExpectedVersionReply);
      Count(*run, taken, 1);
      if (taken != Exchange::kMatched) continue;
    }
    for (int i = 0; i < 5 && fd.Valid() && !run->stop; ++i) {
      const Query& query = Pick(*run, random);
      bool sent = true;
      for (std::size_t b = 0; b + 1 < query.request.size() && sent; ++b) {
        sent = SendAll(fd.Get(), query.request.substr(b, 1));
        usleep(2000);
      }
      Exchange result = Ask(fd.Get(), sent ? " " : "", query.reply);
      Count(*run, result, 1);
      run->totals->trickled += result == Exchange::kMatched;
      if (result != Exchange::kMatched) break;
    }
  }
}

// Sends requests and never reads; holds the connection a while with the replies piling up.
void NonReader(Run* run, unsigned seed) {
  std::mt19937 random(seed);
  while (!run->stop) {
    UniqueFd fd = Connect(*run);
    if (!fd.Valid()) continue;
    std::string batch;
    for (int i = 0; i < 64; ++i) batch += Pick(*run, random).request;
    int64_t until = NowNs() + int64_t{2 + static_cast<int>(random() % 3)} * 1000000000;
    while (!run->stop && NowNs() < until) {
      ssize_t n = send(fd.Get(), batch.data(), batch.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) run->totals->unreadRequests += 64 * n / static_cast<ssize_t>(batch.size());
      if (n <= 0) usleep(20000);
    }
  }
}

// Random bytes (never "K", which would stop the server), the replies drained unread.
void RandomSender(Run* run, unsigned seed) {
  std::mt19937 random(seed);
  while (!run->stop) {
    UniqueFd fd = Connect(*run);
    for (int round = 0; round < 64 && fd.Valid() && !run->stop; ++round) {
      std::string bytes(1 + random() % 2048, '\0');
      for (char& c : bytes) {
        do c = static_cast<char>(random());
        while (c == 'K');
      }
      if (!SendAll(fd.Get(), bytes)) break;
      run->totals->randomBytes += static_cast<long>(bytes.size());
      char sink[4096];
      while (recv(fd.Get(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
      }
      usleep(1000);
    }
  }
}

// Sends a burst of requests and resets the connection before reading any reply.
void Resetter(Run* run, unsigned seed) {
  std::mt19937 random(seed);
  while (!run->stop) {
    UniqueFd fd = Connect(*run);
    if (!fd.Valid()) continue;
    std::string burst;
    for (int i = 0; i < 50; ++i) burst += Pick(*run, random).request;
    SendAll(fd.Get(), burst);
    usleep(random() % 3000);
    linger reset{1, 0};
    setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    fd.Reset();
    ++run->totals->resets;
    usleep(5000);
  }
}

// "K" from the foreign peer must be skipped: the same connection is answered afterwards.
void ForeignStopper(Run* run, unsigned seed) {
  std::mt19937 random(seed);
  while (!run->stop) {
    UniqueFd fd = Connect(*run, kForeignPeer);
    if (fd.Valid()) {
      const Query& query = Pick(*run, random);
      Exchange result = Ask(fd.Get(), "K" + query.request, query.reply);
      Count(*run, result, 1);
      run->totals->foreignStops += result == Exchange::kMatched;
    }
    usleep(50000);
  }
}

// Reads one conversion reply: up to its newline.
std::string ReceiveLine(int fd) {
  std::string line;
  char c = 0;
  while (line.size() < 4096 && recv(fd, &c, 1, 0) == 1) {
    line += c;
    if (c == '\n') break;
  }
  return line;
}

// Asks the followed dictionary's readings one at a time; a reply must be that of one of its
// versions (which one depends on when the server followed the last change).
void FollowChecker(Run* run, unsigned seed) {
  std::mt19937 random(seed);
  Followed& followed = *run->followed;
  UniqueFd fd = Connect(*run);
  while (!run->stop && fd.Valid()) {
    const FollowedQuery& query = followed.queries[random() % followed.queries.size()];
    if (!SendAll(fd.Get(), query.request)) break;
    std::string got = ReceiveLine(fd.Get());
    int version = 0;
    while (version < kVersions && got != query.replies[version]) ++version;
    if (version < kVersions) {
      ++followed.answeredBy[version];
      ++run->totals->served;
    } else if (got == "4\n") {
      // Bytes that did not fit the tables while the file was rewritten in place: a miss.
      ++followed.misses;
      ++run->totals->served;
    } else if (got == "9") {
      ++run->totals->busy;
      fd = Connect(*run);
    } else {
      ReportMismatch(query.request, query.replies[0], got);
      ++followed.malformed;
      ++run->totals->mismatches;
      fd = Connect(*run);
    }
  }
}

// Writes a version beside the dictionary and renames it over, as a package upgrade does.
void RenameOver(Followed* followed, int version) {
  std::string fresh = followed->path + ".dpkg-new";
  if (WriteWholeFile(fresh, followed->versions[version]) &&
      rename(fresh.c_str(), followed->path.c_str()) == 0) {
    ++followed->renames;
  }
}

// Rewrites the dictionary in place with one write of the same length and puts its last-write
// time back, as a careful restore or `cp -p` over the file does: only the change time (and
// inotify) can tell.
void EditKeepingSizeAndTime(Followed* followed, int version) {
  UniqueFd fd(open(followed->path.c_str(), O_WRONLY | O_CLOEXEC));
  const std::string& text = followed->versions[version];
  struct stat before {};
  if (!fd.Valid() || fstat(fd.Get(), &before) != 0) return;
  if (pwrite(fd.Get(), text.data(), text.size(), 0) != ssize_t(text.size())) return;
  timespec times[2] = {before.st_atim, before.st_mtim};
  if (futimens(fd.Get(), times) == 0) ++followed->rewrites;
}

// Truncates the dictionary and writes a version whose entries lie elsewhere in a few pieces, as
// an editor that saves over the file does: for a while the server's tables do not fit the
// bytes, and a lookup must answer a miss or a version, never a torn line.
void RewriteInPlace(Followed* followed, int version) {
  UniqueFd fd(open(followed->path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  const std::string& text = followed->versions[version];
  constexpr std::size_t kPieces = 4;
  std::size_t piece = text.size() / kPieces + 1;
  for (std::size_t at = 0; fd.Valid() && at < text.size(); at += piece) {
    std::size_t size = std::min(piece, text.size() - at);
    if (write(fd.Get(), text.data() + at, size) != ssize_t(size)) return;
    usleep(1000);
  }
  if (fd.Valid()) ++followed->movingRewrites;
}

// Appends version 3's entries to version 0 in place, as `cat >>` does.
void AppendInPlace(Followed* followed) {
  UniqueFd fd(open(followed->path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  const std::string tail = followed->versions[3].substr(followed->versions[0].size());
  if (fd.Valid() && write(fd.Get(), tail.data(), tail.size()) == ssize_t(tail.size())) {
    ++followed->appends;
  }
}

// Changes the followed dictionary until the run stops: renamed over by version 2, back to 0,
// edited to 1 and back keeping size and last-write time, rewritten in place to 2 and back,
// appended to in place, and again.
void Replacer(Run* run, unsigned) {
  Followed* followed = run->followed;
  for (int step = 0; !run->stop; ++step) {
    switch (step % 7) {
      case 0:
        RenameOver(followed, 2);
        break;
      case 1:
        RenameOver(followed, 0);
        break;
      case 2:
        EditKeepingSizeAndTime(followed, 1);
        break;
      case 3:
        EditKeepingSizeAndTime(followed, 0);
        break;
      case 4:
        RewriteInPlace(followed, 2);
        break;
      case 5:
        RewriteInPlace(followed, 0);
        break;
      case 6:
        AppendInPlace(followed);
        break;
    }
    for (int waited = 0; waited < kVersionHoldMs && !run->stop; waited += 10) usleep(10000);
  }
}

// Runs every kind of client until `seconds` have passed.
void RunClients(Run* run, double seconds) {
  using Body = void (*)(Run*, unsigned);
  std::vector<std::pair<Body, int>> kinds = {{Checker, kCheckers},
                                             {FollowChecker, kFollowCheckers},
                                             {Replacer, 1},
                                             {Churner, kChurners},
                                             {Trickler, kTricklers},
                                             {NonReader, kNonReaders},
                                             {RandomSender, kRandomSenders},
                                             {Resetter, kResetters},
                                             {ForeignStopper, kForeignStoppers}};
  run->stop = false;
  std::vector<std::thread> threads;
  // The checkers connect first, so they are never the ones turned away.
  unsigned seed = 1;
  for (auto [body, count] : kinds) {
    for (int i = 0; i < count; ++i) threads.emplace_back(body, run, seed++);
    if (body == FollowChecker) usleep(200000);
  }
  int64_t until = NowNs() + static_cast<int64_t>(seconds * 1e9);
  while (NowNs() < until) usleep(100000);
  run->stop = true;
  for (std::thread& thread : threads) thread.join();
}

struct Usage {
  long rssKb = -1;
  long descriptors = -1;
};

// The server's usage once its clients are gone: waits, bounded, for the descriptors to settle.
Usage QuietUsage(pid_t pid) {
  Usage usage{ProcValueKb(pid, "VmRSS:"), OpenDescriptors(pid)};
  for (int i = 0; i < 100; ++i) {
    usleep(100000);
    Usage next{ProcValueKb(pid, "VmRSS:"), OpenDescriptors(pid)};
    if (next.descriptors == usage.descriptors && i >= 5) return next;
    usage = next;
  }
  return usage;
}

double Percentile(std::vector<int64_t> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))] /
         1e6;
}

struct Options {
  double seconds = 600;
  std::string dictionary = "/usr/share/skk/SKK-JISYO.L";
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name == "--seconds") {
      options->seconds = std::atof(argv[i + 1]);
    } else if (name == "--dictionary") {
      options->dictionary = argv[i + 1];
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && options->seconds >= 10;
}

}  // namespace

int Main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--serve") {
    RunServerChild(std::vector<std::string>(argv + 3, argv + argc), std::atoi(argv[2]));
  }
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: soak [--seconds N (at least 10)] [--dictionary PATH]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  // Removed with the dictionaries and their indexes however the run ends.
  std::unique_ptr<TempDir> dir = MakeTempDirOrNull();
  if (dir == nullptr) {
    std::fprintf(stderr, "soak: cannot make a temporary directory: set TMPDIR to a writable one\n");
    return 2;
  }
  // Copies, so that the server writes its index files into the temporary directory only.
  std::string first = dir->path() + "/first.jisyo";
  std::error_code error;
  if (!fs::copy_file(options.dictionary, first, error)) {
    std::printf("%s is missing: using a generated dictionary\n", options.dictionary.c_str());
    dir->Write("first.jisyo", GeneratedDictionary());
  }
  Entries firstEntries = EntriesOf(first);
  std::string second = dir->Write("second.jisyo", SecondDictionary(firstEntries));
  std::vector<Query> queries = QueriesFor({firstEntries, EntriesOf(second)});
  Followed followed;
  PrepareFollowed(dir->path() + "/followed.jisyo", &followed);
  dir->Write("followed.jisyo", followed.versions[0]);

  ServerProcess server;
  if (!StartServerProcess({first, second, followed.path}, &server)) {
    std::fprintf(stderr, "soak: the server did not start\n");
    return 1;
  }
  Totals totals;
  Run run{&queries, server.port, {false}, &totals, &followed};
  Usage idle = QuietUsage(server.pid);
  // A warm-up with every kind of client brings the server's allocator to its working set, so
  // that the start and end figures compare like with like.
  double warmup = std::max(5.0, options.seconds / 10);
  RunClients(&run, warmup);
  Usage start = QuietUsage(server.pid);
  RunClients(&run, options.seconds - warmup);
  Usage end = QuietUsage(server.pid);
  int serverStatus = StopServerProcess(&server);

  std::printf("soak: %.0f s on loopback port %u, %d connections (%d checking, %d churning)\n",
              options.seconds, server.port, 256, kCheckers, kChurners);
  std::printf("requests served and checked  %ld\n", totals.served.load());
  std::printf("mismatches                   %ld\n", totals.mismatches.load());
  std::printf("turned away busy             %ld\n", totals.busy.load());
  std::printf("connections made             %ld\n", totals.connections.load());
  std::printf("connect failures             %ld\n", totals.connectFailures.load());
  std::printf("trickled requests            %ld\n", totals.trickled.load());
  std::printf("requests sent, never read    %ld\n", totals.unreadRequests.load());
  std::printf("random bytes sent            %ld\n", totals.randomBytes.load());
  std::printf("resets with replies pending  %ld\n", totals.resets.load());
  std::printf("foreign \"K\" ignored          %ld\n", totals.foreignStops.load());
  std::printf("followed dictionary: renamed over %ld, edited keeping size and time %ld,\n",
              followed.renames.load(), followed.rewrites.load());
  std::printf("  rewritten in place moving its entries %ld, appended to %ld\n",
              followed.movingRewrites.load(), followed.appends.load());
  std::printf("  malformed replies (0 allowed) %ld, misses while a change was followed %ld\n",
              followed.malformed.load(), followed.misses.load());
  std::printf("  answered by version 0 %ld, 1 %ld, 2 (renamed) %ld, 3 (appended) %ld\n",
              followed.answeredBy[0].load(), followed.answeredBy[1].load(),
              followed.answeredBy[2].load(), followed.answeredBy[3].load());
  std::printf("server RSS kB      idle %ld  start %ld  end %ld\n", idle.rssKb, start.rssKb,
              end.rssKb);
  std::printf("server descriptors idle %ld  start %ld  end %ld\n", idle.descriptors,
              start.descriptors, end.descriptors);
  std::printf("well-behaved latency ms  p50 %.3f  p99 %.3f  worst %.3f\n",
              Percentile(totals.latenciesNs, 0.5), Percentile(totals.latenciesNs, 0.99),
              Percentile(totals.latenciesNs, 1.0));

  bool failed = false;
  auto fail = [&failed](const char* why) {
    std::printf("FAILED: %s\n", why);
    failed = true;
  };
  if (totals.mismatches != 0) fail("replies did not match");
  if (totals.served == 0) fail("nothing was served");
  if (followed.malformed != 0) fail("the followed dictionary answered malformed replies");
  if (followed.answeredBy[1] == 0) fail("an edit keeping size and time was never followed");
  if (followed.answeredBy[2] == 0) fail("a rename over the dictionary was never followed");
  if (followed.answeredBy[3] == 0) fail("entries appended in place were never followed");
  if (serverStatus != 0) fail("the server did not keep running to the end");
  if (end.descriptors != start.descriptors || start.descriptors < 0) fail("descriptors grew");
  if (end.rssKb < 0 || end.rssKb > start.rssKb + kRssToleranceKb) fail("resident memory grew");
  return failed ? 1 : 0;
}

}  // namespace kanadamari

int main(int argc, char** argv) {
  try {
    return kanadamari::Main(argc, argv);
  } catch (const std::exception& e) {  // a dictionary that cannot be written
    std::fprintf(stderr, "soak: %s\n", e.what());
    return 2;
  }
}
