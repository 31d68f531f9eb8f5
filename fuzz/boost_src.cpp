// Boost.JSON and Boost.URL compiled into the fuzz build, so that their
// parsing code carries coverage instrumentation.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
