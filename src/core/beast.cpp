// Beast's own non-template code (HTTP parser, field table, WebSocket masks,
// UTF-8 checks, permessage-deflate's zlib), compiled once here instead of
// inline in every translation unit that includes Beast: the build defines
// BOOST_BEAST_SEPARATE_COMPILATION everywhere. That saves about an eighth
// of the build's compile time (the WebSocket units most) at no measurable
// cost per request. Asio stays header-only: compiled apart, its scheduler
// and reactor calls are no longer inlined, +3 % instructions per request.
#include <boost/beast/src.hpp>
