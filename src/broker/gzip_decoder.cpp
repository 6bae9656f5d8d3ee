// Incremental gzip decoding of a reply body (zlib), concatenated members included.
#include "broker/gzip_decoder.hpp"

#include <zlib.h>

namespace quillfen::broker {

struct GzipDecoder::State {
    z_stream stream{};
    bool initialised = false;
    // Set by each non-empty feed and cleared only when a member ends with no bytes left over. This
    // lets finish tell a stream cut inside a member from one cut between members.
    bool inMember = false; // bytes of a member seen, its end not yet
    std::string failure;

    State()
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

GzipDecoder::GzipDecoder() : state_(std::make_unique<State>()) {}
GzipDecoder::~GzipDecoder() = default;
GzipDecoder::GzipDecoder(GzipDecoder&&) noexcept = default;
GzipDecoder& GzipDecoder::operator=(GzipDecoder&&) noexcept = default;

const std::string& GzipDecoder::failure() const
{
    return state_->failure;
}

bool GzipDecoder::feed(std::string_view bytes, std::string& out)
{
    State& s = *state_;
    if (!s.failure.empty())
        return false;
    auto& z = s.stream;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    // An empty piece decodes nothing and leaves inMember as it was.
    if (bytes.empty())
        return true;
    s.inMember = true;
    unsigned char chunk[16384];
    // Output goes through a 16 KiB buffer. The loop repeats while input remains, or when the last
    // call filled the whole buffer, since a full buffer may mean inflate still has output pending.
    do {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        int rc = inflate(&z, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(chunk), sizeof chunk - z.avail_out);
        if (rc == Z_STREAM_END) {
            // The reset keeps the stream in gzip mode, and any leftover input is read as the
            // header of the next member. With no bytes left the stream sits between members, and
            // finish succeeds.
            inflateReset(&z); // a further member may follow
            s.inMember = z.avail_in > 0;
            continue;
        }
        // inflate made no progress because the input ran out inside a member; the next feed picks
        // up where this one stopped.
        if (rc == Z_BUF_ERROR)
            break; // needs more input
        if (rc != Z_OK) {
            // zlib's own message is used when it gives one.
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
