// Handing freed heap memory back to the system. The agent keeps one heap
// with a high trim threshold so that replies of a few MiB reuse its memory;
// the server trims it when the last session ends and after an exchange that
// moved a large body, even while other sessions stay open: a burst would
// otherwise leave the heap holding what nothing uses.
#pragma once

#include <boost/asio/any_io_executor.hpp>

namespace qav::http {

void sessionStarted();
// Trims when this was the last session.
void sessionEnded(const boost::asio::any_io_executor& ex);
// Trims after a large exchange. At most once a second, so that busy small
// exchanges never pay for it; a trim that comes too soon is put off to the
// end of that second rather than dropped.
void requestTrim(const boost::asio::any_io_executor& ex);

}  // namespace qav::http
