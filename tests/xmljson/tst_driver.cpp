#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

extern char **environ;

namespace {

struct ToolRun
{
    int status = -1;
    std::string out;
    std::string err;
};

std::string readFile(const fs::path &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeFile(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string repeat(const std::string &text, std::size_t count)
{
    std::string result;
    result.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        result += text;
    return result;
}

std::set<std::string> filesIn(const fs::path &folder)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class DriverTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const char *tool = std::getenv("XMLJSON");
        ASSERT_NE(tool, nullptr) << "XMLJSON must name the xmljson executable";
        tool_ = tool;
        std::string pattern = (fs::temp_directory_path() / "xmljson-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        work_ = folder_ / "work";
        fs::create_directory(work_);
    }

    void TearDown() override { fs::remove_all(folder_); }

    // Runs the tool in the work folder; its standard output and error go to files beside it.
    ToolRun run(const std::vector<std::string> &arguments)
    {
        const fs::path out = folder_ / "stdout";
        const fs::path err = folder_ / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, work_.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::vector<char *> argv{tool_.data()};
        std::vector<std::string> copies(arguments);
        for (std::string &argument : copies)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ToolRun result;
        const int error = posix_spawn(&pid, tool_.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(error, 0);
        int status = 0;
        if (error == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        result.out = readFile(out);
        result.err = readFile(err);
        return result;
    }

    fs::path in(const std::string &name) const { return work_ / name; }

    std::string tool_;
    fs::path folder_;
    fs::path work_;
};

TEST_F(DriverTest, wrongArgumentCountsFailSilentlyAndTouchNothing)
{
    writeFile(in("in.xml"), "<a/>");
    for (const auto &arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"in.xml", "out.json", "x"}}) {
        const ToolRun result = run(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(filesIn(work_), std::set<std::string>{"in.xml"});
    }
}

TEST_F(DriverTest, helpGoesToStandardOutput)
{
    for (const std::string option : {"-h", "--help"}) {
        const ToolRun result = run({option});
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.out.find("Usage: xmljson INPUT OUTPUT"), std::string::npos);
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(DriverTest, singleOtherArgumentPrintsUsageAsError)
{
    writeFile(in("in.xml"), "<a/>");
    const ToolRun result = run({"in.xml"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Usage: xmljson INPUT OUTPUT"), std::string::npos);
    EXPECT_EQ(filesIn(work_), std::set<std::string>{"in.xml"});
}

TEST_F(DriverTest, convertsIntoOneLineReplacingOldOutput)
{
    writeFile(in("in.xml"), "<?xml version=\"1.0\"?>\r\n<a k=\"v\">\n  <b>x\ny</b>\n</a>\n");
    writeFile(in("out.json"), "old contents\non two lines\n");
    const ToolRun result = run({"in.xml", "out.json"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(in("out.json")), "{\"a\":{\"k\":\"v\",\"b\":\"x\\ny\"}}\n");
    EXPECT_EQ(filesIn(work_), (std::set<std::string>{"in.xml", "out.json"}));
}

TEST_F(DriverTest, inputWithoutElementsGivesEmptyObject)
{
    for (const std::string text : {"", " \n\t", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n"}) {
        writeFile(in("in.xml"), text);
        const ToolRun result = run({"in.xml", "out.json"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(readFile(in("out.json")), "{}\n");
    }
}

TEST_F(DriverTest, missingInputIsReportedAndCreatesNothing)
{
    const ToolRun result = run({"missing.xml", "out.json"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "xmljson: cannot read missing.xml: No such file or directory\n");
    EXPECT_TRUE(filesIn(work_).empty());
}

TEST_F(DriverTest, unreadableInputIsReported)
{
    fs::create_directory(in("folder.xml"));
    const ToolRun result = run({"folder.xml", "out.json"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "xmljson: cannot read folder.xml: Is a directory\n");
    EXPECT_FALSE(fs::exists(in("out.json")));
}

// The element name's terminator overwrites the line break after "x" while parsing, so the
// line must be counted in the file, not in the parsed buffer.
TEST_F(DriverTest, malformedInputKeepsOldOutputAndNamesThePosition)
{
    writeFile(in("in.xml"), "<r>\n<x\n>t &amp; u</x>\n  <y/ >\n</r>\n");
    writeFile(in("out.json"), "old contents\n");
    const ToolRun result = run({"in.xml", "out.json"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "xmljson: in.xml:4:6: expected >\n");
    EXPECT_EQ(readFile(in("out.json")), "old contents\n");
    EXPECT_EQ(filesIn(work_), (std::set<std::string>{"in.xml", "out.json"}));
}

TEST_F(DriverTest, malformedInputCreatesNoOutput)
{
    writeFile(in("in.xml"), "<a>");
    const ToolRun result = run({"in.xml", "out.json"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "xmljson: in.xml:1:4: unexpected end of data\n");
    EXPECT_EQ(filesIn(work_), std::set<std::string>{"in.xml"});
}

TEST_F(DriverTest, missingOutputFolderIsReported)
{
    writeFile(in("in.xml"), "<a/>");
    const ToolRun result = run({"in.xml", "nowhere/out.json"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "xmljson: cannot write nowhere/out.json: No such file or directory\n");
    EXPECT_EQ(filesIn(work_), std::set<std::string>{"in.xml"});
}

TEST_F(DriverTest, outputThatIsAFolderIsReportedAndLeavesNoTemporaryFile)
{
    writeFile(in("in.xml"), "<a/>");
    fs::create_directory(in("out.json"));
    const ToolRun result = run({"in.xml", "out.json"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("xmljson: cannot write out.json: ", 0), 0u) << result.err;
    EXPECT_EQ(filesIn(work_), (std::set<std::string>{"in.xml", "out.json"}));
}

TEST_F(DriverTest, tenThousandLevelsConvert)
{
    writeFile(in("in.xml"), repeat("<a>", 10000) + "x" + repeat("</a>", 10000));
    const ToolRun result = run({"in.xml", "out.json"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(in("out.json")),
              repeat("{\"a\":", 9999) + "{\"a\":\"x\"" + repeat("}", 10000) + "\n");
}

TEST_F(DriverTest, millionLevelsAreRefusedWithoutCrashing)
{
    writeFile(in("in.xml"), repeat("<a>", 1000000));
    const ToolRun result = run({"in.xml", "out.json"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "xmljson: in.xml:1:30002: elements nested more than 10000 levels deep\n");
    EXPECT_FALSE(fs::exists(in("out.json")));
}

} // namespace
