#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace korvalin {

// What stands at a path the program reads or writes, as far as it matters to it.
struct FileCheck {
    enum class Kind { Missing, Regular, Refused };
    // Refused: a folder or a link to one, a link that leads nowhere, something else that is
    // not a regular file, or a path that cannot be looked at (`code` says why).
    // WriteProtected: a regular file the user may not write, refused only for writing.
    enum class Refusal { None, Folder, DanglingLink, NotRegular, Unreachable, WriteProtected };
    Kind kind = Kind::Missing;
    // The regular file to read or replace: the path itself, or the target of its link.
    std::filesystem::path target;
    // Refused: why, in German ("ein Verzeichnis", "Verknüpfung auf /dev/null, ein Gerät").
    std::string reason;
    Refusal refusal = Refusal::None;
    int code = 0; // Unreachable: errno
};
// Looks at `path` without opening it: a FIFO would block, a device never ends.
FileCheck CheckFile(const std::filesystem::path& path);

// An errno in German, as a reason after a colon: "der Datenträger ist voll".
std::string ErrorText(int code);

struct ReadResult {
    std::string bytes;
    std::uintmax_t fileSize = 0; // the whole file's, also where only its start was read
    int code = 0; // errno when the file did not open or read
    explicit operator bool() const { return code == 0; }
};
// At most `limit` bytes from the start of the regular file `target` (as CheckFile found it).
ReadResult ReadFileStart(const std::filesystem::path& target, std::size_t limit);

struct WriteResult {
    enum class Outcome { Written, Refused, NotCreated, Failed };
    Outcome outcome = Outcome::Written;
    std::string error; // "<path>: <reason>" unless Written
    FileCheck::Refusal refusal = FileCheck::Refusal::None; // Refused: what stands at the path
    int code = 0; // NotCreated, Failed: errno (0 on Windows, where `error` has the system's text)
    explicit operator bool() const { return outcome == Outcome::Written; }
};

// Takes the new content piece by piece; false once a write failed, and the rest is not needed.
using FileSink = std::function<bool(const char* data, std::size_t size)>;

// Replaces the file at `path` with `size` bytes, or leaves it as it was. The bytes go to a
// temporary file in the same folder, every write and the flush are checked, the data reach
// the disk (fsync) before the rename puts them in place: a full disk, a crash or a pulled
// plug leaves the old content or the new one, never less. A path that is a link to a
// regular file replaces that file (in its own folder, so the rename stays on one file
// system); anything else that is not a regular file is refused and left alone.
// A file the user may not write is refused too: the rename would replace it all the same,
// as only the folder's permission counts for it.
// Refused: not a regular file, or write-protected; NotCreated: no temporary file could be
// made beside it.
WriteResult WriteFileSafely(const std::filesystem::path& path, const void* data, std::size_t size);
// The same for content made while it is written: `produce` hands it to the sink in order.
WriteResult WriteFileSafely(const std::filesystem::path& path, const std::function<void(const FileSink&)>& produce);

// For tests: the writer then acts as on a disk with `freeBytes` left (a write that crosses it
// is cut short, the next fails with ENOSPC), fsync fails with `fsyncError` and the temporary
// file is not made with `createError` when not 0 (a folder root may not write, too).
struct WriteFaults {
    std::optional<std::uint64_t> freeBytes;
    int fsyncError = 0;
    int createError = 0;
};
WriteFaults& InjectedWriteFaults();
// For tests: a file of this name fails to open for reading with EACCES, also for root, whom
// the permissions do not stop.
struct ReadFaults {
    std::string unreadableName;
};
ReadFaults& InjectedReadFaults();

} // namespace korvalin

namespace korvalin {

// A file that grows while the program runs (a recording): opened for appending, every write
// checked, flushed to the disk by sync(). A link to a regular file appends there; anything
// else that is not a regular file is refused and left alone. After the first failed write
// or sync it takes nothing more, and what reached the file stays.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Creates or empties the file at `path`; false with `error()` set when it cannot.
    bool open(const std::filesystem::path& path);
    bool write(const void* data, std::size_t size);
    // The written bytes to the disk (fsync).
    bool sync();
    void close();

    bool isOpen() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    int code() const { return code_; } // errno of the failure
    std::uint64_t written() const { return written_; }

private:
    bool fail(int code, const std::string& what);

    std::filesystem::path path_;
    int fd_ = -1;
    std::string error_;
    int code_ = 0;
    std::uint64_t written_ = 0;
};

} // namespace korvalin
