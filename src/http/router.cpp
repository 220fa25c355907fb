/*
 * Registers routes as templates split into segments, optionally under a group whose prefix is
 * joined in front and whose middleware wraps only that group's routes. Lookup walks the routes in
 * registration order and returns the first one whose method list and path fit, filling in the
 * template variables. AsHandler copies the patterns and each route's fully wrapped handler into a
 * shared table, so a handler already built never sees later registrations. A RouteGroup keeps only
 * the router's address and an index into groups_.
 */
#include "http/router.hpp"

#include <algorithm>

#include "http/url.hpp"

namespace http {

struct Router::Route {
  std::string path_template;        // as reported: group prefix joined in front
  std::vector<std::string> segments;  // of the template, after the leading "/"
  std::vector<std::string> methods;
  Handler handler;
  // Set only for routes added through a RouteGroup; AsHandler uses it to find that group's
  // middleware.
  std::optional<size_t> group;
  // A prefix route matches the path by plain string prefix of the template, not segment by
  // segment.
  bool prefix = false;
};

struct Router::GroupData {
  std::string prefix;
  std::vector<Middleware> middleware;
};

namespace {

// Empty segments are kept: "/a//b" gives "a", "", "b", and "/" gives a single empty segment.
std::vector<std::string> SplitSegments(std::string_view path) {
  std::vector<std::string> out;
  if (path.starts_with('/')) path.remove_prefix(1);
  size_t pos = 0;
  while (true) {
    size_t slash = path.find('/', pos);
    out.emplace_back(path.substr(pos, slash == std::string_view::npos ? slash : slash - pos));
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return out;
}

bool IsVariable(std::string_view seg) {
  // "{}" has no name, so it is compared literally.
  return seg.size() > 2 && seg.front() == '{' && seg.back() == '}';
}

// Matches the path against the template's segments without allocating on a miss.
bool MatchSegments(const std::vector<std::string>& tmpl, std::string_view path,
                   std::map<std::string, std::string, std::less<>>* vars) {
  if (path.starts_with('/')) path.remove_prefix(1);
  size_t pos = 0;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (pos > path.size()) return false;
    size_t slash = path.find('/', pos);
    size_t end = slash == std::string_view::npos ? path.size() : slash;
    std::string_view seg = path.substr(pos, end - pos);
    bool last = i + 1 == tmpl.size();
    // The last template segment must fall on the path's last segment: template "/a" rejects
    // "/a/b", and "/a/" adds an empty final segment that only an empty template segment matches.
    if (last != (slash == std::string_view::npos)) return false;
    if (IsVariable(tmpl[i])) {
      if (seg.empty()) return false;
    } else if (seg != tmpl[i]) {
      return false;
    }
    pos = end + 1;
  }
  // Variables are filled only after the whole path has matched, so a miss allocates nothing.
  if (vars != nullptr) {
    pos = 0;
    for (const auto& t : tmpl) {
      size_t end = std::min(path.find('/', pos), path.size());
      if (IsVariable(t)) {
        // "{id}" is stored under "id"; if a name repeats, the later segment's value wins.
        vars->insert_or_assign(t.substr(1, t.size() - 2), std::string(path.substr(pos, end - pos)));
      }
      pos = end + 1;
    }
  }
  return true;
}

bool MethodAllowed(const std::vector<std::string>& methods, std::string_view method) {
  return methods.empty() || std::find(methods.begin(), methods.end(), method) != methods.end();
}

std::string JoinPrefix(std::string_view prefix, std::string_view tmpl) {
  // "/api/" plus "/users" gives "/api/users"; any other pair is joined as is, so "/api" plus
  // "users" gives "/apiusers".
  if (prefix.ends_with('/') && tmpl.starts_with('/')) prefix.remove_suffix(1);
  return std::string(prefix) + std::string(tmpl);
}

}  // namespace

RouteGroup& RouteGroup::Use(Middleware m) {
  router_->groups_[index_].middleware.push_back(std::move(m));
  return *this;
}

RouteGroup& RouteGroup::Handle(std::string path_template, std::vector<std::string> methods,
                               Handler h) {
  router_->AddRoute(index_, std::move(path_template), std::move(methods), std::move(h), false);
  return *this;
}

Router::Router() = default;
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Router& Router::Use(Middleware m) {
  middleware_.push_back(std::move(m));
  return *this;
}

Router& Router::Handle(std::string path_template, std::vector<std::string> methods, Handler h) {
  AddRoute(std::nullopt, std::move(path_template), std::move(methods), std::move(h), false);
  return *this;
}

Router& Router::PathPrefix(std::string prefix, Handler h) {
  AddRoute(std::nullopt, std::move(prefix), {}, std::move(h), true);
  return *this;
}

// The returned group points at this router, so the router must stay in place while the group is
// used.
RouteGroup Router::Group(std::string prefix) {
  groups_.push_back(GroupData{std::move(prefix), {}});
  return RouteGroup(*this, groups_.size() - 1);
}

void Router::AddRoute(std::optional<size_t> group, std::string path_template,
                      std::vector<std::string> methods, Handler h, bool prefix) {
  Route r;
  r.path_template = group ? JoinPrefix(groups_[*group].prefix, path_template) : path_template;
  r.segments = SplitSegments(r.path_template);
  r.methods = std::move(methods);
  r.handler = std::move(h);
  r.group = group;
  r.prefix = prefix;
  routes_.push_back(std::move(r));
}

std::optional<Router::Match> Router::Lookup(std::string_view method, std::string_view path) const {
  for (size_t i = 0; i < routes_.size(); ++i) {
    const Route& r = routes_[i];
    if (!MethodAllowed(r.methods, method)) continue;
    Match m{i, r.path_template, {}};
    // Prefix routes compare raw strings, so the prefix "/static" also takes "/staticfile".
    if (r.prefix ? path.starts_with(r.path_template) : MatchSegments(r.segments, path, &m.path_vars)) {
      return m;
    }
  }
  return std::nullopt;
}

namespace {

// Everything a built router handler needs, frozen at AsHandler time.
struct Table {
  Router lookup;  // route patterns only
  std::vector<Handler> chains;  // per route: global(group(handler))
};

// The table is held by value so that it outlives every request in flight.
asio::awaitable<void> Serve(std::shared_ptr<const Table> t, ResponseWriter& w, Request& req) {
  // The 301 goes out before any route is tried, and the query string is kept in the Location.
  std::string clean = CleanPath(req.path);
  if (clean != req.path) {
    std::string location = EscapePath(clean);
    if (!req.raw_query.empty()) location += "?" + req.raw_query;
    w.Header().Set("Location", location);
    w.WriteHeader(301);
    co_return;
  }
  auto match = t->lookup.Lookup(req.method, req.path);
  if (!match) {
    WriteError(w, "404 page not found", 404);
    co_return;
  }
  req.route_template = std::move(match->route_template);
  req.path_vars = std::move(match->path_vars);
  co_await t->chains[match->route_index](w, req);
}

}  // namespace

Handler Router::AsHandler() const {
  auto built = std::make_shared<Table>();
  for (const Route& r : routes_) {
    Handler h = r.handler;
    if (r.group) {
      const auto& mws = groups_[*r.group].middleware;
      // Both lists are walked backwards, so the first middleware wraps last and ends up outermost:
      // global [A, B] and group [G] give A(B(G(handler))).
      for (auto it = mws.rbegin(); it != mws.rend(); ++it) h = (*it)(std::move(h));
    }
    for (auto it = middleware_.rbegin(); it != middleware_.rend(); ++it) h = (*it)(std::move(h));
    built->chains.push_back(std::move(h));
    // The lookup copy needs only patterns; the wrapped handler lives in chains at the same index,
    // which Match.route_index selects.
    Route pattern = r;
    pattern.handler = nullptr;
    built->lookup.routes_.push_back(std::move(pattern));
  }
  std::shared_ptr<const Table> table = std::move(built);
  // Both the lambda and each Serve call hold the table, so it lives as long as any copy of the
  // handler or any request in flight.
  return [table](ResponseWriter& w, Request& req) -> asio::awaitable<void> {
    return Serve(table, w, req);
  };
}

}  // namespace http
