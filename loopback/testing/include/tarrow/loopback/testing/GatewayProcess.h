// The process harness under its former name, for the manager's prompt-limit
// test, which still includes it. New code includes
// "tarrow/testing/GatewayProcess.h".
#pragma once

#include "tarrow/testing/GatewayProcess.h"

namespace tarrow::loopback::testing {
using namespace tarrow::testing;
}  // namespace tarrow::loopback::testing
