// system.info with the uptime file injectable for tests.
#pragma once

#include <string>

#include "core/result.h"
#include "json/json.h"

namespace qav {

inline constexpr char kUptimePath[] = "/proc/uptime";

Result<json::Value> systemInfoFrom(const std::string& uptimePath);

}  // namespace qav
