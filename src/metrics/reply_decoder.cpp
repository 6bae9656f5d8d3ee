// The reply's shape over the scanner: the reply object, its items list and each queue record.
#include "metrics/reply_decoder.hpp"

#include "metrics/json_scanner.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace quillfen::metrics {

namespace {

// Nesting levels of the known shape: reply object, items array, queue object.
constexpr unsigned kReplyLevel = 1;
constexpr unsigned kItemsLevel = 2;
constexpr unsigned kQueueLevel = 3;

constexpr std::string_view kItemsKey = "items";
constexpr std::string_view kConsumersKey = "consumers";
constexpr std::string_view kNameKey = "name";
constexpr std::string_view kNodeKey = "node";

// Whether a decoded reply key names a field whose key is `field` (lower-case
// ASCII letters): equal, or equal under simple case folding, which for these
// keys means ASCII letters in either case and U+017F LATIN SMALL LETTER LONG S
// for an s.
bool keyMatches(std::string_view key, std::string_view field)
{
    std::size_t i = 0;
    for (const char f : field) {
        if (i == key.size()) {
            return false;
        }
        const char k = key[i];
        if (k == f || k == f - ('a' - 'A')) {
            ++i;
        } else if (f == 's' && k == '\xC5' && i + 1 < key.size() && key[i + 1] == '\xBF') {
            i += 2;
        } else {
            return false;
        }
    }
    return i == key.size();
}

enum class QueueField { none, consumers, name, node };

QueueField queueField(std::string_view key)
{
    // Cheap length filter first: most members of a queue object are none of these.
    if (key.size() < kNameKey.size() || key.size() > kConsumersKey.size() + 2) {
        return QueueField::none;
    }
    if (keyMatches(key, kConsumersKey)) {
        return QueueField::consumers;
    }
    if (keyMatches(key, kNameKey)) {
        return QueueField::name;
    }
    if (keyMatches(key, kNodeKey)) {
        return QueueField::node;
    }
    return QueueField::none;
}

// One decoding run. Records are kept beyond the list's current length, so that
// a later "items" array decodes over what each position last held.
class ReplyDecoder {
public:
    explicit ReplyDecoder(std::string_view body) : in_(body) {}

    DecodeOutcome run(Response& out)
    {
        if (!decodeTop() || !in_.atEnd()) {
            return DecodeOutcome::malformed;
        }
        if (itemsSet_) {
            records_.resize(length_);
            out.Items = std::move(records_);
        }
        return mismatch_ ? DecodeOutcome::mismatched : DecodeOutcome::decoded;
    }

private:
    bool decodeTop()
    {
        switch (in_.next()) {
        case '{':
            return decodeReply();
        case 'n':
            return in_.skipLiteral("null");
        default:
            mismatch_ = true;
            return in_.skipValue(0);
        }
    }

    // Members of the reply object; the next byte is its "{".
    bool decodeReply()
    {
        in_.advance();
        if (in_.next() == '}') {
            in_.advance();
            return true;
        }
        for (;;) {
            std::string_view key;
            if (!in_.readMemberKey(key, keyScratch_)) {
                return false;
            }
            const bool ok = keyMatches(key, kItemsKey) ? decodeItems() : in_.skipValue(kReplyLevel);
            if (!ok) {
                return false;
            }
            const Continuation next = afterMember('}');
            if (next != Continuation::more) {
                return next == Continuation::closed;
            }
        }
    }

    enum class Continuation { more, closed, malformed };

    // What follows an element or member: a comma, the container's end, or a syntax failure.
    Continuation afterMember(char close)
    {
        const int c = in_.next();
        if (c == ',') {
            in_.advance();
            return Continuation::more;
        }
        if (c == close) {
            in_.advance();
            return Continuation::closed;
        }
        return Continuation::malformed;
    }

    // The value of an "items" member.
    bool decodeItems()
    {
        switch (in_.next()) {
        case '[':
            break;
        case 'n':
            itemsSet_ = true;
            records_.clear();
            length_ = 0;
            return in_.skipLiteral("null");
        default:
            mismatch_ = true;
            return in_.skipValue(kReplyLevel);
        }
        itemsSet_ = true;
        in_.advance();
        std::size_t count = 0;
        if (in_.next() == ']') {
            in_.advance();
        } else {
            for (;;) {
                if (count == records_.size()) {
                    records_.emplace_back(); // a position no array has reached since the list was emptied
                }
                if (!decodeQueue(records_[count])) {
                    return false;
                }
                ++count;
                const Continuation next = afterMember(']');
                if (next == Continuation::malformed) {
                    return false;
                }
                if (next == Continuation::closed) {
                    break;
                }
            }
        }
        length_ = count;
        if (count == 0) {
            records_.clear();
        }
        return true;
    }

    // One element of the items array, decoded over the record at its position.
    bool decodeQueue(QueueItem& record)
    {
        switch (in_.next()) {
        case '{':
            break;
        case 'n':
            return in_.skipLiteral("null");
        default:
            mismatch_ = true;
            return in_.skipValue(kItemsLevel);
        }
        in_.advance();
        if (in_.next() == '}') {
            in_.advance();
            return true;
        }
        for (;;) {
            std::string_view key;
            if (!in_.readMemberKey(key, keyScratch_)) {
                return false;
            }
            bool ok = true;
            switch (queueField(key)) {
            case QueueField::none:
                ok = in_.skipValue(kQueueLevel);
                break;
            case QueueField::consumers:
                ok = decodeConsumers(record.Consumers);
                break;
            case QueueField::name:
                ok = decodeText(record.Name);
                break;
            case QueueField::node:
                ok = decodeText(record.Node);
                break;
            }
            if (!ok) {
                return false;
            }
            const Continuation next = afterMember('}');
            if (next != Continuation::more) {
                return next == Continuation::closed;
            }
        }
    }

    bool decodeConsumers(std::int64_t& field)
    {
        const int c = in_.next();
        if (c == '-' || (c >= '0' && c <= '9')) {
            std::int64_t value = 0;
            switch (in_.readNumber(value)) {
            case NumberKind::malformed:
                return false;
            case NumberKind::integer:
                field = value;
                return true;
            case NumberKind::other:
                mismatch_ = true;
                return true;
            }
        }
        if (c == 'n') {
            return in_.skipLiteral("null");
        }
        mismatch_ = true;
        return in_.skipValue(kQueueLevel);
    }

    bool decodeText(std::string& field)
    {
        switch (in_.next()) {
        case '"':
            field.clear();
            return in_.readString(field);
        case 'n':
            return in_.skipLiteral("null");
        default:
            mismatch_ = true;
            return in_.skipValue(kQueueLevel);
        }
    }

    JsonScanner in_;
    std::vector<QueueItem> records_;
    std::size_t length_ = 0;    // records of the list; records_ may hold more
    bool itemsSet_ = false;     // an "items" array or null was decoded
    bool mismatch_ = false;
    std::string keyScratch_;
};

} // namespace

DecodeOutcome decodeResponse(std::string_view body, Response& out)
{
    ReplyDecoder decoder(body);
    return decoder.run(out);
}

} // namespace quillfen::metrics
