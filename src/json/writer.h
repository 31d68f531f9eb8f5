// Pieces of the writer shared by the value and record writers.
#pragma once

#include <string>

namespace qav::json::detail {

// Shortest round-trip form; positional for 1e-6 <= |x| < 1e21 and zero,
// exponent form otherwise. Not-finite values have no JSON form: null.
void writeDouble(std::string& out, double x);

}  // namespace qav::json::detail
