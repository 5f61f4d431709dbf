#include "convert_file.h"

#include "xml_to_json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>

namespace xmljson {
namespace {

// rapidjson counts string and array sizes in 32 bits.
constexpr std::size_t kMaxInputBytes = std::numeric_limits<std::uint32_t>::max() - 1;

// Carries a complete message for standard error.
class Failure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A failed system call inside a sequence whose caller adds what was being done.
struct SystemError
{
    int code;
};

std::string systemReason(int error)
{
    return std::strerror(error);
}

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd)
        : fd_(fd)
    {}
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    int get() const { return fd_; }

    // Closing reports the last write errors of some file systems, so its result matters.
    int release()
    {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// The whole input, NUL-terminated, because the parser needs a writable terminated buffer.
struct InputText
{
    PopulatedBuffer bytes;
    std::size_t size = 0;
};

std::size_t initialCapacity(int fd)
{
    struct stat status
    {};
    // Room for the terminator and one byte more, so that the read which finds the end of an
    // unchanged file has space to read into and the buffer never has to grow.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        return static_cast<std::size_t>(status.st_size) + 2;
    return 64 * 1024;
}

void grow(InputText &text, std::size_t &capacity)
{
    const std::size_t larger = capacity * 2;
    PopulatedBuffer bytes = allocatePopulatedBuffer(larger);
    std::memcpy(bytes.get(), text.bytes.get(), text.size);
    text.bytes = std::move(bytes);
    capacity = larger;
}

// Reads until end of file rather than trusting the size, which can change or mean nothing (a pipe).
InputText readWholeFile(const std::string &path)
{
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        throw Failure("cannot read " + path + ": " + systemReason(errno));
    std::size_t capacity = initialCapacity(file.get());
    InputText text{allocatePopulatedBuffer(capacity)};
    for (;;) {
        if (text.size + 1 == capacity)
            grow(text, capacity);
        const ssize_t got =
            ::read(file.get(), text.bytes.get() + text.size, capacity - 1 - text.size);
        if (got == 0)
            break;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw Failure("cannot read " + path + ": " + systemReason(errno));
        text.size += static_cast<std::size_t>(got);
        if (text.size > kMaxInputBytes)
            throw Failure("cannot convert " + path + ": larger than 4 GiB");
    }
    text.bytes[text.size] = '\0';
    return text;
}

struct Position
{
    std::size_t line = 1;
    std::size_t column = 1;
};

// The parser has rewritten the buffer in place (terminators over line breaks, shortened
// entities), so lines are counted in the file itself; only the offset survives the parse.
Position positionInFile(const std::string &path, std::size_t offset)
{
    std::ifstream file(path, std::ios::binary);
    Position position;
    char chunk[64 * 1024];
    while (offset > 0 && file) {
        file.read(chunk, static_cast<std::streamsize>(std::min(offset, sizeof chunk)));
        const std::string_view part(chunk, static_cast<std::size_t>(file.gcount()));
        if (part.empty())
            break;
        const std::size_t lastBreak = part.rfind('\n');
        if (lastBreak == std::string_view::npos) {
            position.column += part.size();
        } else {
            position.line += static_cast<std::size_t>(std::count(part.begin(), part.end(), '\n'));
            position.column = part.size() - lastBreak;
        }
        offset -= part.size();
    }
    return position;
}

std::string describeParseError(const std::string &path, const InputText &text,
                               const rapidxml::parse_error &error)
{
    const char *where = error.where<char>();
    const char *begin = text.bytes.get();
    if (where < begin || where > begin + text.size)
        return path + ": " + error.what();
    const Position position = positionInFile(path, static_cast<std::size_t>(where - begin));
    return path + ":" + std::to_string(position.line) + ":" + std::to_string(position.column) +
           ": " + error.what();
}

// A new file gets the mode that creating it directly would have given it; a replaced file keeps
// its own.
mode_t outputMode(const std::string &path)
{
    struct stat status
    {};
    if (::stat(path.c_str(), &status) == 0)
        return status.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

void writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw SystemError{errno};
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The text goes to a temporary file beside the output, renamed over it only once complete, so
// that a failed or interrupted write never leaves a truncated or half-written output. The
// temporary file is made with the first block, that is, only once the conversion has succeeded.
class ReplacementFile
{
public:
    explicit ReplacementFile(std::string path)
        : path_(std::move(path))
        , temporary_(path_ + ".xmljson-XXXXXX")
    {}
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;
    ~ReplacementFile()
    {
        if (file_)
            ::unlink(temporary_.c_str());
    }

    void write(std::string_view block)
    {
        if (!file_)
            create();
        guarded([&] { writeAll(file_->get(), block); });
    }

    // The newline ends the one line of JSON text.
    void commit()
    {
        write("\n");
        guarded([&] {
            if (::fchmod(file_->get(), outputMode(path_)) != 0 || ::fsync(file_->get()) != 0 ||
                file_->release() != 0)
                throw SystemError{errno};
            if (::rename(temporary_.c_str(), path_.c_str()) != 0)
                throw SystemError{errno};
        });
        file_.reset();
    }

private:
    void create()
    {
        file_ = std::make_unique<FileDescriptor>(::mkstemp(temporary_.data()));
        if (file_->get() < 0) {
            const int error = errno;
            file_.reset();
            throw Failure("cannot write " + path_ + ": " + systemReason(error));
        }
    }

    template <typename Step> void guarded(Step step)
    {
        try {
            step();
        } catch (const SystemError &error) {
            throw Failure("cannot write " + path_ + ": " + systemReason(error.code));
        }
    }

    std::string path_;
    std::string temporary_;
    std::unique_ptr<FileDescriptor> file_;
};

void convertText(const std::string &path, InputText &text, ReplacementFile &output)
{
    try {
        writeJson(text.bytes.get(), [&output](std::string_view block) { output.write(block); });
    } catch (const rapidxml::parse_error &error) {
        throw Failure(describeParseError(path, text, error));
    }
}

} // namespace

int convertFile(const std::string &inputPath, const std::string &outputPath)
{
    try {
        // The JSON strings refer into the text, so it lives until the output is written.
        InputText text = readWholeFile(inputPath);
        ReplacementFile output(outputPath);
        convertText(inputPath, text, output);
        output.commit();
        return 0;
    } catch (const Failure &failure) {
        std::fprintf(stderr, "xmljson: %s\n", failure.what());
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "xmljson: %s: out of memory\n", inputPath.c_str());
    }
    return 1;
}

} // namespace xmljson
