// Which field of the reply a member's key names: the reply's known path and its four keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quillfen::metrics::reply {

inline constexpr std::string_view kItemsKey = "items";
inline constexpr std::string_view kConsumersKey = "consumers";
inline constexpr std::string_view kNameKey = "name";
inline constexpr std::string_view kNodeKey = "node";

// Nesting levels of the known path: the reply object, the items array, a queue object.
inline constexpr unsigned kReplyLevel = 1;
inline constexpr unsigned kItemsLevel = 2;
inline constexpr unsigned kQueueLevel = 3;

// What a value fills.
enum class Target : std::uint8_t { none, reply, items, element, consumers, name, node };

// Whether a decoded key names the field whose key is `field` (lower-case ASCII
// letters): equal, or equal under simple case folding, which for these keys
// means ASCII letters in either case and U+017F LATIN SMALL LETTER LONG S for an s.
inline bool keyMatches(std::string_view key, std::string_view field)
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
inline Target knownField(unsigned level, std::string_view key)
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
// letter, and only a letter's two cases end up as a given lower-case letter.
template <std::size_t size>
inline std::uint64_t foldedWord(const char* bytes)
{
    static_assert(size > 0 && size <= 8);
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, size);
    return word | (0x2020202020202020ULL >> (64 - 8 * size));
}

template <std::size_t size>
inline std::uint64_t fieldWord(std::string_view field)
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

} // namespace quillfen::metrics::reply
