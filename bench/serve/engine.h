// A stand-in for the simulator's engine, enough for the panel to behave like an aircraft's: the
// starter cranks, the engine catches when it has fuel, mixture and ignition, its speed follows the
// throttle, the exhaust heats with power and leans, the tanks drain. It is not a flight model.
//
// It reads and writes the host variables of our panel (tokens below) and steps at a fixed rate;
// the equations are in docs/live-panel.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace serve {

// The panel runs in frames: the engine model steps once a frame, the server sends at most one update
// a frame, and a gauge's processor time is budgeted per frame.
inline constexpr int kFramesPerSecond = 60;
inline constexpr std::chrono::microseconds kFrame{(1'000'000 + kFramesPerSecond / 2) / kFramesPerSecond};

class EngineModel {
 public:
  static constexpr std::uint32_t kThrottle = 128;                  // 0 to 16383
  static constexpr std::uint32_t kMixture = 130;                   // 0 to 16383
  static constexpr std::uint32_t kKey = 132;                       // 0 AUF, 1 R, 2 L, 3 BEIDE, 4 start
  static constexpr std::uint32_t kRpm = 136;                       // engine speed, rpm
  static constexpr std::uint32_t kEgt = 144;                       // exhaust-gas temperature, host units
  static constexpr std::uint32_t kFuelTanks[3] = {303, 304, 305};  // US gallons
  static constexpr std::uint32_t kStarterEvent = 0x101EB;

  static constexpr double kStepSeconds = 1.0 / kFramesPerSecond;  // one frame
  static constexpr double kCrankSeconds = 2.0;
  static constexpr double kCrankRpm = 300;
  static constexpr double kCatchRpm = 150;  // the engine catches once cranked this fast
  static constexpr double kIdleRpm = 700;
  static constexpr double kFullRpm = 2500;
  static constexpr double kHostOwnsKeyRpm = 1000;  // the key module's threshold
  static constexpr double kRpmSeconds = 1.0;       // time constant of engine speed
  static constexpr double kEgtSeconds = 6.0;       // time constant of exhaust temperature
  static constexpr double kAmbientC = 15;
  static constexpr double kHostUnitsPerC = 17000.0 / 160.0;
  // The steps the written values are kept to, so that a settled engine stops sending updates.
  static constexpr double kRpmStep = 0.1;
  static constexpr double kEgtStep = 1;  // host units

  // How the model reaches the panel's variables.
  using Read = std::function<double(std::uint32_t token)>;
  using Write = std::function<void(std::uint32_t token, double value)>;

  // Called for every event the modules send, after the panel has applied it to its variables.
  void on_event(std::uint32_t id, const Read& read);
  // One step of kStepSeconds.
  void step(const Read& read, const Write& write);

  bool running() const { return running_; }
  double cranking() const { return crank_left_; }

 private:
  bool running_ = false;
  double crank_left_ = 0;  // seconds of cranking left
};

}  // namespace serve
