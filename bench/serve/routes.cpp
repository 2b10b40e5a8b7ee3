#include "server_core.h"

#include "cfg_panel.h"
#include "web_assets.h"

namespace serve {

using nlohmann::json;

namespace {

constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::optional<Refusal> Server::refuse_page(const Request& request) const {
  if (std::optional<Refusal> refusal = host_check_->refuse(request)) return refusal;
  if (request.target() != kPushPath) return Refusal{404, "the push channel is at " + std::string(kPushPath)};
  if (limits_.pages() >= limits_.max_pages()) {
    return Refusal{503, "too many clients: this server takes " + std::to_string(limits_.max_pages()) +
                            " pages at once"};
  }
  return std::nullopt;
}

awaitable<json> Server::pointer(const std::string& client, const json& request) {
  const PointerAction action = panel_.begin_pointer(client, request);
  PointerOutcome outcome;
  if (action.job) outcome = co_await lanes_.run<PointerOutcome>(action.gauge, action.job);
  json answer = panel_.finish_pointer(action, std::move(outcome));
  if (!answer.at("events").empty()) lanes_.place_all();
  co_return answer;
}

awaitable<Response> Server::handle(const Request& request) {
  if (std::optional<Refusal> refusal = host_check_->refuse(request)) {
    co_return error_response(request, refusal->status, refusal->message);
  }
  const std::string target(request.target());
  const std::string path = target.substr(0, target.find('?'));
  const bool get = request.method() == http::verb::get || request.method() == http::verb::head;
  const bool post = request.method() == http::verb::post;
  try {
    if (const WebAsset* asset = find_web_asset(path)) {
      if (!get) co_return error_response(request, 405, "use GET for " + path);
      Response response = respond(request, http::status::ok, std::string(asset->body), asset->content_type);
      response.set("Content-Security-Policy", kContentSecurityPolicy);
      co_return response;
    }
    if (std::optional<Response> answer = cfg_route(panel_, request, path)) co_return std::move(*answer);
    if (path == kPushPath) {
      // Not an upgrade: says whether a page would be taken now, which a page whose upgrade failed
      // asks to tell "full" from "not reachable".
      std::optional<Refusal> refusal = refuse_page(request);
      if (!refusal) refusal = Refusal{426, "the push channel is a WebSocket: ask for an upgrade"};
      co_return error_response(request, refusal->status, refusal->message);
    }
    if (path == "/api/panel" || path == "/api/state") {
      if (!get) co_return error_response(request, 405, "use GET for " + path);
      co_return json_response(request, http::status::ok,
                              path == "/api/panel" ? panel_.panel_json() : panel_.state_json());
    }
    if (path == "/api/variables" || path == "/api/pointer") {
      if (!post) co_return error_response(request, 405, "use POST for " + path);
      const json body = json::parse(request.body(), nullptr, false);
      if (body.is_discarded()) co_return error_response(request, 400, "the body is not JSON");
      json answer;
      if (path == "/api/variables") {
        answer = panel_.set_variable(body);
        lanes_.place_all();
      } else {
        answer = co_await pointer("http", body);
      }
      changed();
      co_return json_response(request, http::status::ok, answer);
    }
    const std::string gauges = "/api/gauges/";
    if (path.rfind(gauges, 0) == 0) {
      if (!get) co_return error_response(request, 405, "use GET for " + path);
      const std::string rest = path.substr(gauges.size());
      const std::string bitmaps = "/bitmaps/";
      const auto slash = rest.find(bitmaps);
      if (slash != std::string::npos && ends_with(rest, ".png")) {
        const std::string file = rest.substr(0, slash);
        const std::string id = rest.substr(slash + bitmaps.size(), rest.size() - 4 - slash - bitmaps.size());
        if (id.empty() || id.size() > 10 || id.find_first_not_of("0123456789") != std::string::npos) {
          co_return error_response(request, 404, "no such bitmap: " + id);
        }
        Response response =
            respond(request, http::status::ok, panel_.bitmap_png(file, static_cast<std::uint32_t>(std::stoull(id))),
                    "image/png");
        response.set(http::field::cache_control, "max-age=3600");
        co_return response;
      }
      if (ends_with(rest, ".png")) {
        co_return respond(request, http::status::ok, panel_.gauge_png(rest.substr(0, rest.size() - 4)), "image/png");
      }
    }
    co_return error_response(request, 404, "nothing is served at " + dump(json(path)));
  } catch (const BadRequest& bad) {
    co_return error_response(request, bad.status(), bad.what());
  } catch (const std::exception& error) {
    co_return error_response(request, 500, error.what());
  }
}

}  // namespace serve
