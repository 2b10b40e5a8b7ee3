# The throttle quadrant: who it is to the simulator and to Windows.
gauge(
  FILE TOVEL_throttle.single_prop.gau
  NAME "TOVEL_throttle.single_prop"
  IMAGE_BASE 0x63400000
  DESCRIPTION "Combat Flight Simulator Gauge"
  PRODUCT "TOVEL Single Prop Throttle Quadrant"
  VERSION 1.0.0)
