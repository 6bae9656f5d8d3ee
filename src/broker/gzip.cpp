// Incremental gzip decoding of a reply body (zlib), concatenated members included.
#include "broker/gzip_decoder.hpp"

#include <zlib.h>

namespace quillfen::broker {

struct GzipDecoder::State {
    z_stream stream{};
    bool initialised = false;
    bool inMember = false; // bytes of a member seen, its end not yet
    std::size_t outputLimit;
    std::size_t produced = 0; // output so far, at most outputLimit
    bool tooLarge = false;
    std::string failure;

    explicit State(std::size_t limit) : outputLimit(limit)
    {
        // 16 + MAX_WBITS: gzip wrapper only, no zlib or raw deflate.
        initialised = inflateInit2(&stream, 16 + MAX_WBITS) == Z_OK;
        if (!initialised)
            failure = "gzip: cannot initialise the decoder";
    }
    ~State()
    {
        if (initialised)
            inflateEnd(&stream);
    }
};

GzipDecoder::GzipDecoder(std::size_t outputLimit) : state_(std::make_unique<State>(outputLimit)) {}
GzipDecoder::~GzipDecoder() = default;
GzipDecoder::GzipDecoder(GzipDecoder&&) noexcept = default;
GzipDecoder& GzipDecoder::operator=(GzipDecoder&&) noexcept = default;

const std::string& GzipDecoder::failure() const
{
    return state_->failure;
}

bool GzipDecoder::outputTooLarge() const
{
    return state_->tooLarge;
}

bool GzipDecoder::feed(std::string_view bytes, std::string& out)
{
    State& s = *state_;
    if (!s.failure.empty())
        return false;
    auto& z = s.stream;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    if (bytes.empty())
        return true;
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
        if (made > left) {
            s.tooLarge = true;
            s.failure = "gzip: decoded body larger than " + std::to_string(s.outputLimit) + " bytes";
            return false;
        }
        s.produced += made;
        out.append(reinterpret_cast<char*>(chunk), made);
        if (rc == Z_STREAM_END) {
            inflateReset(&z); // a further member may follow
            s.inMember = z.avail_in > 0;
            continue;
        }
        if (rc == Z_BUF_ERROR)
            break; // needs more input
        if (rc != Z_OK) {
            s.failure = std::string("gzip: ") + (z.msg ? z.msg : "corrupt data");
            return false;
        }
    } while (z.avail_in > 0 || z.avail_out == 0);
    return true;
}

bool GzipDecoder::finish()
{
    State& s = *state_;
    if (!s.failure.empty())
        return false;
    if (s.inMember) {
        s.failure = std::string(kUnexpectedEof);
        return false;
    }
    return true;
}

} // namespace quillfen::broker
