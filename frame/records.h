// The records a gauge module hands to its host, laid out byte for byte as the host reads them, and
// the services and mouse flags the host offers it in return.
//
// This header is shared by the modules (i686, where addresses are real pointers) and by the bench
// (x86-64, where the same fields are 32-bit guest addresses). Every layout is packed at 4 bytes and
// locked below, so both sides agree on every offset.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__i386__) && defined(_WIN32)
#define GAUGE_TARGET 1
// The host calls every routine, callback and handler, and offers every service, callee-cleans.
#define GAUGE_CALL __attribute__((stdcall))
#else
#define GAUGE_TARGET 0
#define GAUGE_CALL
#endif

namespace gauge {

using u32 = std::uint32_t;
using i32 = std::int32_t;

// An address inside the module: a pointer where the module is built, a 32-bit guest address in
// the bench.
#if GAUGE_TARGET
template <class T>
using Address = T*;
#else
template <class T>
using Address = u32;
#endif

struct HostVar;
struct MousePoint;
struct ElementHeader;
struct GaugeHeader;

#if GAUGE_TARGET
using Routine = void(GAUGE_CALL*)();
using WordRoutine = void(GAUGE_CALL*)(u32 host_word);
using ValueCallback = double(GAUGE_CALL*)(HostVar* var);
using MouseHandler = u32(GAUGE_CALL*)(const MousePoint* point, u32 flags);
#else
using Routine = u32;
using WordRoutine = u32;
using ValueCallback = u32;
using MouseHandler = u32;
#endif

enum ElementKind : u32 {
  kStaticImage = 0,
  kNeedle = 1,
  kSlider = 3,
  kFrameImage = 4,
};

enum MouseRecordKind : u32 {
  kEndOfList = 0,
  kGroupStart = 1,
  kArea = 2,
  kGroupEnd = 3,
};

inline constexpr u32 kModuleId = 0x13;
inline constexpr u32 kServicesImportId = 0x0F;
inline constexpr u32 kGaugeVersion = 610;
inline constexpr u32 kStaticImageFlags = 1;
inline constexpr u32 kMovingImageFlags = 3;

#pragma pack(push, 4)

struct HostVar {
  u32 token;  // 0: the record takes no host variable
  u32 host_word_4;
  u32 host_word_8;
  double value;  // one variable is read as an i32 in its first four bytes instead
  double previous_value;
};

struct ElementHeader {
  u32 kind;
  u32 bitmap_id;
  i32 x;
  i32 y;
  i32 previous_x;
  i32 previous_y;
  i32 offset_x;
  i32 offset_y;
  Address<GaugeHeader> gauge_header;
  Address<ElementHeader> previous_element;
  Address<Address<ElementHeader>> next_list;  // zero-terminated, or 0
  Address<struct FailureList> failure_list;
  u32 image_flags;
  u32 word_52;
  u32 word_56;
};

// The host's record for a static image; of it the modules use only the size.
struct ImageRecord {
  u32 host_word_0;
  i32 width;
  i32 height;
};

struct StaticImage {
  ElementHeader header;
  Address<ImageRecord> image_record;  // filled by the host while it installs the tree
  u32 host_words[4];
};

struct DialPoint {
  i32 x;
  i32 y;
  double value;
  double angle;  // the host's
};

struct Needle {
  ElementHeader header;
  HostVar var;
  ValueCallback callback;
  u32 words_92[3];
  i32 needle_x;
  i32 needle_y;
  Address<DialPoint> dial_points;
  u32 dial_point_count;
  u32 word_120;
  u32 host_words[25];
};

struct Slider {
  ElementHeader header;
  HostVar x_var;
  ValueCallback x_callback;
  double x_scale;
  u32 word_100;
  HostVar y_var;
  ValueCallback y_callback;
  double y_scale;
  u32 host_words[6];
};

struct FrameImage {
  ElementHeader header;
  HostVar var;
  ValueCallback callback;
  u32 frame_step;
  u32 words_96[4];
  u32 frame_count;
  u32 words_116[5];
};

struct FailureList {
  u32 words[4];
};

struct MouseArea {
  u32 kind;
  i32 x;
  i32 y;
  i32 width;
  i32 height;
  i32 cursor;
  u32 help_id;
  u32 event_mask;
  u32 event_id;
  MouseHandler handler;
  u32 handler_data;
};

struct MousePoint {
  i32 x;
  i32 y;
};

struct GaugeHeader {
  u32 version;
  Address<const char> name;
  Address<Address<ElementHeader>> element_root;  // a single slot, not a list
  Routine routine_1;
  WordRoutine setup;
  Routine routine_3;
  Routine routine_4;
  WordRoutine routine_5;
  Routine routine_6;
  Routine teardown;
  u32 host_word_40;
  u32 size;
  u32 host_words[10];
};

struct LinkageRecord {
  u32 module_id;
  Routine init;
  Routine deinit;
  u32 host_words[3];
  Address<GaugeHeader> gauges[2];  // zero-terminated
};

// The host's table of services, reached by position: an array of 32-bit function addresses.
using HostServices = Address<const void>;

struct ImportEntry {
  u32 id;
  Address<const HostServices> address;
};

struct ImportRecord {
  ImportEntry entries[2];  // the services entry, then the end entry
};

#pragma pack(pop)

// Host service positions in the services table.
enum ServicePosition : u32 {
  kServiceTree1 = 24,
  kServiceInstallTree = 25,
  kServiceTree3 = 26,
  kServiceTree4 = 27,
  kServiceTree5 = 28,
  kServiceTree6 = 29,
  kServiceReleaseTree = 31,
  kServiceRegisterMouse = 32,
  kServiceActivateMouse = 33,
  kServiceUnregisterMouse = 34,
  kServiceSendEvent = 36,
  kServicePrepareVariable = 38,
  kServiceReadVariable = 40,
};

// The positions of the host's table of services; the host offers those of kServices and refuses a
// call to any other.
inline constexpr u32 kServicePositions = 64;

// A service the host offers: its position, its name as the bench reports it, how many 32-bit
// arguments it takes (and, as every service, removes from the stack) and whether it changes the
// element tree, which the host walks while it asks an element for its value.
struct Service {
  ServicePosition position;
  const char* name;
  u32 arguments;
  bool changes_tree;
};

// Every service the host offers, in position order: the one list of them that the frame, the host
// and the bench's reports read.
inline constexpr Service kServices[] = {
    {.position = kServiceTree1, .name = "tree service 24", .arguments = 1, .changes_tree = true},
    {.position = kServiceInstallTree, .name = "install element tree", .arguments = 2, .changes_tree = true},
    {.position = kServiceTree3, .name = "tree service 26", .arguments = 1, .changes_tree = true},
    {.position = kServiceTree4, .name = "tree service 27", .arguments = 1, .changes_tree = true},
    {.position = kServiceTree5, .name = "tree service 28", .arguments = 2, .changes_tree = true},
    {.position = kServiceTree6, .name = "tree service 29", .arguments = 1, .changes_tree = true},
    {.position = kServiceReleaseTree, .name = "release element tree", .arguments = 1, .changes_tree = true},
    {.position = kServiceRegisterMouse, .name = "register mouse areas", .arguments = 3, .changes_tree = false},
    {.position = kServiceActivateMouse, .name = "activate mouse areas", .arguments = 2, .changes_tree = false},
    {.position = kServiceUnregisterMouse, .name = "unregister mouse areas", .arguments = 2, .changes_tree = false},
    {.position = kServiceSendEvent, .name = "send_event", .arguments = 2, .changes_tree = false},
    {.position = kServicePrepareVariable, .name = "prepare_variable", .arguments = 1, .changes_tree = false},
    {.position = kServiceReadVariable, .name = "read_variable", .arguments = 1, .changes_tree = false},
};

// The service the host offers at `position`, or nullptr.
constexpr const Service* find_service(u32 position) {
  for (const Service& service : kServices) {
    if (service.position == position) return &service;
  }
  return nullptr;
}

// The mouse flags the host hands a handler, and the bits of an area's event mask that ask for them:
// a press of the button in the area, and a move with the button held after a press in it (an area
// that asks for moves is dragged).
inline constexpr u32 kMousePress = 0x20000000;
inline constexpr u32 kMouseDrag = 0x00800000;

static_assert(sizeof(HostVar) == 28);
static_assert(offsetof(HostVar, token) == 0);
static_assert(offsetof(HostVar, host_word_4) == 4);
static_assert(offsetof(HostVar, host_word_8) == 8);
static_assert(offsetof(HostVar, value) == 12);
static_assert(offsetof(HostVar, previous_value) == 20);

static_assert(sizeof(ElementHeader) == 60);
static_assert(offsetof(ElementHeader, kind) == 0);
static_assert(offsetof(ElementHeader, bitmap_id) == 4);
static_assert(offsetof(ElementHeader, x) == 8);
static_assert(offsetof(ElementHeader, y) == 12);
static_assert(offsetof(ElementHeader, previous_x) == 16);
static_assert(offsetof(ElementHeader, previous_y) == 20);
static_assert(offsetof(ElementHeader, offset_x) == 24);
static_assert(offsetof(ElementHeader, offset_y) == 28);
static_assert(offsetof(ElementHeader, gauge_header) == 32);
static_assert(offsetof(ElementHeader, previous_element) == 36);
static_assert(offsetof(ElementHeader, next_list) == 40);
static_assert(offsetof(ElementHeader, failure_list) == 44);
static_assert(offsetof(ElementHeader, image_flags) == 48);
static_assert(offsetof(ElementHeader, word_52) == 52);
static_assert(offsetof(ElementHeader, word_56) == 56);

static_assert(offsetof(ImageRecord, width) == 4);
static_assert(offsetof(ImageRecord, height) == 8);

static_assert(sizeof(StaticImage) == 80);
static_assert(offsetof(StaticImage, image_record) == 60);
static_assert(offsetof(StaticImage, host_words) == 64);

static_assert(sizeof(DialPoint) == 24);
static_assert(offsetof(DialPoint, x) == 0);
static_assert(offsetof(DialPoint, y) == 4);
static_assert(offsetof(DialPoint, value) == 8);
static_assert(offsetof(DialPoint, angle) == 16);

static_assert(sizeof(Needle) == 224);
static_assert(offsetof(Needle, var) == 60);
static_assert(offsetof(Needle, callback) == 88);
static_assert(offsetof(Needle, words_92) == 92);
static_assert(offsetof(Needle, needle_x) == 104);
static_assert(offsetof(Needle, needle_y) == 108);
static_assert(offsetof(Needle, dial_points) == 112);
static_assert(offsetof(Needle, dial_point_count) == 116);
static_assert(offsetof(Needle, word_120) == 120);
static_assert(offsetof(Needle, host_words) == 124);

static_assert(sizeof(Slider) == 168);
static_assert(offsetof(Slider, x_var) == 60);
static_assert(offsetof(Slider, x_callback) == 88);
static_assert(offsetof(Slider, x_scale) == 92);
static_assert(offsetof(Slider, word_100) == 100);
static_assert(offsetof(Slider, y_var) == 104);
static_assert(offsetof(Slider, y_callback) == 132);
static_assert(offsetof(Slider, y_scale) == 136);
static_assert(offsetof(Slider, host_words) == 144);

static_assert(sizeof(FrameImage) == 136);
static_assert(offsetof(FrameImage, var) == 60);
static_assert(offsetof(FrameImage, callback) == 88);
static_assert(offsetof(FrameImage, frame_step) == 92);
static_assert(offsetof(FrameImage, words_96) == 96);
static_assert(offsetof(FrameImage, frame_count) == 112);
static_assert(offsetof(FrameImage, words_116) == 116);

static_assert(sizeof(FailureList) == 16);

static_assert(sizeof(MouseArea) == 44);
static_assert(offsetof(MouseArea, kind) == 0);
static_assert(offsetof(MouseArea, x) == 4);
static_assert(offsetof(MouseArea, y) == 8);
static_assert(offsetof(MouseArea, width) == 12);
static_assert(offsetof(MouseArea, height) == 16);
static_assert(offsetof(MouseArea, cursor) == 20);
static_assert(offsetof(MouseArea, help_id) == 24);
static_assert(offsetof(MouseArea, event_mask) == 28);
static_assert(offsetof(MouseArea, event_id) == 32);
static_assert(offsetof(MouseArea, handler) == 36);
static_assert(offsetof(MouseArea, handler_data) == 40);

static_assert(sizeof(MousePoint) == 8);

static_assert(sizeof(GaugeHeader) == 88);
static_assert(offsetof(GaugeHeader, version) == 0);
static_assert(offsetof(GaugeHeader, name) == 4);
static_assert(offsetof(GaugeHeader, element_root) == 8);
static_assert(offsetof(GaugeHeader, routine_1) == 12);
static_assert(offsetof(GaugeHeader, setup) == 16);
static_assert(offsetof(GaugeHeader, routine_3) == 20);
static_assert(offsetof(GaugeHeader, routine_4) == 24);
static_assert(offsetof(GaugeHeader, routine_5) == 28);
static_assert(offsetof(GaugeHeader, routine_6) == 32);
static_assert(offsetof(GaugeHeader, teardown) == 36);
static_assert(offsetof(GaugeHeader, host_word_40) == 40);
static_assert(offsetof(GaugeHeader, size) == 44);
static_assert(offsetof(GaugeHeader, host_words) == 48);

static_assert(sizeof(LinkageRecord) == 32);
static_assert(offsetof(LinkageRecord, module_id) == 0);
static_assert(offsetof(LinkageRecord, init) == 4);
static_assert(offsetof(LinkageRecord, deinit) == 8);
static_assert(offsetof(LinkageRecord, host_words) == 12);
static_assert(offsetof(LinkageRecord, gauges) == 24);

static_assert(sizeof(ImportRecord) == 16);
static_assert(offsetof(ImportRecord, entries[0].id) == 0);
static_assert(offsetof(ImportRecord, entries[0].address) == 4);
static_assert(offsetof(ImportRecord, entries[1].id) == 8);
static_assert(offsetof(ImportRecord, entries[1].address) == 12);

// The table of services lists each offered position once, in order, within the table.
constexpr bool services_in_order() {
  u32 after = 0;
  for (const Service& service : kServices) {
    if (service.position < after || service.position >= kServicePositions || service.arguments == 0) return false;
    after = service.position + 1;
  }
  return true;
}
static_assert(services_in_order());

}  // namespace gauge
