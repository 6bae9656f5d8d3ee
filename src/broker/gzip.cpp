// Decoding a gzip-encoded reply body while it arrives, with a bound on its output.
#include "broker/gzip.hpp"

#include "broker/error.hpp"

#include <zlib.h>

#include <optional>

namespace quillfen::broker {

struct GzipDecoder::State {
    z_stream stream{};
    bool initialised = false;
    bool inMember = false; // bytes of a member seen, its end not yet
    std::size_t outputLimit;
    std::size_t produced = 0; // output so far, at most outputLimit
    std::optional<text::Failure> failure;

    explicit State(std::size_t limit) : outputLimit(limit)
    {
        // 16 + MAX_WBITS: gzip wrapper only, no zlib or raw deflate.
        initialised = inflateInit2(&stream, 16 + MAX_WBITS) == Z_OK;
    }
    ~State()
    {
        if (initialised)
            inflateEnd(&stream);
    }

    // Keeps the first failure: every later call gives it again.
    text::Failure fail(text::Failure f)
    {
        failure = std::move(f);
        return *failure;
    }
};

text::Result<GzipDecoder> GzipDecoder::make(std::size_t outputLimit)
{
    auto state = std::make_unique<State>(outputLimit);
    if (!state->initialised)
        return text::Failure{"gzip: cannot initialise the decoder", {}};
    return GzipDecoder(std::move(state));
}

GzipDecoder::GzipDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
GzipDecoder::~GzipDecoder() = default;
GzipDecoder::GzipDecoder(GzipDecoder&&) noexcept = default;
GzipDecoder& GzipDecoder::operator=(GzipDecoder&&) noexcept = default;

text::Result<> GzipDecoder::feed(std::string_view bytes, std::string& out)
{
    State& s = *state_;
    if (s.failure)
        return *s.failure;
    auto& z = s.stream;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    if (bytes.empty())
        return {};
    s.inMember = true;
    unsigned char chunk[kOutputStep];
    do {
        // Near the limit, room for one byte beyond it: enough to tell that the
        // stream goes on past it, without making the rest.
        const std::size_t left = s.outputLimit - s.produced;
        const std::size_t room = left < sizeof chunk ? left + 1 : sizeof chunk;
        z.next_out = chunk;
        z.avail_out = static_cast<uInt>(room);
        int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t made = room - z.avail_out;
        if (made > left)
            return s.fail({"gzip: decoded body larger than " + std::to_string(s.outputLimit) + " bytes",
                           Error::bodyTooLarge});
        s.produced += made;
        out.append(reinterpret_cast<char*>(chunk), made);
        if (rc == Z_STREAM_END) {
            inflateReset(&z); // a further member may follow
            s.inMember = z.avail_in > 0;
            continue;
        }
        if (rc == Z_BUF_ERROR)
            break; // needs more input
        if (rc != Z_OK)
            return s.fail({std::string("gzip: ") + (z.msg ? z.msg : "corrupt data"), {}});
    } while (z.avail_in > 0 || z.avail_out == 0);
    return {};
}

text::Result<> GzipDecoder::finish()
{
    State& s = *state_;
    if (s.failure)
        return *s.failure;
    if (s.inMember)
        return s.fail({std::string(kUnexpectedEof), {}});
    return {};
}

} // namespace quillfen::broker
