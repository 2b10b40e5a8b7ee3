# The tach gauge: who it is to the simulator and to Windows (cmake/Gauges.cmake says each key).
gauge(
  FILE tovel_orvik_tach.gau
  NAME "Orvik Tachometer"
  IMAGE_BASE 0x63500000
  DESCRIPTION "Tovel Gauge"
  PRODUCT "Orvik Tachometer"
  VERSION 1.0.0)
