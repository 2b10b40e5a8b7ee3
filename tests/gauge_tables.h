// Every records table of a gauge written by hand (gauge_table.h), for the tests that go over them all.
#pragma once

#include "egt_table.h"
#include "fuel_table.h"
#include "gauge_table.h"
#include "mag_table.h"
#include "throttle_table.h"

namespace testing_support {

inline const GaugeTable kGaugeTables[] = {kFuelTable, kEgtTable, kMagTable, kThrottleTable};

}  // namespace testing_support
