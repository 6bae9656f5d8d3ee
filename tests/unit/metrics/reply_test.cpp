// Broker reply bodies in, metrics bodies and decoding outcomes out; the decoding-failure line.
#include "metrics/metric_line.hpp"
#include "metrics/reply.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using quillfen::metrics::decodeResponse;
using quillfen::metrics::DecodeBounds;
using quillfen::metrics::Error;
using quillfen::metrics::QueueItem;
using quillfen::metrics::Response;

// How a decoding ended: the kind of its failure, none when it decoded.
using DecodeOutcome = std::error_code;
// A default error_code means no failure, so "decoded" stands for a decoding that succeeded.
const DecodeOutcome decoded{};
// The Error values convert to std::error_code, so outcomes compare directly with the codes that
// decodeResponse reports.
const DecodeOutcome mismatched = Error::mismatched;
const DecodeOutcome malformed = Error::malformed;

// The caller's reply is decoded into, so a case can inspect what a failed decoding left behind.
DecodeOutcome outcomeOf(std::string_view body, Response& reply, DecodeBounds bounds = {})
{
    return decodeResponse(body, reply, bounds).error().code;
}

// The metrics body that a scrape would answer with for this reply.
std::string metricsBody(const Response& reply)
{
    // The line buffer is reused because renderMetricLine replaces its content on each call. An
    // empty reply gives an empty body.
    std::string body;
    std::string line;
    for (const QueueItem& item : reply.Items) {
        quillfen::metrics::renderMetricLine(item, line);
        body += line;
    }
    return body;
}

// One expected metric line; name and node as they must appear on the wire.
std::string metric(const std::string& name, const std::string& node, const std::string& value)
{
    // No escaping happens here. Callers pass label text already in its escaped wire form, for
    // example R"(a\"b)".
    return "tarnwick_fs_conferences_shared{conference_name=\"" + name + "\", node_name=\"" + node + "\"} " + value +
           "\n";
}

// These records render as q1/h1/2 and q2/h2/7.
const std::string q1 = R"({"name":"q1","node":"h1","consumers":2})";
const std::string q2 = R"({"name":"q2","node":"h2","consumers":7})";

std::string items(const std::string& elements) { return R"({"items":[)" + elements + "]}"; }

// Arrays nested `depth` deep around `inner`, opening with objects where `objects` says so.
std::string nested(unsigned depth, bool objects, const std::string& inner = "0")
{
    // nested(2, false) gives [[0]], and nested(2, true) gives {"a":{"a":0}}. Each level adds one
    // to the nesting depth.
    std::string text;
    for (unsigned i = 0; i < depth; ++i) {
        text += objects ? R"({"a":)" : "[";
    }
    text += inner;
    for (unsigned i = 0; i < depth; ++i) {
        text += objects ? '}' : ']';
    }
    return text;
}

struct Case {
    std::string what;
    std::string body;
    // This is the rendered body expected from whatever the reply holds afterwards, failures
    // included.
    std::string metrics;
    DecodeOutcome outcome;
};

void runCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        // A fresh Response for each case means the rendered metrics show only what this body left.
        Response reply;
        const DecodeOutcome outcome = outcomeOf(c.body, reply);
        EXPECT_EQ(outcome, c.outcome) << c.what;
        EXPECT_EQ(metricsBody(reply), c.metrics) << c.what;
    }
}

TEST(ReplyDecoder, TopLevelAndSyntax)
{
    // Only an object or null decodes. Any other valid top-level value is a mismatch, and broken
    // syntax is malformed. Any text after the value other than space, tab, CR or LF is malformed.
    // A syntax fault anywhere discards records already decoded, as "leading zero in consumers"
    // shows. Skipped members are still checked for syntax and raw control bytes, but their numbers
    // have no range limit and their invalid UTF-8 passes.
    runCases({
        {"empty body", "", "", malformed},
        {"whitespace only", " \t\r\n", "", malformed},
        {"null", "null", "", decoded},
        {"null with whitespace", " \n null\t\r\n", "", decoded},
        {"array of queue objects", "[" + q1 + "]", "", mismatched},
        {"top-level string", R"("items")", "", mismatched},
        {"top-level number", "5", "", mismatched},
        {"top-level true", "true", "", mismatched},
        {"error object", R"({"error":"Object Not Found","reason":"Not Found"})", "", decoded},
        {"empty object", "{}", "", decoded},
        {"items null", R"({"items":null})", "", decoded},
        {"items empty", R"({"items":[]})", "", decoded},
        {"items object", R"({"items":{}})", "", mismatched},
        {"items string", R"({"items":"q1"})", "", mismatched},
        {"items number", R"({"items":1})", "", mismatched},
        {"second object after the reply", items(q1) + "{}", "", malformed},
        {"stray comma after the reply", items(q1) + ",", "", malformed},
        {"byte-order mark", "\xEF\xBB\xBF" + items(q1), "", malformed},
        {"whitespace around the reply", " \r\n\t" + items(q1) + "\n ", metric("q1", "h1", "2"), decoded},
        {"form feed is no whitespace", "\f" + items(q1), "", malformed},
        {"truncated", R"({"items":[{"name":"q1")", "", malformed},
        {"trailing comma in object", R"({"items":[],})", "", malformed},
        {"trailing comma in array", R"({"items":[)" + q1 + ",]}", "", malformed},
        {"trailing comma in skipped array", R"({"x":[1,],"items":[]})", "", malformed},
        {"missing colon", R"({"items" []})", "", malformed},
        {"number key", R"({1:2})", "", malformed},
        {"single-quoted string", R"({"x":'a'})", "", malformed},
        {"broken literal", R"({"x":nul})", "", malformed},
        {"capital literal", R"({"x":True})", "", malformed},
        {"number without digits", R"({"x":-})", "", malformed},
        {"fraction without digits", R"({"x":1.})", "", malformed},
        {"leading dot", R"({"x":.5})", "", malformed},
        {"exponent without digits", R"({"x":1e+})", "", malformed},
        {"long number in an unknown member", R"({"x":-0.000123456789012345678901234567890E+0999,"items":[]})", "",
         decoded},
        {"unknown escape", R"({"x":"\x"})", "", malformed},
        {"short unicode escape", R"({"x":"\u12"})", "", malformed},
        {"non-hex unicode escape", R"({"x":"\uZZZZ"})", "", malformed},
        {"raw control byte in a skipped string", "{\"x\":\"a\x01\"}", "", malformed},
        {"raw line feed in a key", "{\"a\nb\":1}", "", malformed},
        {"raw DEL is allowed", "{\"x\":\"a\x7F\"}", "", decoded},
        {"escapes in skipped strings and keys",
         R"({"x\"y":"a\"b\\c\/\u00e9","a long key with \"escapes\" in it":"and a long value with \\ in it","items":[]})",
         "", decoded},
        {"raw control byte deep in a long skipped string",
         "{\"x\":\"0123456789abcdef0123456789abcdef\x1F\"}", "", malformed},
        {"raw control byte deep in a long key", "{\"0123456789abcdef0123456789abcdef\x1F\":1}", "", malformed},
        {"raw control byte deep in a long queue key",
         items("{\"0123456789abcdef0123456789abcdef\x1F\":1}"), "", malformed},
        {"invalid UTF-8 in a skipped string passes", "{\"x\":\"\xFF\xC0\"}", "", decoded},
        {"plus sign in consumers", items(R"({"name":"q1","consumers":+1})"), "", malformed},
        {"leading zero in consumers breaks every record",
         items(q1 + "," + R"({"name":"q2","consumers":01})"), "", malformed},
    });
}

TEST(ReplyDecoder, KeysMatchWithoutRegardToCase)
{
    const std::string line = metric("q1", "h1", "2");
    runCases({
        {"capitals", R"({"ITEMS":[{"NAME":"q1","NODE":"h1","CONSUMERS":2}]})", line, decoded},
        {"mixed case", R"({"ItEmS":[{"Name":"q1","nOdE":"h1","Consumers":2}]})", line, decoded},
        {"long s in items", "{\"item\xC5\xBF\":[" + q1 + "]}", line, decoded},
        {"long s escaped in consumers", R"({"items":[{"name":"q1","node":"h1","con\u017fumer\u017f":2}]})", line,
         decoded},
        {"escaped key", R"({"\u0069tems":[{"n\u0061me":"q1","node":"h1","consumers":2}]})", line, decoded},
        {"dotless i is no i", "{\"\xC4\xB1tems\":[" + q1 + "]}", "", decoded},
        {"capital I with dot is no i", "{\"\xC4\xB0tems\":[" + q1 + "]}", "", decoded},
        {"long s does not stand for other letters", "{\"items\":[{\"\xC5\xBF" "ame\":\"q1\"}]}", metric("", "", "0"),
         decoded},
        {"whitespace around keys and colons",
         " { \"page\" : 1 , \"items\"\t:\n[ { \"name\" : \"q1\" ,\r\n \"node\"  :\"h1\", \"consumers\" : 2 } ] , "
         "\"some padding after the last key\" : null } ",
         line, decoded},
        {"long keys beside the known ones",
         R"({"a_rather_long_key_of_the_reply":1,"items":[{"a_rather_long_key_of_a_queue":{"name":"x"},"name":"q1",)"
         R"("node":"h1","consumers":2,"another_long_key_with_\u0065scape":"x"}]})",
         line, decoded},
        {"keys ending at either side of a sixteen-byte boundary",
         R"({"abcdefghijklmn":1,"abcdefghijklmno":2,"abcdefghijklmno" :3,"abcdefghijklmnop":4,)"
         R"("items":[{"abcdefghijklmno":1,"abcdefghijklmno"  :  2,"abcdefghijklmnopqrstuvwxyz01234":3,)"
         R"("abcdefghijklmnopqrstuvwxyz012345":[],"name":"q1","node":"h1","consumers":2}]})",
         line, decoded},
        {"key with a trailing space", R"({"items ":[)" + q1 + "]}", "", decoded},
        {"key with a trailing NUL", R"({"items\u0000":[)" + q1 + "]}", "", decoded},
        {"longer key", R"({"itemss":[)" + q1 + "]}", "", decoded},
    });
}

TEST(ReplyDecoder, QueueRecordsAndValueKinds)
{
    const std::string zero = metric("q1", "h1", "0");
    const std::string other = metric("q2", "h2", "7");
    // q2 follows each record under test, so every case also shows that decoding goes on past a
    // faulty consumers value.
    auto withConsumers = [&](const std::string& value) {
        return items(R"({"name":"q1","node":"h1","consumers":)" + value + "}," + q2);
    };
    // consumers must be a JSON integer within int64, and "-0" renders as 0. A fraction, an
    // exponent, a string, a boolean, an object or an out-of-range value is a mismatch. That field
    // then keeps its default while the rest of the record survives. Null keeps the default without
    // failing. A non-object element still adds an empty record, and only null does so without a
    // mismatch.
    runCases({
        {"one queue among other members",
         items(R"({"arguments":{"x-max-length":[1,{"a":null}]},"auto_delete":false,"consumer_capacity":1.0,)"
               R"("consumers":2,"durable":true,"idle_since":"2026-12-14T08:32:53.801+00:00","name":"q1",)"
               R"("node":"h1","policy":null,"reductions_details":{"rate":277.6},"vhost":"/"})"),
         metric("q1", "h1", "2"), decoded},
        {"consumers 2.0", withConsumers("2.0"), zero + other, mismatched},
        {"consumers 2e0", withConsumers("2e0"), zero + other, mismatched},
        {"consumers as a string", withConsumers(R"("2")"), zero + other, mismatched},
        {"consumers as a boolean", withConsumers("true"), zero + other, mismatched},
        {"consumers as an object", withConsumers(R"({"a":[1]})"), zero + other, mismatched},
        {"consumers beyond the range", withConsumers("9223372036854775808"), zero + other, mismatched},
        {"consumers below the range", withConsumers("-9223372036854775809"), zero + other, mismatched},
        {"consumers many digits", withConsumers("123456789012345678901234567890"), zero + other, mismatched},
        {"consumers null", withConsumers("null"), zero + other, decoded},
        {"negative consumers", withConsumers("-5"), metric("q1", "h1", "-5") + other, decoded},
        {"minus zero", withConsumers("-0"), zero + other, decoded},
        {"most negative", withConsumers("-9223372036854775808"), metric("q1", "h1", "-9223372036854775808") + other,
         decoded},
        {"most positive", withConsumers("9223372036854775807"), metric("q1", "h1", "9223372036854775807") + other,
         decoded},
        {"name as a number", items(R"({"name":5,"node":"h1"})"), metric("", "h1", "0"), mismatched},
        {"node as an array", items(R"({"name":"q1","node":["h1"]})"), metric("q1", "", "0"), mismatched},
        {"name null", items(R"({"name":null,"node":"h1"})"), metric("", "h1", "0"), decoded},
        {"element null", items("null"), metric("", "", "0"), decoded},
        {"element number", items("5"), metric("", "", "0"), mismatched},
        {"element string", items(R"("q1")"), metric("", "", "0"), mismatched},
        {"element boolean", items("false"), metric("", "", "0"), mismatched},
        {"element array", items("[" + q1 + "]"), metric("", "", "0"), mismatched},
        {"mismatch in the middle keeps the rest", items(q1 + ",true," + q2),
         metric("q1", "h1", "2") + metric("", "", "0") + other, mismatched},
        {"same name and node twice", items(q1 + "," + q1), metric("q1", "h1", "2") + metric("q1", "h1", "2"),
         decoded},
        {"unknown members hold anything",
         R"({"page":1,"x":{"items":"no","consumers":"no"},"y":[[],{},"s",-1.5e3,true,false,null],"items":[)" + q1 +
             "]}",
         metric("q1", "h1", "2"), decoded},
    });
}

TEST(ReplyDecoder, RepeatedKeysMergePositionByPosition)
{
    const std::string a = R"({"name":"a","node":"na","consumers":1})";
    const std::string b = R"({"name":"b","node":"nb","consumers":2})";
    // Builds an object with one "items" member for each value. body.size() > 1 means a member was
    // already added after "{", so commas fall only between members.
    auto reply = [](std::initializer_list<std::string> values) {
        std::string body = "{";
        for (const std::string& v : values) {
            body += (body.size() > 1 ? "," : "") + std::string(R"("items":)") + v;
        }
        return body + "}";
    };
    // A later value of a field, in any case, replaces the earlier one unless it is null or
    // mismatched. A later items array updates records by position and overwrites only the fields
    // it has. A shorter array hides the records beyond its length, and they come back when a later
    // array reaches their index. An empty array or null forgets all records. A mismatched items
    // value or element leaves the list as it was.
    runCases({
        {"later name counts", items(R"({"name":"x","name":"y"})"), metric("y", "", "0"), decoded},
        {"later null name keeps the earlier", items(R"({"name":"x","name":null})"), metric("x", "", "0"), decoded},
        {"later number name keeps the earlier", items(R"({"name":"x","name":5})"), metric("x", "", "0"), mismatched},
        {"keys differing in case are the same field", items(R"({"name":"x","NAME":"y","Consumers":3,"consumers":4})"),
         metric("y", "", "4"), decoded},
        {"second shorter array merges into the first",
         reply({"[" + a + "," + b + "]", R"([{"name":"c"}])"}), metric("c", "na", "1"), decoded},
        {"items in another case is the same field",
         R"({"items":[)" + a + R"(],"ITEMS":[{"node":"n2"}]})", metric("a", "n2", "1"), decoded},
        {"records beyond a shorter array are remembered",
         reply({"[" + a + "," + b + "]", R"([{"name":"c"}])", "[{},{}]"}), metric("c", "na", "1") + metric("b", "nb", "2"),
         decoded},
        {"empty array forgets every record", reply({"[" + a + "]", "[]", "[{}]"}), metric("", "", "0"), decoded},
        {"null forgets every record", reply({"[" + a + "," + b + "]", "null", "[{},{}]"}),
         metric("", "", "0") + metric("", "", "0"), decoded},
        {"longer array adds empty records", reply({"[" + a + "]", R"([{},{"name":"c"}])"}),
         metric("a", "na", "1") + metric("c", "", "0"), decoded},
        {"mismatched items keeps the list", reply({"[" + a + "]", R"("x")"}), metric("a", "na", "1"), mismatched},
        {"mismatched element keeps its record", reply({"[" + a + "," + b + "]", "[5]"}), metric("a", "na", "1"),
         mismatched},
        {"null element keeps its record", reply({"[" + a + "]", "[null]"}), metric("a", "na", "1"), decoded},
        {"a mismatch after a good array", reply({"[" + a + "]", R"({"name":"z"})"}), metric("a", "na", "1"),
         mismatched},
        {"shorter array after a null", reply({"[" + a + "]", "null", "[" + b + "]", "[{}]"}), metric("b", "nb", "2"),
         decoded},
    });
}

TEST(ReplyDecoder, NestingLimit)
{
    // The reply object is level 1, the items array 2, a queue object 3.
    runCases({
        {"top-level arrays 10000 deep", nested(10000, false), "", mismatched},
        {"top-level arrays 10001 deep", nested(10001, false), "", malformed},
        {"top-level objects 10000 deep", nested(10000, true), "", decoded},
        {"top-level objects 10001 deep", nested(10001, true), "", malformed},
        {"unknown member at 10000", R"({"x":)" + nested(9999, false) + "}", "", decoded},
        {"unknown member at 10001", R"({"x":)" + nested(10000, false) + "}", "", malformed},
        {"queue member at 10000", items(R"({"name":"q1","x":)" + nested(9997, true) + "}"), metric("q1", "", "0"),
         decoded},
        {"queue member at 10001", items(R"({"name":"q1","x":)" + nested(9998, true) + "}"), "", malformed},
        {"mismatched name at 10000", items(R"({"name":)" + nested(9997, false) + "}"), metric("", "", "0"),
         mismatched},
        {"mismatched name at 10001", items(R"({"name":)" + nested(9998, false) + "}"), "", malformed},
        {"mismatched element at 10001", items(nested(9999, false)), "", malformed},
        {"deep then shallow again", R"({"x":)" + nested(9999, false) + R"(,"y":)" + nested(9999, true) + "," +
                                        R"("items":[)" + q1 + "]}",
         metric("q1", "h1", "2"), decoded},
    });
}

TEST(ReplyDecoder, TextDecoding)
{
    const std::string fffd = "\xEF\xBF\xBD";
    auto named = [](const std::string& jsonText) { return items(R"({"name":")" + jsonText + R"("})"); };
    auto line = [](const std::string& name) { return metric(name, "", "0"); };
    // Escapes decode to UTF-8 and surrogate pairs are combined. A lone surrogate becomes U+FFFD
    // (fffd). Invalid UTF-8 is replaced with one U+FFFD per bad byte, so overlong "\xC0\xAF" gives
    // two and a truncated "\xE2\x82" before "x" gives two. The "\n" after a lone surrogate is
    // expected as backslash and n because the renderer escapes the decoded line feed. A raw tab
    // fails the whole reply.
    runCases({
        {"plain UTF-8 passes", named("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), line("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
         decoded},
        {"simple escapes", named(R"(\/\b\f\r\t)"), line("/\b\f\r\t"), decoded},
        {"unicode escapes", named(R"(\u00e9\u20AC\u0041)"), line("\xC3\xA9\xE2\x82\xAC" "A"), decoded},
        {"escaped NUL kept", named(R"(a\u0000b)"), line(std::string("a\0b", 3)), decoded},
        {"surrogate pair", named(R"(\uD83D\uDE00)"), line("\xF0\x9F\x98\x80"), decoded},
        {"lone high surrogate", named(R"(\uD83Dx)"), line(fffd + "x"), decoded},
        {"lone high surrogate at the end", named(R"(\uD83D)"), line(fffd), decoded},
        {"lone low surrogate", named(R"(\uDE00)"), line(fffd), decoded},
        {"high surrogate then a pair", named(R"(\uD83D\uD83D\uDE00)"), line(fffd + "\xF0\x9F\x98\x80"), decoded},
        {"high surrogate then a non-surrogate escape", named(R"(\uD83D\u0041)"), line(fffd + "A"), decoded},
        {"high surrogate then a simple escape", named(R"(\uD83D\n)"), line(fffd + "\\n"), decoded},
        {"stray byte", named("a\xFF" "b"), line("a" + fffd + "b"), decoded},
        {"lone continuation byte", named("\x80"), line(fffd), decoded},
        {"overlong slash", named("\xC0\xAF"), line(fffd + fffd), decoded},
        {"overlong three-byte form", named("\xE0\x80\xAF"), line(fffd + fffd + fffd), decoded},
        {"encoded surrogate", named("\xED\xA0\x80"), line(fffd + fffd + fffd), decoded},
        {"above U+10FFFF", named("\xF4\x90\x80\x80"), line(fffd + fffd + fffd + fffd), decoded},
        {"truncated sequence", named("\xE2\x82x"), line(fffd + fffd + "x"), decoded},
        {"truncated before the closing quote", named("\xF0\x9F\x98"), line(fffd + fffd + fffd), decoded},
        {"raw control byte fails", named("a\tb"), "", malformed},
    });
}

TEST(ReplyDecoder, LabelValuesAreEscapedAndPerCentSignsPass)
{
    // A name is decoded from JSON and then escaped again by the renderer, so a JSON "a\"b" becomes
    // the label text a\"b. Per-cent sequences pass through unchanged.
    runCases({
        {"quotation mark", items(R"({"name":"a\"b","node":"h"})"), metric(R"(a\"b)", "h", "0"), decoded},
        {"backslash", items(R"({"name":"a\\b","node":"h"})"), metric(R"(a\\b)", "h", "0"), decoded},
        {"line feed", items(R"({"name":"a\nb","node":"h\n"})"), metric(R"(a\nb)", R"(h\n)", "0"), decoded},
        {"per-cent conversions", items(R"({"name":"%s%d%%","node":"%v","consumers":3})"), metric("%s%d%%", "%v", "3"),
         decoded},
    });
}

// A reply with `count` elements in its items array, each `element`.
std::string repeated(const std::string& element, std::size_t count)
{
    // The reserve covers each element plus one comma, so the loop does not reallocate.
    std::string elements;
    elements.reserve((element.size() + 1) * count);
    for (std::size_t i = 0; i < count; ++i) {
        elements += (i == 0 ? "" : ",") + element;
    }
    return items(elements);
}

using quillfen::metrics::AfterMismatch;
using quillfen::metrics::kMaxQueueRecords;
const DecodeOutcome tooManyRecords = Error::tooManyRecords;

TEST(ReplyDecoder, AHundredThousandRecordsPassAndOneMoreFails)
{
    // Each check runs in both mismatch modes, and none of these bodies has a mismatch, so the
    // outcome must not depend on the mode.
    for (const AfterMismatch after : {AfterMismatch::keepDecoding, AfterMismatch::keepNothing}) {
        SCOPED_TRACE(after == AfterMismatch::keepNothing ? "keep nothing after a mismatch" : "keep decoding");
        Response fits;
        // Exactly kMaxQueueRecords records fit, and the last record is fully decoded.
        EXPECT_EQ(outcomeOf(repeated(q1, kMaxQueueRecords), fits, {.afterMismatch = after}), decoded);
        ASSERT_EQ(fits.Items.size(), kMaxQueueRecords);
        EXPECT_EQ(fits.Items.back().Name, "q1");

        // The limit is per array: a later "items" array starts counting again.
        const std::string full = repeated("{}", kMaxQueueRecords);
        Response twice;
        // full is {"items":[...]}. Dropping its final "}" and its first 9 characters ({"items":)
        // joins two copies into {"items":[...],"items":[...]}. Because the second array merges
        // position by position, the list stays at the limit.
        const std::string twoArrays = full.substr(0, full.size() - 1) + ",\"items\":" + full.substr(9);
        EXPECT_EQ(outcomeOf(twoArrays, twice, {.afterMismatch = after}), decoded);
        EXPECT_EQ(twice.Items.size(), kMaxQueueRecords);

        for (const std::string& element : {q1, std::string("{}"), std::string("null")}) {
            Response over;
            // The prefilled record shows that exceeding the limit leaves the Response exactly as
            // it was. Null and empty-object elements count toward the limit just as full records
            // do.
            over.Items.push_back({5, "kept", "node"});
            EXPECT_EQ(outcomeOf(repeated(element, kMaxQueueRecords + 1), over, {.afterMismatch = after}),
                      tooManyRecords)
                << element;
            ASSERT_EQ(over.Items.size(), 1u) << element;
            EXPECT_EQ(over.Items[0].Name, "kept") << element;
        }
    }
}

TEST(ReplyDecoder, TheFirstOfAMismatchAndTheRecordLimitDecides)
{
    // With a limit of two records. `kept` is what a decoding that keeps going
    // after a mismatch leaves; one that keeps nothing after it leaves nothing
    // on any failure.
    struct LimitCase {
        std::string what;
        std::string body;
        DecodeOutcome outcome;
        std::string kept;
    };
    const std::string line = metric("q1", "h1", "2");
    const std::string empty = metric("", "", "0");
    // Builds an object with two "items" members so that a mismatch or overflow can come from the
    // later one.
    auto reply = [](const std::string& first, const std::string& second) {
        return R"({"items":)" + first + R"(,"items":)" + second + "}";
    };
    // Null and mismatched elements both count toward the limit. Whichever failure comes first in
    // the text decides: for {},5,{} the mismatch at the second element wins, while for
    // q1,{},{},{"name":5} the third record's overflow wins. A syntax fault later in the body
    // overrides either failure. Arrays outside "items" do not count.
    const LimitCase cases[] = {
        {"at the limit", items(q1 + "," + q1), decoded, line + line},
        {"one over", items(q1 + "," + q1 + "," + q1), tooManyRecords, ""},
        {"null elements count", items("null,null,null"), tooManyRecords, ""},
        {"mismatched elements count", items("{},5,{}"), mismatched, ""},
        {"mismatch before the limit", items("5,{},{}"), mismatched, ""},
        {"mismatch in a field before the limit", items(R"({"name":5},{},{})"), mismatched, ""},
        {"limit before a mismatch", items(q1 + ",{},{}," + R"({"name":5})"), tooManyRecords, ""},
        {"limit before a mismatch in a later member", R"({"items":[{},{},{}],"items":"x"})", tooManyRecords, ""},
        {"mismatch within the limit", items("5," + q1), mismatched, empty + line},
        {"mismatched items, then records within the limit", reply(R"("x")", "[" + q1 + "]"), mismatched, line},
        {"syntax failure after the limit", items("{},{},{}") + "x", malformed, ""},
        {"syntax failure after a mismatch", items("5") + "x", malformed, ""},
        {"arrays elsewhere do not count",
         R"({"x":[1,2,3],"items":[{"name":"q1","node":"h1","consumers":2,"y":[{},{},{}]}]})", decoded, line},
        {"each items array counts on its own", reply("[{},{}]", "[" + q1 + "," + q1 + "]"), decoded, line + line},
        {"a later longer array", reply("[{}]", "[{},{},{}]"), tooManyRecords, ""},
        {"a top-level array is no items array", "[1,2,3]", mismatched, ""},
    };
    for (const AfterMismatch after : {AfterMismatch::keepDecoding, AfterMismatch::keepNothing}) {
        for (const LimitCase& c : cases) {
            SCOPED_TRACE(c.what + (after == AfterMismatch::keepNothing ? ", keep nothing" : ", keep decoding"));
            Response reply;
            EXPECT_EQ(outcomeOf(c.body, reply, {.maxRecords = 2, .afterMismatch = after}), c.outcome);
            // Records are expected only on success, or on a mismatch when decoding keeps going. An
            // overflow or a syntax fault leaves nothing in either mode.
            const bool keeps = c.outcome == decoded || (c.outcome == mismatched && after == AfterMismatch::keepDecoding);
            EXPECT_EQ(metricsBody(reply), keeps ? c.kept : "");
        }
    }
}

TEST(ReplyDecoder, KeepingNothingAfterAMismatchLeavesTheResponseUntouched)
{
    // The mismatch sits in the middle of the items array, in a field, at the top level, and in an
    // items member that a good array follows. Each time, the prefilled record is all that remains.
    for (const std::string& body : {items(q1 + ",true," + q2), items(R"({"name":5})"), std::string("[1]"),
                                    R"({"items":{},"items":[)" + q1 + "]}"}) {
        Response reply;
        reply.Items.push_back({5, "kept", "node"});
        EXPECT_EQ(outcomeOf(body, reply, {.afterMismatch = AfterMismatch::keepNothing}), mismatched) << body;
        ASSERT_EQ(reply.Items.size(), 1u) << body;
        EXPECT_EQ(reply.Items[0].Name, "kept") << body;
    }
}

TEST(ReplyDecoder, SyntaxFailureLeavesTheResponseUntouched)
{
    // Default bounds are used. Trailing text after a complete reply is enough to leave the
    // prefilled record untouched.
    Response reply;
    reply.Items.push_back({5, "kept", "node"});
    EXPECT_EQ(outcomeOf(items(q1) + "x", reply), malformed);
    ASSERT_EQ(reply.Items.size(), 1u);
    EXPECT_EQ(reply.Items[0].Name, "kept");
}

TEST(ReplyDecoder, AFailureCarriesTheTextOfTheLineThatReportsIt)
{
    struct TextCase {
        std::string body;
        DecodeOutcome outcome;
        std::string text;
    };
    // Malformed and mismatched failures share one text. The record-limit text names the limit in
    // force, here 2.
    const TextCase cases[] = {
        {"", malformed, "Can not unmarshal JSON"},
        {items("5"), mismatched, "Can not unmarshal JSON"},
        {items("{},{},{}"), tooManyRecords, "broker reply holds more than 2 queue records"},
    };
    for (const TextCase& c : cases) {
        Response reply;
        const auto result = decodeResponse(c.body, reply, {.maxRecords = 2});
        ASSERT_FALSE(result) << c.body;
        EXPECT_EQ(result.error().code, c.outcome) << c.body;
        EXPECT_EQ(result.error().text, c.text) << c.body;
    }
}

// A helper program reports a decoding failure. It must write the line to standard output and leave
// standard error empty.
TEST(DecodingFailureLine, IsWrittenToStandardOutput)
{
    quillfen::test::ProcessOptions options;
    options.program = quillfen::test::testProgram("report_decoding_failure");
    quillfen::test::Process program(options);
    ASSERT_EQ(program.exitCode(std::chrono::seconds(30)), 0);
    EXPECT_EQ(program.standardOutput(), "Can not unmarshal JSON\n");
    EXPECT_EQ(program.standardError(), "");
}

} // namespace
