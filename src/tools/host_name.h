// The machine's host name, as system.info reports it.
#pragma once

#include <boost/asio/io_context.hpp>

#include <string>

#include "core/result.h"

namespace qav {

// The current host name. Once watchHostName runs, it comes from memory,
// refreshed whenever the kernel announces a new name; before that, or where
// the kernel cannot announce it, every call asks the kernel.
Result<std::string> hostName();

// Keeps the host name in memory on `ctx`, watching the kernel's notice of
// renames ("/proc/sys/kernel/hostname" signals pollers when it changes).
// Asking the kernel on every system.info call would be a system call per
// request; the notice costs one only per rename.
void watchHostName(boost::asio::io_context& ctx);

}  // namespace qav
