/*
 * Pins down the exact behaviour of the JSON helpers: parsing under size and nesting limits,
 * dumping to compact, indented and HTML-safe text, and reading typed fields out of an object. Many
 * tests run a table of cases through one function and compare whole strings, so a change of
 * wording or spacing in the output shows up here. The dump and reader tests get their input
 * through the parser, so a parser failure appears in them too. The reader tests follow one
 * sequence: ask for fields, let the reader remember the first error, then collect it with a
 * finishing call.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vk {
namespace {

// 1048576 bytes, far above the longest text here (about 5000), so the size cap stays out of the
// way. Tests of the cap pass their own limits.
constexpr std::size_t kLimit = 1 << 20;

// A parse failure is recorded but does not stop the test: EXPECT_TRUE is non-fatal, and the caller
// goes on with a default JSON value.
JSON parsed(std::string_view text) {
  auto r = parseJSON(text, kLimit);
  EXPECT_TRUE(r.has_value()) << errorText(r);
  return r ? *r : JSON();
}

TEST(ParseJSON, AcceptsOneValueWithSurroundingSpace) {
  EXPECT_EQ(parsed(" {\"a\": [1, 2.5, \"x\", null, true]} \r\n"), JSON::parse(R"({"a":[1,2.5,"x",null,true]})"));
  EXPECT_EQ(parsed("\"строка\""), JSON("строка"));
  EXPECT_EQ(parsed("-0"), JSON(0));
}

TEST(ParseJSON, KeepsKeyOrder) {
  // The keys are neither in alphabetical nor in reverse order, so an object that sorted its keys
  // would give a, m, z and fail.
  JSON v = parsed(R"({"z":1,"a":2,"m":3})");
  std::vector<std::string> keys;
  for (const auto& [k, item] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
}

TEST(ParseJSON, RefusesBadDocumentsWithAClearError) {
  struct Case {
    std::string text;
    std::string prefix;
  };
  // 1e400 is refused because it exceeds the largest double, about 1.8e308. The bytes ed a0 80 have
  // the shape of UTF-8 but encode the surrogate U+D800, which UTF-8 forbids. The last text needs
  // its explicit length of 9, or the string would end at the embedded zero byte and test a
  // truncated document instead.
  const std::vector<Case> cases = {
      {"", "invalid JSON: "},
      {"   ", "invalid JSON: "},
      {"{} {}", "invalid JSON: "},
      {"[1] x", "invalid JSON: "},
      {"{\"a\":1,}", "invalid JSON: "},
      {"// c\n{}", "invalid JSON: "},
      {"{'a':1}", "invalid JSON: "},
      {"NaN", "invalid JSON: "},
      {"1e400", "invalid JSON: "},
      {"\"\xff\"", "invalid JSON: invalid UTF-8"},
      {"\"\xed\xa0\x80\"", "invalid JSON: invalid UTF-8"},
      {"\"\\ud800\"", "invalid JSON: "},  // lone surrogate escape
      {"\xEF\xBB\xBF{}", "invalid JSON: unexpected byte-order mark"},
      {std::string(600, '[') + std::string(600, ']'), "invalid JSON: nested deeper than 512 levels"},
      {std::string("{\"a\":\"\0\"}", 9), "invalid JSON: "},
  };
  for (const auto& c : cases) {
    auto r = parseJSON(c.text, kLimit);
    // Fatal on purpose: the lines below read r.error(), which is undefined when the result holds a
    // value.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_TRUE(r.error().message().starts_with(c.prefix)) << r.error().message();
    EXPECT_LE(r.error().message().size(), 260u);
  }
}

TEST(ParseFirstJSONValue, ReadsTheFirstValueAndIgnoresTheRest) {
  struct Case {
    std::string_view text;
    std::string want;  // the value dumped compactly
  };
  // The string cases hold quotes and brackets that must not end the value early: in "x\"}" the
  // escaped quote and the brace are still text. "null{}" shows that a literal needs no space after
  // it to be complete.
  for (const Case& c : std::vector<Case>{
           {R"({"a":1} trailing garbage)", R"({"a":1})"},
           {R"(  [1,[2]]] ])", "[1,[2]]"},
           {R"("x\"}" {"more":1})", R"("x\"}")"},
           {R"({"s":"}]"} x)", R"({"s":"}]"})"},
           {"true false", "true"},
           {" 42\n{", "42"},
           {"null{}", "null"},
       }) {
    SCOPED_TRACE(std::string(c.text));
    auto got = parseFirstJSONValue(c.text, 1024);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(dumpCompact(*got), c.want);
  }
}

TEST(ParseFirstJSONValue, IncompleteOrOversizedTextsAreRefused) {
  // The last text is not cut short: it opens with a closing brace, so no value starts there at
  // all.
  for (std::string_view text : {"", "   ", R"({"a":)", "[1,2", R"("open)", "}"}) {
    SCOPED_TRACE(std::string(text));
    EXPECT_FALSE(parseFirstJSONValue(text, 1024));
  }
  // The object alone takes 18 bytes, so a limit of 8 falls inside the value itself and not in the
  // ignored tail.
  EXPECT_FALSE(parseFirstJSONValue(R"({"a":"0123456789"} tail)", 8));
}

TEST(ParseJSONReplacingInvalid, KeepsTheRecordAroundBadText) {
  struct Case {
    const char* name;
    std::string text;
    const char* want;  // compact; null: refused
    // Only the last row sets this. It repeats the text of the row before it, so the pair shows
    // that the extent alone decides whether trailing bytes are refused.
    JSONExtent extent = JSONExtent::whole;
  };
  // Each stray byte becomes one U+FFFD, five for five in the first row. With two high surrogates
  // in a row, only the first is replaced; the second joins its low half: 0x10000 + 1 * 0x400 +
  // 0x37 = 0x10437. A leading byte-order mark is accepted here, though parseJSON refuses it.
  // Replacement mends characters, not structure, so the truncated text still fails.
  const Case cases[] = {
      {"CP1251 byte", "{\"app\":\"C:\\\\\xcf\xe0\xef\xea\xe0\"}", "{\"app\":\"C:\\\\\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\"}"},
      {"lone high surrogate", R"({"a":"x\ud800y"})", "{\"a\":\"x\uFFFDy\"}"},
      {"lone low surrogate", R"({"a":"\udc00"})", "{\"a\":\"\uFFFD\"}"},
      {"two high surrogates", R"(["\ud800\ud801\udc37"])", "[\"\uFFFD\U00010437\"]"},
      {"pair kept", R"(["\ud83d\ude00"])", "[\"\U0001F600\"]"},
      {"escaped backslash is no escape", R"(["\\ud800"])", R"(["\\ud800"])"},
      {"lone surrogate in a key", R"({"\ud800":1})", "{\"\uFFFD\":1}"},
      {"byte-order mark", "\xEF\xBB\xBF{\"a\":1}", R"({"a":1})"},
      {"truncated", R"({"a":"b)", nullptr},
      {"trailing bytes, whole", R"({"a":1} x)", nullptr},
      {"trailing bytes, first value", R"({"a":1} x)", R"({"a":1})", JSONExtent::firstValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseJSONReplacingInvalid(c.text, kLimit, c.extent);
    if (c.want == nullptr) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(dumpCompact(*got), c.want);
  }
  // The bound counts the text as given, before a replacement lengthens it.
  const std::string stray = "[\"\xff\xff\"]";
  // The text is 6 bytes; with each stray byte turned into a three-byte U+FFFD it would be 10. A
  // limit of 6 passes and 5 fails, so the longer form is not what is measured.
  EXPECT_TRUE(parseJSONReplacingInvalid(stray, stray.size()));
  EXPECT_FALSE(parseJSONReplacingInvalid(stray, stray.size() - 1));
}

TEST(ParseJSON, CountsNestingOutsideStringsOnly) {
  const std::string brackets(1000, '[');
  // Counted as nesting, these 1000 brackets would go well past the 512 levels allowed.
  EXPECT_TRUE(parseJSON("\"" + brackets + "\"", kLimit).has_value());
  EXPECT_TRUE(parseJSON("[\"\\\"[[\"]", kLimit).has_value());
  // Exactly 512 levels is the deepest accepted nesting, so the limit is inclusive.
  const std::string deepest = std::string(512, '[') + std::string(512, ']');
  EXPECT_TRUE(parseJSON(deepest, kLimit).has_value());
}

TEST(ParseJSON, EnforcesTheSizeCap) {
  const std::string doc = "[\"" + std::string(100, 'x') + "\"]";
  // The document is 104 bytes: a cap of 104 accepts it and 103 does not, so the cap is inclusive
  // as well.
  EXPECT_TRUE(parseJSON(doc, doc.size()).has_value());
  auto r = parseJSON(doc, doc.size() - 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("JSON document too large")) << r.error().message();
}

TEST(ParseJSON, CutsLongParserMessages) {
  const std::string doc = "[\"" + std::string(5000, 'x');  // unterminated string
  // The open string runs for 5000 characters, so a message that quoted it whole would break the
  // bound below.
  auto r = parseJSON(doc, kLimit);
  ASSERT_FALSE(r.has_value());
  EXPECT_LT(r.error().message().size(), 260u);
}

TEST(Dump, IndentedLikeGoMarshalIndent) {
  const JSON v = parsed(R"({"gateway":"10.0.0.1","list":[],"obj":{},"nested":{"a":[1,"два"]},"n":null})");
  // Empty containers stay on their key's line, and no newline follows the last brace.
  EXPECT_EQ(dumpIndented(v),
            "{\n"
            "  \"gateway\": \"10.0.0.1\",\n"
            "  \"list\": [],\n"
            "  \"obj\": {},\n"
            "  \"nested\": {\n"
            "    \"a\": [\n"
            "      1,\n"
            "      \"два\"\n"
            "    ]\n"
            "  },\n"
            "  \"n\": null\n"
            "}");
  EXPECT_EQ(dumpIndented(JSON::array()), "[]");
  EXPECT_EQ(dumpIndented(JSON("x")), "\"x\"");
}

TEST(Dump, CompactOnOneLine) {
  const JSON v = parsed(R"({"ok": true, "items": [1, 2], "message": "готово"})");
  EXPECT_EQ(dumpCompact(v), R"({"ok":true,"items":[1,2],"message":"готово"})");
}

TEST(Dump, EscapesStringsLikeGo) {
  struct Case {
    std::string in;
    std::string plain;
    std::string htmlSafe;
  };
  const std::vector<Case> cases = {
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")", R"("\u0001\u001f\u0000")"},
      {"\x7f/", "\"\x7f/\"", "\"\x7f/\""},
      {"<a href='x'>&</a>", R"("<a href='x'>&</a>")", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"\u2028\u2029", "\"\u2028\u2029\"", R"("\u2028\u2029")"},
      {"ёлка 😀", "\"ёлка 😀\"", "\"ёлка 😀\""},
      {"bad\xff", "\"bad\ufffd\"", "\"bad\ufffd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dumpCompact(JSON(c.in)), c.plain);
    EXPECT_EQ(dumpCompactHTMLSafe(JSON(c.in)), c.htmlSafe);
  }
}

TEST(Dump, HTMLSafeEscapesKeysToo) {
  JSON v = JSON::object();
  v["<key&>"] = "<value>";
  EXPECT_EQ(dumpCompactHTMLSafe(v), R"({"\u003ckey\u0026\u003e":"\u003cvalue\u003e"})");
  // The escapes are ordinary JSON escapes, so parsing must give back the original key and value.
  auto back = parseJSON(dumpCompactHTMLSafe(v), kLimit);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, v);
}

TEST(Dump, IndentedHTMLSafeEscapesAsTheCompactForm) {
  const JSON v = parsed(R"({"app":"C:\\A&B\\<x>.exe"})");
  EXPECT_EQ(dumpIndentedHTMLSafe(v), "{\n  \"app\": \"C:\\\\A\\u0026B\\\\\\u003cx\\u003e.exe\"\n}");
  EXPECT_EQ(*parseJSON(dumpIndentedHTMLSafe(v), kLimit), v);
}

TEST(Dump, WritesNumbersAsGoDoes) {
  // Whole doubles lose their fraction (5.0 gives 5), though negative zero keeps its sign.
  // Exponents begin at 1e21 on the large side and below 0.000001 on the small side, without zero
  // padding: 1e-7. Infinity has no JSON form and becomes null. The unsigned case is 2^64 - 1,
  // which a signed 64-bit integer could not hold.
  const std::vector<std::pair<JSON, std::string>> cases = {
      {JSON(0), "0"},
      {JSON(-12), "-12"},
      {JSON(18446744073709551615u), "18446744073709551615"},
      {JSON(5.0), "5"},
      {JSON(1.5), "1.5"},
      {JSON(-0.0), "-0"},
      {JSON(0.1 + 0.2), "0.30000000000000004"},
      {JSON(1e20), "100000000000000000000"},
      {JSON(1e21), "1e+21"},
      {JSON(0.000001), "0.000001"},
      {JSON(1e-7), "1e-7"},
      {JSON(1.5e-10), "1.5e-10"},
      {JSON(std::numeric_limits<double>::infinity()), "null"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(dumpCompact(v), want);
}

TEST(Dump, RoundTripsThroughTheParser) {
  const std::string doc = R"({"a":[1,-2,3.25,"\u003c",{"b":null}],"c":"Привет","d":{}})";
  const JSON v = parsed(doc);
  EXPECT_EQ(parsed(dumpIndented(v)), v);
  EXPECT_EQ(parsed(dumpCompact(v)), v);
}

// The initial values double as the defaults that decodeRecord keeps for fields it gets no value
// for.
struct Record {
  std::string gateway = "192.0.2.1";
  bool enabled = false;
  std::int64_t ttl = 60;
  double ratio = 0;
  std::vector<std::string> suffixes;
};

// Each getter yields nothing for an absent, null or bad field, and value_or then keeps the
// default. A bad field therefore looks like a missing one until the finishing call, which must
// come before the record is returned.
Result<Record> decodeRecord(const JSON& v, bool strict) {
  Record rec;
  JSONObjectReader r(v, "config");
  rec.gateway = r.getString("gateway").value_or(rec.gateway);
  rec.enabled = r.getBool("enabled").value_or(rec.enabled);
  rec.ttl = r.getInt("ttl", 0, 1440).value_or(rec.ttl);
  rec.ratio = r.getDouble("ratio").value_or(rec.ratio);
  rec.suffixes = r.getStringList("suffixes").value_or(rec.suffixes);
  // Makes the key known without reading it, so the strict finish does not report it.
  r.allow({"legacy"});
  Status s = strict ? r.finishStrict() : r.finish();
  if (!s) return fail(s.error());
  return rec;
}

TEST(JSONObjectReader, ReadsTypedFields) {
  auto rec = decodeRecord(
      parsed(R"({"gateway":"10.1.1.1","enabled":true,"ttl":90,"ratio":2,"suffixes":["a",null,"b"],"legacy":1})"), true);
  ASSERT_TRUE(rec.has_value()) << errorText(rec);
  EXPECT_EQ(rec->gateway, "10.1.1.1");
  EXPECT_TRUE(rec->enabled);
  EXPECT_EQ(rec->ttl, 90);
  EXPECT_EQ(rec->ratio, 2.0);
  EXPECT_EQ(rec->suffixes, (std::vector<std::string>{"a", "", "b"}));
}

TEST(JSONObjectReader, AbsentAndNullKeepDefaults) {
  // Strict mode passes, so a null field still counts as known.
  auto rec = decodeRecord(parsed(R"({"gateway":null,"ttl":null})"), true);
  ASSERT_TRUE(rec.has_value()) << errorText(rec);
  EXPECT_EQ(rec->gateway, "192.0.2.1");
  EXPECT_EQ(rec->ttl, 60);
}

TEST(JSONObjectReader, TellsAbsentNullAndPresentApart) {
  const JSON v = parsed(R"({"a":null,"b":0,"c":""})");
  JSONObjectReader r(v);
  EXPECT_EQ(r.state("a"), FieldState::Null);
  EXPECT_EQ(r.state("b"), FieldState::Present);
  EXPECT_EQ(r.state("c"), FieldState::Present);
  EXPECT_EQ(r.state("d"), FieldState::Absent);
  EXPECT_TRUE(r.has("b"));
  EXPECT_FALSE(r.has("a"));
  // No getter ran: asking for the state of a key is enough to make it known to the strict finish.
  EXPECT_TRUE(r.finishStrict().has_value());
}

TEST(JSONObjectReader, MatchesKeysWithoutRegardToCaseLastOneWins) {
  const JSON v = parsed(R"({"Gateway":"a","GATEWAY":"b"})");
  JSONObjectReader r(v);
  EXPECT_EQ(r.getString("gateway"), "b");
  // Both spellings count as known, including the one whose value lost.
  EXPECT_TRUE(r.finishStrict().has_value());
}

TEST(JSONObjectReader, ReportsTheFirstTypeErrorNamingTheKey) {
  struct Case {
    std::string doc;
    std::string error;
  };
  // 1.0 is refused as an integer even though it is whole. List items are numbered from zero, so
  // item 1 is the second. The row with two bad fields reports only the gateway, which decodeRecord
  // reads first. A root that is not an object is itself an error, named by the reader's label.
  const std::vector<Case> cases = {
      {R"({"gateway":5})", "field \"config.gateway\": expected string, got number"},
      {R"({"enabled":"true"})", "field \"config.enabled\": expected boolean, got string"},
      {R"({"ttl":1.0})", "field \"config.ttl\": expected integer, got number"},
      {R"({"ttl":"5"})", "field \"config.ttl\": expected integer, got string"},
      {R"({"ttl":1441})", "field \"config.ttl\": 1441 out of range [0, 1440]"},
      {R"({"ttl":-1})", "field \"config.ttl\": -1 out of range [0, 1440]"},
      {R"({"ratio":true})", "field \"config.ratio\": expected number, got boolean"},
      {R"({"suffixes":"a"})", "field \"config.suffixes\": expected array, got string"},
      {R"({"suffixes":["a",{}]})", "field \"config.suffixes\": expected list of strings, item 1 is object"},
      {R"({"gateway":[],"enabled":1})", "field \"config.gateway\": expected string, got array"},
      {R"([1])", "\"config\": expected object, got array"},
      {R"(null)", "\"config\": expected object, got null"},
  };
  for (const auto& c : cases) {
    auto rec = decodeRecord(parsed(c.doc), false);
    ASSERT_FALSE(rec.has_value()) << c.doc;
    EXPECT_EQ(rec.error().message(), c.error);
  }
}

TEST(JSONObjectReader, IntegerRangeCoversInt64) {
  const JSON v = parsed(R"({"min":-9223372036854775808,"max":9223372036854775807,"over":9223372036854775808})");
  JSONObjectReader r(v);
  EXPECT_EQ(r.getInt("min"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(r.getInt("max"), std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(r.ok());
  // One past the int64 maximum is an error, not a wrapped value, and ok() turns false at once
  // without a finishing call.
  EXPECT_EQ(r.getInt("over"), std::nullopt);
  EXPECT_FALSE(r.ok());
}

TEST(JSONObjectReader, UnsignedRangeCoversUint64) {
  const JSON v = parsed(R"({"zero":0,"max":18446744073709551615,"minus":-1,"port":70000,"float":1.5})");
  JSONObjectReader r(v, "rec");
  EXPECT_EQ(r.getUint("zero"), 0u);
  EXPECT_EQ(r.getUint("max"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(r.getUint("port", 65535), std::nullopt);
  EXPECT_EQ(errorText(r.finish()), "field \"rec.port\": 70000 out of range [0, 65535]");
  // A reader keeps its first error, so each further failure needs a fresh one.
  JSONObjectReader negative(v, "rec");
  EXPECT_EQ(negative.getUint("minus"), std::nullopt);
  EXPECT_EQ(errorText(negative.finish()), "field \"rec.minus\": -1 out of range [0, 18446744073709551615]");
  JSONObjectReader fraction(v, "rec");
  EXPECT_EQ(fraction.getUint("float"), std::nullopt);
  EXPECT_EQ(errorText(fraction.finish()), "field \"rec.float\": expected integer, got number");
}

TEST(JSONObjectReader, StrictRefusesUnknownKeysListingThem) {
  const JSON v = parsed(R"({"gateway":"x","extra":1,"legacy":2,"other":null})");
  auto lax = decodeRecord(v, false);
  EXPECT_TRUE(lax.has_value());
  auto strict = decodeRecord(v, true);
  ASSERT_FALSE(strict.has_value());
  // The known keys are left out of the list, and a null value does not excuse an unknown key. One
  // unknown key in a reader without a label gets the shorter, singular message below.
  EXPECT_EQ(strict.error().message(), "unknown fields in \"config\" \"extra\", \"other\"");

  const JSON one = parsed(R"({"x":1})");
  JSONObjectReader single(one);
  EXPECT_EQ(errorText(single.finishStrict()), "unknown field \"x\"");
}

TEST(JSONObjectReader, NestedRecordsAndCallerErrors) {
  const JSON v = parsed(R"({"inner":{"name":"n","mode":"bogus"},"items":[{"k":1}]})");
  JSONObjectReader outer(v);
  const JSON* inner = outer.getObject("inner");
  // Fatal because the pointer is dereferenced next; getObject returns null when the field has the
  // wrong type.
  ASSERT_NE(inner, nullptr);
  JSONObjectReader in(*inner, "inner");
  EXPECT_EQ(in.getString("name"), "n");
  const auto mode = in.getString("mode");
  // A caller's own check enters the same error path as the reader's, and fieldName supplies the
  // text up to the key, such as field "inner.mode".
  if (mode != "automatic") in.addError(Error(in.fieldName("mode") + ": unknown mode"));
  EXPECT_EQ(errorText(in.finish()), "field \"inner.mode\": unknown mode");
  const JSON* items = outer.getArray("items");
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->size(), 1u);
  EXPECT_EQ(outer.getObject("items"), nullptr);
  EXPECT_EQ(errorText(outer.finish()), "field \"items\": expected object, got array");
}

TEST(JSONTypeName, NamesEachKind) {
  EXPECT_EQ(jsonTypeName(JSON()), "null");
  EXPECT_EQ(jsonTypeName(JSON::object()), "object");
  EXPECT_EQ(jsonTypeName(JSON::array()), "array");
  EXPECT_EQ(jsonTypeName(JSON("s")), "string");
  EXPECT_EQ(jsonTypeName(JSON(true)), "boolean");
  EXPECT_EQ(jsonTypeName(JSON(1)), "number");
  // Signed, unsigned and floating values share one name, because JSON has a single number type.
  EXPECT_EQ(jsonTypeName(JSON(1u)), "number");
  EXPECT_EQ(jsonTypeName(JSON(1.5)), "number");
}

}  // namespace
}  // namespace vk
