// basefmt as a script sees it: JSON documents, exit status and messages.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/scratch.h"

namespace bftest {
namespace {

namespace fs = std::filesystem;

// Runs the command-line program as a separate caller would and checks its exit status, messages
// and JSON. The statuses told apart are 0 for success, 1 for a file that is not recognised, 2 for
// one that cannot be read and 64 for a usage error. Tests that need input files write them to a
// scratch folder of their own, and JSON output goes through one parsing helper.
rapidjson::Document Json(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  EXPECT_FALSE(d.HasParseError()) << text;
  return d;
}

TEST(Cli, FormatsJsonHasEveryFieldInRegistrationOrder) {
  const RunResult r = RunCli({"formats", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto d = Json(r.out);
  ASSERT_TRUE(d.IsArray());
  // The count and the first and last tags pin the ends of the list; a newly registered format
  // changes this number and perhaps the indexes below.
  ASSERT_EQ(d.Size(), 26u);
  EXPECT_STREQ(d[0]["Tag"].GetString(), "ACE");
  EXPECT_STREQ(d[25]["Tag"].GetString(), "ZXZ");
  const char* kKeys[] = {"ModuleName", "Tag", "Description", "Packer", "Unpacker", "ExtractCmd",
                         "ListCmd", "Level5Switch", "ListFileChar", "OptionChar", "ModeByte",
                         "Flags"};
  for (const auto& row : d.GetArray()) {
    for (const char* k : kKeys) EXPECT_TRUE(row.HasMember(k)) << k;
    EXPECT_STREQ(row["ModuleName"].GetString(), "base.fmt");
    // The keys named above are 12 of the 30, so the count is what catches a field added or dropped
    // among the rest.
    EXPECT_EQ(row.MemberCount(), 30u);
  }
  EXPECT_EQ(d[8]["Flags"].GetUint(), 0x104u);  // CDDIR
}

TEST(Cli, UnrecognisedFileIsListedAsNullAndExitsOne) {
  Scratch t("cli");
  const auto f = t.Write("plain.txt", "just some text, no archive here\n").string();
  const RunResult r = RunCli({"list", "--json", f});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("plain.txt"), std::string::npos) << r.err;
  // The document is complete on standard output even though the status is 1.
  const auto d = Json(r.out);
  EXPECT_STREQ(d["charset"].GetString(), "auto");
  const auto& a = d["archives"][0];
  EXPECT_FALSE(a.HasMember("charset")) << "no names, no charset";
  EXPECT_EQ(a["file"].GetString(), f);
  EXPECT_TRUE(a["format"].IsNull());
  EXPECT_TRUE(a["result"].IsNull());
  EXPECT_EQ(a["items"].Size(), 0u);
}

TEST(Cli, UnreadableFileIsAnErrorEntryAndTwoWinsOverOne) {
  Scratch t("cli");
  const auto plain = t.Write("plain.txt", "text").string();
  const auto missing = (t / "missing.zip").string();
  const RunResult r = RunCli({"list", "--json", plain, missing});
  // The text file alone would give 1 and the missing one gives 2; the higher status is reported
  // for the run.
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("missing.zip"), std::string::npos) << r.err;
  const auto d = Json(r.out);
  ASSERT_EQ(d["archives"].Size(), 2u);
  // The failed file keeps its place in argument order, as the second entry.
  const auto& e = d["archives"][1];
  EXPECT_TRUE(e["format"].IsNull());
  EXPECT_TRUE(e.HasMember("error"));
}

TEST(Cli, APipeOrDeviceIsRefusedWithoutBlocking) {
  Scratch t("cli");
  const auto fifo = (t / "pipe.zip").string();
  // Mode 0600 lets the owner read the pipe, so the refusal comes from the kind of file and not
  // from its permissions.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // No writer ever opens the pipe: an open that waited would hang here.
  for (const std::string& f : {fifo, std::string("/dev/null")}) {
    const RunResult r = RunCli({"list", f});
    EXPECT_EQ(r.code, 2) << f;
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
  }
}

TEST(Cli, UnknownFormatTagIsAnError) {
  Scratch t("cli");
  const RunResult r = RunCli({"list", "--format", "NOPE", t.Write("x", "x").string()});
  EXPECT_EQ(r.code, 64) << "a usage error";
  EXPECT_NE(r.err.find("NOPE"), std::string::npos);
}

TEST(Cli, DelimiterMustBeOneCharacter) {
  Scratch t("cli");
  EXPECT_NE(RunCli({"list", "--delimiter", "ab", t.Write("x", "x").string()}).code, 0);
}

TEST(Cli, VersionNamesTheModule) {
  const RunResult r = RunCli({"--version"});
  EXPECT_EQ(r.code, 0);
  // The version and module name are spelled out here and must change together with the program's.
  EXPECT_NE(r.out.find("0.6.1"), std::string::npos);
  EXPECT_NE(r.out.find("Quendel fmt by Ovrin"), std::string::npos);
}

}  // namespace
}  // namespace bftest
