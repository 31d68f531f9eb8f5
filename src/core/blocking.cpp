#include "core/blocking.h"

namespace qav {

boost::asio::thread_pool& blockingPool(Pool which) {
  // Bounded: callers beyond these threads queue instead of adding threads.
  static boost::asio::thread_pool files(4);
  static boost::asio::thread_pool slow(16);
  return which == Pool::files ? files : slow;
}

}  // namespace qav
