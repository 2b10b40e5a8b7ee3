# The exhaust-gas temperature gauge: who it is to the simulator and to Windows.
gauge(
  FILE exhaust_temp.gau
  NAME "Zelmo WW1 EGT"
  IMAGE_BASE 0x63200000
  DESCRIPTION "Flight Simulator 98 Gauge"
  PRODUCT "Zelmo WW1 Exhaust Gas Temperature"
  VERSION 2.0.0)
