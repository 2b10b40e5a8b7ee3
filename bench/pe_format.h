// The PE32 format as the bench knows it, each fact named once: its constants (signatures, machines,
// magic numbers, the characteristic bits of the file and its sections, the indices of the data
// directories, relocation and resource types) and the on-disk records the reader decodes, laid out
// byte for byte as the file holds them (little-endian, no padding) and locked below, so that every
// field is read at the offset the format gives it. The reader copies them out of the file only
// through `Bytes::read_struct`, after the bounds check.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace bench::pe {

static_assert(std::endian::native == std::endian::little, "the records are copied from the file as they lie");

inline constexpr uint16_t kDosSignature = 0x5A4D;     // "MZ"
inline constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
inline constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
inline constexpr uint32_t kPage = 0x1000;  // the i386's page: the unit the loader maps and protects

// A size rounded up to a multiple of `alignment`, which is not 0: the header's alignments, which
// the reader accepts only as powers of two, a page, or the 4 bytes of a bitmap row.
constexpr uint64_t align_up(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// FileHeader::machine
enum Machine : uint16_t {
  kMachineUnknown = 0x0,
  kMachineI386 = 0x14c,
  kMachineR4000 = 0x166,
  kMachineArm = 0x1c0,
  kMachineThumb = 0x1c2,
  kMachineArmThumb2 = 0x1c4,
  kMachineIa64 = 0x200,
  kMachineAmd64 = 0x8664,
  kMachineArm64 = 0xaa64,
};

// Bits of FileHeader::characteristics (IMAGE_FILE_*).
enum FileCharacteristic : uint16_t {
  kFileRelocsStripped = 0x0001,
  kFileExecutableImage = 0x0002,
  kFile32BitMachine = 0x0100,
  kFileSystem = 0x1000,
  kFileDll = 0x2000,
};

// OptionalHeader32::magic
enum OptionalHeaderMagic : uint16_t {
  kMagicRom = 0x107,
  kMagicPe32 = 0x10b,
  kMagicPe32Plus = 0x20b,
};

// OptionalHeader32::subsystem
enum Subsystem : uint16_t {
  kSubsystemWindowsGui = 2,
  kSubsystemWindowsConsole = 3,
};

// Bits of OptionalHeader32::dll_characteristics (IMAGE_DLLCHARACTERISTICS_*).
enum DllCharacteristic : uint16_t {
  kDllDynamicBase = 0x0040,
  kDllNxCompatible = 0x0100,
};

// The data directories that follow the optional header, by index: a PE32 file declares at most
// sixteen. Each is an RVA and a size, except the security directory's, which is a file offset.
enum DataDirectoryIndex : uint32_t {
  kExportDirectory = 0,
  kImportDirectory = 1,
  kResourceDirectory = 2,
  kExceptionDirectory = 3,
  kSecurityDirectory = 4,
  kBaseRelocationDirectory = 5,
  kDebugDirectory = 6,
  kArchitectureDirectory = 7,
  kGlobalPointerDirectory = 8,
  kTlsDirectory = 9,
  kLoadConfigDirectory = 10,
  kBoundImportDirectory = 11,
  kImportAddressTableDirectory = 12,
  kDelayImportDirectory = 13,
  kClrDirectory = 14,
  kReservedDirectory = 15,
};
inline constexpr uint32_t kMaxDataDirectories = 16;

// Each directory's name, by index, as the reader's messages give it.
inline constexpr const char* kDataDirectoryNames[kMaxDataDirectories] = {"export",
                                                                         "import",
                                                                         "resource",
                                                                         "exception",
                                                                         "security",
                                                                         "base relocation",
                                                                         "debug",
                                                                         "architecture",
                                                                         "global pointer",
                                                                         "TLS",
                                                                         "load configuration",
                                                                         "bound import",
                                                                         "import address table",
                                                                         "delay import",
                                                                         "CLR runtime",
                                                                         "reserved"};

// Bits of SectionHeader::characteristics (IMAGE_SCN_*).
enum SectionCharacteristic : uint32_t {
  kSectionCode = 0x00000020,
  kSectionInitializedData = 0x00000040,
  kSectionUninitializedData = 0x00000080,
  kSectionDiscardable = 0x02000000,
  kSectionExecute = 0x20000000,
  kSectionRead = 0x40000000,
  kSectionWrite = 0x80000000,
};

// The file alignments a PE file may declare: a power of two from 512 bytes to 64 KiB.
inline constexpr uint32_t kMinFileAlignment = 0x200;
inline constexpr uint32_t kMaxFileAlignment = 0x10000;

// The type of a base relocation entry, in its top 4 bits; its low 12 are an offset into the
// block's page.
enum BaseRelocationType : uint16_t {
  kRelocationAbsolute = 0,  // padding
  kRelocationHighLow = 3,   // a 32-bit address
  kRelocationDir64 = 10,    // a 64-bit address, in PE32+ files only
};
constexpr BaseRelocationType relocation_type(uint16_t entry) { return static_cast<BaseRelocationType>(entry >> 12); }
constexpr uint16_t relocation_offset(uint16_t entry) { return entry & 0x0FFF; }
constexpr uint16_t relocation_entry(BaseRelocationType type, uint32_t offset_in_page) {
  return static_cast<uint16_t>(type << 12 | (offset_in_page & 0x0FFF));
}

// Resource types (RT_*) the reader decodes.
inline constexpr uint32_t kResourceBitmap = 2;
inline constexpr uint32_t kResourceVersion = 16;

enum BitmapCompression : uint32_t {
  kBitmapRgb = 0,
  kBitmapBitFields = 3,
  kBitmapAlphaBitFields = 6,
};

#pragma pack(push, 1)

// IMAGE_DOS_HEADER: only its signature and the offset of the PE signature matter.
struct DosHeader {
  uint16_t magic;
  uint8_t unused[58];
  uint32_t pe_offset;  // e_lfanew
};

// IMAGE_FILE_HEADER, after the PE signature.
struct FileHeader {
  uint16_t machine;
  uint16_t section_count;
  uint32_t time_date_stamp;
  uint32_t symbol_table;
  uint32_t symbol_count;
  uint16_t optional_header_size;
  uint16_t characteristics;
};

// IMAGE_DATA_DIRECTORY
struct DataDirectory {
  uint32_t rva;
  uint32_t size;
};

// IMAGE_OPTIONAL_HEADER32 up to and including NumberOfRvaAndSizes; its data directories follow
// (kPe32OptionalHeaderSize below, with all sixteen).
struct OptionalHeader32 {
  uint16_t magic;
  uint8_t major_linker_version;
  uint8_t minor_linker_version;
  uint32_t size_of_code;
  uint32_t size_of_initialized_data;
  uint32_t size_of_uninitialized_data;
  uint32_t entry_rva;
  uint32_t base_of_code;
  uint32_t base_of_data;
  uint32_t image_base;
  uint32_t section_alignment;
  uint32_t file_alignment;
  uint16_t major_os_version;
  uint16_t minor_os_version;
  uint16_t major_image_version;
  uint16_t minor_image_version;
  uint16_t major_subsystem_version;
  uint16_t minor_subsystem_version;
  uint32_t win32_version;
  uint32_t size_of_image;
  uint32_t size_of_headers;
  uint32_t checksum;
  uint16_t subsystem;
  uint16_t dll_characteristics;
  uint32_t stack_reserve;
  uint32_t stack_commit;
  uint32_t heap_reserve;
  uint32_t heap_commit;
  uint32_t loader_flags;
  uint32_t data_directory_count;
};

// IMAGE_SECTION_HEADER
struct SectionHeader {
  uint8_t name[8];  // NUL-padded, not always NUL-terminated
  uint32_t virtual_size;
  uint32_t virtual_address;
  uint32_t raw_size;
  uint32_t raw_offset;
  uint32_t relocations;
  uint32_t line_numbers;
  uint16_t relocation_count;
  uint16_t line_number_count;
  uint32_t characteristics;
};

// IMAGE_EXPORT_DIRECTORY
struct ExportDirectory {
  uint32_t characteristics;
  uint32_t time_date_stamp;
  uint16_t major_version;
  uint16_t minor_version;
  uint32_t name_rva;
  uint32_t ordinal_base;
  uint32_t function_count;
  uint32_t name_count;
  uint32_t functions_rva;  // the export address table
  uint32_t names_rva;      // the export name table
  uint32_t ordinals_rva;   // the export ordinal table
};

// IMAGE_IMPORT_DESCRIPTOR; the list ends with an all-zero one.
struct ImportDescriptor {
  uint32_t lookup_rva;  // the import lookup table, 0 when only the address table is given
  uint32_t time_date_stamp;
  uint32_t forwarder_chain;
  uint32_t name_rva;
  uint32_t address_rva;  // the import address table
};

// An entry of an import lookup table with this bit set imports by the ordinal in its low 16 bits;
// without it, it is the RVA of a 16-bit hint and a NUL-terminated name.
inline constexpr uint32_t kImportByOrdinal = 0x80000000u;
constexpr uint16_t import_ordinal(uint32_t entry) { return static_cast<uint16_t>(entry & 0xFFFF); }

// IMAGE_BASE_RELOCATION: a block of 16-bit entries (type << 12 | offset in the page) follows.
struct BaseRelocationBlock {
  uint32_t page_rva;
  uint32_t size;  // in bytes, this header included
};

// IMAGE_RESOURCE_DIRECTORY: named_count + id_count entries follow.
struct ResourceDirectory {
  uint32_t characteristics;
  uint32_t time_date_stamp;
  uint16_t major_version;
  uint16_t minor_version;
  uint16_t named_count;
  uint16_t id_count;
};

inline constexpr uint32_t kResourceHighBit = 0x80000000u;

// IMAGE_RESOURCE_DIRECTORY_ENTRY
struct ResourceDirectoryEntry {
  uint32_t name;    // an id, or with the high bit set the offset of a counted UTF-16 name
  uint32_t target;  // with the high bit set a subdirectory's offset, else a data entry's
};

// IMAGE_RESOURCE_DATA_ENTRY
struct ResourceDataEntry {
  uint32_t data_rva;
  uint32_t size;
  uint32_t code_page;
  uint32_t reserved;
};

// BITMAPCOREHEADER
struct BitmapCoreHeader {
  uint32_t header_size;  // 12
  uint16_t width;
  uint16_t height;
  uint16_t planes;
  uint16_t bits_per_pixel;
};

// BITMAPINFOHEADER; the V4 and V5 headers extend it.
struct BitmapInfoHeader {
  uint32_t header_size;  // 40, 108 or 124
  int32_t width;
  int32_t height;  // negative: top-down rows
  uint16_t planes;
  uint16_t bits_per_pixel;
  uint32_t compression;
  uint32_t image_size;
  int32_t x_pixels_per_metre;
  int32_t y_pixels_per_metre;
  uint32_t colours_used;
  uint32_t colours_important;
};

// The header of every block of a version resource; the key, a NUL-terminated UTF-16 string, follows.
struct VersionBlockHeader {
  uint16_t length;        // in bytes, the whole block with its children
  uint16_t value_length;  // in UTF-16 units when type is 1, else in bytes
  uint16_t type;          // 1: text, 0: binary
};

// VS_FIXEDFILEINFO, the value of the root block.
struct FixedFileInfo {
  uint32_t signature;  // kFixedFileInfoSignature
  uint32_t struct_version;
  uint32_t file_version_ms;
  uint32_t file_version_ls;
  uint32_t product_version_ms;
  uint32_t product_version_ls;
  uint32_t flags_mask;
  uint32_t flags;
  uint32_t os;
  uint32_t type;
  uint32_t subtype;
  uint32_t date_ms;
  uint32_t date_ls;
};

#pragma pack(pop)

static_assert(sizeof(DosHeader) == 64);
static_assert(offsetof(DosHeader, pe_offset) == 0x3c);

static_assert(sizeof(FileHeader) == 20);
static_assert(offsetof(FileHeader, section_count) == 2);
static_assert(offsetof(FileHeader, optional_header_size) == 16);
static_assert(offsetof(FileHeader, characteristics) == 18);

static_assert(sizeof(DataDirectory) == 8);

static_assert(sizeof(OptionalHeader32) == 96);
static_assert(offsetof(OptionalHeader32, entry_rva) == 16);
static_assert(offsetof(OptionalHeader32, image_base) == 28);
static_assert(offsetof(OptionalHeader32, section_alignment) == 32);
static_assert(offsetof(OptionalHeader32, file_alignment) == 36);
static_assert(offsetof(OptionalHeader32, size_of_image) == 56);
static_assert(offsetof(OptionalHeader32, size_of_headers) == 60);
static_assert(offsetof(OptionalHeader32, major_os_version) == 40);
static_assert(offsetof(OptionalHeader32, major_subsystem_version) == 48);
static_assert(offsetof(OptionalHeader32, checksum) == 64);
static_assert(offsetof(OptionalHeader32, subsystem) == 68);
static_assert(offsetof(OptionalHeader32, dll_characteristics) == 70);
static_assert(offsetof(OptionalHeader32, data_directory_count) == 92);

// The optional header of a PE32 file with all sixteen data directories, as linkers write it.
inline constexpr uint16_t kPe32OptionalHeaderSize =
    sizeof(OptionalHeader32) + kMaxDataDirectories * sizeof(DataDirectory);
static_assert(kPe32OptionalHeaderSize == 224);

static_assert(sizeof(SectionHeader) == 40);
static_assert(offsetof(SectionHeader, virtual_size) == 8);
static_assert(offsetof(SectionHeader, virtual_address) == 12);
static_assert(offsetof(SectionHeader, raw_size) == 16);
static_assert(offsetof(SectionHeader, raw_offset) == 20);
static_assert(offsetof(SectionHeader, characteristics) == 36);

static_assert(sizeof(ExportDirectory) == 40);
static_assert(offsetof(ExportDirectory, name_rva) == 12);
static_assert(offsetof(ExportDirectory, ordinal_base) == 16);
static_assert(offsetof(ExportDirectory, function_count) == 20);
static_assert(offsetof(ExportDirectory, name_count) == 24);
static_assert(offsetof(ExportDirectory, functions_rva) == 28);
static_assert(offsetof(ExportDirectory, names_rva) == 32);
static_assert(offsetof(ExportDirectory, ordinals_rva) == 36);

static_assert(sizeof(ImportDescriptor) == 20);
static_assert(offsetof(ImportDescriptor, name_rva) == 12);
static_assert(offsetof(ImportDescriptor, address_rva) == 16);

static_assert(sizeof(BaseRelocationBlock) == 8);
static_assert(offsetof(BaseRelocationBlock, size) == 4);

static_assert(sizeof(ResourceDirectory) == 16);
static_assert(offsetof(ResourceDirectory, named_count) == 12);
static_assert(offsetof(ResourceDirectory, id_count) == 14);
static_assert(sizeof(ResourceDirectoryEntry) == 8);
static_assert(sizeof(ResourceDataEntry) == 16);
static_assert(offsetof(ResourceDataEntry, size) == 4);

static_assert(sizeof(BitmapCoreHeader) == 12);
static_assert(offsetof(BitmapCoreHeader, width) == 4);
static_assert(offsetof(BitmapCoreHeader, height) == 6);
static_assert(offsetof(BitmapCoreHeader, bits_per_pixel) == 10);

static_assert(sizeof(BitmapInfoHeader) == 40);
static_assert(offsetof(BitmapInfoHeader, width) == 4);
static_assert(offsetof(BitmapInfoHeader, height) == 8);
static_assert(offsetof(BitmapInfoHeader, bits_per_pixel) == 14);
static_assert(offsetof(BitmapInfoHeader, compression) == 16);
static_assert(offsetof(BitmapInfoHeader, colours_used) == 32);

static_assert(sizeof(VersionBlockHeader) == 6);
static_assert(offsetof(VersionBlockHeader, value_length) == 2);
static_assert(offsetof(VersionBlockHeader, type) == 4);

static_assert(sizeof(FixedFileInfo) == 52);
static_assert(offsetof(FixedFileInfo, file_version_ms) == 8);
static_assert(offsetof(FixedFileInfo, product_version_ms) == 16);
static_assert(offsetof(FixedFileInfo, flags_mask) == 24);
static_assert(offsetof(FixedFileInfo, subtype) == 40);

}  // namespace bench::pe
