// URL canonicalisation: our Url type against libcurl's URL API (curl_url_set
// then curl_url_get of the whole URL, host in Punycode) and Boost.URL
// (parse_uri, normalize, then the buffer), on one corpus of a few thousand
// realistic URLs made here deterministically: mixed schemes, names, IDN hosts,
// IPv4 and IPv6 literals, default and other ports, paths with dot segments and
// escapes, queries and fragments. Inputs a peer rejects (Boost.URL refuses raw
// spaces and non-ASCII bytes) still cost it the attempt; the counters give how
// many each accepted.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "url/url.h"

namespace {

// Fixed-seed generator, so every run and all three benchmarks see the same corpus; each draw
// advances one linear congruential step.
class Lcg {
 public:
  uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    // Drops the low 8 bits, which cycle with short periods in a power-of-two-modulus generator, so
    // results are below 2^24.
    return state_ >> 8;
  }
  template <size_t N>
  const char* Pick(const char* const (&items)[N]) {
    // N is deduced from the array, so adding entries needs no count change; repeated entries such
    // as "https" are drawn more often.
    return items[Next() % N];
  }
  // True when the draw modulo 100 falls below p; for example, Percent(5) holds for remainders 0 to
  // 4.
  bool Percent(uint32_t p) { return Next() % 100 < p; }

 private:
  uint32_t state_ = 20240601;
};

std::vector<std::string> MakeCorpus() {
  static const char* const kSchemes[] = {
      "http", "https", "https", "https", "HTTPS", "http", "ws", "wss", "ftp",
  };
  static const char* const kHosts[] = {
      "www.example.com",
      "cdn.Example.ORG",
      "api.service.example.net",
      "dl.example.com",
      "update.example.io",
      "a.b.c.d.example.co.uk",
      "192.168.0.1",
      "10.0.0.254",
      "0x7f.0.0.1",
      "[2001:db8:0:0:0:0:2:1]",
      "[::1]",
      "[fe80::1:2:3:4]",
      "xn--mnchen-3ya.de",
      "m\xC3\xBCnchen.de",
      "b\xC3\xBC"
      "cher.example",
      "\xE4\xBE\x8B\xE3\x81\x88.jp",
      "localhost",
      "EXAMPLE.com",
  };
  // Three of the seven entries are empty, so most URLs carry no explicit port.
  static const char* const kPorts[] = {"", "", "", ":80", ":443", ":8080", ":3000"};
  static const char* const kSegments[] = {
      "a",       "b",  "index.html", "static", "js",    "app.min.js", ".",          "..", "%7Euser",
      "dir%20x", "v1", "items",      "12345",  "x-y_z", "caf%C3%A9",  "report.pdf",
  };
  static const char* const kQueries[] = {
      "q=search+terms",  "id=42&lang=en", "a=%20b&c=d",   "utm_source=mail&x=1",
      "token=abc123DEF", "page=2",        "k=v&k2=v%2F2",
  };
  static const char* const kRefs[] = {"top", "section-2", "L10-L20", "frag%20x"};

  Lcg lcg;
  std::vector<std::string> corpus;
  corpus.reserve(4000);
  // Each pass appends one URL, giving exactly 4000; adding, removing or reordering a draw shifts
  // every later draw and so the whole corpus.
  while (corpus.size() < 4000) {
    std::string url = lcg.Pick(kSchemes);
    url += "://";
    if (lcg.Percent(5))
      url += "user:pass@";
    url += lcg.Pick(kHosts);
    url += lcg.Pick(kPorts);
    const uint32_t segments = lcg.Next() % 6;
    for (uint32_t i = 0; i < segments; ++i) {
      url += '/';
      url += lcg.Pick(kSegments);
    }
    if (segments == 0 || lcg.Percent(20))
      url += '/';
    if (lcg.Percent(5))
      url += "a b";  // a raw space
    if (lcg.Percent(40)) {
      url += '?';
      url += lcg.Pick(kQueries);
    }
    if (lcg.Percent(15)) {
      url += '#';
      url += lcg.Pick(kRefs);
    }
    corpus.push_back(std::move(url));
  }
  return corpus;
}

const std::vector<std::string>& Corpus() {
  // Built on first call and never destroyed, so all benchmarks share one copy and it outlives
  // static destruction.
  static const std::vector<std::string>* const corpus = new std::vector<std::string>(MakeCorpus());
  return *corpus;
}

// Items are iterations times corpus size, so items/s reads as URLs per second.
void Finish(benchmark::State& state, int64_t accepted) {
  const auto& corpus = Corpus();
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
  state.counters["accepted"] = static_cast<double>(accepted);
  state.counters["urls"] = static_cast<double>(corpus.size());
}

void BM_UrlCanonicalizeOurs(benchmark::State& state) {
  int64_t accepted = 0;
  for (auto _ : state) {
    // Reset per iteration so the counter reports a single pass over the corpus rather than a total
    // over all passes.
    accepted = 0;
    for (const std::string& input : Corpus()) {
      const url::Url url(input);
      accepted += url.valid();
      // Keeps the canonicalised text observable so the construction cannot be optimised away.
      benchmark::DoNotOptimize(url.text().data());
    }
  }
  Finish(state, accepted);
}

void BM_UrlCanonicalizeCurl(benchmark::State& state) {
  // One handle serves every input; each set of CURLUPART_URL replaces the previous URL.
  CURLU* handle = curl_url();
  int64_t accepted = 0;
  for (auto _ : state) {
    accepted = 0;
    for (const std::string& input : Corpus()) {
      // These flags accept schemes libcurl does not support and percent-encode characters such as
      // spaces instead of rejecting them.
      if (curl_url_set(handle, CURLUPART_URL, input.c_str(),
                       CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) != CURLUE_OK) {
        continue;
      }
      char* out = nullptr;
      // The host is emitted in Punycode; if this get fails, the input counts as rejected even
      // though it parsed.
      if (curl_url_get(handle, CURLUPART_URL, &out, CURLU_PUNYCODE) == CURLUE_OK) {
        ++accepted;
        benchmark::DoNotOptimize(out);
        // The string from curl_url_get is owned by the caller and must go back through curl_free.
        curl_free(out);
      }
    }
  }
  curl_url_cleanup(handle);
  Finish(state, accepted);
}

void BM_UrlCanonicalizeBoostUrl(benchmark::State& state) {
  int64_t accepted = 0;
  for (auto _ : state) {
    accepted = 0;
    for (const std::string& input : Corpus()) {
      auto parsed = boost::urls::parse_uri(input);
      if (!parsed)
        continue;
      // The parse result views the input, so it is copied into an owning url before normalize
      // rewrites it.
      boost::urls::url url(*parsed);
      url.normalize();
      // Counted once parsing succeeds; normalize gives no status here.
      ++accepted;
      benchmark::DoNotOptimize(url.buffer().data());
    }
  }
  Finish(state, accepted);
}

BENCHMARK(BM_UrlCanonicalizeOurs)->Name("UrlCanonicalize/ours");
BENCHMARK(BM_UrlCanonicalizeCurl)->Name("UrlCanonicalize/curl");
BENCHMARK(BM_UrlCanonicalizeBoostUrl)->Name("UrlCanonicalize/boost_url");

}  // namespace
