/*
 * Runs the xmljson executable as a child process and checks what its caller would see: the exit
 * status, both output streams, the output file and the names left in the folder. SetUp makes a
 * fresh temporary folder for each test, the test writes its inputs into a work folder inside it,
 * and run() starts the tool there, waits for it and reads the captured streams back. Because the
 * tool's current folder is that work folder, arguments and messages carry bare file names. Larger
 * families of cases are tables fed to parameterised suites. The environment variable XMLJSON must
 * name the executable before anything can run.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// POSIX leaves this declaration to the program. start() passes the variable on, so the tool
// inherits the environment of the tests.
extern char **environ;

namespace {

struct ToolRun
{
    // Stays -1 when the tool could not be started or was ended by a signal. An exit status lies
    // between 0 and 255, so a crash cannot be mistaken for an expected 0 or 1.
    int status = -1;
    std::string out;
    std::string err;
    // The largest resident set of the run in KiB, the unit Linux uses for it; 0 unless the tool
    // exited normally.
    long peakKib = 0;
};

// Gives the bytes unchanged. A file that is missing reads as an empty string, so a test that must
// tell the two apart looks at fs::exists or filesIn as well.
std::string readFile(const fs::path &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Creates the file or replaces its whole contents, with no translation of line ends.
void writeFile(const fs::path &path, const std::string &text)
{
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before a tool started next can open it.
    std::ofstream(path, std::ios::binary) << text;
}

std::string repeat(const std::string &text, std::size_t count)
{
    std::string result;
    // One reservation covers the whole result, such as the 3,000,000 bytes of the input with a
    // million levels.
    result.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        result += text;
    }
    return result;
}

// Lists one level only: a subfolder appears by its name, without its contents. Hidden files are
// included, which is how a forgotten temporary file would show. The set makes comparisons
// independent of the order in which the folder is read.
std::set<std::string> filesIn(const fs::path &folder)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class DriverTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on
        // tool_ and work_ being set.
        const char *tool = std::getenv("XMLJSON");
        ASSERT_NE(tool, nullptr) << "XMLJSON must name the xmljson executable";
        // start() changes into work_ before it executes the tool, so a relative path with a slash
        // in it would be looked up from there and not from where the tests were launched.
        tool_ = tool;
        std::string pattern = (fs::temp_directory_path() / "xmljson-test-XXXXXX").string();
        // mkdtemp replaces the six X's in the string itself, so the string must be writable and
        // holds the real folder name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        work_ = folder_ / "work";
        fs::create_directory(work_);
    }

    // Runs after a failed assertion in the test body too, so the folder and the sparse or large
    // files in it do not pile up.
    void TearDown() override { fs::remove_all(folder_); }

    // Starts the tool in the work folder, reading `input` if given; its standard output and
    // error go to files beside the work folder.
    pid_t start(const std::vector<std::string> &arguments, int input = -1,
                const std::vector<std::string> &launcher = {})
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child carries out these actions in the order they are added, and only the child
        // changes folder; the test process stays where it was.
        posix_spawn_file_actions_addchdir_np(&actions, work_.c_str());
        if (input >= 0) {
            // The duplicate made by dup2 is not closed on exec, even though the descriptors passed
            // in were opened with O_CLOEXEC. The tool therefore receives the pipe as standard
            // input and under no other number.
            posix_spawn_file_actions_adddup2(&actions, input, 0);
        }
        // O_TRUNC matters for tests that run the tool several times: without it a shorter output
        // would keep the tail of the previous one.
        posix_spawn_file_actions_addopen(&actions, 1, outPath().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The command line is the launcher with its options, then the tool, then the tool's
        // arguments. With no launcher the tool comes first and is executed directly. The strings
        // are copied because argv needs writable characters.
        std::vector<std::string> copies(launcher);
        copies.push_back(tool_);
        copies.insert(copies.end(), arguments.begin(), arguments.end());
        std::vector<char *> argv;
        // The pointers are taken only once copies has stopped growing. A later push_back could
        // move the strings and leave the earlier pointers dangling.
        for (std::string &argument : copies) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        // The error comes back as the return value, not in errno. The search through PATH applies
        // to names without a slash, which lets a launcher be given as plain "prlimit".
        const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // EXPECT is used because ASSERT returns without a value and so cannot stand in a function
        // that returns one. Callers learn of the failure from the -1.
        EXPECT_EQ(error, 0);
        return error == 0 ? pid : -1;
    }

    // `launcher` runs the tool, with the tool's path and the arguments as its own.
    ToolRun run(const std::vector<std::string> &arguments, int input = -1,
                const std::vector<std::string> &launcher = {})
    {
        const pid_t pid = start(arguments, input, launcher);
        ToolRun result;
        int status = 0;
        rusage usage{};
        // The check on pid comes first because wait4 with -1 would wait for whichever child ends
        // next. wait4 is used instead of waitpid since it also reports the memory of this one
        // child.
        if (pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
            result.peakKib = usage.ru_maxrss;
        }
        // Read only after the child has ended, when both captures are complete. They are read
        // after a crash as well, so that its messages can be compared.
        result.out = readFile(outPath());
        result.err = readFile(errPath());
        return result;
    }

    // Both captures lie outside work_, so filesIn(work_) lists just what the test and the tool put
    // there.
    fs::path outPath() const { return folder_ / "stdout"; }
    fs::path errPath() const { return folder_ / "stderr"; }

    // The full path for the test's own file operations. The tool is given the bare name, which it
    // resolves in the same folder.
    fs::path in(const std::string &name) const { return work_ / name; }

    std::string tool_;
    fs::path folder_;
    fs::path work_;
};

// No arguments and three arguments both end with status 1 and not a word on either stream. A
// single argument is treated differently, as the next two tests show.
TEST_F(DriverTest, wrongArgumentCountsFailSilentlyAndTouchNothing)
{
    writeFile(in("in.xml"), "<a/>");
    for (const auto &arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"in.xml", "out.json", "x"}}) {
        const ToolRun result = run(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        // The second case names a valid input and output, so finding in.xml alone shows that the
        // count is checked before any conversion takes place.
        EXPECT_EQ(filesIn(work_), std::set<std::string>{"in.xml"});
    }
}

// Both spellings succeed and write to standard output, unlike the usage shown for a wrong call.
// Only the usage line is looked for, so the rest of the help text is free to change.
TEST_F(DriverTest, helpGoesToStandardOutput)
{
    for (const std::string option : {"-h", "--help"}) {
        const ToolRun result = run({option});
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.out.find("Usage: xmljson INPUT OUTPUT"), std::string::npos);
        EXPECT_EQ(result.err, "");
    }
}

// The same usage line as for help, but on standard error and with status 1, even though the one
// argument names a readable input.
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
    // Mixes CR LF and LF line ends. Whitespace between elements is dropped, while the line break
    // inside the text of b is kept and escaped, so the result stays on one line.
    writeFile(in("in.xml"), "<?xml version=\"1.0\"?>\r\n<a k=\"v\">\n  <b>x\ny</b>\n</a>\n");
    writeFile(in("out.json"), "old contents\non two lines\n");
    const ToolRun result = run({"in.xml", "out.json"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Comparing the whole file shows that nothing of the old two lines remains and that exactly
    // one line feed ends the result.
    EXPECT_EQ(readFile(in("out.json")), "{\"a\":{\"k\":\"v\",\"b\":\"x\\ny\"}}\n");
    EXPECT_EQ(filesIn(work_), (std::set<std::string>{"in.xml", "out.json"}));
}

// An input with no element is a success, whether it is empty, blank, or holds only a declaration
// and a comment.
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
    // The message repeats the argument as it was given and ends with the system's text for the
    // error.
    EXPECT_EQ(result.err, "xmljson: cannot read missing.xml: No such file or directory\n");
    EXPECT_TRUE(filesIn(work_).empty());
}

TEST_F(DriverTest, unreadableInputIsReported)
{
    // Linux lets a folder be opened for reading but fails the read itself, which makes this a
    // different failure from a missing file.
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
    // The fourth line is two spaces, the opening bracket, y, a slash and a space. That space is
    // the sixth byte, standing where the closing bracket belongs, hence 4:6.
    writeFile(in("in.xml"), "<r>\n<x\n>t &amp; u</x>\n  <y/ >\n</r>\n");
    writeFile(in("out.json"), "old contents\n");
    const ToolRun result = run({"in.xml", "out.json"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "xmljson: in.xml:4:6: expected >\n");
    EXPECT_EQ(readFile(in("out.json")), "old contents\n");
    EXPECT_EQ(filesIn(work_), (std::set<std::string>{"in.xml", "out.json"}));
}

// The parse changes the text in place, so the line is counted in the input read again, or, for
// an input that cannot be read again, in a copy kept before parsing.
TEST_F(DriverTest, malformedInputNamesThePositionWhetherFileOrPipe)
{
    const std::string text = "<a>\n<b\n";
    writeFile(in("in.xml"), text);
    EXPECT_EQ(run({"in.xml", "out.json"}).err, "xmljson: in.xml:3:1: expected >\n");

    int pipe[2];
    // With O_CLOEXEC the tool gets no copy of the write end. A copy held by the reader itself
    // would keep it from ever seeing the end of the input.
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    // The text fits the pipe's buffer, so it is written whole before the tool starts.
    const bool written = ::write(pipe[1], text.data(), text.size()) == ssize_t(text.size());
    ::close(pipe[1]);
    const ToolRun result = run({"/dev/stdin", "out.json"}, pipe[0]);
    ::close(pipe[0]);
    // Checked only after both ends are closed, because a failed ASSERT leaves the test at once.
    ASSERT_TRUE(written);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "xmljson: /dev/stdin:3:1: expected >\n");
    EXPECT_EQ(filesIn(work_), std::set<std::string>{"in.xml"});
}

TEST_F(DriverTest, malformedInputCreatesNoOutput)
{
    writeFile(in("in.xml"), "<a>");
    const ToolRun result = run({"in.xml", "out.json"});
    EXPECT_EQ(result.status, 1);
    // The text is three bytes long, and the error points one past the last of them, at column 4.
    EXPECT_EQ(result.err, "xmljson: in.xml:1:4: unexpected end of data\n");
    EXPECT_EQ(filesIn(work_), std::set<std::string>{"in.xml"});
}

TEST_F(DriverTest, missingOutputFolderIsReported)
{
    writeFile(in("in.xml"), "<a/>");
    const ToolRun result = run({"in.xml", "nowhere/out.json"});
    EXPECT_EQ(result.status, 1);
    // The path is reported as it was typed, with its missing folder.
    EXPECT_EQ(result.err, "xmljson: cannot write nowhere/out.json: No such file or directory\n");
    EXPECT_EQ(filesIn(work_), std::set<std::string>{"in.xml"});
}

TEST_F(DriverTest, outputThatIsAFolderIsReportedAndLeavesNoTemporaryFile)
{
    writeFile(in("in.xml"), "<a/>");
    fs::create_directory(in("out.json"));
    const ToolRun result = run({"in.xml", "out.json"});
    EXPECT_EQ(result.status, 1);
    // rfind with start 0 tests for a prefix. The system's reason after it is left open, and the
    // whole message is printed if the prefix differs.
    EXPECT_EQ(result.err.rfind("xmljson: cannot write out.json: ", 0), 0u) << result.err;
    EXPECT_EQ(filesIn(work_), (std::set<std::string>{"in.xml", "out.json"}));
}

// Renaming a file over a FIFO or a device would remove it instead of writing to it.
TEST_F(DriverTest, outputFifoIsWrittenIntoAndKept)
{
    writeFile(in("in.xml"), "<a>x</a>");
    ASSERT_EQ(::mkfifo(in("out.json").c_str(), 0600), 0);
    // Held open for reading and writing, the FIFO has a reader when the tool opens it, and the
    // short text fits its buffer.
    const int fifo = ::open(in("out.json").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    const ToolRun result = run({"in.xml", "out.json"});
    char received[64];
    // The descriptor is non-blocking, so if the tool wrote nothing this returns -1 at once instead
    // of hanging. The max below turns that into an empty string.
    const ssize_t got = ::read(fifo, received, sizeof received);
    ::close(fifo);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(std::string(received, static_cast<std::size_t>(std::max<ssize_t>(got, 0))),
              "{\"a\":\"x\"}\n");
    // A tool that renamed a finished file over the name would leave a regular file here.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(in("out.json"))));
    EXPECT_EQ(filesIn(work_), (std::set<std::string>{"in.xml", "out.json"}));
}

TEST_F(DriverTest, outputLinkStaysALinkToTheNewText)
{
    writeFile(in("in.xml"), "<a/>");
    fs::create_directory(in("data"));
    writeFile(in("data/old.json"), "old contents\n");
    // A relative link to an existing file, a relative link to a file not there yet, and an
    // absolute link. Relative targets are resolved from the folder that holds the link, so file
    // spells out the same place in full for the test to read.
    const struct
    {
        fs::path linkTarget;
        fs::path file;
    } cases[] = {
        {"data/old.json", in("data/old.json")},
        {"data/new.json", in("data/new.json")},
        {in("data/absolute.json"), in("data/absolute.json")},
    };
    for (const auto &[linkTarget, file] : cases) {
        fs::create_symlink(linkTarget, in("out.json"));
        const ToolRun result = run({"in.xml", "out.json"});
        EXPECT_EQ(result.status, 0) << linkTarget;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(fs::is_symlink(in("out.json"))) << linkTarget;
        EXPECT_EQ(readFile(file), "{\"a\":null}\n") << linkTarget;
        // Removes the link and not the file it leads to, which frees the name for the next case.
        fs::remove(in("out.json"));
    }
    // The converted files are the only entries in the folder the links lead to, so no temporary
    // file stayed there either.
    EXPECT_EQ(filesIn(in("data")),
              (std::set<std::string>{"old.json", "new.json", "absolute.json"}));
}

TEST_F(DriverTest, outputLinkIntoMissingFolderIsReported)
{
    writeFile(in("in.xml"), "<a/>");
    fs::create_symlink("nowhere/new.json", in("out.json"));
    const ToolRun result = run({"in.xml", "out.json"});
    EXPECT_EQ(result.status, 1);
    // The message names the argument and not the target of the link, although the folder missing
    // is the target's.
    EXPECT_EQ(result.err, "xmljson: cannot write out.json: No such file or directory\n");
    EXPECT_TRUE(fs::is_symlink(in("out.json")));
    EXPECT_EQ(filesIn(work_), (std::set<std::string>{"in.xml", "out.json"}));
}

TEST_F(DriverTest, outputNameOfTwoHundredFiftyBytes)
{
    // 245 + 5 = 250 bytes, close to the 255 that common Linux file systems allow for a name. A
    // temporary name made by adding more than five bytes to the output's own would be refused.
    const std::string name = std::string(245, 'n') + ".json";
    writeFile(in("in.xml"), "<a/>");
    const ToolRun result = run({"in.xml", name});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(in(name)), "{\"a\":null}\n");
    EXPECT_EQ(filesIn(work_), (std::set<std::string>{"in.xml", name}));
}

TEST_F(DriverTest, replacedOutputKeepsOwnerGroupAndMode)
{
    // Giving a file to another owner needs privileges that an ordinary account lacks, so the test
    // is skipped without them.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give the old output to another owner";
    }
    writeFile(in("in.xml"), "<a/>");
    writeFile(in("out.json"), "old contents\n");
    // The two numbers need not belong to existing accounts, and they differ from each other so
    // that a swapped owner and group would be noticed.
    ASSERT_EQ(::chown(in("out.json").c_str(), 12345, 23456), 0);
    ASSERT_EQ(::chmod(in("out.json").c_str(), 0640), 0);
    ASSERT_EQ(run({"in.xml", "out.json"}).status, 0);
    struct stat status
    {};
    ASSERT_EQ(::stat(in("out.json").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 12345u);
    EXPECT_EQ(status.st_gid, 23456u);
    // st_mode also holds the file type; the mask leaves the permission bits and the three special
    // bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(in("out.json")), "{\"a\":null}\n");
}

// The tool is signalled as soon as its temporary file appears; writing and flushing this much
// text takes far longer than that.
TEST_F(DriverTest, interruptedWriteLeavesOldOutputAndNoTemporaryFile)
{
    // 64 << 20 is 67,108,864 bytes of text.
    writeFile(in("in.xml"), "<a>" + std::string(std::size_t{64} << 20, 'x') + "</a>");
    writeFile(in("out.json"), "old contents\n");
    // The watch is set before the tool starts, so the creation of its temporary file cannot be
    // missed.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, work_.c_str(), IN_CREATE), 0);
    const pid_t pid = start({"in.xml", "out.json"});
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool signalled = false;
    while (!signalled && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{watch, POLLIN, 0};
        // A wait that runs out after 100 ms goes back to the loop condition, which is what lets
        // the 60 second deadline take effect when nothing is created.
        if (::poll(&ready, 1, 100) <= 0) {
            continue;
        }
        // The records are read in place through inotify_event pointers, so the buffer needs the
        // alignment of that type.
        alignas(inotify_event) char events[4096];
        const ssize_t got = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < got && !signalled;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            // The name is matched by a part of it, since the rest differs from run to run.
            // Creations of other files are passed over.
            if (event->len > 0 &&
                std::string_view(event->name).find(".xmljson-") != std::string_view::npos) {
                signalled = ::kill(pid, SIGTERM) == 0;
            }
            // Records vary in length: a fixed header, then len bytes of name with its padding. One
            // read can deliver several.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    // Without a signal the child might still be at work. Killing it keeps the waitpid below from
    // blocking.
    if (!signalled) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    // The child is collected before signalled is asserted, so a failure there leaves no process
    // behind.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(signalled);
    // The tool must die of the signal itself. Removing its temporary file and then exiting with an
    // ordinary status would not pass.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_EQ(readFile(in("out.json")), "old contents\n");
    EXPECT_EQ(filesIn(work_), (std::set<std::string>{"in.xml", "out.json"}));
}

TEST_F(DriverTest, tenThousandLevelsConvert)
{
    writeFile(in("in.xml"), repeat("<a>", 10000) + "x" + repeat("</a>", 10000));
    const ToolRun result = run({"in.xml", "out.json"});
    EXPECT_EQ(result.status, 0);
    // Ten thousand levels are accepted. Each is one object: 9999 that hold another object and the
    // innermost that holds the text, closed by 10000 braces.
    EXPECT_EQ(readFile(in("out.json")),
              repeat("{\"a\":", 9999) + "{\"a\":\"x\"" + repeat("}", 10000) + "\n");
}

TEST_F(DriverTest, millionLevelsAreRefusedWithoutCrashing)
{
    writeFile(in("in.xml"), repeat("<a>", 1000000));
    const ToolRun result = run({"in.xml", "out.json"});
    EXPECT_EQ(result.status, 1);
    // The first 10000 tags take 30000 bytes, so tag 10001 starts at column 30001. The error points
    // at the name after its bracket, column 30002.
    EXPECT_EQ(result.err, "xmljson: in.xml:1:30002: elements nested more than 10000 levels deep\n");
    EXPECT_FALSE(fs::exists(in("out.json")));
}

// The parsed tree's offsets are 32-bit, one value of which marks the end.
constexpr off_t kLargestInput = 4294967294;

// A file of `size` bytes that takes no room on the disk, where the file system can make one.
bool makeSparseFile(const fs::path &path, off_t size)
{
    // Nothing is written to the file; ftruncate below sets its length and leaves the contents as a
    // hole.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    struct stat status
    {};
    // st_blocks counts units of 512 bytes. A file system without holes would have allocated the
    // full size, so fewer bytes than that means the file is sparse. A false result makes the
    // callers skip their test.
    const bool sparse = ::ftruncate(fd, size) == 0 && ::fstat(fd, &status) == 0 &&
                        status.st_size == size && status.st_blocks * 512 < size;
    ::close(fd);
    return sparse;
}

// Follows the file name in the message. The number must agree with kLargestInput.
const std::string kTooLarge = ": larger than 4294967294 bytes, the most xmljson converts\n";

// The parameter is the size of the input file in bytes.
class OversizedInputTest
    : public DriverTest
    , public testing::WithParamInterface<off_t>
{};

// Far below what reading any of these files would take.
constexpr long kRefusalPeakKib = 256 * 1024;

TEST_P(OversizedInputTest, isRefusedBeforeAnythingIsRead)
{
    if (!makeSparseFile(in("big.xml"), GetParam())) {
        GTEST_SKIP() << "the file system here makes no sparse file of " << GetParam() << " bytes";
    }
    const ToolRun result = run({"big.xml", "out.json"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "xmljson: cannot convert big.xml" + kTooLarge);
    // The status and the message would be the same if the tool had read the file first; only the
    // peak memory tells the two apart.
    EXPECT_LT(result.peakKib, kRefusalPeakKib);
    EXPECT_EQ(filesIn(work_), std::set<std::string>{"big.xml"});
}

// One byte over the largest input (4 GiB - 1), 6 GiB, and more than this machine's memory.
INSTANTIATE_TEST_SUITE_P(Driver, OversizedInputTest,
                         testing::Values(kLargestInput + 1, off_t{6} << 30, off_t{30} << 30));

// Reading the largest input would take 4 GiB, so the tool gets too little address space for
// it: that it runs out of memory shows the size itself was accepted.
TEST_F(DriverTest, largestInputIsAcceptedAndOneByteMoreRefused)
{
    const char *sanitized = std::getenv("XMLJSON_SANITIZED");
    if (sanitized != nullptr && std::string_view(sanitized) == "1") {
        GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit that "
                        "keeps the tool from reading the largest input";
    }
    if (!makeSparseFile(in("largest.xml"), kLargestInput) ||
        !makeSparseFile(in("over.xml"), kLargestInput + 1)) {
        GTEST_SKIP() << "the file system here makes no sparse file of 4 GiB";
    }
    // prlimit sets the limit of 1 GiB and then becomes the tool, so the status collected is the
    // tool's own. The two dashes end prlimit's options.
    const std::vector<std::string> limited{"prlimit", "--as=" + std::to_string(1 << 30), "--"};
    const ToolRun largest = run({"largest.xml", "out.json"}, -1, limited);
    EXPECT_EQ(largest.status, 1);
    EXPECT_EQ(largest.err, "xmljson: largest.xml: out of memory\n");
    // Under the same limit, the size message instead of the one about memory shows that the size
    // is judged before room for the text is requested.
    const ToolRun over = run({"over.xml", "out.json"}, -1, limited);
    EXPECT_EQ(over.status, 1);
    EXPECT_EQ(over.err, "xmljson: cannot convert over.xml" + kTooLarge);
    EXPECT_EQ(filesIn(work_), (std::set<std::string>{"largest.xml", "over.xml"}));
}

// Writes `text` in UTF-16 little-endian (UTF-16BE when `bigEndian`), `text` being ASCII or
// Latin-1; a byte-order mark first when `mark`.
std::string utf16(std::string_view text, bool bigEndian, bool mark = true)
{
    std::string wide = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (const char c : text) {
        // The braces build the string from two characters. A literal holding a zero byte would be
        // cut off there. Latin-1 codes equal the first 256 of Unicode, so E9 becomes E9 00, or 00
        // E9 in big-endian order.
        const std::string unit{c, '\0'};
        wide += bigEndian ? std::string{'\0', c} : unit;
    }
    return wide;
}

struct EncodedInput
{
    // Becomes the last part of the test's name, so it must be unique in its table and made of
    // letters and digits.
    const char *name;
    std::string bytes;
    // Without the line feed that ends the output file; the test adds it.
    std::string json;
};

// GoogleTest calls this to print a parameter. The name alone keeps raw bytes and long texts out of
// the log.
void PrintTo(const EncodedInput &input, std::ostream *out)
{
    *out << input.name;
}

class EncodingTest
    : public DriverTest
    , public testing::WithParamInterface<EncodedInput>
{};

const std::string kLatin1Declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

TEST_P(EncodingTest, convertsToUtf8)
{
    writeFile(in("in.xml"), GetParam().bytes);
    const ToolRun result = run({"in.xml", "out.json"});
    // The message is compared before the status, so a failing case shows the tool's own reason
    // first.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(in("out.json")), GetParam().json + "\n");
}

// In windows-1252 the byte 80 is the euro sign, U+20AC, which takes three bytes in UTF-8. The
// surrogate pair D83D DE00 gives 10000 + F400 + 200 = 1F600 in hexadecimal, one character of four
// bytes. That entry passes its length of 20 explicitly, since its bytes include zeros.
const EncodedInput kEncodedInputs[] = {
    {"latin1", kLatin1Declaration + "<a k='\xE9'>caf\xE9</a>",
     "{\"a\":{\"title\":\"caf\xC3\xA9\",\"k\":\"\xC3\xA9\"}}"},
    {"windows1252SingleQuotedLowerCase",
     "<?xml version='1.0' encoding='windows-1252' standalone='yes'?><a>\x80 \x93x\x94</a>",
     "{\"a\":\"\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D\"}"},
    {"declaredUtf8", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xC3\xA9</a>",
     "{\"a\":\"\xC3\xA9\"}"},
    {"utf16LittleEndianWithMark",
     utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\xE9</a>", false),
     "{\"a\":\"\xC3\xA9\"}"},
    {"utf16BigEndianWithMark", utf16("<a k=\"v\">\xE9</a>", true),
     "{\"a\":{\"title\":\"\xC3\xA9\",\"k\":\"v\"}}"},
    {"utf16SurrogatePair", std::string("\xFF\xFE<\0a\0>\0\x3D\xD8\x00\xDE<\0/\0a\0>\0", 20),
     "{\"a\":\"\xF0\x9F\x98\x80\"}"},
    {"utf16WithoutMark", utf16("<?xml version=\"1.0\" encoding=\"UTF-16LE\"?><a/>", false, false),
     "{\"a\":null}"},
    // A mark names the encoding, whatever the declaration says.
    {"markBeforeDeclaration", "\xEF\xBB\xBF" + kLatin1Declaration + "<a>\xC3\xA9</a>",
     "{\"a\":\"\xC3\xA9\"}"},
};

INSTANTIATE_TEST_SUITE_P(Encodings, EncodingTest, testing::ValuesIn(kEncodedInputs),
                         [](const auto &info) { return std::string(info.param.name); });

struct RefusedInput
{
    const char *name;
    std::string bytes;
    // The text after the file name: line, column and message.
    std::string error;
};

void PrintTo(const RefusedInput &input, std::ostream *out)
{
    *out << input.name;
}

class RefusedInputTest
    : public DriverTest
    , public testing::WithParamInterface<RefusedInput>
{};

// Lines and columns count the file's own bytes, before any conversion.
TEST_P(RefusedInputTest, isReportedWhereItStandsInTheFile)
{
    writeFile(in("in.xml"), GetParam().bytes);
    // An old output is present in each case, so the test also shows that a refused input leaves it
    // as it was.
    writeFile(in("out.json"), "old contents\n");
    const ToolRun result = run({"in.xml", "out.json"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "xmljson: in.xml:" + GetParam().error + "\n");
    EXPECT_EQ(readFile(in("out.json")), "old contents\n");
    EXPECT_EQ(filesIn(work_), (std::set<std::string>{"in.xml", "out.json"}));
}

// In invalidUtf8 the valid two-byte character before the bad byte counts as two columns, giving
// 12. In utf16Malformed each unit counts two: the bad space is the fifth unit of its line, so it
// starts at column 9. In utf16CutShort the mark and four units fill ten bytes, and the odd byte
// left over is the eleventh. For a declaration at fault the column is that of the encoding's name,
// the 31st byte.
const RefusedInput kRefusedInputs[] = {
    {"invalidUtf8", "<a>\n  <b>ok</b>\n  <c>caf\xC3\xA9 \xE9t\xE9</c>\n</a>\n",
     "3:12: invalid UTF-8"},
    {"surrogateReference", "<a>\n<b k='&#xD83D;'/></a>", "2:7: invalid numeric character entity"},
    {"unknownEncoding", "<?xml version=\"1.0\" encoding=\"KOI9-X\"?>\n<a/>",
     "1:31: unknown encoding \"KOI9-X\""},
    {"byteOutsideWindows1252", "<?xml version='1.0' encoding='windows-1252'?>\n<a>\x80\x81</a>",
     "2:5: invalid windows-1252"},
    {"latin1MalformedAfterWideCharacters", kLatin1Declaration + "<a>\xE9\xE9\xE9<b/ >",
     "2:10: expected >"},
    {"utf16Malformed", utf16("<a>\n\xE9<b/ >", false), "2:9: expected >"},
    // U+010A holds the byte 0A without being a line feed.
    {"utf16BigEndianLineFeedByteInsideUnit",
     std::string("\xFE\xFF\0<\0a\0>\x01\x0A\0\n\0<\0\n", 16), "2:3: expected element name"},
    {"utf16CutShort", utf16("<a/>", false) + "x", "1:11: invalid UTF-16LE"},
    {"wideEncodingDeclaredInSingleBytes", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>",
     "1:31: the file is not in the encoding it declares, \"UTF-16\""},
};

INSTANTIATE_TEST_SUITE_P(Driver, RefusedInputTest, testing::ValuesIn(kRefusedInputs),
                         [](const auto &info) { return std::string(info.param.name); });

// A pipe has no size to go by, so the buffer grows as the text arrives: from 64 KiB to 8 MiB here.
TEST_F(DriverTest, inputFromPipeLargerThanItsFirstBufferConvertsWhole)
{
    std::string xml = "<r>";
    std::string json = "{\"r\":{\"a\":[";
    for (int i = 0; i < 700000; ++i) {
        xml += "<a>" + std::to_string(i) + "</a>";
        // The values are collected in document order in one array, with a comma before each but
        // the first.
        json += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\"";
    }
    xml += "</r>";
    json += "]}}\n";
    int pipe[2];
    // The write end is open in this process while the tool starts. Without O_CLOEXEC the tool
    // would inherit it and wait for an end of input that never comes.
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    bool written = false;
    // The text is almost nine million bytes, far more than a pipe holds. Writing it here before
    // starting the tool would block for good, so a thread writes while the tool reads.
    std::thread writer([&] {
        written = ::write(pipe[1], xml.data(), xml.size()) == ssize_t(xml.size());
        ::close(pipe[1]);
    });
    const ToolRun result = run({"/dev/stdin", "out.json"}, pipe[0]);
    ::close(pipe[0]);
    // The thread sets written without a lock, so it must have finished before the value is read.
    writer.join();
    ASSERT_TRUE(written);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(in("out.json")), json);
}

// A pipe cannot be read again to find the position, so the tool keeps what it read.
TEST_F(DriverTest, convertedInputFromPipeNamesThePositionInTheFile)
{
    const std::string text = kLatin1Declaration + "<a>\xE9\xE9<b";
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const bool written = ::write(pipe[1], text.data(), text.size()) == ssize_t(text.size());
    ::close(pipe[1]);
    const ToolRun result = run({"/dev/stdin", "out.json"}, pipe[0]);
    ::close(pipe[0]);
    ASSERT_TRUE(written);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "xmljson: /dev/stdin:2:8: expected >\n");
}

// Two arguments that lead to one file by different ways, both relative to the work folder.
struct SameFile
{
    const char *name;
    std::string input;
    std::string output;
};

void PrintTo(const SameFile &same, std::ostream *out)
{
    *out << same.name;
}

class SameFileTest
    : public DriverTest
    , public testing::WithParamInterface<SameFile>
{};

TEST_P(SameFileTest, isRefusedAndLeftAlone)
{
    const std::string xml = "<a>x</a>\n";
    fs::create_directory(in("data"));
    writeFile(in("data/in.xml"), xml);
    // A link's target is resolved from the folder of the link, here work_, so the second link
    // leads through the first to the file in data.
    fs::create_symlink("data/in.xml", in("link.xml"));
    fs::create_symlink("link.xml", in("link-to-link.xml"));
    // A hard link is a second name of equal standing, so resolving links in the two paths would
    // not reveal that they meet; the files themselves must be compared.
    fs::create_hard_link(in("data/in.xml"), in("hard.xml"));
    const ToolRun result = run({GetParam().input, GetParam().output});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "xmljson: input and output are the same file\n");
    EXPECT_EQ(readFile(in("data/in.xml")), xml);
    EXPECT_TRUE(fs::is_symlink(in("link.xml")));
    // The links and the second name are all still there, so none was replaced by a converted file.
    EXPECT_EQ(filesIn(work_),
              (std::set<std::string>{"data", "link.xml", "link-to-link.xml", "hard.xml"}));
    EXPECT_EQ(filesIn(in("data")), std::set<std::string>{"in.xml"});
}

// The same path twice, one path spelled in a roundabout way, a link as output, a chain of links as
// input, and a hard link.
const SameFile kSameFiles[] = {
    {"samePath", "data/in.xml", "data/in.xml"},
    {"otherSpelling", "data/in.xml", "./data/../data//in.xml"},
    {"outputIsALink", "data/in.xml", "link.xml"},
    {"inputIsALinkToALink", "link-to-link.xml", "data/in.xml"},
    {"hardLink", "hard.xml", "data/in.xml"},
};

INSTANTIATE_TEST_SUITE_P(Driver, SameFileTest, testing::ValuesIn(kSameFiles),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
