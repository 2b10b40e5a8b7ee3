# The magneto/starter switch: who it is to the simulator and to Windows.
gauge(
  FILE tovel_orvik_mag.dll
  NAME "Orvik Starter Switch"
  IMAGE_BASE 0x63300000
  DESCRIPTION "ORVIK Gauge"
  PRODUCT "ORVIK Magneto/Starter Switch"
  VERSION 1.0.0)
