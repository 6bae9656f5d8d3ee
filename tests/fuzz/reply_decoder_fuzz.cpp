// Fuzzing the reply decoder and the metric line: no crash, no valid JSON refused, sound output,
// and the record limit and what a failure keeps, against the same body decoded without a
// limit that inputs of this size could reach.
#include <boost/json/src.hpp>

#include "json_validation.hpp"
#include "metrics/json.hpp"
#include "metrics/metric_line.hpp"
#include "metrics/reply.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

namespace {

using quillfen::metrics::AfterMismatch;
using quillfen::metrics::DecodeBounds;
using quillfen::metrics::Error;
using quillfen::metrics::QueueItem;
using quillfen::metrics::Response;

// How a decoding ended: the kind of its failure, none when it decoded.
using DecodeOutcome = std::error_code;
const DecodeOutcome decoded{};

DecodeOutcome decode(std::string_view body, Response& reply, DecodeBounds bounds = {})
{
    return quillfen::metrics::decodeResponse(body, reply, bounds).error().code;
}

// Small enough for inputs of a few KB to pass it often.
constexpr std::size_t kSmallLimit = 2;

[[noreturn]] void fail(const char* what, std::string_view body)
{
    std::fprintf(stderr, "reply decoder fuzz: %s (body of %zu bytes)\n", what, body.size());
    std::abort();
}

// Well-formed UTF-8, checked by decoding each code point (independent of the decoder's own tables).
bool isWellFormedUtf8(std::string_view text)
{
    static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t continuation = 0;
        std::uint32_t cp = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            continuation = 1;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            continuation = 2;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            continuation = 3;
            cp = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - i <= continuation) {
            return false;
        }
        for (std::size_t k = 1; k <= continuation; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            if ((byte & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (byte & 0x3F);
        }
        if (cp < kSmallest[continuation] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += continuation + 1;
    }
    return true;
}

// Whether the body holds a \u escape of a UTF-16 surrogate, which the reference refuses when
// it stands alone, while the decoder takes it as U+FFFD.
bool hasSurrogateEscape(std::string_view body)
{
    for (std::size_t i = 0; i + 3 < body.size(); ++i) {
        if (body[i] == '\\' && body[i + 1] == 'u' && (body[i + 2] | 0x20) == 'd') {
            const char third = static_cast<char>(body[i + 3] | 0x20);
            if ((third >= '8' && third <= '9') || (third >= 'a' && third <= 'f')) {
                return true;
            }
        }
    }
    return false;
}

// Whether the body may hold a number with an exponent: the reference refuses exponents too
// large for a double, which the grammar allows.
bool mayHaveExponent(std::string_view body)
{
    for (std::size_t i = 0; i + 1 < body.size(); ++i) {
        if (body[i] >= '0' && body[i] <= '9' && (body[i + 1] | 0x20) == 'e') {
            return true;
        }
    }
    return false;
}

bool sameRecords(const Response& a, const Response& b)
{
    if (a.Items.size() != b.Items.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.Items.size(); ++i) {
        const QueueItem& x = a.Items[i];
        const QueueItem& y = b.Items[i];
        if (x.Consumers != y.Consumers || x.Name != y.Name || x.Node != y.Node) {
            return false;
        }
    }
    return true;
}

// The body decoded with a limit of kSmallLimit records, against `full`, its decoding with the
// usual limit, which no input here reaches. The first of a mismatch and the limit decides; a
// syntax failure decides whatever else happened.
void checkSmallLimit(std::string_view body, DecodeOutcome full, const Response& fullReply, AfterMismatch after)
{
    Response reply;
    const DecodeOutcome outcome = decode(body, reply, {kSmallLimit, after});
    if ((outcome == Error::malformed) != (full == Error::malformed)) {
        fail("the record limit changed whether the syntax fails", body);
    }
    if (full == decoded && outcome != decoded &&
        outcome != Error::tooManyRecords) {
        fail("the record limit made a reply without mismatch fail otherwise", body);
    }
    if (full == Error::mismatched && outcome != Error::mismatched &&
        outcome != Error::tooManyRecords) {
        fail("the record limit hid a mismatch without being met", body);
    }
    if (full == Error::tooManyRecords && outcome != Error::tooManyRecords) {
        fail("a smaller record limit was not met first", body);
    }
    if (full == decoded && fullReply.Items.size() > kSmallLimit &&
        outcome != Error::tooManyRecords) {
        fail("more records than the limit were decoded", body);
    }
    if (outcome == decoded && !sameRecords(reply, fullReply)) {
        fail("a reply within the limit decoded differently", body);
    }
    if (outcome == Error::mismatched && after == AfterMismatch::keepDecoding && !reply.Items.empty() &&
        !sameRecords(reply, fullReply)) {
        fail("a mismatch within the limit kept other records than without the limit", body);
    }
    if (reply.Items.size() > kSmallLimit) {
        fail("more records than the limit were kept", body);
    }

    // What a failure leaves: nothing over the limit or a syntax failure, nor over a mismatch when
    // nothing is kept after it.
    Response seeded;
    seeded.Items.push_back({7, "seed", "seed"});
    const DecodeOutcome again = decode(body, seeded, {kSmallLimit, after});
    if (again != outcome) {
        fail("decoding the same body twice gave different outcomes", body);
    }
    const bool untouched = again == Error::malformed || again == Error::tooManyRecords ||
                           (again == Error::mismatched && after == AfterMismatch::keepNothing);
    if (untouched && (seeded.Items.size() != 1 || seeded.Items[0].Name != "seed")) {
        fail("a failure that keeps nothing changed the response", body);
    }
}

// A rendered line: the fixed frame, and a line feed only at its end.
void checkLine(const std::string& line, std::string_view body)
{
    constexpr std::string_view kStart = "tarnwick_fs_conferences_shared{conference_name=\"";
    if (line.size() < kStart.size() + 1 || std::string_view(line).substr(0, kStart.size()) != kStart) {
        fail("a metric line does not start with the metric name and first label", body);
    }
    if (line.back() != '\n' || line.find('\n') != line.size() - 1) {
        fail("a metric line holds a line feed before its end", body);
    }
    // Outside escapes, exactly the four quotation marks of the two label values remain.
    int quotes = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\') {
            ++i;
        } else if (line[i] == '"') {
            ++quotes;
        }
    }
    if (quotes != 4) {
        fail("a label value holds an unescaped quotation mark", body);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    quillfen::metrics::Response reply;
    const DecodeOutcome outcome = decode(body, reply);

    static quillfen::reference::JsonValidator reference(quillfen::metrics::json::kMaxNesting);
    const bool valid = reference.accepts(body);
    if (valid && outcome == Error::malformed) {
        fail("valid JSON reported as a syntax failure", body);
    }
    if (!valid && outcome != Error::malformed && !hasSurrogateEscape(body) && !mayHaveExponent(body)) {
        fail("JSON that the reference refuses passed the syntax check", body);
    }
    if (outcome == Error::malformed && !reply.Items.empty()) {
        fail("a syntax failure left records behind", body);
    }
    if (reply.Items.size() > quillfen::metrics::kMaxQueueRecords) {
        fail("more records than the limit were kept", body);
    }
    checkSmallLimit(body, outcome, reply, AfterMismatch::keepDecoding);
    checkSmallLimit(body, outcome, reply, AfterMismatch::keepNothing);

    std::string line;
    for (const auto& item : reply.Items) {
        if (!isWellFormedUtf8(item.Name) || !isWellFormedUtf8(item.Node)) {
            fail("decoded text is not well-formed UTF-8", body);
        }
        quillfen::metrics::renderMetricLine(item, line);
        checkLine(line, body);
    }
    return 0;
}
