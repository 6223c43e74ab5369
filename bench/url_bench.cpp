// URLs per second through url::parse, over two corpora:
//  - the inputs of urltestdata.json, each against its base (bases parsed
//    beforehand, failures included: rejecting is work too);
//  - bench/data/navigation_urls.txt, absolute URLs of the kind the
//    application meets (app routes, OAuth redirects, IDN hosts, literals).
// bench/url_node.mjs measures Node's `new URL()` on the same corpora.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json.h"
#include "url/url.h"

namespace {

struct Input {
  std::string text;
  std::optional<url::Url> base;
  bool base_failed = false;
};

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::vector<Input>& urltestdata_inputs() {
  static const std::vector<Input> inputs = [] {
    std::vector<Input> out;
    auto json = korrid::test::parse_json(read_file(KORRID_URL_TESTDATA));
    if (!json) {
      std::fprintf(stderr, "cannot read %s: %s\n", KORRID_URL_TESTDATA, json.error().c_str());
      return out;
    }
    for (const auto& c : json->array) {
      const auto* input = c.is_object() ? c.find("input") : nullptr;
      if (input == nullptr) continue;
      Input in{input->string, std::nullopt};
      if (const auto* base = c.find("base"); base != nullptr && base->is_string()) {
        auto parsed = url::parse(base->string);
        if (parsed) {
          in.base = std::move(*parsed);
        } else {
          in.base_failed = true;
        }
      }
      // Node's `new URL(input, base)` throws before parsing input when base
      // fails; leave those out of both sides.
      if (!in.base_failed) out.push_back(std::move(in));
    }
    return out;
  }();
  return inputs;
}

const std::vector<std::string>& navigation_urls() {
  static const std::vector<std::string> urls = [] {
    std::vector<std::string> out;
    std::istringstream lines(read_file(KORRID_NAVIGATION_URLS));
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && !line.starts_with('#')) out.push_back(line);
    }
    return out;
  }();
  return urls;
}

// With --benchmark_repetitions, the best repetition (for items_per_second,
// the highest rate): scripts/bench-url compares it with Node's best.
double best_of(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void BM_UrlTestData(benchmark::State& state) {
  const auto& inputs = urltestdata_inputs();
  for (auto _ : state) {
    for (const auto& in : inputs) {
      auto u = url::parse(in.text, in.base ? &*in.base : nullptr);
      benchmark::DoNotOptimize(u);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * inputs.size()));
}
BENCHMARK(BM_UrlTestData)->ComputeStatistics("max", best_of);

void BM_NavigationUrls(benchmark::State& state) {
  const auto& urls = navigation_urls();
  std::size_t failures = 0;
  for (auto _ : state) {
    for (const auto& text : urls) {
      auto u = url::parse(text);
      failures += !u.has_value();
      benchmark::DoNotOptimize(u);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * urls.size()));
  state.counters["failures_per_pass"] =
      static_cast<double>(failures) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_NavigationUrls)->ComputeStatistics("max", best_of);

}  // namespace

BENCHMARK_MAIN();
