// svd_http_loop: requests in a row to a web server on the loopback address,
// for the growth benchmark (bench/growth.sh).
//
//   svd_http_loop PORT COUNT SECONDS OUT TEMPLATE...
//
// Sends COUNT GET requests one after the other to 127.0.0.1:PORT, each on a
// fresh connection, as a browser's refreshes come; request i (from 1) takes
// the templates in turn, with every "%d" in it replaced by i. Stops early
// when SECONDS have passed. Each answer must be "HTTP/1.x 200" and end its
// page with "</html>"; a request that takes more than 10 s fails. Writes
// one line per request to OUT (microseconds, and "ok" or what went wrong)
// and prints a summary: requests done and failed, and the median and mean
// time of the first and of the last 1000 requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Fill(std::string t, long i) {
  for (size_t at; (at = t.find("%d")) != std::string::npos;) t.replace(at, 2, std::to_string(i));
  return t;
}

// One request; empty text when it went well, else what went wrong.
std::string Get(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "socket";
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string why;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    why = "connect";
  } else {
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
      why = "send";
    } else {
      std::string answer;
      char buf[8192];
      ssize_t n;
      while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
      if (n < 0) why = "receive (time-out?)";
      else if (answer.compare(0, 9, "HTTP/1.1 ") != 0 && answer.compare(0, 9, "HTTP/1.0 ") != 0) why = "no HTTP answer";
      else if (answer.compare(9, 3, "200") != 0) why = "status " + answer.substr(9, 3);
      else if (answer.find("</html>") == std::string::npos) why = "no whole page";
    }
  }
  ::close(fd);
  return why;
}

void Summary(const char* label, std::vector<double> us) {
  if (us.empty()) return;
  double sum = 0;
  for (double v : us) sum += v;
  std::sort(us.begin(), us.end());
  std::printf("%s: %zu requests, median %.0f us, mean %.0f us\n", label, us.size(), us[us.size() / 2],
              sum / static_cast<double>(us.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: svd_http_loop PORT COUNT SECONDS OUT TEMPLATE...\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const long count = std::atol(argv[2]);
  const double seconds = std::atof(argv[3]);
  FILE* out = std::fopen(argv[4], "w");
  if (!out) return 2;
  const std::vector<std::string> templates(argv + 5, argv + argc);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::vector<double> us;
  long failed = 0;
  for (long i = 1; i <= count; ++i) {
    if (std::chrono::duration<double>(Clock::now() - start).count() > seconds) {
      std::printf("stopped after %.0f s\n", seconds);
      break;
    }
    const auto t0 = Clock::now();
    const std::string why = Get(port, Fill(templates[static_cast<size_t>(i - 1) % templates.size()], i));
    const double t = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    us.push_back(t);
    if (!why.empty()) ++failed;
    std::fprintf(out, "%.0f %s\n", t, why.empty() ? "ok" : why.c_str());
  }
  std::fclose(out);
  std::printf("requests: %zu done, %ld failed\n", us.size(), failed);
  const size_t k = std::min<size_t>(1000, us.size());
  Summary("first", {us.begin(), us.begin() + static_cast<long>(k)});
  Summary("last", {us.end() - static_cast<long>(k), us.end()});
  return failed ? 1 : 0;
}
