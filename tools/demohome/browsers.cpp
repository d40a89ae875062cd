// Browser histories: Chrome (90 days up to now, WAL with a live -wal), Arc
// (older, near-disjoint, ending three weeks ago) and Safari (REAL seconds since
// 2001 with fractions, older still). A few URLs have no host, others carry www.,
// ports and user information.
#include <algorithm>
#include <cmath>
#include <map>

#include "Home.h"
#include "Sqlite.h"
#include "Support.h"
#include "Texts.h"

namespace demohome {

namespace {

// URLs every profile meets now and then; some have no host at all.
const std::vector<WebPage>& oddPages() {
  static const std::vector<WebPage> v = {
      {"https:///x", ""},
      {"about:blank", ""},
      {"data:text/html,<h1>dinner menu</h1>", ""},
      {"file:///Users/alex/Downloads/Flight%20itinerary.pdf", "Flight itinerary.pdf"},
      {"https://www.github.com/sqlite/sqlite", "GitHub - sqlite/sqlite"},
      {"http://localhost:8080/dashboard", "Local dashboard"},
      {"https://alex:hunter2@intranet.example.com:8443/wiki/Flights", "Flights - Intranet wiki"},
      {"https://WWW.Example.COM:443/Dinner", "Dinner - Example"},
  };
  return v;
}

std::vector<double> visitTimes(Rng& rng, size_t n, double from, double to) {
  std::vector<double> t(n);
  for (auto& x : t) {
    // Daytime-heavy: fold a uniform draw toward the afternoon of a random day.
    const double dayStart = from + std::floor(rng.uniform() * (to - from) / 86400.0) * 86400.0;
    x = dayStart + 86400.0 * (0.30 + 0.65 * std::pow(rng.uniform(), 0.8));
    x = std::min(std::max(x, from), to);
  }
  std::sort(t.begin(), t.end());
  if (!t.empty()) t.back() = to;  // the newest visit closes the span: the browser was just used
  return t;
}

struct Chromium {
  int visits, set;
  double from, to;
  int live;
  double mtime;
};

int64_t webkitMicros(double unix) {
  return static_cast<int64_t>(std::llround((unix + static_cast<double>(kWebKitOffset)) * 1e6));
}

void writeChromium(Home& h, Rng& rng, const std::string& rel, const Chromium& c) {
  Db db(h.path(rel));
  db.schema("chrome");
  db.begin();
  const auto times = visitTimes(rng, static_cast<size_t>(c.visits), c.from, c.to);
  const size_t pages = std::max<size_t>(40, static_cast<size_t>(c.visits) / 7);
  std::vector<WebPage> pool;
  std::map<std::string, size_t> seen;
  for (size_t tries = 0; pool.size() < pages && tries < pages * 20; ++tries) {
    WebPage p = webPage(rng, rng.chance(0.05) ? 0 : c.set);
    if (seen.emplace(p.url, pool.size()).second) pool.push_back(p);
  }
  for (const auto& p : oddPages()) {
    if (seen.emplace(p.url, pool.size()).second) pool.push_back(p);
  }
  std::vector<size_t> pageOf(times.size());
  std::vector<int64_t> visitCount(pool.size(), 0), lastVisit(pool.size(), 0);
  for (size_t i = 0; i < times.size(); ++i) {
    // Odd pages are rare; the rest follow a heavy-tailed popularity.
    pageOf[i] = rng.chance(0.004) ? pool.size() - oddPages().size() + rng.next() % oddPages().size()
                                  : rng.skewed(pool.size() - oddPages().size(), 0.9);
    ++visitCount[pageOf[i]];
    lastVisit[pageOf[i]] = webkitMicros(times[i]);
  }
  Stmt insUrl(db.handle(),
              "INSERT INTO urls (id, url, title, visit_count, typed_count, last_visit_time, "
              "hidden) VALUES (?,?,?,?,?,?,0)");
  for (size_t i = 0; i < pool.size(); ++i) {
    insUrl.run(static_cast<int64_t>(i) + 1, pool[i].url, pool[i].title, visitCount[i],
               visitCount[i] > 3 ? visitCount[i] / 4 : 0, lastVisit[i]);
  }
  Stmt insVisit(db.handle(),
                "INSERT INTO visits (id, url, visit_time, from_visit, transition, segment_id, "
                "visit_duration, "
                "is_known_to_sync, consider_for_ntp_most_visited, visited_link_id) VALUES "
                "(?,?,?,?,?,0,?,0,1,0)");
  const size_t liveFrom =
      times.size() - std::min<size_t>(static_cast<size_t>(c.live), times.size());
  for (size_t i = 0; i < times.size(); ++i) {
    if (c.live > 0 && i == liveFrom) {
      db.commit();
      db.toLiveWal();  // Chrome is running: its newest visits sit in the -wal
      db.begin();
    }
    static const int64_t transitions[] = {805306368, 805306369, 838860801, 268435457, 805306376};
    insVisit.run(static_cast<int64_t>(i) + 1, static_cast<int64_t>(pageOf[i]) + 1,
                 webkitMicros(times[i]),
                 i > 0 && rng.chance(0.4) ? static_cast<int64_t>(i) : int64_t{0},
                 transitions[rng.next() % 5], rng.range(0, 600) * 1000000);
  }
  db.commit();
  if (c.live <= 0) db.toWal();
  h.stamp(rel, c.mtime);
}

}  // namespace

void writeBrowsers(Home& h) {
  Rng rng = h.rng.child(6);
  const double now = static_cast<double>(h.opt.now);
  const Sizes& sz = h.size;
  const std::string chrome = "Library/Application Support/Google/Chrome/Default";
  const std::string arc = "Library/Application Support/Arc/User Data/Default";
  makeDirs(h.path(chrome));
  makeDirs(h.path(arc));
  makeDirs(h.path("Library/Safari"));

  writeChromium(h, rng, chrome + "/History",
                {sz.chromeVisits, 0, now - 90 * 86400.0, now - 90, sz.liveVisits, now - 60});
  const double arcEnd = now - 21 * 86400.0;
  writeChromium(h, rng, arc + "/History",
                {sz.arcVisits, 1, arcEnd - 150 * 86400.0, arcEnd, 0, arcEnd + 600});

  // Safari: stopped being the daily browser when Chrome's history begins.
  const std::string safariRel = "Library/Safari/History.db";
  Db db(h.path(safariRel));
  db.schema("safari");
  db.begin();
  const double safariEnd = now - 91 * 86400.0;
  const auto times =
      visitTimes(rng, static_cast<size_t>(sz.safariVisits), safariEnd - 300 * 86400.0, safariEnd);
  std::vector<WebPage> pool;
  std::map<std::string, int64_t> ids;
  std::vector<int64_t> itemOf(times.size());
  std::vector<int64_t> counts;
  for (size_t i = 0; i < times.size(); ++i) {
    WebPage p = rng.chance(0.003) ? oddPages()[rng.next() % oddPages().size()] : webPage(rng, 2);
    auto it = ids.find(p.url);
    if (it == ids.end()) {
      it = ids.emplace(p.url, static_cast<int64_t>(pool.size()) + 1).first;
      pool.push_back(p);
      counts.push_back(0);
    }
    itemOf[i] = it->second;
    ++counts[static_cast<size_t>(it->second - 1)];
  }
  Stmt insItem(
      db.handle(),
      "INSERT INTO history_items (id, url, domain_expansion, visit_count, daily_visit_counts, "
      "should_recompute_derived_visit_counts, visit_count_score, status_code) VALUES "
      "(?,?,?,?,?,0,?,0)");
  for (size_t i = 0; i < pool.size(); ++i) {
    const std::string& url = pool[i].url;
    const size_t a = url.find("://");
    std::string host =
        a == std::string::npos ? "" : url.substr(a + 3, url.find('/', a + 3) - a - 3);
    if (host.rfind("www.", 0) == 0) host = host.substr(4);
    insItem.run(static_cast<int64_t>(i) + 1, url,
                host.empty() ? std::optional<std::string>() : host.substr(0, host.find('.')),
                counts[i], std::vector<uint8_t>{}, counts[i] * 100);
  }
  Stmt insVisit(
      db.handle(),
      "INSERT INTO history_visits (id, history_item, visit_time, title, load_successful, "
      "http_non_get, "
      "synthesized, origin, generation, attributes, score) VALUES (?,?,?,?,1,0,0,0,0,0,?)");
  for (size_t i = 0; i < times.size(); ++i) {
    const WebPage& p = pool[static_cast<size_t>(itemOf[i] - 1)];
    // REAL seconds since 2001, with the fraction Safari keeps.
    const double t = times[i] - static_cast<double>(kAppleEpoch) +
                     static_cast<double>(rng.range(0, 999999)) / 1e6;
    insVisit.run(static_cast<int64_t>(i) + 1, itemOf[i], t,
                 p.title.empty() ? std::optional<std::string>() : p.title,
                 static_cast<int>(rng.range(0, 100)));
  }
  db.commit();
  db.toWal();
  h.stamp(safariRel, safariEnd + 3600);
  h.summary.push_back("browsers: chrome " + std::to_string(sz.chromeVisits) + " visits (" +
                      std::to_string(sz.liveVisits) + " only in the -wal), arc " +
                      std::to_string(sz.arcVisits) + " (ends " + iso(arcEnd) + "), safari " +
                      std::to_string(sz.safariVisits) + " (ends " + iso(safariEnd) + ")");
}

}  // namespace demohome
