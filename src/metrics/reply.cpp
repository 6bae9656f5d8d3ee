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
// key's own length can match, and it is compared a word at a time. Forced inline, like the
// steps of the scan that use it.
[[gnu::always_inline]] inline Target plainKnownField(unsigned level, const char* key, std::size_t length)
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

// Reads a whole body and checks all of its syntax, decoding into a Decoded on the way. One loop
// with an explicit record of open containers, so nesting costs no native stack; each step reads
// one piece of the body and names the step that reads the next. `known_` counts the levels of
// the known path that are open; everything else is checked and passed over without being kept,
// and so is everything once `out.keeping` is off. The cursor goes from step to step as an
// argument, and every step is forced inline into the loop: left to the compiler, the larger
// steps stay calls, which take the cursor and the scan's state through memory on every value
// and slow the decoder down measurably (bench/reply_decode).
class BodyScan {
public:
    BodyScan(const char* end, Decoded& out) : end_(end), out_(out) {}

    // False on a syntax failure, after which `out` holds a partial result that must be dropped.
    bool run(const char* p)
    {
        Step step = Step::value;
        for (;;) {
            switch (step) {
            case Step::value:
                step = value(p);
                break;
            case Step::memberKey:
                step = memberKey(p);
                break;
            case Step::afterValue:
                step = afterValue(p);
                break;
            case Step::accepted:
                return true;
            case Step::malformed:
            case Step::passOver: // never left to the loop: value() takes it
                return false;
            }
        }
    }

private:
    enum class Step : std::uint8_t {
        value,      // a value starts after optional whitespace; `target_` says what it fills
        memberKey,  // a member's key, its colon, and then its value
        afterValue, // a value has ended inside the container at `depth_` (or at the top)
        passOver,   // the value at the cursor fills nothing and is only checked
        accepted,   // the body is one JSON text
        malformed,  // a syntax failure
    };

    [[gnu::always_inline]] Step value(const char*& p)
    {
        json::skipWhitespace(p, end_);
        if (p == end_) {
            return Step::malformed;
        }
        if (target_ != Target::none && out_.keeping) {
            if (const Step step = fill(p); step != Step::passOver) {
                return step;
            }
        }
        return passOver(p);
    }

    // Value filling by the kind of field: decodes the value at p into what `target_` names, or
    // leaves it to be passed over (a null, a mismatch, or a record beyond the limit).
    [[gnu::always_inline]] Step fill(const char*& p)
    {
        switch (target_) {
        case Target::none:
            break;
        case Target::reply:
            return fillReply(p);
        case Target::items:
            return fillItems(p);
        case Target::element:
            return fillElement(p);
        case Target::consumers:
            return fillConsumers(p);
        case Target::name:
            return fillText(p, record_->Name);
        case Target::node:
            return fillText(p, record_->Node);
        }
        return Step::passOver;
    }

    [[gnu::always_inline]] Step fillReply(const char*& p)
    {
        if (*p == '{') {
            known_ = kReplyLevel;
            return open(p, true);
        }
        out_.mismatchUnlessNull(*p);
        return Step::passOver;
    }

    [[gnu::always_inline]] Step fillItems(const char*& p)
    {
        if (*p == '[') {
            out_.itemsSet = true;
            known_ = kItemsLevel;
            position_ = 0;
            return open(p, false);
        }
        if (*p == 'n') {
            out_.forgetRecords();
        } else {
            out_.mismatch();
        }
        return Step::passOver;
    }

    // Every element of an "items" array counts as a record, whatever its kind.
    [[gnu::always_inline]] Step fillElement(const char*& p)
    {
        QueueItem* record = out_.recordAt(position_);
        if (record == nullptr) {
            return Step::passOver;
        }
        if (*p == '{') {
            known_ = kQueueLevel;
            record_ = record;
            return open(p, true);
        }
        out_.mismatchUnlessNull(*p);
        return Step::passOver;
    }

    [[gnu::always_inline]] Step fillConsumers(const char*& p)
    {
        if (*p == '-' || text::isDigit(*p)) {
            std::int64_t number = 0;
            switch (json::readNumber(p, end_, number)) {
            case json::NumberKind::malformed:
                return Step::malformed;
            case json::NumberKind::integer:
                record_->Consumers = number;
                break;
            case json::NumberKind::other:
                out_.mismatch();
                break;
            }
            return Step::afterValue;
        }
        out_.mismatchUnlessNull(*p);
        return Step::passOver;
    }

    [[gnu::always_inline]] Step fillText(const char*& p, std::string& field)
    {
        if (*p == '"') {
            field.clear();
            p = json::decodeStringRest(p + 1, end_, field);
            return p == nullptr ? Step::malformed : Step::afterValue;
        }
        out_.mismatchUnlessNull(*p);
        return Step::passOver;
    }

    // Skipping a value: unknown members, nulls, and values of the wrong kind are checked and
    // kept nowhere.
    [[gnu::always_inline]] Step passOver(const char*& p)
    {
        switch (*p) {
        case '{':
            return open(p, true);
        case '[':
            return open(p, false);
        case '"':
            ++p;
            return json::skipStringRest(p, end_) ? Step::afterValue : Step::malformed;
        case 'n':
            return json::skipLiteral(p, end_, "null") ? Step::afterValue : Step::malformed;
        case 't':
            return json::skipLiteral(p, end_, "true") ? Step::afterValue : Step::malformed;
        case 'f':
            return json::skipLiteral(p, end_, "false") ? Step::afterValue : Step::malformed;
        default: {
            std::int64_t ignored = 0;
            return json::readNumber(p, end_, ignored) == json::NumberKind::malformed ? Step::malformed
                                                                                      : Step::afterValue;
        }
        }
    }

    // p is at the "{" of an object or the "[" of an array.
    [[gnu::always_inline]] Step open(const char*& p, bool object)
    {
        if (++depth_ > json::kMaxNesting) {
            return Step::malformed;
        }
        containers_.open(depth_, object);
        inObject_ = object;
        ++p;
        json::skipWhitespace(p, end_);
        if (p != end_ && *p == (object ? '}' : ']')) {
            ++p;
            return close();
        }
        if (object) {
            return Step::memberKey;
        }
        target_ = elementTarget();
        return Step::value;
    }

    // The container at `depth_` has just been closed.
    [[gnu::always_inline]] Step close()
    {
        if (depth_ == known_) {
            if (known_ == kItemsLevel) {
                out_.endItems(position_);
            }
            --known_;
        }
        --depth_;
        inObject_ = containers_.isObject(depth_);
        return Step::afterValue;
    }

    // What an element of the array at `depth_` fills.
    Target elementTarget() const
    {
        return known_ == kItemsLevel && depth_ == kItemsLevel ? Target::element : Target::none;
    }

    [[gnu::always_inline]] Step memberKey(const char*& p)
    {
        json::skipWhitespace(p, end_);
        if (p == end_ || *p != '"') {
            return Step::malformed;
        }
        ++p;
        if (depth_ == known_ && known_ != kItemsLevel && out_.keeping) {
            return fieldKey(p);
        }
        return otherKey(p);
    }

    // Key classification: a member of the reply object or of a queue object, whose key picks the
    // field that its value fills.
    [[gnu::always_inline]] Step fieldKey(const char*& p)
    {
        const char* start = p;
        std::size_t length = 0;
        if (json::skipPlainString<true, true>(p, end_, length)) {
            target_ = plainKnownField(known_, start, length);
            return Step::value;
        }
        p = json::findRunEnd<true>(p, end_);
        if (p != end_ && *p == '"') {
            // Plain after all: blanks before the colon, or too near the end of the text.
            target_ = plainKnownField(known_, start, static_cast<std::size_t>(p - start));
            ++p;
        } else {
            keyScratch_.assign(start, p);
            p = json::decodeStringRest(p, end_, keyScratch_);
            if (p == nullptr) {
                return Step::malformed;
            }
            target_ = knownField(known_, keyScratch_);
        }
        return colon(p);
    }

    // A member whose value fills nothing, whatever its key.
    [[gnu::always_inline]] Step otherKey(const char*& p)
    {
        target_ = Target::none;
        std::size_t length = 0;
        if (json::skipPlainString<false, true>(p, end_, length)) {
            return Step::value;
        }
        if (!json::skipStringRest(p, end_)) {
            return Step::malformed;
        }
        return colon(p);
    }

    [[gnu::always_inline]] Step colon(const char*& p)
    {
        json::skipWhitespace(p, end_);
        if (p == end_ || *p != ':') {
            return Step::malformed;
        }
        ++p;
        return Step::value;
    }

    [[gnu::always_inline]] Step afterValue(const char*& p)
    {
        if (depth_ == 0) {
            json::skipWhitespace(p, end_);
            return p == end_ ? Step::accepted : Step::malformed;
        }
        if (depth_ == kItemsLevel && known_ == kItemsLevel) {
            ++position_;
        }
        json::skipWhitespace(p, end_);
        if (p == end_) {
            return Step::malformed;
        }
        if (*p == ',') {
            ++p;
            if (inObject_) {
                return Step::memberKey;
            }
            target_ = elementTarget();
            return Step::value;
        }
        if (*p != (inObject_ ? '}' : ']')) {
            return Step::malformed;
        }
        ++p;
        return close();
    }

    const char* const end_;
    Decoded& out_;
    OpenContainers containers_;
    unsigned depth_ = 0;
    bool inObject_ = false; // the container at `depth_` is an object
    unsigned known_ = 0;
    std::size_t position_ = 0;    // index of the current element of the items array
    QueueItem* record_ = nullptr; // the record at that position, while its object is open
    Target target_ = Target::reply;
    std::string keyScratch_;
};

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
    BodyScan scan(body.data() + body.size(), decoded);
    if (!scan.run(body.data())) {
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
