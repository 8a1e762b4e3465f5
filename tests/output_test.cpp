/*
 * Checks the text the command output layer prints. It covers the success and error JSON envelopes
 * byte for byte, the key order of Row items against Record items, and how one string is escaped
 * inside a row versus an error record. It also covers the report that skipped rows turn a success
 * into, and how text mode escapes control characters for a terminal. The skipped-rows list is
 * shared state: its test clears it before and after, and printSuccess consults it before printing
 * anything.
 */
#include <gtest/gtest.h>

#include "cmd/output.h"
#include "core/app_error.h"
#include "core/skipped_rows.h"

namespace quorix::cmd {
namespace {

// Row items print id first, then the remaining keys alphabetically, then state, created_at and
// updated_at in that order, so address, name and up_kbps sit between id and state here.
TEST(Envelope, RowKeysPrintIdFirstThenSortedThenStateAndTimes) {
  Row row = {{"updated_at", "u"}, {"state", "enable"}, {"name", "n"}, {"id", "i"},
             {"created_at", "c"}, {"address", "a"},    {"up_kbps", 0}};
  // Two-space indentation at each level and a newline after the closing brace.
  EXPECT_EQ(successEnvelope("device", std::vector<Row>{row}),
            "{\n"
            "  \"success\": true,\n"
            "  \"results\": {\n"
            "    \"device\": [\n"
            "      {\n"
            "        \"id\": \"i\",\n"
            "        \"address\": \"a\",\n"
            "        \"name\": \"n\",\n"
            "        \"up_kbps\": 0,\n"
            "        \"state\": \"enable\",\n"
            "        \"created_at\": \"c\",\n"
            "        \"updated_at\": \"u\"\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}\n");
}

TEST(Envelope, EmptyListIsAnEmptyArray) {
  // An empty list still prints its key, with [].
  EXPECT_EQ(successEnvelope("devices", std::vector<Row>{}),
            "{\n  \"success\": true,\n  \"results\": {\n    \"devices\": []\n  }\n}\n");
}

TEST(Envelope, NestedValuesAreIndentedAndMapsSorted) {
  // Nested objects are sorted too (en before fr), arrays put one element per line, and empty
  // containers stay inline as {} and [].
  Row row = {{"country_name", {{"fr", "France"}, {"en", "France"}}},
             {"list", {1, 2}},
             {"none", Row::array()},
             {"empty", Row::object()},
             {"flag", true},
             {"nothing", nullptr}};
  EXPECT_EQ(successEnvelope("x", std::vector<Row>{row}),
            "{\n  \"success\": true,\n  \"results\": {\n    \"x\": [\n      {\n"
            "        \"country_name\": {\n"
            "          \"en\": \"France\",\n"
            "          \"fr\": \"France\"\n"
            "        },\n"
            "        \"empty\": {},\n"
            "        \"flag\": true,\n"
            "        \"list\": [\n"
            "          1,\n"
            "          2\n"
            "        ],\n"
            "        \"none\": [],\n"
            "        \"nothing\": null\n"
            "      }\n    ]\n  }\n}\n");
}

TEST(Envelope, RecordsKeepTheirOwnOrder) {
  Record r;
  r["system_warnings"] = Record::array();
  r["system_applied"] = {"a"};
  // Record items keep insertion order, so system_warnings prints before system_applied, against
  // the alphabet.
  EXPECT_EQ(successEnvelope("db", std::vector<Record>{r}),
            "{\n  \"success\": true,\n  \"results\": {\n    \"db\": [\n      {\n"
            "        \"system_warnings\": [],\n"
            "        \"system_applied\": [\n          \"a\"\n        ]\n"
            "      }\n    ]\n  }\n}\n");
}

// One input string and the JSON text expected for it in each of the two places it can appear.
struct EscapeCase {
  std::string in;
  std::string inRow;       // as written inside a result row
  std::string inEnvelope;  // as written in the error record
};

TEST(Envelope, StringEscapes) {
  const EscapeCase cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")", R"("a<b>&c")"},
      {"q\"b\\", R"("q\"b\\")", R"("q\"b\\")"},
      {"l\nt\tr\r", R"("l\nt\tr\r")", R"("l\nt\tr\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")", R"("\u0001\u001f")"},
      {"bad\xff", R"("bad\ufffd")", R"("bad\ufffd")"},
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\"", "\"\xc3\xa9t\xc3\xa9\""},
      {"\xe2\x80\xa8", R"("\u2028")", R"("\u2028")"},
  };
  for (const auto& c : cases) {
    std::string row = successEnvelope("r", std::vector<Row>{Row{{"k", c.in}}});
    // The trailing newline in the search pins the escaped value as the whole field.
    EXPECT_NE(row.find("\"k\": " + c.inRow + "\n"), std::string::npos) << row;
    std::string err = errorEnvelope("not_found", "k", c.in);
    EXPECT_NE(err.find("\"msg\": " + c.inEnvelope + "\n"), std::string::npos) << err;
  }
}

TEST(Envelope, Failure) {
  EXPECT_EQ(errorEnvelope("not_found", "device_not_found", "no device with that name"),
            "{\n"
            "  \"success\": false,\n"
            "  \"errors\": {\n"
            "    \"code\": \"not_found\",\n"
            "    \"key\": \"device_not_found\",\n"
            "    \"msg\": \"no device with that name\"\n"
            "  }\n"
            "}\n");
}

// What text mode writes to a terminal: control characters of any kind but
// tab show escaped; printable text in any script stays as it is.
// Rows left out of files end the action as one error naming each once,
// grouped by file; an id that is no plain identifier is quoted.
TEST(SkippedRows, TurnTheSuccessIntoOneReport) {
  // The list persists across tests, so it is emptied first.
  skipped::clear();
  skipped::leftOut("/etc/a", {{"t1", "id-1", "invalid name"}});
  skipped::leftOut("/etc/b", {{"t2", "x\ny", "invalid key"}});
  // The repeated id-1 is reported once, and the second batch for /etc/a joins its first group
  // although /etc/b came in between.
  skipped::leftOut("/etc/a", {{"t1", "id-1", "invalid name"}, {"t1", "id-2", "invalid command"}});
  const std::string want =
      "left out of /etc/a: t1 id id-1 (invalid name); t1 id id-2 (invalid command);"
      " left out of /etc/b: t2 id \"x\\ny\" (invalid key)";
  EXPECT_EQ(skipped::report(), want);
  try {
    // With rows pending, printSuccess throws instead of printing; reaching the next line is a
    // failure.
    printSuccess("x", std::vector<Row>{}, "done");
    ADD_FAILURE() << "printed a success";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "system_error");
    EXPECT_EQ(e.key(), "rows_skipped");
    EXPECT_EQ(e.msg(), want);
  }
  // Clearing empties the report, leaving later tests an empty list.
  skipped::clear();
  EXPECT_EQ(skipped::report(), "");
}

TEST(TerminalText, ControlsShowEscaped) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain\ttab", "plain\ttab"},
      {"\x1b[2K\rFAKE LINE", "\\x1b[2K\\x0dFAKE LINE"},
      {"bell\a", "bell\\x07"},
      {"two\nlines", "two\\x0alines"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b"
       "31m",
       "csi\\u009b31m"},  // U+009B, the 8-bit CSI
      {"raw\x9b"
       "31m",
       "raw\\x9b31m"},                                           // a lone byte that is no UTF-8
      {"caf\xc3\xa9 \xe2\x86\x91", "caf\xc3\xa9 \xe2\x86\x91"},  // é ↑
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},                          // U+00A0 is no control
  };
  for (const Case& c : cases) EXPECT_EQ(terminalText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quorix::cmd
