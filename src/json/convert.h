// Turning parsed nodes into the system's generic values.
#pragma once

#include <boost/json/value.hpp>

#include "core/result.h"
#include "json/node.h"

namespace qav::json::detail {

// A number as a 64-bit float; out of range fails.
Result<double> toDouble(const Node& n);

// Objects keep the last of duplicate keys; every number becomes a double.
Result<boost::json::value> toValue(const Node& n);

}  // namespace qav::json::detail
