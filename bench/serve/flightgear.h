// The live panel flown by FlightGear: a WebSocket client of FlightGear's property listener
// (/PropertyListener on its --httpd port) on the server's event loop. It subscribes to every
// property the panel's mapping reads and takes values as FlightGear pushes them, holds each to its
// variable's bounds (reporting a value that had to be held), and turns the modules' events into
// property writes through the listener's "set" command.
//
// FlightGear 2020.3's listener pushes a change only when it coincides with traffic on the
// connection: a property that changes every frame (the rpm) arrives, one set once (a throttle
// moved in FlightGear, the starter let go) is lost once FlightGear runs faster than a few frames a
// second. So every property is also asked for again (the listener's "get") each
// kFlightGearRereadMs, a round at a time: a new round goes out only once the last has been sent.
//
// FlightGear's values are taken only once it says it is ready (its scenery loaded): an aircraft
// sets its own start values as it loads, so the on-connect writes are made then, and again when
// FlightGear undoes them. FlightGear absent, refusing, loading, slow or gone: the panel keeps running
// with the last values, says which (flightgear_status.h), and the client reconnects with backoff.
// While the client is attached, FlightGear is the engine: the engine model is off.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "flightgear_mapping.h"

namespace boost::asio {
class io_context;
}

namespace serve {

class LivePanel;

struct FlightGearAddress {
  std::string host;
  std::uint16_t port = 0;
  std::string text() const;  // "HOST:PORT", as the page shows it
};

// "HOST:PORT" or "[IPv6]:PORT"; PORT from 1 to 65535. Throws std::invalid_argument saying what is wrong.
FlightGearAddress parse_flightgear_address(const std::string& text);

// Budgets of the connection, stated once.
inline constexpr int kFlightGearConnectSeconds = 10;  // to connect and to finish the handshake
inline constexpr int kFlightGearFirstRetryMs = 500;   // backoff doubles from here ...
inline constexpr int kFlightGearLastRetryMs = 8000;   // ... up to here
inline constexpr int kFlightGearRereadMs = 100;       // every property asked for again
inline constexpr std::size_t kFlightGearMessageBytes = 64 * 1024;
inline constexpr std::size_t kFlightGearQueuedWrites = 256;  // beyond: the connection is dropped

class FlightGearLink {
 public:
  // Attaches FlightGear to the panel (the engine model goes off) and starts connecting on `io`.
  // The panel must outlive `io`'s handlers.
  static std::shared_ptr<FlightGearLink> start(boost::asio::io_context& io, LivePanel& panel,
                                               const FlightGearMapping& mapping, const FlightGearAddress& address);
  virtual ~FlightGearLink() = default;
  // Stops reconnecting and closes the connection.
  virtual void stop() = 0;
};

}  // namespace serve
