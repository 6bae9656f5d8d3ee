// One pass over the reply: every byte's syntax is checked, and the values on the reply's known
// path (reply object, "items" array, queue objects and their three fields) are decoded on the way.
#include "metrics/reply_decoder.hpp"

#include "metrics/json.hpp"
#include "metrics/reply_fields.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillfen::metrics {

namespace {

using namespace reply;

// What one run decodes. Records are kept beyond the list's length, so that a
// later "items" array decodes over what each position last held.
struct Decoded {
    explicit Decoded(DecodeBounds bounds) : bounds(bounds) {}

    const DecodeBounds bounds;
    std::vector<QueueItem> records;
    std::size_t length = 0; // records of the list
    bool itemsSet = false;  // an "items" array or null was decoded
    // Whether values are still decoded and kept; once not, the rest of the
    // body is only checked.
    bool keeping = true;
    DecodeOutcome outcome = DecodeOutcome::decoded; // the first failure met

    void stopKeeping()
    {
        keeping = false;
        std::vector<QueueItem>().swap(records);
        length = 0;
    }

    void mismatch()
    {
        if (outcome == DecodeOutcome::decoded) {
            outcome = DecodeOutcome::mismatched;
        }
        if (bounds.afterMismatch == AfterMismatch::keepNothing) {
            stopKeeping();
        }
    }

    void tooManyRecords()
    {
        if (outcome == DecodeOutcome::decoded) {
            outcome = DecodeOutcome::tooManyRecords;
        }
        stopKeeping();
    }

    // Room for one more record. The list grows by doubling as usual, but never
    // beyond the limit, which a reply of many records thus does not overshoot.
    void makeRoomForRecord()
    {
        if (records.size() == records.capacity()) {
            records.reserve(std::min(bounds.maxRecords, std::max<std::size_t>(16, 2 * records.size())));
        }
    }
};

// One bit per open array or object, by nesting level: set for an object.
class OpenContainers {
public:
    void open(unsigned depth, bool object)
    {
        const std::uint64_t bit = std::uint64_t{1} << (depth % 64);
        words_[depth / 64] = object ? words_[depth / 64] | bit : words_[depth / 64] & ~bit;
    }
    bool isObject(unsigned depth) const { return (words_[depth / 64] >> (depth % 64)) & 1; }

private:
    std::array<std::uint64_t, json::kMaxNesting / 64 + 1> words_{};
};

// Reads the whole body and checks all of its syntax: false on a syntax failure,
// after which `out` holds a partial result that must be dropped. A single loop
// with an explicit record of open containers: nesting costs no native stack.
// `known` counts the levels of the known path that are open; everything else is
// checked and passed over without being kept, and so is everything once
// `out.keeping` is off.
bool decodeBody(const char* p, const char* const end, Decoded& out)
{
    using namespace json;
    OpenContainers containers;
    unsigned depth = 0;
    bool inObject = false; // the container at `depth` is an object
    unsigned known = 0;
    std::size_t position = 0;   // index of the current element of the items array
    QueueItem* record = nullptr; // the record at that position, while its object is open
    std::string keyScratch;
    Target target = Target::reply;
    std::int64_t number = 0;

value: // a value starts after optional whitespace; `target` says what it fills
    skipWhitespace(p, end);
    if (p == end) {
        return false;
    }
    if (target != Target::none && out.keeping) {
        switch (target) {
        case Target::none:
            break;
        case Target::reply:
            if (*p == '{') {
                known = kReplyLevel;
                goto openObject;
            }
            if (*p != 'n') {
                out.mismatch();
            }
            break;
        case Target::items:
            if (*p == '[') {
                out.itemsSet = true;
                known = kItemsLevel;
                position = 0;
                goto openArray;
            }
            if (*p == 'n') {
                out.itemsSet = true;
                out.records.clear();
                out.length = 0;
            } else {
                out.mismatch();
            }
            break;
        case Target::element:
            if (position >= out.bounds.maxRecords) {
                out.tooManyRecords();
                break;
            }
            if (position == out.records.size()) {
                out.makeRoomForRecord();
                out.records.emplace_back(); // a position no array has reached since the list was emptied
            }
            if (*p == '{') {
                known = kQueueLevel;
                record = &out.records[position];
                goto openObject;
            }
            if (*p != 'n') {
                out.mismatch();
            }
            break;
        case Target::consumers:
            if (*p == '-' || text::isDigit(*p)) {
                switch (readNumber(p, end, number)) {
                case NumberKind::malformed:
                    return false;
                case NumberKind::integer:
                    record->Consumers = number;
                    break;
                case NumberKind::other:
                    out.mismatch();
                    break;
                }
                goto afterValue;
            }
            if (*p != 'n') {
                out.mismatch();
            }
            break;
        case Target::name:
        case Target::node:
            if (*p == '"') {
                std::string& text = target == Target::name ? record->Name : record->Node;
                text.clear();
                p = decodeStringRest(p + 1, end, text);
                if (p == nullptr) {
                    return false;
                }
                goto afterValue;
            }
            if (*p != 'n') {
                out.mismatch();
            }
            break;
        }
    }
    // Passed over: unknown members, nulls, and values of the wrong kind.
    switch (*p) {
    case '{':
        goto openObject;
    case '[':
        goto openArray;
    case '"':
        ++p;
        if (!skipStringRest(p, end)) {
            return false;
        }
        goto afterValue;
    case 'n':
        if (!skipLiteral(p, end, "null")) {
            return false;
        }
        goto afterValue;
    case 't':
        if (!skipLiteral(p, end, "true")) {
            return false;
        }
        goto afterValue;
    case 'f':
        if (!skipLiteral(p, end, "false")) {
            return false;
        }
        goto afterValue;
    default:
        if (readNumber(p, end, number) == NumberKind::malformed) {
            return false;
        }
        goto afterValue;
    }

openObject: // p is at "{"
    if (++depth > kMaxNesting) {
        return false;
    }
    containers.open(depth, true);
    inObject = true;
    ++p;
    skipWhitespace(p, end);
    if (p != end && *p == '}') {
        ++p;
        goto closed;
    }
    goto memberKey;

openArray: // p is at "["
    if (++depth > kMaxNesting) {
        return false;
    }
    containers.open(depth, false);
    inObject = false;
    ++p;
    skipWhitespace(p, end);
    if (p != end && *p == ']') {
        ++p;
        goto closed;
    }
    target = known == kItemsLevel && depth == kItemsLevel ? Target::element : Target::none;
    goto value;

memberKey: // a key, a colon, and then the member's value
    skipWhitespace(p, end);
    if (p == end || *p != '"') {
        return false;
    }
    ++p;
    if (depth == known && known != kItemsLevel && out.keeping) {
        // A member of the reply object or of a queue object: its key picks the field.
        const char* start = p;
        std::size_t length = 0;
        if (skipPlainString<true, true>(p, end, length)) {
            target = plainKnownField(known, start, length);
            goto value;
        }
        p = findRunEnd<true>(p, end);
        if (p != end && *p == '"') {
            // Plain after all: blanks before the colon, or too near the end of the text.
            target = plainKnownField(known, start, static_cast<std::size_t>(p - start));
            ++p;
        } else {
            keyScratch.assign(start, p);
            p = decodeStringRest(p, end, keyScratch);
            if (p == nullptr) {
                return false;
            }
            target = knownField(known, keyScratch);
        }
    } else {
        std::size_t length = 0;
        if (skipPlainString<false, true>(p, end, length)) {
            target = Target::none;
            goto value;
        }
        if (!skipStringRest(p, end)) {
            return false;
        }
        target = Target::none;
    }
    skipWhitespace(p, end);
    if (p == end || *p != ':') {
        return false;
    }
    ++p;
    goto value;

afterValue: // a value has ended inside the container at `depth`
    if (depth == 0) {
        skipWhitespace(p, end);
        return p == end;
    }
    if (depth == kItemsLevel && known == kItemsLevel) {
        ++position; // every element counts, whatever its kind
    }
    skipWhitespace(p, end);
    if (p == end) {
        return false;
    }
    if (*p == ',') {
        ++p;
        if (inObject) {
            goto memberKey;
        }
        target = known == kItemsLevel && depth == kItemsLevel ? Target::element : Target::none;
        goto value;
    }
    if (*p != (inObject ? '}' : ']')) {
        return false;
    }
    ++p;

closed: // the container at `depth` has just been closed
    if (depth == known) {
        if (known == kItemsLevel) {
            out.length = position;
            if (position == 0) {
                out.records.clear(); // an empty array forgets every record
            }
        }
        --known;
    }
    --depth;
    inObject = containers.isObject(depth);
    goto afterValue;
}

} // namespace

DecodeOutcome decodeResponse(std::string_view body, Response& out, DecodeBounds bounds)
{
    Decoded decoded(bounds);
    if (!decodeBody(body.data(), body.data() + body.size(), decoded)) {
        return DecodeOutcome::malformed;
    }
    if (decoded.keeping && decoded.itemsSet) {
        decoded.records.resize(decoded.length);
        out.Items = std::move(decoded.records);
    }
    return decoded.outcome;
}

} // namespace quillfen::metrics
