// The man page and completions come from the option definitions: every
// option the parser knows is in them, and the scripts parse.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tests/support/archives.h"
#include "tests/support/run.h"

namespace bftest {
namespace {

// Checks the generated man page and shell completions against the program itself. Option names are
// taken from the help text of the subcommands and JSON keys from a real listing, and each must
// then be found in the generated text, so an option or key added without documentation fails here.
// The completion scripts are also handed to their shells for a syntax check, and the bash one is
// run on two sample command lines.
std::vector<std::string> LongOptions(const std::string& help) {
  std::vector<std::string> names;
  const std::regex re("--[a-z][a-z-]*");
  // Takes every match in the text, repeats included; a repeated name is merely checked again.
  for (auto it = std::sregex_iterator(help.begin(), help.end(), re); it != std::sregex_iterator();
       ++it)
    if (it->str() != "--help") names.push_back(it->str());
  return names;
}

// The man page writes a dash as \- because roff may set a bare one as a hyphen: "--json" becomes
// "\-\-json".
std::string RoffDashes(const std::string& s) {
  std::string out;
  for (const char c : s) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

TEST(CliDocs, ManPageAndCompletionsHoldEveryOption) {
  const RunResult man = RunCli({"generate", "man"});
  const RunResult bash = RunCli({"generate", "bash"});
  const RunResult zsh = RunCli({"generate", "zsh"});
  ASSERT_EQ(man.code, 0);
  ASSERT_EQ(bash.code, 0);
  ASSERT_EQ(zsh.code, 0);
  EXPECT_EQ(man.out.rfind(".TH BASEFMT 1", 0), 0u);
  for (const char* cmd : {"list", "scan", "detect", "formats"}) {
    SCOPED_TRACE(cmd);
    EXPECT_NE(man.out.find(std::string(".SS \"") + cmd + "\""), std::string::npos);
    const RunResult help = RunCli({cmd, "--help"});
    // Starts at the option list, so the usage line above it adds no names. If the heading were
    // absent, substr would throw and the test would fail.
    const auto names = LongOptions(help.out.substr(help.out.find("Options:")));
    EXPECT_FALSE(names.empty());
    for (const std::string& n : names) {
      // The closing \fR makes this a match on the whole name; without it, --json would be
      // satisfied by --jsonl.
      EXPECT_NE(man.out.find("\\fB" + RoffDashes(n) + "\\fR"), std::string::npos) << n;
      EXPECT_NE(bash.out.find(n), std::string::npos) << n;
      EXPECT_NE(zsh.out.find(n), std::string::npos) << n;
    }
  }
  EXPECT_EQ(man.out.find(".SS \"generate\""), std::string::npos) << "the generator stays hidden";
  EXPECT_NE(man.out.find("CP866"), std::string::npos) << "the charsets are named";
  EXPECT_NE(man.out.find(".SH EMBEDDED ARCHIVES"), std::string::npos);
}

// Every key the JSON output writes is explained in the man page, which also
// has the attribute letters, the exit codes and examples.
TEST(CliDocs, ManPageExplainsTheJsonTheLettersAndTheExitCodes) {
  const RunResult man = RunCli({"generate", "man"});
  ASSERT_EQ(man.code, 0);
  for (const char* section : {".SH THE TABLE", ".SH JSON FIELDS", ".SH EXIT STATUS", ".SH EXAMPLES"})
    EXPECT_NE(man.out.find(section), std::string::npos) << section;
  TempTree t;
  // A ZIP with an encrypted entry (flag bit 0), so "encrypted" is written too.
  std::vector<u8> zip = Bytes("PK\x03\x04");
  for (const u8 b : {20, 0, 1, 0, 0, 0, 0, 0x60, 0x8F, 0x1C, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                     1, 0, 0, 0})
    zip.push_back(b);
  zip.push_back('A');
  zip.push_back('x');
  for (const char c : std::string("PK\x05\x06")) zip.push_back(u8(c));
  // 4 bytes of signature and 18 zeros make 22, the smallest end record a ZIP can have.
  zip.resize(zip.size() + 18, 0);
  // The missing path is there to bring out an "error" entry, and --summary-json to bring out the
  // summary's keys.
  const RunResult j = RunCli({"list", "--jsonl", "--summary-json", t.Write("a.zip", zip),
                              t.Path("missing")});
  const std::regex key("\"([a-z_]+)\":");
  std::set<std::string> keys;
  for (auto it = std::sregex_iterator(j.out.begin(), j.out.end(), key); it != std::sregex_iterator(); ++it)
    keys.insert((*it)[1]);
  // Guards the sample: a key that was never written would not reach the loop below and would go
  // unchecked.
  for (const char* k : {"encrypted", "path", "charset", "error", "summary"}) EXPECT_TRUE(keys.count(k)) << k << j.out;
  const std::string fields = man.out.substr(man.out.find(".SH JSON FIELDS"));
  for (const std::string& k : keys) {
    if (k == "formats" || k == "needs_listing" || k == "unrecognised" || k == "damaged" ||
        k == "errors" || k == "skipped" || k == "files" || k == "archives" || k == "summary")
      continue;  // the summary's counts, told in one sentence
    // The match is open at the end, so a key also passes if a longer bold word in these sections
    // begins with it.
    EXPECT_NE(fields.find("\\fB" + RoffDashes(k)), std::string::npos) << k;
  }
  for (const char* letter : {"\\fBr\\fR", "\\fBh\\fR", "\\fBE\\fR", "\\fBd\\fR", "\\fBa\\fR"})
    EXPECT_NE(man.out.find(letter), std::string::npos) << letter;
  EXPECT_NE(man.out.find("\\fB64\\fR"), std::string::npos);
  EXPECT_NE(man.out.find("\\fBFlags\\fR"), std::string::npos);
}

TEST(CliDocs, CompletionScriptsParse) {
  TempTree t;
  const RunResult bash = RunCli({"generate", "bash", "-o", t.Path("basefmt.bash")});
  ASSERT_EQ(bash.code, 0);
  // With -n bash reads the script and reports syntax errors without running it.
  const RunResult check = RunCommand({"bash", "-n", t.Path("basefmt.bash")});
  EXPECT_EQ(check.code, 0) << check.err;
  // The completion offers the subcommands and the values of --format.
  const RunResult offered = RunCommand(
      {"bash", "-c",
       "source " + t.Path("basefmt.bash") +
           "; COMP_WORDS=(basefmt list --format Q); COMP_CWORD=3; _basefmt; echo ${COMPREPLY[@]};"
           "COMP_WORDS=(basefmt s); COMP_CWORD=1; _basefmt; echo ${COMPREPLY[@]}"});
  // One line per echo: "Q" at word 3 completes to the one format tag that starts with it, and "s"
  // at word 1 to the one subcommand.
  EXPECT_EQ(offered.out, "QRK\nscan\n") << offered.err;
}

TEST(CliDocs, ZshCompletionParses) {
  if (!HaveProgram("zsh")) GTEST_SKIP() << "zsh is not installed: its script is not parsed";
  TempTree t;
  ASSERT_EQ(RunCli({"generate", "zsh", "-o", t.Path("_basefmt")}).code, 0);
  // The option -n has the same meaning as for bash, so this covers syntax but not what the script
  // offers.
  const RunResult z = RunCommand({"zsh", "-n", t.Path("_basefmt")});
  EXPECT_EQ(z.code, 0) << z.err;
}

}  // namespace
}  // namespace bftest
