# The fuel quantity gauge: who it is to the simulator and to Windows.
gauge(
  FILE tovel_orvik_fuel.dll
  NAME "Orvik Fuel Gauge"
  IMAGE_BASE 0x63100000
  DESCRIPTION "ORVIK Gauge"
  PRODUCT "ORVIK Fuel Quantity"
  VERSION 1.0.0)
