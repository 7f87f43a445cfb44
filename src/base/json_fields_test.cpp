/*
 * Writes a sample record through the table-driven JSON codec, reads it back, and holds the codec
 * to its exact output text, zero values and error messages. The sample has members for the
 * different value kinds and field options, and the JSONRecord and JSONEnumNames specialisations
 * tie those members to keys. Tests compare written text, read parsed text from zero with fromJSON,
 * or read over a filled record with readJSONOver. The specialisations come before the tests
 * because they must be declared before any use instantiates the templates.
 */
#include "base/json_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vk {
// Named after the file: the unity build shares one translation unit between test files.
namespace json_fields_test {

enum class Colour { none, red, green };

struct Item {
  std::string Name;
  std::uint32_t Size = 7;  // not zero: reading starts from zero all the same
  bool operator==(const Item&) const = default;
};

// A record that refuses a bare null, as some of the wire's lists do for their items.
struct StrictItem {
  int Port = 0;
  bool operator==(const StrictItem&) const = default;
};

struct Inner {
  std::string Origin;
  bool operator==(const Inner&) const = default;
};

// The defaulted comparison covers every member, so the round-trip test notices a member left out
// of the field table, provided full() gives it a value other than its default.
struct Sample {
  std::string Text;
  bool Flag = false;
  std::int64_t Count = 0;
  int Small = 0;
  std::uint32_t PID = 0;
  double Ratio = 0;
  std::optional<bool> Maybe;
  // Optional, so that null and an empty list stay distinct: nullopt writes null, while a present
  // but empty vector writes [].
  std::optional<std::vector<std::string>> Servers;
  std::vector<std::string> Tags;
  std::vector<Item> Items;
  std::optional<std::vector<StrictItem>> Ports;
  // One and Loose share a type, but only Loose is marked bareErrors() in the table, so the same
  // bad input gives two different messages.
  Item One;
  Item Loose;
  Colour Shade = Colour::none;
  JSON Raw;
  std::string Note;
  int Extra = 0;
  std::vector<std::string> Empty;
  Inner Flat;
  int Level = 0;
  std::string Renamed;
  std::string Mood;
  bool operator==(const Sample&) const = default;
};

// The messages carry no key, because readField passes them to addNested, which puts them inside
// the field's name. Only the first byte is checked. An empty string is refused, so a record with
// an empty Renamed writes "" but cannot be read back from that text.
Result<std::string> upperOnly(const JSON& v) {
  if (!v.is_string()) return fail("expected string, got " + std::string(jsonTypeName(v)));
  std::string s = v.get<std::string>();
  if (s.empty() || s[0] < 'A' || s[0] > 'Z') return fail("not upper case");
  return s;
}
JSON asIs(const std::string& s) { return JSON(s); }
std::string calm() { return "calm"; }

}  // namespace json_fields_test

namespace jft = json_fields_test;

template <>
struct JSONEnumNames<jft::Colour> {
  // The value none is listed under the empty string, so a zero Colour writes "" and "" reads back
  // as none. A name outside the list is an error.
  static constexpr std::array<std::pair<jft::Colour, std::string_view>, 3> names{
      {{jft::Colour::none, ""}, {jft::Colour::red, "red"}, {jft::Colour::green, "green"}}};
};

template <>
struct JSONRecord<jft::Item> {
  static constexpr std::string_view name = "Item";
  static constexpr auto fields = std::tuple{jsonField("name", &jft::Item::Name), jsonField("size", &jft::Item::Size)};
};

template <>
struct JSONRecord<jft::StrictItem> {
  static constexpr std::string_view name = "port";
  // Sends a null item on to JSONObjectReader, which refuses it as not an object. Without this,
  // decodeRecord would return the zero record and [null] would read as one entry with port 0.
  static constexpr bool nullIsError = true;
  static constexpr auto fields = std::tuple{jsonField("port", &jft::StrictItem::Port).limits(0, 65535)};
};

template <>
struct JSONRecord<jft::Inner> {
  // Does not appear in Sample's errors: the inlined() field is read through Sample's own reader,
  // so a wrong origin is reported as "Sample.origin".
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::tuple{jsonField("origin", &jft::Inner::Origin)};
};

template <>
struct JSONRecord<jft::Sample> {
  static constexpr std::string_view name = "Sample";
  // Table order sets both the order of written keys and the order of reads, and so which of
  // several errors is reported, whatever the order in the document. limits(1, 5) binds only a
  // value that is present; an absent level still reads as 0. as() copies the options set before
  // it, so the alias is kept.
  static constexpr auto fields = std::tuple{
      jsonField("text", &jft::Sample::Text),
      jsonField("flag", &jft::Sample::Flag),
      jsonField("count", &jft::Sample::Count),
      jsonField("small", &jft::Sample::Small),
      jsonField("pid", &jft::Sample::PID),
      jsonField("ratio", &jft::Sample::Ratio),
      jsonField("maybe", &jft::Sample::Maybe).omitEmpty(),
      jsonField("servers", &jft::Sample::Servers),
      jsonField("tags", &jft::Sample::Tags).nullClears(),
      jsonField("items", &jft::Sample::Items).bareErrors(),
      jsonField("ports", &jft::Sample::Ports),
      jsonField("one", &jft::Sample::One),
      jsonField("loose", &jft::Sample::Loose).bareErrors(),
      jsonField("shade", &jft::Sample::Shade),
      jsonField("raw", &jft::Sample::Raw),
      jsonField("note", &jft::Sample::Note).omitEmpty(),
      jsonField("extra", &jft::Sample::Extra).omitEmpty(),
      jsonField("empty", &jft::Sample::Empty).nullWhenEmpty(),
      jsonField("", &jft::Sample::Flat).inlined(),
      jsonField("level", &jft::Sample::Level).limits(1, 5),
      jsonField("renamed", &jft::Sample::Renamed).alias("old_name").as(jft::asIs, jft::upperOnly),
      jsonField("mood", &jft::Sample::Mood).zeroAs(jft::calm),
  };
};

namespace json_fields_test {

// Every member except Empty differs from its zero, so a value lost on the way shows up in a
// comparison.
Sample full() {
  Sample s;
  s.Text = "строка";
  s.Flag = true;
  // Too large in magnitude for 32 bits, so a narrowing conversion would change it.
  s.Count = -9000000000;
  s.Small = -3;
  s.PID = 4294967295u;
  s.Ratio = 0.25;
  // A present optional holding false is not empty, since isEmpty asks only whether there is a
  // value, so omitEmpty() still writes it.
  s.Maybe = false;
  s.Servers = std::vector<std::string>{"10.0.0.1"};
  s.Tags = {"a", "b"};
  s.Items = {Item{"x", 1}, Item{"y", 0}};
  s.Ports = std::vector<StrictItem>{StrictItem{53}};
  s.One = Item{"one", 2};
  s.Loose = Item{"loose", 3};
  s.Shade = Colour::green;
  s.Raw = JSON::parse(R"({"any":[1,"two"]})");
  s.Note = "n";
  s.Extra = 4;
  s.Flat = Inner{"here"};
  s.Level = 2;
  // Must start with an upper-case letter, or upperOnly refuses it when the record is read back.
  s.Renamed = "Name";
  s.Mood = "glad";
  return s;
}

// Uses EXPECT because the fatal ASSERT macros need a function returning void. After a failed parse
// the test is marked failed and continues with a null value.
JSON parsed(std::string_view text) {
  auto v = parseJSON(text, 1 << 16);
  EXPECT_TRUE(v) << errorText(v);
  return v ? *v : JSON();
}

TEST(JSONFields, WritesEveryKindInTableOrder) {
  EXPECT_EQ(dumpCompact(toJSON(full())),
            R"({"text":"строка","flag":true,"count":-9000000000,"small":-3,"pid":4294967295,"ratio":0.25,)"
            R"("maybe":false,"servers":["10.0.0.1"],"tags":["a","b"],"items":[{"name":"x","size":1},)"
            R"({"name":"y","size":0}],"ports":[{"port":53}],"one":{"name":"one","size":2},)"
            R"("loose":{"name":"loose","size":3},"shade":"green","raw":{"any":[1,"two"]},"note":"n","extra":4,)"
            R"("empty":null,"origin":"here","level":2,"renamed":"Name","mood":"glad"})");
  // Left out when empty, null for a missing optional, [] for an empty list.
  Sample zero;
  // Members are written as they stand: size shows its default 7, and mood is "" because zeroAs()
  // affects reading only. The omitEmpty() fields maybe, note and extra are missing.
  EXPECT_EQ(dumpCompact(toJSON(zero)),
            R"({"text":"","flag":false,"count":0,"small":0,"pid":0,"ratio":0,"servers":null,"tags":[],"items":[],)"
            R"("ports":null,"one":{"name":"","size":7},"loose":{"name":"","size":7},"shade":"","raw":null,)"
            R"("empty":null,"origin":"","level":0,"renamed":"","mood":""})");
}

TEST(JSONFields, ReadsBackWhatItWrites) {
  const Sample s = full();
  auto back = fromJSON<Sample>(toJSON(s));
  ASSERT_TRUE(back) << errorText(back);
  // Empty was written as null and reads as an empty list, so the records still compare equal.
  EXPECT_EQ(*back, s);
}

TEST(JSONFields, AbsentAndNullReadAsZero) {
  // A bare null is accepted because Sample does not set nullIsError. The unknown key "new" passes
  // because decodeRecord calls finish(), not finishStrict().
  for (const char* text : {"{}", "null", R"({"text":null,"items":null,"one":null,"maybe":null,"new":1})"}) {
    SCOPED_TRACE(text);
    auto s = fromJSON<Sample>(parsed(text));
    ASSERT_TRUE(s) << errorText(s);
    EXPECT_EQ(s->Text, "");
    EXPECT_EQ(s->One.Size, 0u);  // zero, not the record's own default
    EXPECT_FALSE(s->Maybe.has_value());
    EXPECT_FALSE(s->Servers.has_value());
    EXPECT_TRUE(s->Items.empty());
    EXPECT_EQ(s->Mood, "calm");  // a zero of its own
  }
  // Keys match without regard to case; a null item of a string list reads as "".
  auto s = fromJSON<Sample>(parsed(R"({"TEXT":"t","Servers":[null,"x"],"old_name":"Old"})"));
  ASSERT_TRUE(s) << errorText(s);
  EXPECT_EQ(s->Text, "t");
  EXPECT_EQ(*s->Servers, (std::vector<std::string>{"", "x"}));
  // The older key is used only when "renamed" is absent. A null "renamed" counts as there, so it
  // would leave the field zero even beside an "old_name" with a value.
  EXPECT_EQ(s->Renamed, "Old");
  // The current key wins over the older one.
  s = fromJSON<Sample>(parsed(R"({"old_name":"Old","renamed":"New"})"));
  ASSERT_TRUE(s) << errorText(s);
  EXPECT_EQ(s->Renamed, "New");
}

TEST(JSONFields, TheFirstWrongFieldIsNamedWithItsPath) {
  struct Case {
    const char* text;
    std::string error;
  };
  // Most expected texts follow from who reports the error. For "one":[] the nested Item reader
  // fails and its message is wrapped in Sample.one; for "loose":[] bareErrors() makes Sample's
  // reader check the type first. Likewise a bad item in "items" names only Item.size, while one in
  // "ports" carries both names. The number 2147483648 is one above the largest int.
  const Case cases[] = {
      {R"({"text":1})", "field \"Sample.text\": expected string, got number"},
      {R"({"flag":"yes"})", "field \"Sample.flag\": expected boolean, got string"},
      {R"({"count":1.5})", "field \"Sample.count\": expected integer, got number"},
      {R"({"small":2147483648})", "field \"Sample.small\": 2147483648 out of range [-2147483648, 2147483647]"},
      {R"({"pid":-1})", "field \"Sample.pid\": -1 out of range [0, 4294967295]"},
      {R"({"ratio":"x"})", "field \"Sample.ratio\": expected number, got string"},
      {R"({"maybe":0})", "field \"Sample.maybe\": expected boolean, got number"},
      {R"({"servers":["a",2]})", "field \"Sample.servers\": expected list of strings, item 1 is number"},
      {R"({"tags":{}})", "field \"Sample.tags\": expected array, got object"},
      {R"({"items":{}})", "field \"Sample.items\": expected array, got object"},
      {R"({"items":[{"size":"1"}]})", "field \"Item.size\": expected integer, got string"},
      {R"({"ports":[{"port":70000}]})", "field \"Sample.ports\": field \"port.port\": 70000 out of range [0, 65535]"},
      {R"({"ports":[null]})", "field \"Sample.ports\": \"port\": expected object, got null"},
      {R"({"one":[]})", "field \"Sample.one\": \"Item\": expected object, got array"},
      {R"({"one":{"name":false}})", "field \"Sample.one\": field \"Item.name\": expected string, got boolean"},
      {R"({"loose":[]})", "field \"Sample.loose\": expected object, got array"},
      {R"({"loose":{"name":false}})", "field \"Item.name\": expected string, got boolean"},
      {R"({"shade":"blue"})", "field \"Sample.shade\": unknown value \"blue\""},
      {R"({"origin":3})", "field \"Sample.origin\": expected string, got number"},
      {R"({"level":0})", "field \"Sample.level\": 0 out of range [1, 5]"},
      {R"({"renamed":"lower"})", "field \"Sample.renamed\": not upper case"},
      {R"({"old_name":1})", "field \"Sample.old_name\": expected string, got number"},
      {R"({"text":1,"flag":"x"})", "field \"Sample.text\": expected string, got number"},
      {"[]", "\"Sample\": expected object, got array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = fromJSON<Sample>(parsed(c.text));
    // Fatal, so that error() is read only from a failed result.
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.error);
  }
}

TEST(JSONFields, ReadingOverARecordKeepsWhatIsAbsent) {
  // Starts from a filled record, so that a kept value can be told from a zeroed one.
  Sample s = full();
  ASSERT_TRUE(readJSONOver(parsed(R"({"text":"new","tags":null,"count":null})"), s));
  EXPECT_EQ(s.Text, "new");
  EXPECT_TRUE(s.Tags.empty());       // null empties a nullClears() list
  EXPECT_EQ(s.Count, -9000000000);   // null keeps any other field
  EXPECT_EQ(s.Items, full().Items);  // absent keeps
  const Status bad = readJSONOver(parsed(R"({"flag":1})"), s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "field \"Sample.flag\": expected boolean, got number");
}

}  // namespace json_fields_test
}  // namespace vk
