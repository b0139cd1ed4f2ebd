// ParseKeys over a 2 MiB body of mixed key lines, plain and Base64-wrapped: time per parse and
// peak heap use beyond the input. Prints figures; asserts nothing.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "base/crypto.hpp"
#include "heap_track.hpp"
#include "setup/keys.hpp"

namespace {

// Adds whole lines until the target is reached, so the result can exceed it by part of a line. The
// forms take turns, and each has exactly three integer conversions to match the three arguments; a
// new form must keep that count and fit the 256-byte buffer.
std::string body(std::size_t target) {
  const char* forms[] = {
      "vless://%d-uuid@v%d.example:443?type=ws&security=tls&sni=s.example#Сервер %d (WS)",
      "vless://%d-uuid@g%d.example:8443?type=grpc&security=reality&pbk=PUBLICKEY&sid=ab#Reality %d",
      "trojan://pass%d@t%d.example:443#Trojan %d",
      "ss://YWVzLTI1Ni1nY206c2VjcmV0@s%d.example:%d#Shadow %d",
      "socks://user%d:pw@[2001:db8::%x]:1080#Socks %d",
      "hy2://x%d@h%d.example:443#refused %d",
  };
  std::string out;
  char line[256];
  for (int i = 0; out.size() < target; ++i) {
    std::snprintf(line, sizeof line, forms[i % 6], i, i, i);
    out += line;
    out += '\n';
  }
  return out;
}

void measure(const char* label, const std::string& input) {
  constexpr int kRuns = 20;
  quv::bench::Spread times;
  std::size_t keys = 0;
  int skipped = 0;
  std::size_t peakBeyondInput = 0;
  for (int r = 0; r < kRuns; ++r) {
    // The result lives on past both readings: freeing it is no part of the parse.
    const quv::bench::HeapWatch heap;
    const quv::bench::Stopwatch watch;
    const auto parsed = quv::ParseKeys(input);
    times.Add(watch.Ms());
    peakBeyondInput = std::max(peakBeyondInput, heap.Peak());
    if (parsed) {
      keys = parsed->Keys.size();
      skipped = parsed->Skipped;
    }
  }
  std::printf(
      "%-22s input %7.2f MiB  best %7.2f ms  peak heap %6.2f MiB (%.2fx input)  keys %zu skipped "
      "%d\n",
      label, input.size() / 1048576.0, times.best, peakBeyondInput / 1048576.0,
      static_cast<double>(peakBeyondInput) / static_cast<double>(input.size()), keys, skipped);
}

}  // namespace

int main() {
  const std::string plain = body(2u << 20);
  measure("plain lines", plain);
  // Base64 turns 3 bytes into 4, so 1,572,864 bytes of lines become about 2,097,152, the same
  // input size as the plain case.
  const std::string wrapped = quv::Base64Encode(body((2u << 20) / 4 * 3), quv::Base64Kind::Std);
  measure("Base64-wrapped list", wrapped);
  return 0;
}
