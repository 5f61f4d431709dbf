#include "convert_file.h"

#include "input_encoding.h"
#include "xml_to_json.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace xmljson {
namespace {

// The parsed tree keeps its offsets into the text in 32 bits.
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

// The whole input as UTF-8, NUL-terminated, because the parser needs a writable terminated buffer.
struct InputText
{
    PopulatedBuffer bytes;
    std::size_t size = 0;
    // The parse rewrites `bytes` in place, and a conversion to UTF-8 moves every character, so an
    // error's line is counted in the file read again; an input that cannot be read again (a pipe,
    // a terminal) is kept as read instead.
    std::optional<std::string> unrepeatable;
    Encoding encoding;
};

std::string tooLarge(const std::string &path, const char *form = "")
{
    return "cannot convert " + path + ": larger than " + std::to_string(kMaxInputBytes) + " bytes" +
           form + ", the most xmljson converts";
}

struct stat statusOf(int fd, const std::string &path)
{
    struct stat status
    {};
    if (::fstat(fd, &status) != 0)
        throw Failure("cannot read " + path + ": " + systemReason(errno));
    return status;
}

// Room for the terminator and one byte more, so that the read which finds the end of an
// unchanged file has space to read into and the buffer never has to grow.
std::size_t initialCapacity(const struct stat &status)
{
    if (S_ISREG(status.st_mode) && status.st_size > 0)
        return static_cast<std::size_t>(status.st_size) + 2;
    return 64 * 1024;
}

// A buffer this large holds the largest input, its terminator and the byte that shows an input
// to be too large, so reading never needs a larger one.
constexpr std::size_t kMaxCapacity = kMaxInputBytes + 2;

void grow(InputText &text, std::size_t &capacity)
{
    const std::size_t larger = std::min(capacity * 2, kMaxCapacity);
    resizePopulatedBuffer(text.bytes, larger);
    capacity = larger;
}

// Reads until end of file rather than trusting the size, which can change or mean nothing (a pipe).
// A file whose size is already too large is refused before anything is read, and anything else
// as soon as one byte too many has been read.
InputText readWholeFile(const std::string &path)
{
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        throw Failure("cannot read " + path + ": " + systemReason(errno));
    const struct stat status = statusOf(file.get(), path);
    if (S_ISREG(status.st_mode) && static_cast<std::uintmax_t>(status.st_size) > kMaxInputBytes)
        throw Failure(tooLarge(path));
    std::size_t capacity = initialCapacity(status);
    InputText text{allocatePopulatedBuffer(capacity), 0, std::nullopt, {}};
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
            throw Failure(tooLarge(path));
    }
    text.bytes[text.size] = '\0';
    if (!S_ISREG(status.st_mode))
        text.unrepeatable.emplace(text.bytes.get(), text.size);
    return text;
}

struct Position
{
    std::size_t line = 1;
    std::size_t column = 1;
};

void advance(Position &position, std::string_view part)
{
    const std::size_t lastBreak = part.rfind('\n');
    if (lastBreak == std::string_view::npos) {
        position.column += part.size();
    } else {
        position.line += static_cast<std::size_t>(std::count(part.begin(), part.end(), '\n'));
        position.column = part.size() - lastBreak;
    }
}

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
        advance(position, part);
        offset -= part.size();
    }
    return position;
}

std::string readOriginal(const InputText &text, const std::string &path)
{
    if (text.unrepeatable)
        return *text.unrepeatable;
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return std::move(bytes).str();
}

// A line feed in an encoding of wide units is a unit holding 0A, in either byte order.
bool isLineFeedUnit(std::string_view unit)
{
    const auto isZero = [](char c) {
        return c == '\0';
    };
    return (unit.front() == '\n' && std::all_of(unit.begin() + 1, unit.end(), isZero)) ||
           (unit.back() == '\n' && std::all_of(unit.begin(), unit.end() - 1, isZero));
}

// Columns count the file's bytes, whatever the encoding.
Position positionInWideUnits(std::string_view file, const Encoding &encoding, std::size_t offset)
{
    Position position;
    std::size_t lineStart = 0;
    for (std::size_t at = encoding.markBytes; at + encoding.unitBytes <= offset;
         at += encoding.unitBytes) {
        if (isLineFeedUnit(file.substr(at, encoding.unitBytes))) {
            ++position.line;
            lineStart = at + encoding.unitBytes;
        }
    }
    position.column = offset - lineStart + 1;
    return position;
}

Position positionInOriginal(std::string_view file, const Encoding &encoding, std::size_t offset)
{
    if (encoding.unitBytes > 1)
        return positionInWideUnits(file, encoding, offset);
    Position position;
    advance(position, file.substr(0, offset));
    return position;
}

// `offset` counts bytes of the converted text, which is the file itself when it is UTF-8.
Position positionIn(const InputText &text, const std::string &path, std::size_t offset)
{
    if (text.encoding.isUtf8() && !text.unrepeatable)
        return positionInFile(path, offset);
    const std::string original = readOriginal(text, path);
    if (!text.encoding.isUtf8())
        offset = fileOffset(original, text.encoding, offset);
    return positionInOriginal(original, text.encoding, offset);
}

std::string located(const std::string &path, Position position, const char *message)
{
    return path + ":" + std::to_string(position.line) + ":" + std::to_string(position.column) +
           ": " + message;
}

std::string describeParseError(const std::string &path, const InputText &text,
                               const rapidxml::parse_error &error)
{
    const char *where = error.where<char>();
    const char *begin = text.bytes.get();
    if (where < begin || where > begin + text.size)
        return path + ": " + error.what();
    return located(path, positionIn(text, path, static_cast<std::size_t>(where - begin)),
                   error.what());
}

// A file in another encoding than UTF-8 is replaced by its text in UTF-8.
void convertToUtf8(const std::string &path, InputText &text)
{
    const std::string_view file(text.bytes.get(), text.size);
    text.encoding = detectEncoding(file);
    if (text.encoding.isUtf8())
        return;
    try {
        Utf8Text converted = xmljson::convertToUtf8(file, text.encoding);
        if (converted.size > kMaxInputBytes)
            throw Failure(tooLarge(path, " in UTF-8"));
        text.bytes = std::move(converted.bytes);
        text.size = converted.size;
    } catch (const EncodingError &error) {
        throw Failure(
            located(path, positionInOriginal(file, text.encoding, error.offset), error.what()));
    }
}

// Writing the output would destroy the input before, or while, it is read.
void refuseSameFile(const std::string &inputPath, const std::string &outputPath)
{
    struct stat input
    {};
    struct stat output
    {};
    if (::stat(inputPath.c_str(), &input) == 0 && ::stat(outputPath.c_str(), &output) == 0 &&
        input.st_dev == output.st_dev && input.st_ino == output.st_ino)
        throw Failure("input and output are the same file");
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

// The folder part of `path`, with its final slash, so that a name can be appended to it.
std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Replacing a symbolic link would leave the file it names stale, so the file at the end of the
// links is the one written, whether it exists yet or not. A relative link is resolved against
// the folder holding it, as the system resolves it.
std::string followLinks(const std::string &path)
{
    constexpr int kMaxLinks = 40;
    std::string current = path;
    for (int followed = 0; followed < kMaxLinks; ++followed) {
        struct stat status
        {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return current;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), target, sizeof target);
        if (length < 0)
            throw SystemError{errno};
        if (static_cast<std::size_t>(length) == sizeof target)
            throw SystemError{ENAMETOOLONG};
        const std::string_view named(target, static_cast<std::size_t>(length));
        current = named.starts_with('/') ? std::string(named) : folderOf(current).append(named);
    }
    throw SystemError{ELOOP};
}

constexpr std::array kInterruptions{SIGINT, SIGTERM, SIGHUP};

// Where the signal handler finds the temporary file to remove. There is at most one, and the
// handler runs on the converting thread only, which holds interruptions off while the file is
// created or renamed, so the handler never sees a half-made name or a name already gone.
char temporaryPath[PATH_MAX];
volatile std::sig_atomic_t temporaryExists = 0;

void removeTemporaryAndStop(int signal)
{
    if (temporaryExists != 0)
        ::unlink(temporaryPath);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

class InterruptionsHeld
{
public:
    InterruptionsHeld()
    {
        const sigset_t interruptions = interruptionSignals();
        ::pthread_sigmask(SIG_BLOCK, &interruptions, &previous_);
    }
    InterruptionsHeld(const InterruptionsHeld &) = delete;
    InterruptionsHeld &operator=(const InterruptionsHeld &) = delete;
    ~InterruptionsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_;
};

// The file the text is written to before it is renamed over the output. It is removed again
// unless renamed, also when the process is interrupted.
class TemporaryFile
{
public:
    // A short name of its own rather than one derived from the output's, so that it fits
    // wherever the output's name does.
    explicit TemporaryFile(const std::string &folder)
    {
        const std::string pattern = folder + ".xmljson-XXXXXX";
        if (pattern.size() >= sizeof temporaryPath)
            throw SystemError{ENAMETOOLONG};
        const InterruptionsHeld held;
        std::memcpy(temporaryPath, pattern.c_str(), pattern.size() + 1);
        fd_ = ::mkostemp(temporaryPath, O_CLOEXEC);
        if (fd_ < 0)
            throw SystemError{errno};
        temporaryExists = 1;
        catchInterruptions();
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    ~TemporaryFile()
    {
        const InterruptionsHeld held;
        if (fd_ >= 0)
            ::close(fd_);
        if (temporaryExists != 0)
            ::unlink(temporaryPath);
        temporaryExists = 0;
        for (std::size_t i = 0; i < kInterruptions.size(); ++i)
            ::sigaction(kInterruptions[i], &previous_[i], nullptr);
    }

    int get() const { return fd_; }

    // Closing reports the last write errors of some file systems, so its result matters.
    void closeAndRenameOver(const std::string &path)
    {
        if (::close(std::exchange(fd_, -1)) != 0)
            throw SystemError{errno};
        const InterruptionsHeld held;
        if (::rename(temporaryPath, path.c_str()) != 0)
            throw SystemError{errno};
        temporaryExists = 0;
    }

private:
    // An interruption the process ignores (under nohup, say) stays ignored.
    void catchInterruptions()
    {
        struct sigaction removal
        {};
        removal.sa_handler = removeTemporaryAndStop;
        removal.sa_mask = interruptionSignals();
        for (std::size_t i = 0; i < kInterruptions.size(); ++i) {
            ::sigaction(kInterruptions[i], &removal, &previous_[i]);
            if (previous_[i].sa_handler == SIG_IGN)
                ::sigaction(kInterruptions[i], &previous_[i], nullptr);
        }
    }

    int fd_ = -1;
    std::array<struct sigaction, kInterruptions.size()> previous_{};
};

// A regular output is replaced through a temporary file beside it, renamed over it only once
// complete, so that a failed or interrupted write never leaves a truncated or half-written
// output. Anything else that exists under the output's name (a device, a FIFO) is written to
// directly, since renaming over it would remove it instead. Either is opened with the first
// block, that is, only once the conversion has succeeded.
class OutputFile
{
public:
    explicit OutputFile(std::string path)
        : path_(std::move(path))
    {}

    void write(std::string_view block)
    {
        guarded([&] {
            if (!direct_ && !temporary_)
                open();
            writeAll(direct_ ? direct_->get() : temporary_->get(), block);
        });
    }

    // The newline ends the one line of JSON text.
    void commit()
    {
        write("\n");
        guarded([&] {
            // A device or FIFO has nothing to flush to a disk.
            if (direct_) {
                if (direct_->release() != 0)
                    throw SystemError{errno};
                return;
            }
            keepOwnerAndMode();
            if (::fsync(temporary_->get()) != 0)
                throw SystemError{errno};
            temporary_->closeAndRenameOver(target_);
        });
    }

private:
    // The system follows the links, /proc's too (/dev/stdout), to decide whether the output is
    // written directly; only a file to be replaced needs its name.
    void open()
    {
        struct stat status
        {};
        const bool exists = ::stat(path_.c_str(), &status) == 0;
        if (exists && !S_ISREG(status.st_mode)) {
            const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
            if (fd < 0)
                throw SystemError{errno};
            direct_.emplace(fd);
            return;
        }
        if (exists)
            replaced_ = status;
        target_ = followLinks(path_);
        temporary_.emplace(folderOf(target_));
    }

    // A replaced file keeps its owner, group and mode; the owner first, because changing it
    // clears the set-user-ID and set-group-ID bits. Only a privileged process can give a file to
    // someone else, so otherwise the file is simply the user's own. A new file gets the mode
    // that creating it directly would have given it.
    void keepOwnerAndMode()
    {
        const int fd = temporary_->get();
        if (replaced_ && ::fchown(fd, replaced_->st_uid, replaced_->st_gid) != 0 && errno != EPERM)
            throw SystemError{errno};
        if (::fchmod(fd, replaced_ ? replaced_->st_mode & 07777 : newFileMode()) != 0)
            throw SystemError{errno};
    }

    static mode_t newFileMode()
    {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return 0666 & ~mask;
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
    std::string target_;
    std::optional<struct stat> replaced_;
    std::optional<FileDescriptor> direct_;
    std::optional<TemporaryFile> temporary_;
};

void convertText(const std::string &path, InputText &text, OutputFile &output)
{
    try {
        writeJson(text.bytes.get(), [&output](std::string_view block) { output.write(block); });
    } catch (const rapidxml::parse_error &error) {
        throw Failure(describeParseError(path, text, error));
    }
}

} // namespace

sigset_t interruptionSignals()
{
    sigset_t signals;
    ::sigemptyset(&signals);
    for (const int signal : kInterruptions)
        ::sigaddset(&signals, signal);
    return signals;
}

int convertFile(const std::string &inputPath, const std::string &outputPath)
{
    try {
        refuseSameFile(inputPath, outputPath);
        // The parsed tree refers into the text, so it lives until the output is written.
        InputText text = readWholeFile(inputPath);
        convertToUtf8(inputPath, text);
        OutputFile output(outputPath);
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
