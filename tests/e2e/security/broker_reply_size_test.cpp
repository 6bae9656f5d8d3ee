// A broker reply body is read up to 8 MiB (after gzip decoding): a larger one, however small it
// is on the wire, fails the scrape with 503 and one log line instead of growing the process.
#include "support/canned_http.hpp"
#include "support/exporter.hpp"
#include "support/scripted_broker.hpp"
#include "support/services.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace quillfen::test {
namespace {

// 8 × 1024 × 1024 = 8388608, the number that appears in tooLargeLine.
constexpr std::size_t largestBody = 8 * 1024 * 1024;
constexpr char tooLargeLine[] = "broker reply body larger than 8388608 bytes";
// The prefix is 10 bytes and the suffix 2, so paddedReply and gzippedPaddedReply need a size of at
// least 12.
constexpr std::string_view prefix = "{\"items\":[";
constexpr std::string_view suffix = "]}";

// A reply object of exactly `size` bytes: an empty items array padded with blanks.
std::string paddedReply(std::size_t size)
{
    std::string text(prefix);
    // The blanks fill whatever the prefix and suffix leave. For example, size 8388608 gives
    // 8388596 blanks, and the items array stays empty.
    text.append(size - prefix.size() - suffix.size(), ' ');
    text.append(suffix);
    return text;
}

// paddedReply(size) as one gzip member, compressed piece by piece.
std::string gzippedPaddedReply(std::size_t size)
{
    // Value-initialising the stream leaves zalloc, zfree and opaque null, so zlib uses its default
    // allocator.
    z_stream z{};
    // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of a zlib wrapper,
    // as Content-Encoding: gzip requires.
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    char block[65536];
    // Each call drains deflate's output in 64 KiB blocks and repeats while a block comes back
    // full, because a full block means more output may still be pending.
    auto feed = [&](std::string_view bytes, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z.avail_in = static_cast<uInt>(bytes.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(block);
            z.avail_out = sizeof block;
            deflate(&z, flush);
            out.append(block, sizeof block - z.avail_out);
        } while (z.avail_out == 0);
    };
    // Blanks are fed 1 MiB at a time, so the 256 MiB case never builds its decoded body in memory
    // whole.
    const std::string blanks(1 << 20, ' ');
    feed(prefix, Z_NO_FLUSH);
    for (std::size_t left = size - prefix.size() - suffix.size(); left > 0;) {
        std::size_t n = std::min(left, blanks.size());
        feed(std::string_view(blanks).substr(0, n), Z_NO_FLUSH);
        left -= n;
    }
    // Only the suffix goes in with Z_FINISH, which ends the member and writes the gzip trailer.
    feed(suffix, Z_FINISH);
    deflateEnd(&z);
    return out;
}

// `size` zero bytes as one gzip member: about a thousandth of that on the wire.
std::string gzippedZeros(std::size_t size)
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char block[65536];
    // left is reduced before deflate runs, so exactly the last piece is flagged Z_FINISH. For 1
    // GiB that is the 1024th piece of 1 MiB.
    for (std::size_t left = size; left > 0;) {
        const std::size_t n = std::min(left, zeros.size());
        left -= n;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = reinterpret_cast<Bytef*>(block);
            z.avail_out = sizeof block;
            deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            out.append(block, sizeof block - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

// Content-Length is the size of the body as sent, which is the compressed size when gzip is set.
std::string reply(const std::string& body, bool gzip)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" +
           std::string(gzip ? "Content-Encoding: gzip\r\n" : "") + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

struct SizeCase {
    std::string name;
    std::size_t size; // the body as decoded
    bool gzip;
    bool fits;
};

TEST(BrokerReplySize, BodiesBeyond8MiBFailTheScrape)
{
    QUILLFEN_REQUIRE_SERVICE(privateSyslogAvailable(), "a private mount namespace (unshare -m as root)");
    // The cap holds after decoding and is inclusive: 8388609 plain bytes fail, while exactly
    // 8388608 decoded bytes fit even though their gzip form is far smaller.
    const SizeCase cases[] = {
        {"gzip of 256 MiB", std::size_t(256) << 20, true, false},
        {"plain, one byte too many", largestBody + 1, false, false},
        {"gzip of exactly 8 MiB", largestBody, true, true},
    };
    for (const auto& c : cases) {
        // Each case gets its own broker, receiver and exporter, so one case's records cannot show
        // up in the next.
        CannedHttpServer broker(reply(c.gzip ? gzippedPaddedReply(c.size) : paddedReply(c.size), c.gzip));
        ASSERT_TRUE(broker.listening());
        SyslogReceiver syslog;
        Exporter exporter(testBrokerOptions(broker.port()),
                          SyslogPlacement::own(syslog));
        ASSERT_TRUE(exporter.listening()) << exporter.why();

        Scrape scrape = exporter.scrape();

        EXPECT_EQ(scrape.response.statusLine, c.fits ? statusOk : serviceUnavailable) << c.name;
        // Even a fitting reply yields an empty body, because the padded items array holds no
        // queues and so gives no metric lines.
        EXPECT_EQ(scrape.response.body, "") << c.name;
        if (!c.fits) {
            auto record = syslog.waitFor(tooLargeLine);
            ASSERT_TRUE(record) << c.name << "; stderr: " << exporter.standardError();
            EXPECT_TRUE(record->ends_with(std::string(" ") + tooLargeLine + "\n")) << *record;
        } else {
            // A reply within the cap leaves no system-log record at all.
            EXPECT_TRUE(syslog.records().empty()) << c.name;
        }
    }
}

TEST(BrokerReplySize, AGzipBombFailsTheScrapeAtTheCap)
{
    QUILLFEN_REQUIRE_SERVICE(privateSyslogAvailable(), "a private mount namespace (unshare -m as root)");
    // 1 GiB of zeros is not JSON. Only the tooLargeLine record awaited below shows that the scrape
    // stopped at the cap rather than at decoding.
    ScriptedBroker broker({ScriptedReply::rawThenClose(reply(gzippedZeros(std::size_t(1) << 30), true))});
    ASSERT_TRUE(broker.listening());
    SyslogReceiver syslog;
    Exporter exporter(testBrokerOptions(broker.port()), SyslogPlacement::own(syslog));
    ASSERT_TRUE(exporter.listening()) << exporter.why();

    Scrape scrape = exporter.scrape();

    EXPECT_EQ(scrape.response.statusLine, serviceUnavailable) << scrape.raw.substr(0, 200);
    EXPECT_EQ(scrape.response.body, "");
    auto record = syslog.waitFor(tooLargeLine);
    ASSERT_TRUE(record) << "stderr: " << exporter.standardError();
    EXPECT_TRUE(record->ends_with(std::string(" ") + tooLargeLine + "\n")) << *record;
    EXPECT_EQ(exporter.standardOutput(), "");
}

} // namespace
} // namespace quillfen::test
