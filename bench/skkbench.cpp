// skkbench: a closed-loop load client for the SKK server protocol.
//
// N connections, each with one request in flight ("1", a reading, a space), spread over a few
// epoll threads so that the client is never the side that limits the rate. Reports requests per
// second, latency percentiles in microseconds, mismatches against optional expected replies, the
// client's own CPU per request, and, given the server's PID, the server's CPU per reply and its
// resident memory at the end of the run. With --pace-ms each connection waits that long after a
// reply before it asks again, as someone typing does, so that its latency is that of a request
// reaching an idle connection. Talks to loopback addresses only.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/decimal_field.h"
#include "common/unique_fd.h"

namespace kanadamari {

namespace {

struct Options {
  std::string host = "127.0.0.1";
  int port = 1178;
  int connections = 1;
  int threads = 0;  // 0: min(connections, 4)
  std::string queries_path;
  std::string expect_path;
  bool loose_miss = false;  // an expected "4" accepts any reply that starts with "4"
  bool newline = false;     // end each request with "\n" as some clients do
  uint64_t requests = 0;    // 0 with duration 0 means 100000
  double duration_s = 0;
  double warmup_s = 0;
  int stall_ms = 5000;  // give up when no reply arrives for this long
  double pace_ms = 0;   // the wait between a reply and the next request: someone typing
  long server_pid = 0;
  bool server_is_children = false;  // the server is the children of server_pid (inetd style)
  bool probe = false;
  int probe_timeout_ms = 30000;
  int64_t since_ns = 0;  // CLOCK_REALTIME start of the server, for the probe's figure
  bool kv = false;
};

struct Query {
  std::string request;
  std::string expected;  // without the final newline
  bool has_expected = false;
};

struct Connection {
  UniqueFd fd;
  size_t next_query = 0;
  const Query* query = nullptr;  // the request in flight, or none
  std::string in;
  uint64_t sent_ns = 0;
  bool measured = false;    // sent after the warm-up ended
  uint64_t send_at_ns = 0;  // with a pace, when the next request is due; 0 for none
};

struct WorkerResult {
  std::vector<uint32_t> latencies_ns;
  uint64_t mismatches = 0;
  uint64_t last_reply_ns = 0;
  std::string error;
  std::string first_mismatch;
};

struct Run {
  const Options* options;
  const std::vector<Query>* queries;
  uint64_t measure_start_ns;
  uint64_t deadline_ns;   // UINT64_MAX without a time bound
  uint64_t ticket_limit;  // UINT64_MAX without a count bound
  std::atomic<uint64_t> tickets{0};
  std::atomic<bool> failed{false};
};

uint64_t NowNs(clockid_t clock = CLOCK_MONOTONIC) {
  timespec ts;
  clock_gettime(clock, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

void Usage() {
  std::fprintf(
      stderr,
      "usage: skkbench --queries FILE [--port N] [--host 127.0.0.1|::1]\n"
      "  [--connections N] [--threads N] [--requests N | --duration S] [--warmup S]\n"
      "  [--expect FILE [--loose-miss]] [--newline] [--stall-ms MS] [--pace-ms MS]\n"
      "  [--server-pid PID [--server-is-children]] [--kv]\n"
      "  skkbench --probe --queries FILE [--port N] [--since-ns NS] [--probe-timeout-ms MS]\n");
}

// A flag's non-negative decimal number ("0.5", "10"); false for anything else, so that a
// mistyped value is refused rather than read as 0.
bool ParseNumber(const char* text, double* value) {
  char* end = nullptr;
  errno = 0;
  double parsed = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(parsed) || parsed < 0) {
    return false;
  }
  *value = parsed;
  return true;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  constexpr int kIntMax = std::numeric_limits<int>::max();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char** out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    bool valid = true;
    if (a == "--loose-miss")
      o->loose_miss = true;
    else if (a == "--newline")
      o->newline = true;
    else if (a == "--server-is-children")
      o->server_is_children = true;
    else if (a == "--probe")
      o->probe = true;
    else if (a == "--kv")
      o->kv = true;
    else if (!value(&v))
      return false;
    else if (a == "--host")
      o->host = v;
    else if (a == "--port")
      valid = ParseDecimal<int>(v, 1, 65535, &o->port);
    else if (a == "--connections")
      valid = ParseDecimal<int>(v, 1, 10000, &o->connections);
    else if (a == "--threads")
      valid = ParseDecimal<int>(v, 0, kIntMax, &o->threads);
    else if (a == "--queries")
      o->queries_path = v;
    else if (a == "--expect")
      o->expect_path = v;
    else if (a == "--requests")
      valid = ParseDecimal<uint64_t>(v, 0, UINT64_MAX, &o->requests);
    else if (a == "--duration")
      valid = ParseNumber(v, &o->duration_s);
    else if (a == "--warmup")
      valid = ParseNumber(v, &o->warmup_s);
    else if (a == "--stall-ms")
      valid = ParseDecimal<int>(v, 1, kIntMax, &o->stall_ms);
    else if (a == "--pace-ms")
      valid = ParseNumber(v, &o->pace_ms);
    else if (a == "--server-pid")
      valid = ParseDecimal<long>(v, 0, std::numeric_limits<long>::max(), &o->server_pid);
    else if (a == "--probe-timeout-ms")
      valid = ParseDecimal<int>(v, 0, kIntMax, &o->probe_timeout_ms);
    else if (a == "--since-ns")
      valid = ParseDecimal<int64_t>(v, 0, INT64_MAX, &o->since_ns);
    else
      return false;
    if (!valid) {
      std::fprintf(stderr, "skkbench: %s takes a number in its range, not \"%s\"\n", a.c_str(), v);
      return false;
    }
  }
  if (o->queries_path.empty()) return false;
  if (o->threads == 0) o->threads = std::min(o->connections, 4);
  o->threads = std::min(o->threads, o->connections);
  if (o->requests == 0 && o->duration_s == 0) o->requests = 100000;
  return true;
}

// Fills `addr` for a loopback host; any other address is refused, so the load never leaves the
// machine.
bool LoopbackAddress(const Options& o, sockaddr_storage* addr, socklen_t* len) {
  std::memset(addr, 0, sizeof *addr);
  auto* v4 = reinterpret_cast<sockaddr_in*>(addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(addr);
  if (inet_pton(AF_INET, o.host.c_str(), &v4->sin_addr) == 1) {
    if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127) return false;
    v4->sin_family = AF_INET;
    v4->sin_port = htons(uint16_t(o.port));
    *len = sizeof *v4;
    return true;
  }
  if (inet_pton(AF_INET6, o.host.c_str(), &v6->sin6_addr) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return false;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(uint16_t(o.port));
    *len = sizeof *v6;
    return true;
  }
  return false;
}

bool ReadLines(const std::string& path, std::vector<std::string>* lines, size_t limit = SIZE_MAX) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (lines->size() < limit && std::getline(in, line)) lines->push_back(line);
  return true;
}

bool LoadQueries(const Options& o, std::vector<Query>* queries) {
  std::vector<std::string> readings, expected;
  // The probe asks one question, and its figure should not include reading the whole set.
  if (!ReadLines(o.queries_path, &readings, o.probe ? 1 : SIZE_MAX)) {
    std::fprintf(stderr, "skkbench: cannot read %s: %s\n", o.queries_path.c_str(),
                 std::strerror(errno));
    return false;
  }
  if (!o.expect_path.empty()) {
    if (!ReadLines(o.expect_path, &expected, o.probe ? 1 : SIZE_MAX)) {
      std::fprintf(stderr, "skkbench: cannot read %s: %s\n", o.expect_path.c_str(),
                   std::strerror(errno));
      return false;
    }
    if (expected.size() != readings.size()) {
      std::fprintf(stderr, "skkbench: %s has %zu lines but %s has %zu\n", o.expect_path.c_str(),
                   expected.size(), o.queries_path.c_str(), readings.size());
      return false;
    }
  }
  for (size_t i = 0; i < readings.size(); ++i) {
    if (readings[i].empty()) continue;
    Query q;
    q.request = "1" + readings[i] + (o.newline ? " \n" : " ");
    if (!expected.empty()) {
      q.expected = expected[i];
      q.has_expected = true;
    }
    queries->push_back(std::move(q));
  }
  if (queries->empty()) {
    std::fprintf(stderr, "skkbench: %s holds no reading\n", o.queries_path.c_str());
    return false;
  }
  return true;
}

// A blocking connect (instant on loopback), then non-blocking for the epoll loop.
UniqueFd Connect(const sockaddr_storage& addr, socklen_t len, std::string* error) {
  UniqueFd fd(socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid() || connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    *error = std::string("connect: ") + std::strerror(errno);
    return UniqueFd();
  }
  int one = 1;
  setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) | O_NONBLOCK);
  return fd;
}

std::string Escape(const std::string& bytes, size_t limit = 80) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (bytes.size() > limit) out += "...";
  return out;
}

bool ReplyMatches(const Options& o, const Query& q, const std::string& reply) {
  if (!q.has_expected) return true;
  if (o.loose_miss && q.expected == "4") return !reply.empty() && reply[0] == '4';
  return reply == q.expected;
}

// Sends the next request on `c`, or leaves it idle when the run's bound is reached. Returns false
// on a send error.
bool StartRequest(Run& run, Connection& c, WorkerResult& r) {
  c.query = nullptr;
  uint64_t now = NowNs();
  bool measured = now >= run.measure_start_ns;
  if (now >= run.deadline_ns) return true;
  if (measured && run.tickets.fetch_add(1, std::memory_order_relaxed) >= run.ticket_limit)
    return true;
  const std::vector<Query>& qs = *run.queries;
  const Query& q = qs[c.next_query];
  c.next_query = (c.next_query + 1) % qs.size();
  c.in.clear();
  c.sent_ns = NowNs();
  c.measured = measured;
  // Requests are a few bytes: an empty socket buffer always takes them whole.
  ssize_t n = send(c.fd.Get(), q.request.data(), q.request.size(), MSG_NOSIGNAL);
  if (n != ssize_t(q.request.size())) {
    r.error = std::string("send: ") + (n < 0 ? std::strerror(errno) : "short write");
    return false;
  }
  c.query = &q;
  return true;
}

void FinishReply(Run& run, Connection& c, WorkerResult& r, uint64_t now) {
  std::string reply(c.in, 0, c.in.size() - 1);
  if (c.measured) {
    uint64_t ns = now - c.sent_ns;
    r.latencies_ns.push_back(uint32_t(std::min<uint64_t>(ns, UINT32_MAX)));
    r.last_reply_ns = now;
  }
  if (!ReplyMatches(*run.options, *c.query, reply)) {
    if (r.mismatches++ == 0)
      r.first_mismatch = "request \"" + Escape(c.query->request) + "\": expected \"" +
                         Escape(c.query->expected) + "\", got \"" + Escape(reply) + "\"";
  }
}

// Reads what the server sent on `c`; returns false on a closed or broken connection.
bool ReadReply(Run& run, Connection& c, WorkerResult& r) {
  char buf[65536];
  for (;;) {
    ssize_t n = recv(c.fd.Get(), buf, sizeof buf, 0);
    if (n > 0) {
      c.in.append(buf, size_t(n));
      if (size_t(n) < sizeof buf) break;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    r.error = n == 0 ? "the server closed a connection" : std::string("recv: ") + strerror(errno);
    return false;
  }
  if (c.in.empty() || c.in.back() != '\n') {
    if (c.in.find('\n') != std::string::npos) {
      r.error = "more than one reply to one request: \"" + Escape(c.in) + "\"";
      return false;
    }
    return true;  // the rest of the reply is still on its way
  }
  if (c.query == nullptr) {
    r.error = "a reply without a request: \"" + Escape(c.in) + "\"";
    return false;
  }
  uint64_t now = NowNs();
  FinishReply(run, c, r, now);
  if (run.options->pace_ms > 0) {
    c.query = nullptr;
    c.send_at_ns = now + uint64_t(run.options->pace_ms * 1e6);
    return true;
  }
  return StartRequest(run, c, r);
}

// With a pace: sends the requests that are due, and returns the milliseconds until the next one
// (at most `limit_ms`). False on a send error.
bool SendDue(Run& run, std::vector<Connection>& conns, WorkerResult& r, int* wait_ms,
             int limit_ms) {
  uint64_t now = NowNs();
  uint64_t next = now + uint64_t(limit_ms) * 1000000u;
  for (Connection& c : conns) {
    if (c.send_at_ns == 0) continue;
    if (c.send_at_ns <= now) {
      c.send_at_ns = 0;
      if (!StartRequest(run, c, r)) return false;
    } else {
      next = std::min(next, c.send_at_ns);
    }
  }
  *wait_ms = int((next - now + 999999u) / 1000000u);
  return true;
}

void Worker(Run& run, std::vector<Connection>& conns, WorkerResult& r) {
  UniqueFd ep(epoll_create1(EPOLL_CLOEXEC));
  if (!ep.Valid()) {
    r.error = std::string("epoll_create1: ") + std::strerror(errno);
    run.failed = true;
    return;
  }
  for (Connection& c : conns) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &c;
    if (epoll_ctl(ep.Get(), EPOLL_CTL_ADD, c.fd.Get(), &ev) != 0 || !StartRequest(run, c, r)) {
      if (r.error.empty()) r.error = std::string("epoll_ctl: ") + std::strerror(errno);
      run.failed = true;
      return;
    }
  }
  uint64_t last_progress = NowNs();
  epoll_event events[64];
  for (;;) {
    int wait_ms = 200;
    if (!SendDue(run, conns, r, &wait_ms, wait_ms)) {
      run.failed = true;
      return;
    }
    size_t busy =
        std::count_if(conns.begin(), conns.end(), [](auto& c) { return c.query || c.send_at_ns; });
    if (busy == 0 || run.failed) return;
    int n = epoll_wait(ep.Get(), events, 64, wait_ms);
    if (n < 0 && errno != EINTR) {
      r.error = std::string("epoll_wait: ") + std::strerror(errno);
      run.failed = true;
      return;
    }
    uint64_t now = NowNs();
    if (n <= 0) {
      bool waiting = std::any_of(conns.begin(), conns.end(), [](auto& c) { return c.query; });
      if (!waiting) last_progress = now;  // only paced connections, none waiting for a reply
      if (now - last_progress > uint64_t(run.options->stall_ms) * 1000000u) {
        r.error = "no reply for " + std::to_string(run.options->stall_ms) + " ms";
        run.failed = true;
        return;
      }
      continue;
    }
    last_progress = now;
    for (int i = 0; i < n; ++i) {
      if (!ReadReply(run, *static_cast<Connection*>(events[i].data.ptr), r)) {
        run.failed = true;
        return;
      }
    }
  }
}

// CPU ticks and resident memory of a process tree, read from /proc.
struct ProcSample {
  uint64_t cpu_ticks = 0;
  uint64_t rss_kib = 0;
  uint64_t pss_kib = 0;
  int processes = 0;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

uint64_t StatusField(const std::string& text, const char* key) {
  size_t at = text.find(key);
  return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + std::strlen(key), 0, 10);
}

// utime + stime (own, all threads) and cutime + cstime (reaped children) of one process.
void AddProcess(long pid, bool own, bool reaped, ProcSample* s) {
  std::string base = "/proc/" + std::to_string(pid);
  std::string stat = ReadFile(base + "/stat");
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return;
  std::istringstream fields(stat.substr(paren + 2));
  std::vector<uint64_t> f;  // f[0] is field 3 (state) read as 0
  std::string word;
  while (fields >> word && f.size() < 16) f.push_back(std::strtoull(word.c_str(), 0, 10));
  if (f.size() < 16) return;
  if (own) {
    s->cpu_ticks += f[11] + f[12];
    s->rss_kib += StatusField(ReadFile(base + "/status"), "VmRSS:");
    s->pss_kib += StatusField(ReadFile(base + "/smaps_rollup"), "Pss:");
    s->processes++;
  }
  if (reaped) s->cpu_ticks += f[13] + f[14];
}

// Children of every thread of `pid` (a child's parent is the thread that forked it).
std::vector<long> Children(long pid) {
  std::vector<long> out;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(tasks.c_str()), closedir);
  if (dir == nullptr) return out;
  while (dirent* e = readdir(dir.get())) {
    if (e->d_name[0] == '.') continue;
    std::istringstream in(ReadFile(tasks + "/" + e->d_name + "/children"));
    long child;
    while (in >> child) out.push_back(child);
  }
  return out;
}

void AddTree(long pid, bool own, ProcSample* s, int depth = 0) {
  AddProcess(pid, own, true, s);
  if (depth > 4) return;
  for (long child : Children(pid)) AddTree(child, true, s, depth + 1);
}

ProcSample SampleServer(const Options& o) {
  ProcSample s;
  if (o.server_pid > 0) AddTree(o.server_pid, !o.server_is_children, &s);
  return s;
}

uint64_t ClientCpuNs() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  auto ns = [](const timeval& tv) {
    return uint64_t(tv.tv_sec) * 1000000000u + tv.tv_usec * 1000u;
  };
  return ns(ru.ru_utime) + ns(ru.ru_stime);
}

double Percentile(std::vector<uint32_t>& v, double p) {
  if (v.empty()) return 0;
  size_t k = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
  std::nth_element(v.begin(), v.begin() + ptrdiff_t(k), v.end());
  return v[k] / 1000.0;
}

struct Report {
  uint64_t replies = 0;
  double seconds = 0;
  double p50 = 0, p90 = 0, p99 = 0, max = 0;
  uint64_t mismatches = 0;
  double client_cpu_us = 0;
  bool has_server = false;
  double server_cpu_us = 0;
  ProcSample server_end;
};

// "busy" is CPU time over wall time: 1.0 is one core kept fully busy, the sign of a side that
// limits the rate.
void PrintReport(const Options& o, const Report& r) {
  double rps = r.seconds > 0 ? r.replies / r.seconds : 0;
  double client_busy = r.client_cpu_us * rps / 1e6;
  double server_busy = r.server_cpu_us * rps / 1e6;
  if (o.kv) {
    std::printf("connections=%d threads=%d replies=%" PRIu64
                " seconds=%.3f rps=%.0f p50_us=%.1f "
                "p90_us=%.1f p99_us=%.1f max_us=%.1f mismatches=%" PRIu64
                " client_cpu_us=%.2f client_busy=%.2f",
                o.connections, o.threads, r.replies, r.seconds, rps, r.p50, r.p90, r.p99, r.max,
                r.mismatches, r.client_cpu_us, client_busy);
    if (r.has_server)
      std::printf(" server_cpu_us=%.2f server_busy=%.2f server_rss_kib=%" PRIu64
                  " server_pss_kib=%" PRIu64 " server_processes=%d",
                  r.server_cpu_us, server_busy, r.server_end.rss_kib, r.server_end.pss_kib,
                  r.server_end.processes);
    std::printf("\n");
    return;
  }
  std::printf("connections %d (client threads %d), %" PRIu64 " replies in %.3f s\n", o.connections,
              o.threads, r.replies, r.seconds);
  std::printf("requests/s  %.0f\n", rps);
  std::printf("latency us  p50 %.1f  p90 %.1f  p99 %.1f  max %.1f\n", r.p50, r.p90, r.p99, r.max);
  std::printf("mismatches  %" PRIu64 "%s\n", r.mismatches,
              o.expect_path.empty() ? " (no expected replies given)" : "");
  std::printf("client CPU  %.2f us per request, busy %.2f cores\n", r.client_cpu_us, client_busy);
  if (r.has_server)
    std::printf("server CPU  %.2f us per reply, busy %.2f cores; resident %" PRIu64
                " KiB (PSS %" PRIu64 " KiB) in %d process(es)\n",
                r.server_cpu_us, server_busy, r.server_end.rss_kib, r.server_end.pss_kib,
                r.server_end.processes);
}

bool OpenConnections(const Options& o, std::vector<std::vector<Connection>>* per_thread,
                     size_t query_count) {
  sockaddr_storage addr;
  socklen_t len;
  if (!LoopbackAddress(o, &addr, &len)) {
    std::fprintf(stderr, "skkbench: %s is not a loopback address\n", o.host.c_str());
    return false;
  }
  per_thread->resize(size_t(o.threads));
  for (int i = 0; i < o.connections; ++i) (*per_thread)[size_t(i % o.threads)].emplace_back();
  int index = 0;
  for (auto& conns : *per_thread) {
    for (Connection& c : conns) {
      std::string error;
      c.fd = Connect(addr, len, &error);
      if (!c.fd.Valid()) {
        std::fprintf(stderr, "skkbench: %s:%d: %s\n", o.host.c_str(), o.port, error.c_str());
        return false;
      }
      // Connections start at different places in the query set, so they do not ask in step.
      c.next_query = size_t(index++) * query_count / size_t(o.connections);
    }
  }
  return true;
}

void SleepUntil(uint64_t t) {
  for (uint64_t now = NowNs(); now < t; now = NowNs()) {
    timespec ts{time_t((t - now) / 1000000000u), long((t - now) % 1000000000u)};
    nanosleep(&ts, nullptr);
  }
}

int RunLoad(const Options& o, const std::vector<Query>& queries) {
  std::vector<std::vector<Connection>> per_thread;
  if (!OpenConnections(o, &per_thread, queries.size())) return 1;
  Run run;
  run.options = &o;
  run.queries = &queries;
  uint64_t start = NowNs();
  run.measure_start_ns = start + uint64_t(o.warmup_s * 1e9);
  run.deadline_ns =
      o.duration_s > 0 ? run.measure_start_ns + uint64_t(o.duration_s * 1e9) : UINT64_MAX;
  run.ticket_limit = o.requests > 0 ? o.requests : UINT64_MAX;

  std::vector<WorkerResult> results(per_thread.size());
  ProcSample server_before = SampleServer(o);
  uint64_t cpu_before = ClientCpuNs();
  std::vector<std::thread> threads;
  for (size_t t = 0; t < per_thread.size(); ++t)
    threads.emplace_back([&, t] { Worker(run, per_thread[t], results[t]); });
  if (o.warmup_s > 0) {
    SleepUntil(run.measure_start_ns);
    server_before = SampleServer(o);
    cpu_before = ClientCpuNs();
  }
  for (auto& th : threads) th.join();

  Report rep;
  rep.has_server = o.server_pid > 0;
  rep.server_end = SampleServer(o);  // connections are still open: inetd children are alive
  uint64_t cpu_used = ClientCpuNs() - cpu_before;
  std::vector<uint32_t> all;
  uint64_t end = run.measure_start_ns;
  for (WorkerResult& r : results) {
    if (!r.error.empty()) std::fprintf(stderr, "skkbench: %s\n", r.error.c_str());
    if (!r.first_mismatch.empty()) std::fprintf(stderr, "skkbench: %s\n", r.first_mismatch.c_str());
    all.insert(all.end(), r.latencies_ns.begin(), r.latencies_ns.end());
    rep.mismatches += r.mismatches;
    end = std::max(end, r.last_reply_ns);
  }
  if (run.failed) return 1;
  rep.replies = all.size();
  rep.seconds = double(end - run.measure_start_ns) / 1e9;
  rep.p50 = Percentile(all, 0.50);
  rep.p90 = Percentile(all, 0.90);
  rep.p99 = Percentile(all, 0.99);
  rep.max = all.empty() ? 0 : *std::max_element(all.begin(), all.end()) / 1000.0;
  double per = rep.replies ? 1.0 / double(rep.replies) : 0;
  rep.client_cpu_us = double(cpu_used) / 1000.0 * per;
  uint64_t ticks =
      rep.server_end.cpu_ticks - std::min(rep.server_end.cpu_ticks, server_before.cpu_ticks);
  rep.server_cpu_us = double(ticks) * 1e6 / double(sysconf(_SC_CLK_TCK)) * per;
  PrintReport(o, rep);
  return rep.mismatches == 0 ? 0 : 2;
}

// One request, repeated until a reply arrives: how long a starting server takes to answer.
bool ProbeOnce(const sockaddr_storage& addr, socklen_t len, const Query& q, int wait_ms) {
  std::string error;
  UniqueFd fd = Connect(addr, len, &error);
  if (!fd.Valid()) return false;
  if (send(fd.Get(), q.request.data(), q.request.size(), MSG_NOSIGNAL) < 0) return false;
  std::string in;
  uint64_t deadline = NowNs() + uint64_t(wait_ms) * 1000000u;
  while (in.empty() || in.back() != '\n') {
    uint64_t now = NowNs();
    if (now >= deadline) return false;
    pollfd p{fd.Get(), POLLIN, 0};
    if (poll(&p, 1, int((deadline - now) / 1000000u) + 1) <= 0) return false;
    char buf[65536];
    ssize_t n = recv(fd.Get(), buf, sizeof buf, 0);
    if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) return false;
    if (n > 0) in.append(buf, size_t(n));
  }
  return true;
}

int Probe(const Options& o, const std::vector<Query>& queries) {
  sockaddr_storage addr;
  socklen_t len;
  if (!LoopbackAddress(o, &addr, &len)) {
    std::fprintf(stderr, "skkbench: %s is not a loopback address\n", o.host.c_str());
    return 1;
  }
  int64_t since = o.since_ns > 0 ? o.since_ns : int64_t(NowNs(CLOCK_REALTIME));
  uint64_t deadline = NowNs() + uint64_t(o.probe_timeout_ms) * 1000000u;
  while (NowNs() < deadline) {
    if (ProbeOnce(addr, len, queries[0], 5000)) {
      double ms = double(int64_t(NowNs(CLOCK_REALTIME)) - since) / 1e6;
      std::printf(o.kv ? "first_answer_ms=%.1f\n" : "first answer after %.1f ms\n", ms);
      return 0;
    }
    timespec ts{0, 500000};
    nanosleep(&ts, nullptr);
  }
  std::fprintf(stderr, "skkbench: no answer on %s:%d within %d ms\n", o.host.c_str(), o.port,
               o.probe_timeout_ms);
  return 1;
}

}  // namespace

int Main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    Usage();
    return 64;
  }
  std::vector<Query> queries;
  if (!LoadQueries(o, &queries)) return 1;
  return o.probe ? Probe(o, queries) : RunLoad(o, queries);
}

}  // namespace kanadamari

int main(int argc, char** argv) {
  return kanadamari::Main(argc, argv);
}
