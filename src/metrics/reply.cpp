// Decoding the broker's reply: one pass over the body in which every byte's syntax is checked and
// the values on the reply's known path (reply object, "items" array, queue objects and their
// three fields) are decoded on the way; the metrics error category; the decoding-failure line.
#include "metrics/reply.hpp"

#include "log/logger.hpp"
#include "metrics/json.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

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

// What a value fills.
enum class Target : std::uint8_t { none, reply, items, element, consumers, name, node };

// Whether a decoded key names the field whose key is `field` (lower-case ASCII letters): equal,
// or equal under Unicode simple case folding. Of all the characters that fold onto an ASCII
// letter, only U+017F LATIN SMALL LETTER LONG S (onto s) and U+212A KELVIN SIGN (onto k) are not
// ASCII themselves, and no field key holds a k: so a key matches when its ASCII letters match in
// either case and a long s, in UTF-8, stands where the field key has an s.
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

// The field that a member of the reply object (kReplyLevel) or of a queue
// object (kQueueLevel) fills, by its decoded key.
Target knownField(unsigned level, std::string_view key)
{
    if (level == kReplyLevel) {
        return keyMatches(key, kItemsKey) ? Target::items : Target::none;
    }
    if (keyMatches(key, kConsumersKey)) {
        return Target::consumers;
    }
    if (keyMatches(key, kNameKey)) {
        return Target::name;
    }
    return keyMatches(key, kNodeKey) ? Target::node : Target::none;
}

// `size` bytes as one word, with bit 5 set in each: that lower-cases an ASCII
// letter, and only a letter's two cases end up as a given lower-case letter
// (other bytes change too, but never into a letter), which is all that a
// comparison with a field key's letters needs.
template <std::size_t size>
std::uint64_t foldedWord(const char* bytes)
{
    static_assert(size > 0 && size <= 8);
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, size);
    return word | (0x2020202020202020ULL >> (64 - 8 * size));
}

template <std::size_t size>
std::uint64_t fieldWord(std::string_view field)
{
    std::uint64_t word = 0;
    std::memcpy(&word, field.data(), size);
    return word;
}

// knownField for a key of plain ASCII bytes that needs no decoding, the usual
// case and the fast one: no long s can stand in it, so only a key of a field
// key's own length can match, and it is compared a word at a time.
inline Target plainKnownField(unsigned level, const char* key, std::size_t length)
{
    if (level == kReplyLevel) {
        return length == kItemsKey.size() &&
                       foldedWord<kItemsKey.size()>(key) == fieldWord<kItemsKey.size()>(kItemsKey)
                   ? Target::items
                   : Target::none;
    }
    if (length == kNameKey.size()) {
        static_assert(kNameKey.size() == kNodeKey.size());
        const std::uint64_t word = foldedWord<kNameKey.size()>(key);
        return word == fieldWord<kNameKey.size()>(kNameKey)   ? Target::name
               : word == fieldWord<kNodeKey.size()>(kNodeKey) ? Target::node
                                                               : Target::none;
    }
    if (length == kConsumersKey.size()) {
        static_assert(kConsumersKey.size() == 9);
        return foldedWord<8>(key) == fieldWord<8>(kConsumersKey) && (key[8] | 0x20) == kConsumersKey[8]
                   ? Target::consumers
                   : Target::none;
    }
    return Target::none;
}

// What one decoding keeps, and the first failure that it met.
struct Decoded {
    explicit Decoded(DecodeBounds bounds) : bounds(bounds) {}

    const DecodeBounds bounds;
    // Records are kept beyond the list's length: a later "items" array decodes, position by
    // position, over what each position last held, also where a shorter array in between has
    // cut the list. Only an empty array or null forgets them.
    std::vector<QueueItem> records;
    std::size_t length = 0; // records of the list
    bool itemsSet = false;  // an "items" array or null was decoded
    // Whether values are still decoded and kept; once not, the rest of the
    // body is only checked.
    bool keeping = true;
    std::optional<Error> firstFailure;

    void stopKeeping()
    {
        keeping = false;
        std::vector<QueueItem>().swap(records);
        length = 0;
    }

    void mismatch()
    {
        if (!firstFailure) {
            firstFailure = Error::mismatched;
        }
        if (bounds.afterMismatch == AfterMismatch::keepNothing) {
            stopKeeping();
        }
    }

    // A value that was to fill a field or record but does not fit it. A null leaves the field
    // as it was and is no mismatch.
    void mismatchUnlessNull(char first)
    {
        if (first != 'n') {
            mismatch();
        }
    }

    // "items" null: the list becomes empty and forgets every record.
    void forgetRecords()
    {
        itemsSet = true;
        records.clear();
        length = 0;
    }

    // The record limit. The record at `position` of an "items" array, added empty where no array
    // has reached since the list was last emptied; nothing, and nothing kept from here on, when
    // the position lies beyond the limit.
    QueueItem* recordAt(std::size_t position)
    {
        if (position >= bounds.maxRecords) {
            if (!firstFailure) {
                firstFailure = Error::tooManyRecords;
            }
            stopKeeping();
            return nullptr;
        }
        if (position == records.size()) {
            // The list grows by doubling as usual, but never beyond the limit, which a reply of
            // many records thus does not overshoot.
            if (records.size() == records.capacity()) {
                records.reserve(std::min(bounds.maxRecords, std::max<std::size_t>(16, 2 * records.size())));
            }
            records.emplace_back();
        }
        return &records[position];
    }

    // An "items" array of `elements` elements has ended: the list holds that many. An empty
    // array forgets every record; a shorter one keeps those beyond its end for a later array.
    void endItems(std::size_t elements)
    {
        length = elements;
        if (elements == 0) {
            records.clear();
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
                out.forgetRecords();
            } else {
                out.mismatch();
            }
            break;
        case Target::element:
            if (QueueItem* item = out.recordAt(position); item == nullptr) {
                break;
            } else if (*p == '{') {
                known = kQueueLevel;
                record = item;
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
            out.endItems(position);
        }
        --known;
    }
    --depth;
    inObject = containers.isObject(depth);
    goto afterValue;
}

// The decoding-failure line without its line feed.
constexpr std::string_view kDecodingFailureText = kDecodingFailureLine.substr(0, kDecodingFailureLine.size() - 1);

class Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "quillfen.metrics"; }
    std::string message(int value) const override
    {
        switch (static_cast<Error>(value)) {
        case Error::mismatched:
            return "broker reply holds a value of the wrong kind for its field";
        case Error::malformed:
            return "broker reply is not one well-formed JSON text";
        case Error::tooManyRecords:
            return "broker reply holds too many queue records";
        }
        return "unknown metrics error";
    }
};

// A failed decoding as the line that reports it.
text::Failure decodingFailure(Error kind, const DecodeBounds& bounds)
{
    if (kind == Error::tooManyRecords) {
        return {"broker reply holds more than " + std::to_string(bounds.maxRecords) + " queue records", kind};
    }
    return {std::string(kDecodingFailureText), kind};
}

} // namespace

const std::error_category& errorCategory()
{
    static const Category category;
    return category;
}

std::error_code make_error_code(Error error)
{
    return {static_cast<int>(error), errorCategory()};
}

text::Result<> decodeResponse(std::string_view body, Response& out, DecodeBounds bounds)
{
    Decoded decoded(bounds);
    if (!decodeBody(body.data(), body.data() + body.size(), decoded)) {
        return decodingFailure(Error::malformed, bounds);
    }
    if (decoded.keeping && decoded.itemsSet) {
        decoded.records.resize(decoded.length);
        out.Items = std::move(decoded.records);
    }
    if (decoded.firstFailure) {
        return decodingFailure(*decoded.firstFailure, bounds);
    }
    return {};
}

void reportDecodingFailure()
{
    // Through the log writer thread, as one write of its own: a standard
    // output that nobody reads then holds up that thread, never a scrape.
    log::processLogger().forward(log::standardOutput(), kDecodingFailureLine);
}

} // namespace quillfen::metrics
