// Everything a panel designer may want to know about a module, read from the file and from the
// module running in the bench: the PE summary, Linkage and ImportTable, the gauge header, every
// element with every field decoded, the set-up's service calls and the variables it prepares, the
// mouse-area list with its boxes in background pixels, the bitmaps and the version strings.
//
// The description is one JSON document (`inspect_module`); `print_inspection` writes the same
// document as text for people. Addresses are given as the module's file places them (at its
// preferred base), as a disassembler of the file shows them.
#pragma once

#include <filesystem>
#include <ostream>

#include <nlohmann/json.hpp>

#include "pe_image.h"

namespace bench {

// Throws LoadError for a file that is not a module, HostError when the bench cannot load it. A
// set-up that faults is described in the document ("setup"/"error"), not thrown.
nlohmann::ordered_json inspect_module(const std::filesystem::path& path);
// The same for a module already read; throws HostError when the bench cannot load it.
nlohmann::ordered_json inspect_image(PeImage image);

void print_inspection(std::ostream& out, const nlohmann::ordered_json& inspection);

}  // namespace bench
