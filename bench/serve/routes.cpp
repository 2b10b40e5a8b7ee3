// The routes of the HTTP API: the page, the panel and its state, the inputs and the pictures.
#include "server_core.h"

#include "cfg_panel.h"
#include "web_assets.h"

namespace serve {

using nlohmann::json;

namespace {

// Sent only with the built-in page assets: scripts, styles, images and connections are limited to
// this server's origin, and the page cannot be framed or post forms.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The text must be strictly longer than `end`, so "x.png" ends with ".png" but ".png" alone does
// not.
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool valid_utf8(std::string_view text) {
  // Each step reads one lead byte and its continuation bytes. 0xC0, 0xC1 and 0xF5 to 0xFF are
  // refused as lead bytes outright, because any sequence they start is overlong or past U+10FFFF.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t point = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, point = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, point = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, point = c & 0x07;
    } else {
      return false;
    }
    // The continuation bytes must fit before the end: a lone 0xC3 at i = 0 in a one-byte text
    // gives 0 + 1 >= 1, so false.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Builds the code point six bits at a time. E2 82 AC starts at 0x2, becomes 0x82, then
      // 0x20AC.
      point = (point << 6) | (next & 0x3F);
    }
    // Catches the overlong and out-of-range forms the lead-byte ranges let through, such as E0 80
    // 80 (point 0) or ED A0 80 (surrogate 0xD800).
    if ((extra == 2 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) ||
        (extra == 3 && (point < 0x10000 || point > 0x10FFFF))) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

// Checks run in a fixed order: Host and Origin first, then the exact target, then capacity. The
// target includes any query string, so the push path with "?x" is answered 404.
std::optional<Refusal> Server::refuse_page(const Request& request) const {
  if (std::optional<Refusal> refusal = host_check_->refuse(request)) return refusal;
  if (request.target() != kPushPath) return Refusal{404, "the push channel is at " + std::string(kPushPath)};
  if (!limits_.page_available()) {
    return Refusal{503, "too many clients: this server takes " + std::to_string(limits_.max_pages()) +
                            " pages at once"};
  }
  return std::nullopt;
}

// Only an action that carries a job runs on its gauge's lane; otherwise the outcome stays
// default-constructed. Positions are recomputed only when the answer lists events.
awaitable<json> Server::pointer(const std::string& client, const json& request) {
  const PointerAction action = panel_.begin_pointer(client, parse_pointer_request(request, panel_.panel()));
  PointerOutcome outcome;
  if (action.job) outcome = co_await lanes_.run<PointerOutcome>(action.gauge, action.job);
  json answer = panel_.finish_pointer(action, std::move(outcome));
  if (!answer.at("events").empty()) lanes_.place_all();
  co_return answer;
}

// Host and Origin are checked before the path is even read. The query string is cut off, and
// built-in assets are matched first, so they take precedence over every later route. HEAD is
// treated as GET throughout.
awaitable<Response> Server::handle(const Request& request) {
  if (std::optional<Refusal> refusal = host_check_->refuse(request)) {
    co_return error_response(request, refusal->status, refusal->message);
  }
  const std::string target(request.target());
  const std::string path = target.substr(0, target.find('?'));
  // A path that is not text names nothing here.
  if (!valid_utf8(path)) co_return error_response(request, 404, "nothing is served at a path that is not UTF-8");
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
      // Parsed without exceptions: a body that is not JSON is answered 400 here instead of
      // reaching the catch blocks below.
      const json body = json::parse(request.body(), nullptr, false);
      if (body.is_discarded()) co_return error_response(request, 400, "the body is not JSON");
      json answer;
      if (path == "/api/variables") {
        answer = panel_.set_variable(parse_variable_request(body, panel_.panel()));
        lanes_.place_all();
      } else {
        // Every HTTP caller is passed to the panel under the one client name "http".
        answer = co_await pointer("http", body);
      }
      // Lets the pending update go out to connected pages now, or with the next frame if this
      // frame already sent one.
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
        // For "a.gau/bitmaps/12.png" (20 characters), slash is 5, so the id starts at 14 and runs
        // 20 - 4 - 5 - 9 = 2 characters: "12".
        const std::string id = rest.substr(slash + bitmaps.size(), rest.size() - 4 - slash - bitmaps.size());
        // Allowing at most ten digits keeps std::stoull from overflowing before the 32-bit bound
        // is checked; "4294967296" passes the length check and fails the bound.
        if (id.empty() || id.size() > 10 || id.find_first_not_of("0123456789") != std::string::npos ||
            std::stoull(id) > 0xFFFFFFFFull) {
          co_return error_response(request, 404, "no such bitmap: " + id);
        }
        Response response =
            respond(request, http::status::ok, panel_.bitmap_png(file, static_cast<std::uint32_t>(std::stoull(id))),
                    "image/png");
        // Bitmap pictures may be cached for an hour; whole-gauge pictures below get no cache
        // header.
        response.set(http::field::cache_control, "max-age=3600");
        co_return response;
      }
      // Any other ".png" under the gauges prefix names a whole gauge: "a.gau.png" asks for gauge
      // "a.gau".
      if (ends_with(rest, ".png")) {
        co_return respond(request, http::status::ok, panel_.gauge_png(rest.substr(0, rest.size() - 4)), "image/png");
      }
    }
    co_return error_response(request, 404, "nothing is served at " + dump(json(path)));
  } catch (const BadRequest& bad) {
    // A refusal keeps the status and message it was thrown with.
    co_return error_response(request, bad.status(), bad.what());
  } catch (const std::exception&) {
    // What went wrong inside is no client's business, and may name what it should not see.
    co_return error_response(request, 500, "the server failed to answer " + std::string(http::to_string(request.method())) +
                                               " of this path; the failure was not the request's");
  }
}

}  // namespace serve
