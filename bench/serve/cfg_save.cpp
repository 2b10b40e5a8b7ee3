// The page's layout edit of a panel.cfg: the requests under /api/cfg, and a save that rewrites the
// changed gauge lines alone, keeps a backup and replaces the file atomically.
#include <chrono>

#include "cfg_panel.h"
#include "live_panel.h"
#include "panelcfg/cfg_edit.h"

namespace serve {

namespace http = boost::beast::http;
using nlohmann::json;

namespace {

// Serves the page's requests under /api/cfg and saves its layout edits. cfg_route sends a GET of
// /api/cfg to describe and a GET of a window's PNG to window_png. It sends a POST to /api/cfg/save
// through save only from a loopback Host. save checks the token, range-checks each gauge item and
// collects only the lines that differ. It then has apply_edits build the new text and replace_file
// write it, and it reparses the new text so that the views and the token match the file for the
// next save.
int whole(const json& value, const std::string& field, int low, int high) {
  // The range is checked on the 64-bit value before get<int>, so a value outside int's range is
  // refused with 400, not truncated.
  if (!value.is_number_integer() || value.get<std::int64_t>() < low || value.get<std::int64_t>() > high) {
    throw BadRequest(400, field + ": expected a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return value.get<int>();
}

// Whether the request's Host names this machine's loopback: only such a page may write the file.
bool loopback_host(const Request& request) {
  const auto host = request.find(http::field::host);
  if (host == request.end()) return false;
  std::string name(host->value());
  if (name.starts_with("[")) {
    name = name.substr(0, name.find(']') + 1);
  } else {
    name = name.substr(0, name.find(':'));
  }
  return name == "localhost" || name == "[::1]" || name.starts_with("127.");
}

}  // namespace

json CfgLayout::save(const json& request) {
  if (!request.is_object() || !request.contains("read") || !request.at("read").is_string() ||
      !request.contains("gauges") || !request.at("gauges").is_array()) {
    throw BadRequest(400, "expected {\"read\": TOKEN, \"gauges\": [{\"line\", \"x\", \"y\", \"w\", \"h\"}]}");
  }
  // A page that read an older text gets 409 and nothing is written, so edits from two pages cannot
  // silently overwrite each other.
  if (request.at("read").get<std::string>() != token()) {
    throw BadRequest(409, path_.filename().string() + " was saved from another page since this one read it; "
                                                      "nothing was written: reload the page and move the gauges anew");
  }
  // Refusing more items than there are gauge lines bounds the work done on one request.
  if (request.at("gauges").size() > gauges_.size()) throw BadRequest(413, "more gauges than the file holds");
  panelcfg::CfgEdits edits;
  std::vector<std::pair<CfgGaugeView*, panelcfg::GaugeLine>> changed;
  for (const json& item : request.at("gauges")) {
    if (!item.is_object() || !item.contains("line")) throw BadRequest(400, "each gauge names its \"line\"");
    // The line must lie within the file's lines and must belong to a listed gauge view, or the
    // request fails with 400.
    const int line = whole(item.at("line"), "line", 1, static_cast<int>(cfg_.lines.size()));
    CfgGaugeView* view = nullptr;
    for (CfgGaugeView& g : gauges_) {
      if (g.line.line == static_cast<std::size_t>(line)) view = &g;
    }
    if (view == nullptr) throw BadRequest(400, "line " + std::to_string(line) + " is no gauge line");
    panelcfg::GaugeLine next = view->line;
    constexpr int kMost = panelcfg::kMaxCoordinate;
    // A missing x or y keeps the line's current value. An absent or null w or h also keeps the
    // current value and cannot remove it.
    next.x = whole(item.value("x", json(next.x)), "x", -kMost, kMost);
    next.y = whole(item.value("y", json(next.y)), "y", -kMost, kMost);
    if (item.contains("w") && !item.at("w").is_null()) next.w = whole(item.at("w"), "w", 1, kMost);
    if (item.contains("h") && !item.at("h").is_null()) next.h = whole(item.at("h"), "h", 1, kMost);
    if (next.h && !next.w) throw BadRequest(400, "h is given without w");
    // Unchanged items are skipped, so a request that moves nothing writes no file and returns
    // saved false.
    if (next.x == view->line.x && next.y == view->line.y && next.w == view->line.w && next.h == view->line.h) continue;
    edits.replace.push_back({.line = next.line, .value = panelcfg::gauge_value(next), .key = std::nullopt});
    changed.emplace_back(view, next);
  }
  json lines = json::array();
  if (edits.empty()) return {{"saved", false}, {"read", token()}, {"lines", lines}};
  const auto started = std::chrono::steady_clock::now();
  const std::string bytes = panelcfg::apply_edits(cfg_, edits);
  std::filesystem::path backup;
  try {
    // replace_file gets the bytes as last read along with the new text. A CfgError from it turns
    // into a 409 and leaves cfg_ as it was.
    backup = panelcfg::replace_file(path_, bytes, cfg_.bytes);
  } catch (const panelcfg::CfgError& e) {
    throw BadRequest(409, e.what());
  }
  // Reparsing makes cfg_.bytes the new text, so the token returned below is the one the next save
  // must bring.
  cfg_ = panelcfg::parse_cfg(bytes, cfg_.name);
  for (auto& [view, next] : changed) {
    view->line = next;
    // Where the line now lies in its text, for the next save.
    for (const panelcfg::Window& w : cfg_.windows) {
      for (const panelcfg::GaugeLine& g : w.gauges) {
        // The reparsed line replaces `next` when one is found, so the view holds the new text's
        // copy of it.
        if (g.line == next.line) view->line = g;
      }
    }
    lines.push_back({{"line", next.line}, {"text", panelcfg::cp1252_to_utf8(next.key + "=" + panelcfg::gauge_value(next))}});
  }
  // The time covers building the text, writing the file and reparsing it.
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  return {{"saved", true},
          {"read", token()},
          {"lines", lines},
          {"backup", backup.filename().string()},
          {"milliseconds", ms}};
}

std::optional<Response> cfg_route(LivePanel& panel, const Request& request, const std::string& path) {
  // Any other path gives nullopt, so the caller can try its other routes.
  if (path != "/api/cfg" && !path.starts_with("/api/cfg/")) return std::nullopt;
  const std::shared_ptr<CfgLayout>& layout = panel.panel().cfg;
  // HEAD is accepted wherever GET is.
  const bool get = request.method() == http::verb::get || request.method() == http::verb::head;
  if (path == "/api/cfg") {
    if (!get) return error_response(request, 405, "use GET for " + path);
    // A panel of the bench's own kind answers null: the page asks on every panel it builds.
    return json_response(request, http::status::ok, layout ? layout->describe() : json(nullptr));
  }
  if (!layout) return error_response(request, 404, "this panel was not read from a panel.cfg");
  const std::string windows = "/api/cfg/windows/";
  if (path.starts_with(windows) && path.ends_with(".png")) {
    if (!get) return error_response(request, 405, "use GET for " + path);
    // The number is what lies between the prefix and ".png": "/api/cfg/windows/7.png" gives "7".
    // At most three digits are accepted, so stoi cannot overflow.
    const std::string number = path.substr(windows.size(), path.size() - windows.size() - 4);
    if (number.empty() || number.size() > 3 || number.find_first_not_of("0123456789") != std::string::npos) {
      return error_response(request, 404, "no such window: " + number);
    }
    return respond(request, http::status::ok, layout->window_png(std::stoi(number)), "image/png");
  }
  if (path == "/api/cfg/save") {
    if (request.method() != http::verb::post) return error_response(request, 405, "use POST for " + path);
    if (!loopback_host(request)) {
      return error_response(request, 403, "only the page at a loopback address (127.0.0.1, localhost) may save");
    }
    // The body is parsed without exceptions, and invalid JSON comes back as a discarded value.
    const json body = json::parse(request.body(), nullptr, false);
    if (body.is_discarded()) return error_response(request, 400, "the body is not JSON");
    return json_response(request, http::status::ok, layout->save(body));
  }
  // The path is dumped as a JSON string, so it appears quoted and escaped in the message.
  return error_response(request, 404, "nothing is served at " + dump(json(path)));
}

}  // namespace serve
