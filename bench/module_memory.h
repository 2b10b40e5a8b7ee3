// The records layer's view of a loaded module: its guest memory, read by address, and where an
// address lies in the module's file. The host that loads the module implements it; the records
// layer reads the module through it alone and so knows nothing of loading or of the emulator.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace bench {

// A record of the module cannot be read: nothing is mapped where it lies. The message names the
// file and the place.
class RecordsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ModuleMemory {
 public:
  // Whether `size` bytes at guest address `address` lie inside the mapped module image.
  virtual bool in_image(std::uint32_t address, std::uint32_t size = 1) const = 0;
  // The address a guest address of the module has when the module sits at its preferred base, as a
  // disassembler of the file shows it; addresses outside the module are returned as they are.
  virtual std::uint32_t preferred_address(std::uint32_t address) const = 0;
  // "0x10003040 (.data)": a guest address as the module's file places it, with its section, or
  // "0x00100000 (outside the module)".
  virtual std::string describe_address(std::uint32_t address) const = 0;
  // Fills `out` from guest memory at `address`; throws RecordsError (or an error derived from it)
  // when any of it lies outside every mapping.
  virtual void read_bytes(std::uint32_t address, std::span<std::uint8_t> out) const = 0;

  // A record of guest memory, read whole.
  template <class T>
  requires std::is_trivially_copyable_v<T> T read(std::uint32_t address)
  const {
    std::array<std::uint8_t, sizeof(T)> raw;
    read_bytes(address, raw);
    T value;
    std::memcpy(&value, raw.data(), sizeof(T));
    return value;
  }

 protected:
  ModuleMemory() = default;
  ModuleMemory(const ModuleMemory&) = default;
  ModuleMemory& operator=(const ModuleMemory&) = default;
  ~ModuleMemory() = default;
};

}  // namespace bench
