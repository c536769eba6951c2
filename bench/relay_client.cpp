// The client side of the relay benchmark (libcurl's multi-socket API on epoll, one thread, so a
// thousand open streams cost only what their events cost): runs `streams` streamed requests to
// each target, `concurrency` at a time, and reads their events as they arrive. Several targets
// take turns stream by stream (who goes first rotating every turn), so a busy spell of a shared
// machine falls on all of them alike. Each fragment's text is the upstream's monotonic send time
// in nanoseconds (bench/stamp_upstream), so arrival minus that is the fragment's latency through
// whatever stands between. Reads both brisel's events ({"type":"content","text":"<ns>"}) and the
// upstream's own chunks ("content":"<ns>").
//
//   relay_client [--ramp <ms>] <streams> <concurrency> <fragments per stream> <url> <JSON body>
//                [<url> <body>...]
//
// Without --ramp the first `concurrency` streams start at once; with it they start evenly spread
// over that time, so streams of equal length keep apart instead of starting (and measuring their
// first fragment) in bursts of `concurrency`.
//
// Prints a line of key=value figures per target, in the order given: fragments received, lost
// (missing from a stream), out of order, error events or failed requests, fragment latency p50/p99
// and time to the first fragment p50/p99 (from the request's start), in microseconds.

#include <curl/curl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Totals {
  long received = 0;
  long lost = 0;
  long disorder = 0;
  long errors = 0;
  long failed = 0;  // requests that failed outright
  std::vector<long long> latencyNs;
  std::vector<long long> firstNs;
};

struct Stream {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  Totals* totals = nullptr;
  std::string pending;
  Clock::time_point started;
  long long lastStamp = 0;
  int received = 0;

  ~Stream() {
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }

  // One "data: ..." event.
  void onEvent(std::string_view event, Clock::time_point arrived) {
    if (!event.starts_with("data: ")) return;
    event.remove_prefix(6);
    if (event == "[DONE]") return;
    std::size_t at = std::string_view::npos;
    for (std::string_view key : {"\"text\":\"", "\"content\":\""}) {
      if (auto found = event.find(key); found != std::string_view::npos) {
        at = found + key.size();
        break;
      }
    }
    if (at == std::string_view::npos || at >= event.size() || event[at] < '0' || event[at] > '9') {
      ++totals->errors;
      return;
    }
    const long long stamp = std::strtoll(event.data() + at, nullptr, 10);
    const long long now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(arrived.time_since_epoch()).count();
    totals->latencyNs.push_back(now - stamp);
    if (received == 0) totals->firstNs.push_back((arrived - started).count());
    if (stamp <= lastStamp) ++totals->disorder;
    lastStamp = stamp;
    ++received;
    ++totals->received;
  }

  static size_t onData(char* data, size_t size, size_t count, void* self) {
    const auto arrived = Clock::now();
    auto* s = static_cast<Stream*>(self);
    s->pending.append(data, size * count);
    for (std::size_t end; (end = s->pending.find("\n\n")) != std::string::npos;) {
      s->onEvent(std::string_view(s->pending).substr(0, end), arrived);
      s->pending.erase(0, end + 2);
    }
    return size * count;
  }
};

std::unique_ptr<Stream> start(CURLM* multi, const char* url, const std::string& body,
                              Totals& totals) {
  auto s = std::make_unique<Stream>();
  s->totals = &totals;
  s->easy = curl_easy_init();
  s->headers = curl_slist_append(nullptr, "Content-Type: application/json");
  s->headers = curl_slist_append(s->headers, "Expect:");
  curl_easy_setopt(s->easy, CURLOPT_URL, url);
  curl_easy_setopt(s->easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(s->easy, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(s->easy, CURLOPT_HTTPHEADER, s->headers);
  curl_easy_setopt(s->easy, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(s->easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(s->easy, CURLOPT_WRITEFUNCTION, &Stream::onData);
  curl_easy_setopt(s->easy, CURLOPT_WRITEDATA, s.get());
  curl_easy_setopt(s->easy, CURLOPT_PRIVATE, s.get());
  s->started = Clock::now();
  curl_multi_add_handle(multi, s->easy);
  return s;
}

// What libcurl asks to be watched: its sockets in one epoll set, and its one timer.
struct Loop {
  int epoll = epoll_create1(0);
  std::optional<Clock::time_point> deadline;

  // How long the next wait may last, in milliseconds.
  int waitMs() const {
    if (!deadline) return 100;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
  }
  bool due() const { return deadline && Clock::now() >= *deadline; }

  ~Loop() { close(epoll); }

  static int onSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
    auto* loop = static_cast<Loop*>(self);
    if (what == CURL_POLL_REMOVE) {
      epoll_ctl(loop->epoll, EPOLL_CTL_DEL, socket, nullptr);
      return 0;
    }
    epoll_event event{};
    event.data.fd = socket;
    if (what & CURL_POLL_IN) event.events |= EPOLLIN;
    if (what & CURL_POLL_OUT) event.events |= EPOLLOUT;
    if (epoll_ctl(loop->epoll, EPOLL_CTL_MOD, socket, &event) != 0) {
      epoll_ctl(loop->epoll, EPOLL_CTL_ADD, socket, &event);
    }
    return 0;
  }

  static int onTimer(CURLM*, long timeoutMs, void* self) {
    auto& deadline = static_cast<Loop*>(self)->deadline;
    if (timeoutMs < 0) deadline.reset();
    else deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    return 0;
  }
};

double percentileUs(std::vector<long long>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()));
  return static_cast<double>(values[at]) / 1000.0;
}

struct Target {
  const char* url;
  std::string body;
  Totals totals;
};

// The target of the n-th stream started: targets take turns, who goes first rotating each turn.
Target& turnOf(std::vector<Target>& targets, int n) {
  const int count = static_cast<int>(targets.size());
  const int turn = n / count;
  return targets[static_cast<std::size_t>((n + turn) % count)];
}

// Sorts copies: the percentiles need ordered values.
void print(Totals totals) {
  std::printf("fragments=%ld lost=%ld disorder=%ld errors=%ld latency_p50_us=%.1f "
              "latency_p99_us=%.1f first_p50_us=%.1f first_p99_us=%.1f\n",
              totals.received, totals.lost, totals.disorder, totals.errors,
              percentileUs(totals.latencyNs, 0.50), percentileUs(totals.latencyNs, 0.99),
              percentileUs(totals.firstNs, 0.50), percentileUs(totals.firstNs, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
  std::chrono::microseconds ramp{0};
  if (argc > 2 && std::string_view(argv[1]) == "--ramp") {
    ramp = std::chrono::milliseconds(std::atoi(argv[2]));
    argv += 2;
    argc -= 2;
  }
  if (argc < 6 || (argc - 4) % 2 != 0) {
    std::fprintf(stderr, "usage: relay_client [--ramp <ms>] <streams> <concurrency> <fragments> "
                         "<url> <body> [<url> <body>...]\n");
    return 2;
  }
  const int streams = std::atoi(argv[1]);
  const int concurrency = std::atoi(argv[2]);
  const int fragments = std::atoi(argv[3]);
  std::vector<Target> targets;
  for (int i = 4; i < argc; i += 2) targets.push_back({argv[i], argv[i + 1], {}});
  const int total = streams * static_cast<int>(targets.size());

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(concurrency));
  Loop loop;
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Loop::onSocket);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, &loop);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Loop::onTimer);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, &loop);
  for (auto& target : targets) {
    target.totals.latencyNs.reserve(static_cast<std::size_t>(streams) * fragments);
  }

  std::vector<std::unique_ptr<Stream>> active;
  int started = 0;
  int finished = 0;
  auto collect = [&] {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Stream* done = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&done));
      auto& totals = *done->totals;
      long status = 0;
      curl_easy_getinfo(done->easy, CURLINFO_RESPONSE_CODE, &status);
      if (msg->data.result != CURLE_OK || status != 200) {
        if (totals.failed++ == 0) {
          std::fprintf(stderr, "relay_client: %s, status %ld\n",
                       curl_easy_strerror(msg->data.result), status);
        }
        ++totals.errors;
      }
      totals.lost += std::max(0, fragments - done->received);
      curl_multi_remove_handle(multi, done->easy);
      std::erase_if(active, [done](const auto& s) { return s.get() == done; });
      ++finished;
    }
  };

  // When the n-th of the first `concurrency` streams may start.
  const auto rampStart = Clock::now();
  const auto startAt = [&](int n) { return rampStart + ramp * n / concurrency; };
  std::vector<epoll_event> ready(1024);
  int running = 0;
  while (finished < total) {
    while (started < total && static_cast<int>(active.size()) < concurrency &&
           (started >= concurrency || Clock::now() >= startAt(started))) {
      auto& target = turnOf(targets, started);
      active.push_back(start(multi, target.url, target.body, target.totals));
      ++started;
    }
    int waitMs = loop.waitMs();
    if (started < std::min(total, concurrency)) {
      const auto untilNext = std::chrono::ceil<std::chrono::milliseconds>(startAt(started) - Clock::now());
      waitMs = std::min(waitMs, static_cast<int>(std::max<long long>(0, untilNext.count())));
    }
    const int n = epoll_wait(loop.epoll, ready.data(), static_cast<int>(ready.size()), waitMs);
    for (int i = 0; i < n; ++i) {
      int flags = 0;
      if (ready[i].events & EPOLLIN) flags |= CURL_CSELECT_IN;
      if (ready[i].events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
      if (ready[i].events & (EPOLLERR | EPOLLHUP)) flags |= CURL_CSELECT_ERR;
      curl_multi_socket_action(multi, ready[i].data.fd, flags, &running);
    }
    if (loop.due()) {
      loop.deadline.reset();
      curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    collect();
  }
  curl_multi_cleanup(multi);

  bool clean = true;
  for (const auto& target : targets) {
    print(target.totals);
    const auto& t = target.totals;
    clean = clean && t.lost == 0 && t.disorder == 0 && t.errors == 0;
  }
  return clean ? 0 : 1;
}
