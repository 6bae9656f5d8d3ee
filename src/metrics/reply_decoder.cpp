// One pass over the reply: every byte's syntax is checked, and the values on the reply's known
// path (reply object, "items" array, queue objects and their three fields) are decoded on the way.
#include "metrics/reply_decoder.hpp"

#include "metrics/json_syntax.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillfen::metrics {

namespace {

constexpr std::string_view kItemsKey = "items";
constexpr std::string_view kConsumersKey = "consumers";
constexpr std::string_view kNameKey = "name";
constexpr std::string_view kNodeKey = "node";

// Nesting levels of the known path: the reply object, the items array, a queue object.
constexpr unsigned kReplyLevel = 1;
constexpr unsigned kItemsLevel = 2;
constexpr unsigned kQueueLevel = 3;

// Whether a decoded reply key names the field whose key is `field` (lower-case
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

// What the value about to be read fills.
enum class Target : std::uint8_t { none, reply, items, element, consumers, name, node };

Target queueField(std::string_view key)
{
    // Most members of a queue object are none of these: filter on the length first
    // (a long s takes two bytes, and "consumers" has two s).
    if (key.size() < kNameKey.size() || key.size() > kConsumersKey.size() + 2) {
        return Target::none;
    }
    if (keyMatches(key, kConsumersKey)) {
        return Target::consumers;
    }
    if (keyMatches(key, kNameKey)) {
        return Target::name;
    }
    if (keyMatches(key, kNodeKey)) {
        return Target::node;
    }
    return Target::none;
}

// What one run decodes. Records are kept beyond the list's length, so that a
// later "items" array decodes over what each position last held.
struct Decoded {
    std::vector<QueueItem> records;
    std::size_t length = 0; // records of the list
    bool itemsSet = false;  // an "items" array or null was decoded
    bool mismatch = false;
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
    std::array<std::uint64_t, kMaxNesting / 64 + 1> words_{};
};

// Reads the whole body, syntax first and always: false on a syntax failure.
// A single loop with an explicit record of open containers; nesting costs no
// native stack. `known` counts the levels of the known path that are open;
// everything else is checked and passed over.
bool decodeBody(const char* p, const char* const end, Decoded& out)
{
    using namespace json;
    OpenContainers containers;
    unsigned depth = 0;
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
    switch (target) {
    case Target::none:
        break;
    case Target::reply:
        if (*p == '{') {
            known = kReplyLevel;
            goto openObject;
        }
        if (*p != 'n') {
            out.mismatch = true;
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
            out.mismatch = true;
        }
        break;
    case Target::element:
        if (position == out.records.size()) {
            out.records.emplace_back(); // a position no array has reached since the list was emptied
        }
        if (*p == '{') {
            known = kQueueLevel;
            record = &out.records[position];
            goto openObject;
        }
        if (*p != 'n') {
            out.mismatch = true;
        }
        break;
    case Target::consumers:
        if (*p == '-' || is(*p, kDigit)) {
            switch (readNumber(p, end, number)) {
            case NumberKind::malformed:
                return false;
            case NumberKind::integer:
                record->Consumers = number;
                break;
            case NumberKind::other:
                out.mismatch = true;
                break;
            }
            goto afterValue;
        }
        if (*p != 'n') {
            out.mismatch = true;
        }
        break;
    case Target::name:
    case Target::node:
        if (*p == '"') {
            std::string& text = target == Target::name ? record->Name : record->Node;
            text.clear();
            ++p;
            if (!decodeStringRest(p, end, text)) {
                return false;
            }
            goto afterValue;
        }
        if (*p != 'n') {
            out.mismatch = true;
        }
        break;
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
    if (depth == known && known != kItemsLevel) {
        // A member of the reply object or of a queue object: its key picks the field.
        const char* start = p;
        p = findRunEnd<true>(p, end);
        std::string_view key;
        if (p != end && *p == '"') {
            key = std::string_view(start, static_cast<std::size_t>(p - start)); // nothing to decode
            ++p;
        } else {
            keyScratch.assign(start, static_cast<std::size_t>(p - start));
            if (!decodeStringRest(p, end, keyScratch)) {
                return false;
            }
            key = keyScratch;
        }
        if (known == kReplyLevel) {
            target = keyMatches(key, kItemsKey) ? Target::items : Target::none;
        } else {
            target = queueField(key);
        }
    } else {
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
        if (containers.isObject(depth)) {
            goto memberKey;
        }
        target = known == kItemsLevel && depth == kItemsLevel ? Target::element : Target::none;
        goto value;
    }
    if (*p != (containers.isObject(depth) ? '}' : ']')) {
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
    goto afterValue;
}

} // namespace

DecodeOutcome decodeResponse(std::string_view body, Response& out)
{
    Decoded decoded;
    if (!decodeBody(body.data(), body.data() + body.size(), decoded)) {
        return DecodeOutcome::malformed;
    }
    if (decoded.itemsSet) {
        decoded.records.resize(decoded.length);
        out.Items = std::move(decoded.records);
    }
    return decoded.mismatch ? DecodeOutcome::mismatched : DecodeOutcome::decoded;
}

} // namespace quillfen::metrics
