/*
 * Tests three framing helpers on their own: transferEncodingAccepted over the Transfer-Encoding
 * fields, pendingFraming over bytes not yet consumed between chunks, and ChunkOverhead's running
 * admission of chunk-line overhead weighed against chunk data.
 */
#include <gtest/gtest.h>

#include "http/framing.h"

namespace qav::http {
namespace {

TEST(Framing, TransferEncodingMustBeChunkedAlone) {
  struct Row {
    std::vector<std::string> values;  // one Transfer-Encoding field each
    bool accepted;
  };
  // Only a single field whose whole value is chunked, in any letter case, is accepted; having no
  // field at all is accepted too.
  const std::vector<Row> rows = {
      {{}, true},
      {{"chunked"}, true},
      {{"Chunked"}, true},
      {{"identity"}, false},
      {{"gzip"}, false},
      {{"xchunked"}, false},
      {{"chunked, identity"}, false},
      {{"gzip, chunked"}, false},
      {{"chunked, chunked"}, false},
      {{"gzip", "chunked"}, false},
      {{""}, false},
      {{"chunked;q=1"}, false},
  };
  for (const Row& r : rows) {
    Fields f;
    for (const std::string& v : r.values) f.insert(bhttp::field::transfer_encoding, v);
    EXPECT_EQ(transferEncodingAccepted(f), r.accepted) << ::testing::PrintToString(r.values);
  }
}

TEST(Framing, PendingChunkLinesAndTrailersAreBounded) {
  const std::string line(kChunkLineLimit, 'a');
  struct Row {
    std::string name, pending;
    Framing verdict;
  };
  // In the trailer rows, the 6 bytes "0\r\nX: " plus kTrailerLimit-6 filler bytes make the pending
  // text exactly kTrailerLimit long, which still waits; one more byte is too long.
  const std::vector<Row> rows = {
      {"empty", "", Framing::wait},
      {"partial size", "1f", Framing::wait},
      {"line at its limit", line, Framing::wait},
      {"line over its limit", line + "a", Framing::tooLong},
      {"line at its limit after the data's CRLF", "\r\n" + line, Framing::wait},
      {"line over its limit after the data's CRLF", "\r\n" + line + "a", Framing::tooLong},
      {"line ended by a lone CR so far", "5\r", Framing::wait},
      {"bare LF ending a line", "5\nhello", Framing::bad},
      {"bare LF after the data", "\n5\r\n", Framing::bad},
      {"bare LF in a trailer", "0\r\nX: 1\n", Framing::bad},
      {"last chunk waiting for its trailers", "0\r\nX: " + std::string(kTrailerLimit - 6, 'a'),
       Framing::wait},
      {"trailers over their limit", "0\r\nX: " + std::string(kTrailerLimit - 5, 'a'), Framing::tooLong},
  };
  for (const Row& r : rows) EXPECT_EQ(pendingFraming(r.pending), r.verdict) << r.name;
}

TEST(Framing, ChunkOverheadAllowsSmallChunksButNoExtensionStream) {
  {
    // One byte per chunk: "1\r\n" and the CRLF after the data.
    ChunkOverhead o;
    // Five overhead bytes per data byte, repeated 100000 times, must always be admitted.
    for (int i = 0; i < 100000; ++i) ASSERT_TRUE(o.admit(5, 1)) << i;
  }
  {
    // Large extensions on small chunks run out after about 16 KiB.
    ChunkOverhead o;
    int admitted = 0;
    while (o.admit(4000, 1) && admitted < 100) ++admitted;
    EXPECT_EQ(admitted, 4);
  }
  {
    // Credit does not carry over: a big chunk first buys no later excess.
    ChunkOverhead o;
    EXPECT_TRUE(o.admit(10, 1 << 20));
    int admitted = 0;
    while (o.admit(4000, 1) && admitted < 100) ++admitted;
    EXPECT_EQ(admitted, 4);
  }
  {
    // Extensions are fine where the data outweighs them.
    ChunkOverhead o;
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(o.admit(4000, 2000)) << i;
  }
}

}  // namespace
}  // namespace qav::http
