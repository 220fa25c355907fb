#pragma once
// Routes by path template and method, with global and per-group middleware. Routes are
// tried in registration order; the first whose path and method both match takes the request.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/handler.hpp"

namespace http {

class Router;

// Routes registered under a common prefix, with middleware of their own that runs inside the
// router's global middleware.
class RouteGroup {
 public:
  RouteGroup& Use(Middleware m);
  RouteGroup& Handle(std::string path_template, std::vector<std::string> methods, Handler h);

 private:
  friend class Router;
  RouteGroup(Router& router, size_t index) : router_(&router), index_(index) {}
  Router* router_;
  size_t index_;
};

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // The first middleware added is the outermost.
  Router& Use(Middleware m);
  // `{name}` in a template matches exactly one non-empty segment. Empty methods = any.
  Router& Handle(std::string path_template, std::vector<std::string> methods, Handler h);
  // Takes every path under the prefix, any method; its route template is the prefix.
  Router& PathPrefix(std::string prefix, Handler h);
  RouteGroup Group(std::string prefix);

  struct Match {
    size_t route_index;
    std::string route_template;
    std::map<std::string, std::string, std::less<>> path_vars;
  };
  // The route that would take this (already clean) path and method.
  std::optional<Match> Lookup(std::string_view method, std::string_view path) const;

  // The router as a handler: path cleaning (301), matching (404 when nothing matches), then
  // the route's middleware chain. Built from the routes and middleware present now; later
  // registrations do not change a handler already made.
  Handler AsHandler() const;

 private:
  friend class RouteGroup;
  struct Route;
  struct GroupData;
  void AddRoute(std::optional<size_t> group, std::string path_template,
                std::vector<std::string> methods, Handler h, bool prefix);

  std::vector<Route> routes_;
  std::vector<GroupData> groups_;
  std::vector<Middleware> middleware_;
};

}  // namespace http
