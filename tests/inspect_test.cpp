// `gaugebench inspect --json` describes each module as the bench itself reads it: every key field of
// the document agrees with the records read through the host, and nested mouse groups are resolved
// to background pixels.
#include <gtest/gtest.h>

#include <bit>

#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "cpu_model.h"
#include "inspect.h"
#include "validate.h"
#include "mag_table.h"
#include "module_files.h"
#include "record_bytes.h"

namespace GAUGE_UNITY_ID {

using nlohmann::json;
using testing_support::dist_file;
using testing_support::guest_string;
using testing_support::run_gaugebench;

// Each case runs `inspect --json` as a separate process and loads the same module in this process,
// so every check sets the document against what the host reads. The host and image members are
// created before SetUp runs. `image` is a reference into `host`, so it must stay declared after
// `host` to be initialized from a live object.
class InspectJson : public ::testing::TestWithParam<testing_support::Module> {
 protected:
  void SetUp() override {
    const testing_support::ProgramRun run = run_gaugebench({"inspect", dist_file(GetParam().file).string(), "--json"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    doc = json::parse(run.out);
  }

  // Host addresses go through preferred_address before they are compared, because the document
  // gives addresses as the file places them, not where this host happened to load the module.
  std::uint32_t at(std::uint32_t address) const { return host->preferred_address(address); }

  json doc;
  std::unique_ptr<bench::Host> host = testing_support::load_dist(GetParam().file);
  // Valid only while `host` lives; the fixture owns both, so it lasts for the whole test.
  const bench::PeImage& image = host->image();
};

// Section addresses are expected at the preferred base plus the section's RVA. The exports are
// compared as a set, so their order in the document does not matter, but exactly those two names
// must appear.
TEST_P(InspectJson, FileSummary) {
  const json& file = doc["file"];
  EXPECT_EQ(file["name"], GetParam().file);
  // 0x14c is the PE machine value for i386.
  EXPECT_EQ(file["machine"], 0x14c);
  EXPECT_EQ(file["dll"], true);
  EXPECT_EQ(file["preferred_base"], image.image_base());
  EXPECT_EQ(file["export_name"], image.export_dll_name);
  EXPECT_TRUE(file["imports"].empty());
  EXPECT_EQ(file["relocations"], image.relocations.size());
  ASSERT_EQ(file["sections"].size(), image.sections.size());
  for (std::size_t i = 0; i < image.sections.size(); ++i) {
    EXPECT_EQ(file["sections"][i]["name"], image.sections[i].name);
    EXPECT_EQ(file["sections"][i]["address"], image.image_base() + image.sections[i].virtual_address);
  }
  std::set<std::string> exports;
  for (const json& e : file["exports"]) exports.insert(e["name"]);
  EXPECT_EQ(exports, (std::set<std::string>{"ImportTable", "Linkage"}));
}

TEST_P(InspectJson, LinkageAndGaugeHeader) {
  // The linkage record is read out of guest memory through the host, so `module_id` and the first
  // gauge header pointer come from the running image, not from a second parse of the file.
  const auto linkage = host->read<gauge::LinkageRecord>(host->linkage());
  EXPECT_EQ(doc["linkage"]["address"], at(host->linkage()));
  EXPECT_EQ(doc["linkage"]["module_id"], linkage.module_id);
  EXPECT_EQ(doc["linkage"]["gauge_headers"][0], at(linkage.gauges[0]));
  EXPECT_EQ(doc["import_table"]["entries"][0]["id"], 0x0F);

  const auto header = host->read<gauge::GaugeHeader>(host->gauge_header());
  const json& gauge = doc["gauge"];
  EXPECT_EQ(gauge["address"], at(host->gauge_header()));
  EXPECT_EQ(gauge["name"], guest_string(*host, header.name));
  EXPECT_EQ(gauge["version"], header.version);
  EXPECT_EQ(gauge["size"], header.size);
  EXPECT_EQ(gauge["root_element"], at(host->root_element()));
  // Only routine slots 1 and 6 are checked, against the header's setup and teardown pointers.
  EXPECT_EQ(gauge["routines"][1], at(header.setup));
  EXPECT_EQ(gauge["routines"][6], at(header.teardown));
}

TEST_P(InspectJson, EveryElementInDrawingOrder) {
  // The host's element list fixes the order, so the document must list the same elements in the
  // same drawing order, one for one.
  const std::vector<std::uint32_t> elements = host->elements();
  ASSERT_EQ(doc["elements"].size(), elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    SCOPED_TRACE(i);
    const json& e = doc["elements"][i];
    const auto h = host->read<gauge::ElementHeader>(elements[i]);
    EXPECT_EQ(e["address"], at(elements[i]));
    EXPECT_EQ(e["kind"], h.kind);
    EXPECT_EQ(e["bitmap"], h.bitmap_id);
    EXPECT_EQ(e["position"], json::array({h.x, h.y}));
    EXPECT_EQ(e["offset"], json::array({h.offset_x, h.offset_y}));
    EXPECT_EQ(e["image_flags"], h.image_flags);
    EXPECT_EQ(e["failure_list"], at(h.failure_list));
    // Fields beyond the common header are checked only for needles, sliders and frame images;
    // elements of any other kind are compared on their header alone.
    if (h.kind == gauge::kNeedle) {
      const auto n = host->read<gauge::Needle>(elements[i]);
      EXPECT_EQ(e["variable"]["token"], n.var.token);
      EXPECT_EQ(e["callback"], at(n.callback));
      EXPECT_EQ(e["needle_point"], json::array({n.needle_x, n.needle_y}));
      ASSERT_EQ(e["dial_table"].size(), n.dial_point_count);
      for (std::uint32_t p = 0; p < n.dial_point_count; ++p) {
        // Dial points form an array of DialPoint records starting at `dial_points`, so point p
        // lies p * sizeof(DialPoint) bytes further on.
        const auto point = host->read<gauge::DialPoint>(n.dial_points + p * sizeof(gauge::DialPoint));
        EXPECT_EQ(e["dial_table"][p]["x"], point.x);
        EXPECT_EQ(e["dial_table"][p]["y"], point.y);
        // Doubles survive the text form bit for bit.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(e["dial_table"][p]["value"].get<double>()),
                  std::bit_cast<std::uint64_t>(point.value));
      }
    }
    if (h.kind == gauge::kSlider) {
      const auto s = host->read<gauge::Slider>(elements[i]);
      EXPECT_EQ(e["y"]["variable"]["token"], s.y_var.token);
      EXPECT_EQ(e["y"]["callback"], at(s.y_callback));
      // Comparing bit patterns rather than values also tells 0.0 from -0.0 and catches any
      // rounding in the text form.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(e["y"]["scale"].get<double>()), std::bit_cast<std::uint64_t>(s.y_scale));
      EXPECT_EQ(e["x"]["variable"]["token"], s.x_var.token);
    }
    if (h.kind == gauge::kFrameImage) {
      const auto f = host->read<gauge::FrameImage>(elements[i]);
      EXPECT_EQ(e["frame_count"], f.frame_count);
      EXPECT_EQ(e["frame_step"], f.frame_step);
      ASSERT_EQ(e["frames"].size(), f.frame_count);
      for (std::uint32_t k = 0; k < f.frame_count; ++k) {
        // Frame k's bitmap is the first bitmap plus k steps. For example, with bitmap 300 and step
        // 3, frame 2 is 306, as in the magneto's "0: 300, 1: 303, 2: 306".
        EXPECT_EQ(e["frames"][k]["bitmap"], h.bitmap_id + k * f.frame_step);
        EXPECT_EQ(e["frames"][k]["present"], true);
      }
    }
  }
}

TEST_P(InspectJson, SetupCallsAndPreparedVariables) {
  // Setup runs in this process and records every service call. The document must list the same
  // service positions in the same order.
  host->setup();
  std::vector<std::uint32_t> positions;
  std::vector<std::uint32_t> tokens;
  for (const bench::ServiceCall& call : host->service_calls()) {
    positions.push_back(call.position);
    // Position 38 is the prepare_variable call. Its first argument points at the variable's token
    // in guest memory, which is read here.
    if (call.position == 38) tokens.push_back(host->read<std::uint32_t>(call.arguments[0]));
  }
  std::vector<std::uint32_t> listed_positions;
  for (const json& call : doc["setup"]["calls"]) listed_positions.push_back(call["service"]);
  std::vector<std::uint32_t> listed_tokens;
  for (const json& var : doc["setup"]["prepared_variables"]) listed_tokens.push_back(var["token"]);
  EXPECT_EQ(listed_positions, positions);
  EXPECT_EQ(listed_tokens, tokens);
  EXPECT_FALSE(doc["setup"].contains("error"));
}

TEST_P(InspectJson, MouseAreasInBackgroundPixels) {
  host->setup();
  std::vector<json> expected;
  // The host resolves nested groups itself, so its boxes are already in background pixels and
  // serve as the reference.
  for (const bench::ResolvedArea& area : host->mouse_areas()) {
    expected.push_back({{"index", area.record},
                        {"box_in_background", {area.x, area.y, area.width, area.height}},
                        {"handler", at(area.handler)},
                        {"cursor", area.cursor}});
  }
  std::vector<json> listed;
  for (const json& record : doc["mouse_areas"]["records"]) {
    // The document also lists group and group-end records, which have no counterpart in the host's
    // area list, so only area records are kept.
    if (record["kind"] != gauge::kArea) continue;
    // Each record is rebuilt with just these four keys, so other keys in the document do not
    // affect the comparison.
    listed.push_back({{"index", record["index"]},
                      {"box_in_background", record["box_in_background"]},
                      {"handler", record["handler"]},
                      {"cursor", record["cursor"]}});
  }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(doc["mouse_areas"]["ended"], true);
}

TEST_P(InspectJson, BitmapsAndVersion) {
  ASSERT_EQ(doc["bitmaps"].size(), image.bitmaps.size());
  for (std::size_t i = 0; i < image.bitmaps.size(); ++i) {
    EXPECT_EQ(doc["bitmaps"][i]["id"], image.bitmaps[i].id);
    EXPECT_EQ(doc["bitmaps"][i]["width"], image.bitmaps[i].width);
    EXPECT_EQ(doc["bitmaps"][i]["height"], image.bitmaps[i].height);
    EXPECT_EQ(doc["bitmaps"][i]["bits_per_pixel"], image.bitmaps[i].bits_per_pixel);
  }
  ASSERT_TRUE(image.version.has_value());
  // Every string the image's version resource holds must appear in the document under the same
  // table and key; the document may hold more.
  for (const auto& [table, strings] : image.version->string_tables) {
    for (const auto& [key, value] : strings) EXPECT_EQ(doc["version"]["strings"][table][key], value) << key;
  }
  // The same file version is expected for every module in the list.
  EXPECT_EQ(doc["version"]["file_version"], "1.0.0.0");
}

// One instance of each InspectJson test per module in kModules, named by module_test_name.
INSTANTIATE_TEST_SUITE_P(Modules, InspectJson, ::testing::ValuesIn(testing_support::kModules),
                         testing_support::module_test_name);

// The magneto's areas lie in nested groups; their boxes count from their group's corner.
TEST(InspectNestedGroups, MagnetoAreasAreResolvedToTheFacePlate) {
  const testing_support::ProgramRun run =
      run_gaugebench({"inspect", dist_file("tovel_orvik_mag.dll").string(), "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json doc = json::parse(run.out);
  std::vector<json> boxes;
  std::vector<json> depths;
  for (const json& record : doc["mouse_areas"]["records"]) {
    depths.push_back(record["depth"]);
    if (record["kind"] == gauge::kArea) boxes.push_back(record["box_in_background"]);
  }
  std::vector<json> expected;
  // The hand-written magneto table lists its areas in the order the document lists area records,
  // each box already in background pixels.
  for (const testing_support::AreaRow& area : testing_support::kMagTable.areas) {
    expected.push_back({area.box.x, area.box.y, area.box.width, area.box.height});
  }
  EXPECT_EQ(boxes, expected);
  // Group ends stand at the depth of the group they close.
  EXPECT_EQ(depths, (std::vector<json>{0, 1, 2, 2, 1, 1, 2, 1, 0, 0}));
}

TEST(InspectText, TellsTheSameAsTheJson) {
  const std::string module = dist_file("tovel_orvik_mag.dll").string();
  const testing_support::ProgramRun text = run_gaugebench({"inspect", module});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // Text mode shows an area's box both as recorded and in background pixels. For area 3, (44, 0)
  // becomes (56, 60), so its enclosing groups' corners add up to (12, 60).
  for (const char* line :
       {"\"Orvik Starter Switch\"", "version 610, size 181", "[1] frame image (kind 4) at 0x",
        "frames: 0: 300, 1: 303, 2: 306, 3: 309, 4: 312",
        "[3] area box (44, 0, 43, 40) = (56, 60, 43, 40) in background pixels, cursor 1", "service 38 prepare_variable",
        "token 136, value 0", "token 132, value 0", "ProductName: \"ORVIK Magneto/Starter Switch\""}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
  }
}

// inspect and validate read the code with the same scan: the instruction sets inspect lists are the
// cpu.* findings validate reports on a Pentium, SSE2 behind AMD's prefetch included.
TEST(InspectInstructionSets, AreThoseValidateFinds) {
  // The check must hold for each fixture on its own, so each has its own pair of sets.
  for (const char* file : {"fixture_flaw_hidden_sse2.dll", "fixture_flaw_cpuid_sse2.dll", "fixture_flaw_sse2.dll",
                           "fixture_flaw_sound.dll"}) {
    SCOPED_TRACE(file);
    const std::filesystem::path path = testing_support::fixture_file(file);
    std::set<std::string> listed;
    for (const bench::shown::InstructionSet& use : bench::inspect_module(path).instruction_sets) {
      // Each listed instruction set is mapped to the finding id validate would use for it, so the
      // two commands' results can be compared as sets of ids.
      listed.insert(std::string(bench::extension_info(use.extension).finding_id));
    }
    std::set<std::string> found;
    for (const bench::Finding& finding : bench::validate_module(path).findings) {
      if (finding.id.starts_with("cpu.")) found.insert(finding.id);
    }
    EXPECT_EQ(listed, found);
  }
  const testing_support::ProgramRun text =
      run_gaugebench({"inspect", testing_support::fixture_file("fixture_flaw_hidden_sse2.dll").string()});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // The hidden-SSE2 fixture must show both instruction sets in text mode, each with its count and
  // first instruction.
  EXPECT_NE(text.out.find("3DNow! (cpu.3dnow): 2 instructions, the first prefetch at 0x"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("SSE2 (cpu.sse2): 2 instructions, the first movsd at 0x"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("the Pentium's only"), std::string::npos) << text.out;
}

}  // namespace
