/*
 * Turns gauge modules into preview pictures and an HTML page of them. preview_states sets up a
 * Host, reads the gauge records, and lists named states: an untouched baseline, each dial point of
 * a turned needle and the value midway between neighbours, each frame of a framed element, and the
 * sliders at rest, midway and full travel. write_preview parses each .dll or .gau file once, lists
 * its states, and draws each state on a fresh Host that shares the parsed image. A module that
 * throws becomes an error section on the page and an entry in the summary, and the remaining
 * modules are still previewed.
 */
#include "preview.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include "gauge_records.h"
#include "png_codec.h"
#include "text.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

// Pads numbers below 10, so 7 becomes "07" and 12 stays "12". This keeps the first hundred slugs
// in order when sorted as text.
std::string two_digits(std::size_t n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

// Escapes the characters that matter inside element text and double-quoted attributes, which are
// the only quoting the page uses.
std::string html_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The range of values a slider side shows: what its callback answers at the extremes, or, without
// a callback, the travel from its position to the edge of the background.
struct Range {
  double rest, full;
};

// With a callback, probes the element at -1e300, 0 and 1e300 and keeps the finite extremes. It
// falls back to the travel that keeps the knob on the background when the probes gave nothing
// finite or would move more than four background lengths. For example, with room 100, knob 20,
// start 30 and scale 2: up = 25 and down = -15, so rest is 0 and full is 25.
std::optional<Range> slider_range(Host& host, const ElementRecords& element, const ValueSideRecord& side,
                                  const Bitmap& background) {
  const bool x = side.side == Side::kX;
  const double scale = side.scale;
  // A zero or non-finite scale would make the travel below meaningless, so no range is given.
  if (scale == 0 || !std::isfinite(scale)) return std::nullopt;
  if (side.callback == 0 && side.record.token == 0) return std::nullopt;
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  if (side.callback != 0) {
    for (double input : {-1e300, 0.0, 1e300}) {
      if (side.record.token != 0) host.set_variable(side.record.token, input);
      // Writes the probe into the host variable's value field in emulator memory, where the
      // callback reads it.
      host.emulator().write(side.var + offsetof(gauge::HostVar, value), input);
      const double value = host.element_value(element.address, side.side);
      if (std::isfinite(value)) {
        low = std::min(low, value);
        high = std::max(high, value);
      }
    }
    // Cleared so the probes leave no value behind for later drawing.
    if (side.record.token != 0) host.clear_variable(side.record.token);
  }
  // Without a knob bitmap the knob length counts as 0.
  const Bitmap* knob = host.image().bitmap(element.header.bitmap_id);
  const double start = static_cast<double>(x ? element.left() : element.top());
  const double length = knob != nullptr ? (x ? knob->width : knob->height) : 0;
  const double room = x ? background.width : background.height;
  // The furthest value each way that keeps the bitmap on the background.
  const double up = (scale > 0 ? room - length - start : -start) / scale;
  const double down = (scale > 0 ? -start : room - length - start) / scale;
  // Also true when no probe was finite, since low is still +inf and high -inf, or when a probe
  // produced NaN.
  if (!(low <= high) || std::abs(high * scale) > 4 * room || std::abs(low * scale) > 4 * room) {
    low = std::min(0.0, std::min(up, down));
    high = std::max(0.0, std::max(up, down));
  }
  // Rest is 0 when 0 lies in [low, high], and otherwise the nearer end.
  const double rest = std::clamp(0.0, low, high);
  const double full = std::abs(high - rest) >= std::abs(low - rest) ? high : low;
  // A range with no travel gives nothing to preview.
  if (full == rest) return std::nullopt;
  return Range{rest, full};
}

}  // namespace

std::vector<PreviewState> preview_states(const fs::path& module, int scale) {
  return preview_states(std::make_shared<const PeImage>(PeImage::load(module)), scale);
}

std::vector<PreviewState> preview_states(std::shared_ptr<const PeImage> image, int scale) {
  Host host(std::move(image));
  return preview_states(host, scale);
}

std::vector<PreviewState> preview_states(Host& loaded, int scale) {
  Host* host = &loaded;
  host->setup();
  const GaugeRecords records = read_gauge_records(*host, host->linkage());
  std::vector<PreviewState> states;
  // Each slug starts with the state's position, so the first is "00-as-set-up". write_preview
  // relies on that prefix.
  auto add = [&](std::string slug, std::string caption, std::vector<ValueOverride> values) {
    RenderOptions options;
    options.scale = scale;
    options.values = std::move(values);
    states.push_back({two_digits(states.size()) + "-" + slug, std::move(caption), std::move(options)});
  };
  add("as-set-up", "as set-up leaves it, no host variable set", {});
  // Without elements, only the baseline state exists.
  if (records.elements.empty()) return states;
  const Bitmap* background = host->image().bitmap(records.elements.front().header.bitmap_id);

  struct SliderSide {
    std::size_t element;
    Side side;
    Range range;
  };
  std::vector<SliderSide> sliders;
  for (const ElementRecords& element : records.elements) {
    const std::string name =
        std::string(element_kind_name(element.header.kind)) + " [" + std::to_string(element.index) + "]";
    const std::string tag = std::to_string(element.index);
    // Elements whose records cannot be read get no states.
    if (!element.read()) continue;
    switch (element.kind->drawing) {
      case Drawing::kTurned: {
        const auto& table = element.dial_points;
        for (std::size_t i = 0; i < table.size(); ++i) {
          if (i > 0) {
            // The midpoint of neighbouring points. For example, points at 0 and 90 give a state at
            // 45.
            const double between = (table[i - 1].value + table[i].value) / 2;
            add("needle" + tag + "-between" + std::to_string(i - 1) + "-" + std::to_string(i),
                name + " between dial points " + std::to_string(i - 1) + " and " + std::to_string(i) + ": value " +
                    number(between),
                {{element.index, Side::kMain, between}});
          }
          add("needle" + tag + "-point" + std::to_string(i),
              name + " at dial point " + std::to_string(i) + ": value " + number(table[i].value) + ", the mark at (" +
                  std::to_string(table[i].x) + ", " + std::to_string(table[i].y) + ")",
              {{element.index, Side::kMain, table[i].value}});
        }
        break;
      }
      case Drawing::kFramed:
        // One state per bitmap, using the frame index as the value.
        for (std::uint32_t f = 0; f < element.bitmaps.size(); ++f) {
          add("frame" + tag + "-" + std::to_string(f),
              name + " frame " + std::to_string(f) + ": bitmap " + std::to_string(element.bitmaps[f]),
              {{element.index, Side::kMain, double(f)}});
        }
        break;
      case Drawing::kMoved:
        for (const ValueSideRecord& side : element.sides) {
          if (background == nullptr) break;
          if (const std::optional<Range> range = slider_range(*host, element, side, *background)) {
            sliders.push_back({element.index, side.side, *range});
          }
        }
        break;
      case Drawing::kStill:
        break;
    }
  }
  if (!sliders.empty()) {
    // Moves every slider the same share from rest to full. With rest 0 and full 25, a share of 0.5
    // gives 12.5.
    auto all = [&](double share) {
      std::vector<ValueOverride> values;
      for (const SliderSide& s : sliders) {
        values.push_back({s.element, s.side, s.range.rest + share * (s.range.full - s.range.rest)});
      }
      return values;
    };
    auto describe = [&](double share) {
      std::string text;
      for (const SliderSide& s : sliders) {
        text += (text.empty() ? "" : ", ") + std::string("[") + std::to_string(s.element) + "] " +
                (s.side == Side::kX ? "x " : "y ") + number(s.range.rest + share * (s.range.full - s.range.rest));
      }
      return text;
    };
    add("sliders-rest", "sliders at rest: " + describe(0), all(0));
    add("sliders-midway", "sliders midway: " + describe(0.5), all(0.5));
    add("sliders-full", "sliders at full travel: " + describe(1), all(1));
    // Skipped for a single slider, whose lone-full state would repeat sliders-full.
    if (sliders.size() > 1) {
      for (const SliderSide& s : sliders) {
        std::vector<ValueOverride> values = all(0);
        for (ValueOverride& v : values) {
          if (v.element == s.element && v.side == s.side) v.value = s.range.full;
        }
        add("slider" + std::to_string(s.element) + (s.side == Side::kX ? "x" : "y") + "-full",
            "slider [" + std::to_string(s.element) + "] alone at full travel: " + (s.side == Side::kX ? "x " : "y ") +
                number(s.range.full) + ", the others at rest",
            std::move(values));
      }
    }
  }
  return states;
}

// Lists the regular files directly in `dist` whose extension, compared in lower case, is .dll or
// .gau, sorted by path.
std::vector<fs::path> module_files(const fs::path& dist) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (extension == ".dll" || extension == ".gau") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

PreviewSummary write_preview(const fs::path& dist, const fs::path& out, int scale) {
  PreviewSummary summary;
  fs::create_directories(out);
  std::string body;
  for (const fs::path& module : module_files(dist)) {
    const std::string stem = module.stem().string();
    const std::string file = module.filename().string();
    ++summary.modules;
    std::string section;
    try {
      // One parsed image, shared by the host that lists the states and each that draws one.
      const auto image = std::make_shared<const PeImage>(PeImage::load(module));
      const std::vector<PreviewState> states = preview_states(image, scale);
      std::string gauge_name = file;
      fs::create_directories(out / stem);
      std::string figures;
      for (const PreviewState& state : states) {
        // Each state is drawn on its own Host, set up anew from the shared image.
        const auto host = std::make_unique<Host>(image);
        host->setup();
        const Rendering rendering = render(*host, state.options);
        // Only the baseline state's records are consulted for the gauge's name. Without one, the
        // file name stands.
        if (state.slug.starts_with("00-")) {
          const GaugeRecords records = read_gauge_records(*host, host->linkage());
          if (records.name) gauge_name = *records.name;
        }
        // A path relative to `out`, used both to write the file and as the page's img src.
        const std::string picture = stem + "/" + state.slug + ".png";
        write_png(out / picture, rendering.picture);
        ++summary.pictures;
        figures += "<figure><img src=\"" + html_escape(picture) + "\" width=\"" +
                   std::to_string(rendering.picture.width) + "\" height=\"" + std::to_string(rendering.picture.height) +
                   "\" alt=\"" + html_escape(state.caption) + "\"><figcaption>" + html_escape(state.caption) +
                   "</figcaption></figure>\n";
      }
      section = "<h2>" + html_escape(gauge_name) + " <small>" + html_escape(file) +
                "</small></h2>\n<div class=\"states\">\n" + figures + "</div>\n";
    } catch (const std::exception& error) {
      std::string message = error.what();
      // Newlines are flattened so each error stays one line in the summary and on the page.
      std::replace(message.begin(), message.end(), '\n', ' ');
      summary.errors.push_back(file + ": " + message);
      section = "<h2>" + html_escape(file) + "</h2>\n<p class=\"error\">Cannot be previewed: " + html_escape(message) +
                "</p>\n";
    }
    body += "<section>\n" + section + "</section>\n";
  }
  std::ofstream page(out / "index.html");
  page << "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Gauge previews</title>\n"
          "<style>\n"
          "body { background: #1e2124; color: #d8dde3; font-family: sans-serif; margin: 24px; }\n"
          "h2 small { color: #8a939c; font-weight: normal; font-size: 60%; }\n"
          ".states { display: flex; flex-wrap: wrap; gap: 16px; align-items: flex-start; }\n"
          "figure { margin: 0; padding: 10px; background: #3b4046; border-radius: 6px; }\n"
          "figure img { display: block; image-rendering: pixelated; }\n"
          "figcaption { font-size: 12px; margin-top: 6px; max-width: 260px; }\n"
          ".error { color: #ff8a80; }\n"
          "</style>\n</head>\n<body>\n<h1>Gauge previews</h1>\n<p>Each gauge as the bench draws it, in the states "
          "its records name. Pure black is transparent.</p>\n"
       << body << "</body>\n</html>\n";
  // Checks the stream after the whole page is written, so a failed open or write surfaces here.
  if (!page) throw std::runtime_error((out / "index.html").string() + ": cannot write the page");
  return summary;
}

}  // namespace bench
