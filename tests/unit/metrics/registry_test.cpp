/*
 * Tests metrics::Registry and the family types on private registries, comparing the whole Gather
 * text wherever the layout matters. New validates the name, help text, labels and buckets and
 * returns an error on bad input. Register adds a family, refuses a name already taken and keeps
 * the first. Series are reached with With for labelled families and Get for unlabelled ones.
 * Gather renders HELP, TYPE and the samples, with families ordered by name and series by label
 * values. The last test updates shared and new series from several threads while scraping.
 */
#include "metrics/registry.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using metrics::CounterVec;
using metrics::GaugeVec;
using metrics::HistogramVec;

TEST(ExpositionTest, CounterFamilySortedByLabelValuesWithEscaping) {
  metrics::Registry reg;
  // Help text escapes backslash and newline, as the expected output shows. Label values escape
  // double quotes as well.
  auto c = *CounterVec<2>::New("demo_requests_total", "Requests by path\\kind\nsecond line", {"path", "kind"});
  ASSERT_TRUE(reg.Register(c));
  // Series are ordered by label values, not by creation order: /a is printed before /b even though
  // /b was created first.
  c->With({"/b", "x"}).Add(2.5);
  c->With({"/a", "say \"hi\"\\\n"}).Inc();
  c->With({"/a", "say \"hi\"\\\n"}).Inc();
  c->With({"/b", "x"}).Add(-1);  // a counter never goes down
  EXPECT_EQ(reg.Gather(),
            "# HELP demo_requests_total Requests by path\\\\kind\\nsecond line\n"
            "# TYPE demo_requests_total counter\n"
            "demo_requests_total{path=\"/a\",kind=\"say \\\"hi\\\"\\\\\\n\"} 2\n"
            "demo_requests_total{path=\"/b\",kind=\"x\"} 2.5\n");
}

TEST(ExpositionTest, InvalidUTF8InLabelValuesIsReplaced) {
  metrics::Registry reg;
  auto c = *CounterVec<1>::New("demo_total", "Demo", {"v"});
  ASSERT_TRUE(reg.Register(c));
  // Only the invalid byte is replaced. The bytes after it reach the output exactly as they were
  // sent.
  c->With({"a\xff" "b\xc3\xa9"}).Inc();
  EXPECT_NE(reg.Gather().find("demo_total{v=\"a\xef\xbf\xbd" "b\xc3\xa9\"} 1\n"), std::string::npos)
      << reg.Gather();
}

TEST(ExpositionTest, GaugeWithoutLabelsExistsFromTheStart) {
  metrics::Registry reg;
  // A family without labels has one series from the moment it is registered, so the very first
  // Gather already shows 0.
  auto g = *GaugeVec<0>::New("demo_rooms", "Rooms", {});
  ASSERT_TRUE(reg.Register(g));
  EXPECT_EQ(reg.Gather(), "# HELP demo_rooms Rooms\n# TYPE demo_rooms gauge\ndemo_rooms 0\n");
  g->Get().Inc();
  g->Get().Inc();
  g->Get().Dec();
  // 1 + 1 - 1 + 0.25 gives 1.25. Set then overwrites that with a negative value, which a gauge
  // accepts.
  g->Get().Add(0.25);
  EXPECT_EQ(g->Get().Value(), 1.25);
  g->Get().Set(-3);
  EXPECT_NE(reg.Gather().find("demo_rooms -3\n"), std::string::npos);
}

TEST(ExpositionTest, HistogramBucketsAreCumulative) {
  metrics::Registry reg;
  auto h = *HistogramVec<1>::New("demo_seconds", "Durations", {"route"}, metrics::kDefaultBuckets);
  ASSERT_TRUE(reg.Register(h));
  auto& s = h->With({"/r"});
  s.Observe(0.007);  // above 0.005, so counted from le="0.01" upward
  s.Observe(0.01);   // on a bound: that bucket includes it
  s.Observe(3);
  s.Observe(60);  // only +Inf
  // The NaN series gets a label that sorts after /r, so cutting the text at it leaves the /r lines
  // whole.
  auto& nan = h->With({"/z-nan"});
  // NaN is not below or equal to any finite bound. The first bucket and the last finite bucket
  // therefore stay 0, while the final +Inf entry is 1.
  nan.Observe(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(nan.Read().cumulative.front(), 0u);
  EXPECT_EQ(nan.Read().cumulative.back(), 1u);
  EXPECT_EQ(nan.Read().cumulative[nan.Bounds().size() - 1], 0u);
  std::string text = reg.Gather();
  // Keeps only the text before the first bucket line of the NaN series.
  text = text.substr(0, text.find("demo_seconds_bucket{route=\"/z-nan\""));
  // Buckets are cumulative: 0.007 and 0.01 first count at le="0.01", 3 joins at 5 and 60 appears
  // only at +Inf. The sum is 0.007 + 0.01 + 3 + 60 = 63.017.
  EXPECT_EQ(text,
            "# HELP demo_seconds Durations\n"
            "# TYPE demo_seconds histogram\n"
            "demo_seconds_bucket{route=\"/r\",le=\"0.005\"} 0\n"
            "demo_seconds_bucket{route=\"/r\",le=\"0.01\"} 2\n"
            "demo_seconds_bucket{route=\"/r\",le=\"0.025\"} 2\n"
            "demo_seconds_bucket{route=\"/r\",le=\"0.05\"} 2\n"
            "demo_seconds_bucket{route=\"/r\",le=\"0.1\"} 2\n"
            "demo_seconds_bucket{route=\"/r\",le=\"0.25\"} 2\n"
            "demo_seconds_bucket{route=\"/r\",le=\"0.5\"} 2\n"
            "demo_seconds_bucket{route=\"/r\",le=\"1\"} 2\n"
            "demo_seconds_bucket{route=\"/r\",le=\"2.5\"} 2\n"
            "demo_seconds_bucket{route=\"/r\",le=\"5\"} 3\n"
            "demo_seconds_bucket{route=\"/r\",le=\"10\"} 3\n"
            "demo_seconds_bucket{route=\"/r\",le=\"+Inf\"} 4\n"
            "demo_seconds_sum{route=\"/r\"} 63.017\n"
            "demo_seconds_count{route=\"/r\"} 4\n");
}

TEST(ExpositionTest, FamiliesAreOrderedByName) {
  metrics::Registry reg;
  // zeta is registered first, so only ordering by name puts alpha ahead of it.
  ASSERT_TRUE(reg.Register(*GaugeVec<0>::New("zeta", "Z", {})));
  ASSERT_TRUE(reg.Register(*GaugeVec<0>::New("alpha", "A", {})));
  const std::string text = reg.Gather();
  EXPECT_LT(text.find("# HELP alpha"), text.find("# HELP zeta"));
}

TEST(RegistryTest, NameClashIsAnErrorAndKeepsTheFirst) {
  metrics::Registry reg;
  auto first = *CounterVec<0>::New("demo_total", "First", {});
  ASSERT_TRUE(reg.Register(first));
  // A clash is refused whatever the type: a gauge cannot take a counter's name.
  auto st = reg.Register(*GaugeVec<0>::New("demo_total", "Second", {}));
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("demo_total"), std::string::npos);
  EXPECT_NE(reg.Gather().find("# HELP demo_total First\n"), std::string::npos);
  EXPECT_EQ(reg.Gather().find("Second"), std::string::npos);
}

TEST(RegistryTest, InvalidDefinitionsAreRefused) {
  // Bounds must be ascending. An empty list is refused too; it is built here as a zero-length span
  // over a one-element array.
  const double unordered[] = {1, 0.5};
  const double none[] = {0};
  // Names must be non-empty and may not start with a digit or contain a dash, and help may not be
  // empty. Label names may not contain a dash, start with two underscores or repeat.
  EXPECT_FALSE(CounterVec<0>::New("", "h", {}));
  EXPECT_FALSE(CounterVec<0>::New("9lives", "h", {}));
  EXPECT_FALSE(CounterVec<0>::New("has-dash", "h", {}));
  EXPECT_FALSE(CounterVec<0>::New("ok_name", "", {}));
  EXPECT_FALSE(CounterVec<1>::New("ok_name", "h", {"bad-label"}));
  EXPECT_FALSE(CounterVec<1>::New("ok_name", "h", {"__reserved"}));
  EXPECT_FALSE(CounterVec<2>::New("ok_name", "h", {"a", "a"}));
  // A histogram cannot take le as a label, since its bucket lines already carry le.
  EXPECT_FALSE(HistogramVec<1>::New("ok_name", "h", {"le"}));
  EXPECT_FALSE(HistogramVec<0>::New("ok_name", "h", {}, unordered));
  EXPECT_FALSE(HistogramVec<0>::New("ok_name", "h", {}, std::span<const double>(none, 0)));
  // The accepted name also shows that colons and digits after the first character are allowed.
  EXPECT_TRUE(CounterVec<1>::New("ok:name_2", "h", {"le"}));  // le is reserved only for histograms
}

// Many threads update shared series, create new ones and scrape at once; run under TSan too.
TEST(ConcurrencyTest, UpdatesFromManyThreadsAreAllCounted) {
  metrics::Registry reg;
  auto c = *CounterVec<1>::New("demo_total", "Demo", {"k"});
  auto h = *HistogramVec<1>::New("demo_seconds", "Demo", {"k"});
  auto g = *GaugeVec<0>::New("demo_gauge", "Demo", {});
  ASSERT_TRUE(reg.Register(c));
  ASSERT_TRUE(reg.Register(h));
  ASSERT_TRUE(reg.Register(g));

  constexpr int kThreads = 8;
  constexpr int kIterations = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string own = "t" + std::to_string(t);
      // This reference is taken once before the loop, while the calls below look up their series
      // on every iteration, so both ways of reaching a series are exercised.
      auto& shared_counter = c->With({"shared"});
      for (int i = 0; i < kIterations; ++i) {
        shared_counter.Inc();
        // Each thread's own label value creates a new series while the other threads are doing the
        // same.
        c->With({own}).Inc();
        h->With({"shared"}).Observe(0.007);
        g->Get().Inc();
        g->Get().Dec();
        // Gathers at i = 0, 5000, 10000 and 15000, so each thread scrapes four times while updates
        // are running.
        if (i % 5000 == 0) (void)reg.Gather();
      }
    });
  }
  for (auto& th : threads) th.join();

  // 8 × 20000 = 160000 increments land on the shared series, and 20000 on each thread's own
  // series.
  EXPECT_EQ(c->With({"shared"}).Value(), kThreads * kIterations);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(c->With({"t" + std::to_string(t)}).Value(), kIterations);
  const auto snap = h->With({"shared"}).Read();
  EXPECT_EQ(snap.count, uint64_t{kThreads} * kIterations);
  // 0.007 is above the first bound and within the second, so bucket 0 holds none of the
  // observations and bucket 1 holds all of them.
  EXPECT_EQ(snap.cumulative[0], 0u);
  EXPECT_EQ(snap.cumulative[1], snap.count);
  // Every Inc is matched by a Dec, so the gauge ends at 0.
  EXPECT_EQ(g->Get().Value(), 0);
}

}  // namespace
