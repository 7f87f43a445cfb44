/*
 * Runs imports, line checks, extension lookup and exports against fixed inputs and exact outputs.
 * The import table covers both forms, each with lists that are taken and texts that are refused,
 * and compares whole messages where the text is fixed. Several cases exist for the line number
 * alone: blank lines, comments and a leading byte-order mark must not shift it. The export test
 * ends by reading its own output back, which ties the writer to the reader.
 */
#include "domainrules/rule_files.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

using Rules = std::vector<std::string>;

// One row of the import table; a non-empty error means the import must fail, and rules is then not
// looked at.
struct ImportCase {
  const char* name;
  std::string content;
  std::string extension;
  Rules rules;        // when error is empty
  std::string error;  // the whole message, or its beginning when it ends in "…"
};

TEST(ParseImportedDomainRules, Table) {
  // Kept as a literal of its own: a hex escape takes in every hex digit after it, so written
  // directly before b.example it would swallow the b.
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<ImportCase> cases = {
      {"mark, CR LF, blanks and both comment marks",
       bom + "b.example\r\n\r\n# note\r\n; other\r\n  a.example  \r\n",
       ".txt",
       {"a.example", "b.example"},
       ""},
      {"scheme, capitals, path, port and a wildcard reduce to the host",
       "https://Mail.Example.ORG/inbox?x=1\nhttp://c.example:8080\n*.d.example\n.e.example\nf.example.",
       ".txt",
       {"c.example", "d.example", "e.example", "f.example", "mail.example.org"},
       ""},
      {"decorated repeats import once", "A.example\nhttps://a.example/\n*.a.example:443", "", {"a.example"}, ""},
      {"array form", R"(["x.example", "# skipped", "Y.example"])", ".json", {"x.example", "y.example"}, ""},
      {"object form",
       R"({"domain_suffixes": ["p.example", "q.example"], "other": 1})",
       ".JSON ",
       {"p.example", "q.example"},
       ""},
      {"object without the key imports none", R"({"rules": ["p.example"]})", ".json", {}, ""},
      {"a .list file starting with [ is JSON", R"(["l.example"])", ".list", {"l.example"}, ""},
      {"a mark before a newline and [ still reads as JSON", bom + "\r\n[\"m.example\"]", ".txt", {"m.example"}, ""},
      {"empty text file", "", ".txt", {}, ""},
      {"a blank on line 7",
       "a.example\nb.example\n\n# c\nd.example\ne.example\nf example\ng.example",
       ".txt",
       {},
       "строка 7 не похожа на доменное имя"},
      {"lines count from the file's first line, blank ones included",
       "\n\n\na_b.example",
       ".txt",
       {},
       "строка 4 не похожа на доменное имя"},
      {"a mark before blank lines does not shift the numbers",
       bom + "\r\n\r\na..example",
       "",
       {},
       "строка 3 не похожа на доменное имя"},
      {"a Cyrillic name the grammar refuses",
       "ok.example\nпример.рф",
       ".txt",
       {},
       "строка 2 не похожа на доменное имя"},
      {"a backslash", "a\\b.example", ".txt", {}, "строка 1 не похожа на доменное имя"},
      {"position in a JSON array", R"(["a.example", "bad name"])", ".json", {}, "строка 2 не похожа на доменное имя"},
      {"plain text in .json", "a.example\nb.example", ".json", {}, "не удалось прочитать JSON: …"},
      {"empty .json", "", ".json", {}, "не удалось прочитать JSON: …"},
      {"an array of numbers", "[1, 2]", ".json", {}, "не удалось прочитать JSON: …"},
      {"domain_suffixes not a list",
       R"({"domain_suffixes": "a.example"})",
       ".json",
       {},
       "не удалось прочитать JSON: …"},
  };
  for (const ImportCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parseImportedDomainRules(c.content, c.extension);
    if (c.error.empty()) {
      // ASSERT leaves the whole test function, so the first row with the wrong outcome ends the
      // table; the EXPECT checks let later rows run.
      ASSERT_TRUE(parsed) << parsed.error().message();
      EXPECT_EQ(*parsed, c.rules);
      continue;
    }
    ASSERT_FALSE(parsed) << ::testing::PrintToString(*parsed);
    const std::string& message = parsed.error().message();
    if (c.error.ends_with("…")) {
      // The ellipsis takes several bytes in UTF-8, so its length is measured and not assumed to be
      // 1.
      const std::string prefix = c.error.substr(0, c.error.size() - std::string("…").size());
      // The message must also be longer than the prefix, which proves that a cause follows the
      // fixed words.
      EXPECT_TRUE(message.starts_with(prefix) && message.size() > prefix.size()) << message;
    } else {
      EXPECT_EQ(message, c.error);
    }
  }
}

TEST(FirstNonDomainRuleLine, NamesTheFirstBadEntryAndSkipsComments) {
  // The last entry passes because its scheme, port and slash are removed before the grammar sees
  // it.
  EXPECT_EQ(firstNonDomainRuleLine({"a.example", "", "# x", "; y", "https://b.example:1/"}), 0u);
  // Entries 2 and 3 are both bad, and the earlier one is reported.
  EXPECT_EQ(firstNonDomainRuleLine({"a.example", "-a.example", "a_b.example"}), 2u);
  EXPECT_EQ(firstNonDomainRuleLine({"a.example", "*"}), 2u);
  EXPECT_EQ(firstNonDomainRuleLine({}), 0u);
  EXPECT_EQ(notADomainRuleLine(12).message(), "строка 12 не похожа на доменное имя");
}

TEST(RuleFileExtension, TakesTheLastDotOfTheFileName) {
  EXPECT_EQ(ruleFileExtension("C:\\rules\\list.JSON"), ".JSON");
  // The dot in a.b comes before the last slash, so it is part of a directory name; the next line
  // checks the same with backslashes.
  EXPECT_EQ(ruleFileExtension("/home/u/a.b/rules"), "");
  EXPECT_EQ(ruleFileExtension("C:\\a.b\\rules"), "");
  EXPECT_EQ(ruleFileExtension("rules.tar.txt"), ".txt");
  EXPECT_EQ(ruleFileExtension("rules"), "");
}

TEST(EncodeExportedDomainRules, BytesOfBothForms) {
  EXPECT_EQ(encodeExportedDomainRules({"a.example", "b.example"}, ".txt"), "a.example\r\nb.example\r\n");
  // An empty list still gets the closing line break, so the file is not zero bytes long.
  EXPECT_EQ(encodeExportedDomainRules({}, ".txt"), "\r\n");
  EXPECT_EQ(encodeExportedDomainRules({"a.example", "b.example"}, ".Json"),
            "[\n  \"a.example\",\n  \"b.example\"\n]\r\n");
  EXPECT_EQ(encodeExportedDomainRules({}, ".json"), "[]\r\n");
  // What is written reads back as it was.
  const Rules rules{"a.example", "b.example"};
  EXPECT_EQ(parseImportedDomainRules(encodeExportedDomainRules(rules, ".json"), ".json").value(), rules);
  EXPECT_EQ(parseImportedDomainRules(encodeExportedDomainRules(rules, ".txt"), ".txt").value(), rules);
}

}  // namespace
}  // namespace vk
