// inspect's two writers lay out one model: every element, section, set-up call, prepared variable,
// mouse record and bitmap the model of a built module holds appears in the JSON document with the
// model's values, and in the text with the same values.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bytes.h"
#include "inspect.h"
#include "module_files.h"

namespace GAUGE_UNITY_ID {

// Each test gets a fresh fixture for one module from the list. The model and its JSON document are
// built as members are constructed, before SetUp runs. SetUp then fills `text` with the text
// writer's output for that same model, so both writers are checked against one set of values.
class InspectWriters : public ::testing::TestWithParam<testing_support::Module> {
 protected:
  void SetUp() override {
    std::ostringstream out;
    // The whole text is written once, before the test body runs, so every shows() check in a test
    // searches the same complete output.
    bench::print_inspection(out, model);
    text = out.str();
  }

  // Whether the text holds `line`, reported with the text when it does not.
  testing::AssertionResult shows(const std::string& line) const {
    // This is a substring search, not a whole-line match. A fragment passes wherever it appears,
    // even if it appears inside another record's line.
    if (text.find(line) != std::string::npos) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the text lacks \"" << line << "\":\n" << text;
  }

  // Members are initialised in the order they are declared. `doc` reads `model`, so `model` must
  // stay declared above it.
  const bench::Inspection model = bench::inspect_module(testing_support::dist_file(GetParam().file));
  const nlohmann::ordered_json doc = bench::inspection_json(model);
  std::string text;
};

TEST_P(InspectWriters, ShowTheSectionsOfTheModel) {
  // Stopping on an empty list keeps the loop below from passing without checking anything.
  ASSERT_FALSE(model.file.sections.empty());
  ASSERT_EQ(doc.at("file").at("sections").size(), model.file.sections.size());
  for (std::size_t i = 0; i < model.file.sections.size(); ++i) {
    const bench::shown::Section& s = model.file.sections[i];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(doc["file"]["sections"][i]["address"], s.address);
    EXPECT_EQ(doc["file"]["sections"][i]["flags"], s.flags);
    // The expected fragment ends in "\n", so the flags must be the last thing on the section's
    // line.
    EXPECT_TRUE(shows(" at " + bench::hex(s.address) + ", virtual size " + bench::hex(s.virtual_size) + ", raw size " +
                      bench::hex(s.raw_size) + ", " + s.flags + "\n"));
  }
}

TEST_P(InspectWriters, ShowTheElementsOfTheModel) {
  ASSERT_FALSE(model.elements.empty());
  ASSERT_EQ(doc.at("elements").size(), model.elements.size());
  for (const bench::shown::Element& e : model.elements) {
    SCOPED_TRACE(e.index);
    // The JSON array is indexed by the element's own index, not by its position in the loop. Each
    // e.index must therefore be a valid position in doc["elements"].
    const nlohmann::ordered_json& element = doc["elements"][e.index];
    EXPECT_EQ(element["address"], e.address);
    EXPECT_EQ(element["kind_name"], e.kind_name);
    EXPECT_EQ(element["bitmap"], e.bitmap);
    EXPECT_TRUE(shows("  [" + std::to_string(e.index) + "] " + e.kind_name + " (kind " + std::to_string(e.kind) +
                      ") at " + bench::hex(e.address) + "\n"));
    EXPECT_TRUE(shows("      bitmap " + std::to_string(e.bitmap)));
    for (const bench::shown::ValueSide& side : e.sides) {
      SCOPED_TRACE(side.name);
      // Fields for the main side sit directly on the element object. Fields for any other side sit
      // in a sub-object named by side.name.
      const nlohmann::ordered_json& fields = side.side == bench::Side::kMain ? element : element[side.name];
      EXPECT_EQ(fields["callback"], side.callback);
      EXPECT_EQ(fields["variable"]["address"], side.variable.address);
      EXPECT_TRUE(shows("value callback " + bench::hex(side.callback)));
      EXPECT_TRUE(shows("(record at " + bench::hex(side.variable.address) + ")"));
    }
  }
}

TEST_P(InspectWriters, ShowTheSetUpOfTheModel) {
  ASSERT_FALSE(model.setup.calls.empty());
  ASSERT_EQ(doc.at("setup").at("calls").size(), model.setup.calls.size());
  for (std::size_t i = 0; i < model.setup.calls.size(); ++i) {
    const bench::shown::ServiceCall& call = model.setup.calls[i];
    SCOPED_TRACE(call.name);
    EXPECT_EQ(doc["setup"]["calls"][i]["service"], call.position);
    EXPECT_EQ(doc["setup"]["calls"][i]["arguments"], nlohmann::ordered_json(call.arguments));
    std::string arguments;
    // Arguments are joined with ", " and have no trailing separator. For example, arguments a and
    // b give "hex(a), hex(b)". A call with no arguments gives "()".
    for (std::uint32_t a : call.arguments) arguments += (arguments.empty() ? "" : ", ") + bench::hex(a);
    EXPECT_TRUE(shows("  service " + std::to_string(call.position) + " " + call.name + " (" + arguments + ")\n"));
  }
  ASSERT_EQ(doc["setup"]["prepared_variables"].size(), model.setup.prepared.size());
  for (std::size_t i = 0; i < model.setup.prepared.size(); ++i) {
    const bench::shown::Variable& v = model.setup.prepared[i];
    EXPECT_EQ(doc["setup"]["prepared_variables"][i]["token"], v.token);
    // Only the token and the "value " label are checked here. The value text after the label is
    // not compared.
    EXPECT_TRUE(shows("  token " + std::to_string(v.token) + ", value "));
  }
}

TEST_P(InspectWriters, ShowTheMouseAreasOfTheModel) {
  // Every module in the list must have mouse areas. Without them, this ASSERT ends the test before
  // the records are checked.
  ASSERT_TRUE(model.mouse.has_value());
  ASSERT_EQ(doc.at("mouse_areas").at("records").size(), model.mouse->records.size());
  for (const bench::shown::MouseRecord& r : model.mouse->records) {
    SCOPED_TRACE(r.index);
    const nlohmann::ordered_json& record = doc["mouse_areas"]["records"][r.index];
    EXPECT_EQ(record["handler"], r.handler);
    // box_in_background is compared in the JSON whether or not the record is placed. The text
    // shows it only when the record is placed.
    EXPECT_EQ(record["box_in_background"], nlohmann::ordered_json(r.box_in_background));
    std::string line = "[" + std::to_string(r.index) + "] " + r.kind_name + " box (" + std::to_string(r.box[0]) + ", " +
                       std::to_string(r.box[1]) + ", " + std::to_string(r.box[2]) + ", " + std::to_string(r.box[3]) +
                       ")";
    // An unplaced record's line goes straight from the box to ", cursor". A placed record's line
    // has the background-pixel box in between.
    if (r.placed) {
      line += " = (" + std::to_string(r.box_in_background[0]) + ", " + std::to_string(r.box_in_background[1]) + ", " +
              std::to_string(r.box_in_background[2]) + ", " + std::to_string(r.box_in_background[3]) +
              ") in background pixels";
    }
    EXPECT_TRUE(shows(line + ", cursor " + std::to_string(r.cursor)));
    EXPECT_TRUE(shows("handler " + bench::hex(r.handler)));
  }
}

TEST_P(InspectWriters, ShowTheBitmapsOfTheModel) {
  ASSERT_FALSE(model.bitmaps.empty());
  ASSERT_EQ(doc.at("bitmaps").size(), model.bitmaps.size());
  for (std::size_t i = 0; i < model.bitmaps.size(); ++i) {
    const bench::shown::Bitmap& b = model.bitmaps[i];
    SCOPED_TRACE(b.id);
    EXPECT_EQ(doc["bitmaps"][i]["id"], b.id);
    EXPECT_EQ(doc["bitmaps"][i]["width"], b.width);
    // For example, bitmap id 3 at 64 by 32, 8 bits and 256 colours must show "3  64 x 32, 8 bits a
    // pixel, 256 colours", with two spaces after the id.
    EXPECT_TRUE(shows(std::to_string(b.id) + "  " + std::to_string(b.width) + " x " + std::to_string(b.height) + ", " +
                      std::to_string(b.bits_per_pixel) + " bits a pixel, " + std::to_string(b.palette_size) +
                      " colours"));
  }
}

// One instantiation runs per entry in kModules, and module_test_name names each one.
INSTANTIATE_TEST_SUITE_P(Modules, InspectWriters, ::testing::ValuesIn(testing_support::kModules),
                         testing_support::module_test_name);

}  // namespace GAUGE_UNITY_ID
