#include "storage/filewriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace korvalin {

WriteFaults& InjectedWriteFaults()
{
    static WriteFaults faults;
    return faults;
}

ReadFaults& InjectedReadFaults()
{
    static ReadFaults faults;
    return faults;
}

std::string ErrorText(int code)
{
    switch (code) {
    case EACCES:
    case EPERM: return "keine Berechtigung";
    case ENOENT:
    case ENOTDIR: return "den Ordner gibt es nicht";
    case EROFS: return "der Datenträger ist schreibgeschützt";
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return "der Datenträger ist voll";
    case EISDIR: return "das ist ein Ordner";
    case EIO: return "Ein-/Ausgabefehler des Datenträgers";
    default: return "Fehler " + std::to_string(code) + " (" + std::strerror(code) + ")";
    }
}

ReadResult ReadFileStart(const std::filesystem::path& target, std::size_t limit)
{
    ReadResult result;
    if (!InjectedReadFaults().unreadableName.empty() && target.filename() == InjectedReadFaults().unreadableName) {
        result.code = EACCES;
        return result;
    }
#ifdef _WIN32
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(_wfopen(target.c_str(), L"rb"), &std::fclose);
#else
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(target.c_str(), "rb"), &std::fclose);
#endif
    if (!f) {
        result.code = errno != 0 ? errno : EIO;
        return result;
    }
    std::error_code ec;
    result.fileSize = std::filesystem::file_size(target, ec);
    result.bytes.resize(limit);
    const std::size_t n = std::fread(result.bytes.data(), 1, limit, f.get());
    if (n < limit && std::ferror(f.get())) {
        result.code = errno != 0 ? errno : EIO;
        result.bytes.clear();
        return result;
    }
    result.bytes.resize(n);
    return result;
}

namespace {

std::string describe(const std::filesystem::path& path, const std::string& reason)
{
    return path.string() + ": " + reason;
}

FileCheck refuse(const std::filesystem::path& path, FileCheck::Refusal refusal, std::string reason, int code = 0)
{
    FileCheck check;
    check.kind = FileCheck::Kind::Refused;
    check.target = path;
    check.reason = std::move(reason);
    check.refusal = refusal;
    check.code = code;
    return check;
}

FileCheck accept(FileCheck::Kind kind, const std::filesystem::path& target)
{
    FileCheck check;
    check.kind = kind;
    check.target = target;
    return check;
}

WriteResult refused(const std::filesystem::path& path, const FileCheck& check)
{
    WriteResult result;
    result.outcome = WriteResult::Outcome::Refused;
    result.error = describe(path, check.reason);
    result.refusal = check.refusal;
    result.code = check.code;
    return result;
}

WriteResult failed(WriteResult::Outcome outcome, const std::filesystem::path& path, const std::string& reason, int code)
{
    WriteResult result;
    result.outcome = outcome;
    result.error = describe(path, reason);
    result.code = code;
    return result;
}

} // namespace

#ifndef _WIN32

namespace {

std::string kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "ein Verzeichnis";
    if (S_ISFIFO(mode))
        return "eine FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "ein Gerät";
    if (S_ISSOCK(mode))
        return "ein Socket";
    return "keine gewöhnliche Datei";
}

// ::write, or the injected full disk.
ssize_t writeSome(int fd, const void* data, std::size_t size)
{
    auto& free = InjectedWriteFaults().freeBytes;
    if (!free)
        return ::write(fd, data, size);
    if (*free == 0) {
        errno = ENOSPC;
        return -1;
    }
    const auto n = ::write(fd, data, static_cast<std::size_t>(std::min<std::uint64_t>(size, *free)));
    if (n > 0)
        *free -= static_cast<std::uint64_t>(n);
    return n;
}

int syncFile(int fd)
{
    if (const int error = InjectedWriteFaults().fsyncError) {
        errno = error;
        return -1;
    }
    return ::fsync(fd);
}

} // namespace

FileCheck CheckFile(const std::filesystem::path& path)
{
    using Refusal = FileCheck::Refusal;
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return accept(FileCheck::Kind::Missing, path);
        return refuse(path, Refusal::Unreachable, ErrorText(errno), errno);
    }
    if (S_ISREG(st.st_mode))
        return accept(FileCheck::Kind::Regular, path);
    if (!S_ISLNK(st.st_mode))
        return refuse(path, S_ISDIR(st.st_mode) ? Refusal::Folder : Refusal::NotRegular, kindOf(st.st_mode));
    std::error_code ec;
    const auto target = std::filesystem::canonical(path, ec);
    if (ec || ::stat(target.c_str(), &st) != 0)
        return refuse(path, Refusal::DanglingLink, "Verknüpfung ohne Ziel");
    if (!S_ISREG(st.st_mode))
        return refuse(path, S_ISDIR(st.st_mode) ? Refusal::Folder : Refusal::NotRegular,
            "Verknüpfung auf " + target.string() + ", " + kindOf(st.st_mode));
    return accept(FileCheck::Kind::Regular, target);
}

namespace {

// A file without any write bit is protected even for root, whom access() lets through:
// the user who took the bits away meant it to stay as it is.
bool writeProtected(const std::filesystem::path& target)
{
    struct stat st { };
    if (::stat(target.c_str(), &st) != 0)
        return false;
    return (st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0;
}

// Writes the regular file or nothing at `target`, which `path` names; per platform.
WriteResult replaceFile(const std::filesystem::path& path, const std::filesystem::path& target,
    const std::function<void(const FileSink&)>& produce)
{
    // A new file gets the permissions an ordinary create would give it, a replaced one keeps
    // its own; mkstemp alone would leave 0600.
    mode_t mode = 0;
    struct stat old { };
    if (::stat(target.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    auto dir = target.parent_path();
    if (dir.empty())
        dir = ".";
    // Appended, not a literal prefixed to a temporary: GCC 12 at -O3 misreads that as an
    // overlapping copy.
    std::string name = ".";
    name += target.filename().string();
    name += ".XXXXXX";
    std::string temp = (dir / name).string();
    int fd = -1;
    if (const int error = InjectedWriteFaults().createError)
        errno = error;
    else
        fd = ::mkstemp(temp.data());
    if (fd < 0) {
        const int error = errno;
        return failed(WriteResult::Outcome::NotCreated, path,
            "im Ordner lässt sich keine Datei anlegen (" + ErrorText(error) + ")", error);
    }

    int error = 0;
    produce([fd, &error](const char* bytes, std::size_t size) {
        while (size > 0 && error == 0) {
            const ssize_t n = writeSome(fd, bytes, size);
            if (n > 0) {
                bytes += n;
                size -= static_cast<std::size_t>(n);
            } else if (n == 0) {
                error = ENOSPC; // no progress and no reason: a full disk is the likely one
            } else if (errno != EINTR) {
                error = errno;
            }
        }
        return error == 0;
    });
    if (error == 0 && ::fchmod(fd, mode) != 0)
        error = errno;
    if (error == 0 && syncFile(fd) != 0)
        error = errno;
    // close() can report a failed write-back that fsync did not (on some network file systems).
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return failed(WriteResult::Outcome::Failed, path, ErrorText(error), error);
    }
    // The rename itself lives in the folder: without this a crash may bring back the old file.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

} // namespace

#else

namespace {

std::string lastError()
{
    char* text = nullptr;
    const DWORD error = GetLastError();
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message = text ? text : "Fehler " + std::to_string(error);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message;
}

} // namespace

FileCheck CheckFile(const std::filesystem::path& path)
{
    using Refusal = FileCheck::Refusal;
    std::error_code ec;
    const auto link = std::filesystem::symlink_status(path, ec);
    if (!std::filesystem::exists(link))
        return accept(FileCheck::Kind::Missing, path);
    if (std::filesystem::is_regular_file(link))
        return accept(FileCheck::Kind::Regular, path);
    if (!std::filesystem::is_symlink(link)) {
        if (std::filesystem::is_directory(link))
            return refuse(path, Refusal::Folder, "ein Verzeichnis");
        return refuse(path, Refusal::NotRegular, "keine gewöhnliche Datei");
    }
    const auto target = std::filesystem::canonical(path, ec);
    if (ec)
        return refuse(path, Refusal::DanglingLink, "Verknüpfung ohne Ziel");
    if (!std::filesystem::is_regular_file(target, ec))
        return refuse(path, std::filesystem::is_directory(target, ec) ? Refusal::Folder : Refusal::NotRegular,
            "Verknüpfung auf keine gewöhnliche Datei");
    return accept(FileCheck::Kind::Regular, target);
}

namespace {

bool writeProtected(const std::filesystem::path& target)
{
    const DWORD attributes = GetFileAttributesW(target.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Writes the regular file or nothing at `target`, which `path` names; per platform.
WriteResult replaceFile(const std::filesystem::path& path, const std::filesystem::path& target,
    const std::function<void(const FileSink&)>& produce)
{
    auto temp = target;
    temp += L".tmp";
    const HANDLE file
        = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return failed(WriteResult::Outcome::NotCreated, path, lastError(), 0);
    bool ok = true;
    produce([file, &ok](const char* bytes, std::size_t size) {
        while (ok && size > 0) {
            DWORD n = 0;
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
            ok = WriteFile(file, bytes, chunk, &n, nullptr) && n > 0;
            bytes += n;
            size -= n;
        }
        return ok;
    });
    ok = ok && FlushFileBuffers(file);
    std::string error = ok ? std::string() : lastError();
    CloseHandle(file);
    if (ok && !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        error = lastError();
    }
    if (!ok) {
        DeleteFileW(temp.c_str());
        return failed(WriteResult::Outcome::Failed, path, error, 0);
    }
    return {};
}

} // namespace

#endif

WriteResult WriteFileSafely(const std::filesystem::path& path, const std::function<void(const FileSink&)>& produce)
{
    FileCheck check = CheckFile(path);
    if (check.kind == FileCheck::Kind::Regular && writeProtected(check.target)) {
        check.kind = FileCheck::Kind::Refused;
        check.refusal = FileCheck::Refusal::WriteProtected;
        check.reason = "schreibgeschützt, bleibt unverändert";
    }
    if (check.kind == FileCheck::Kind::Refused)
        return refused(path, check);
    return replaceFile(path, check.kind == FileCheck::Kind::Missing ? path : check.target, produce);
}

WriteResult WriteFileSafely(const std::filesystem::path& path, const void* data, std::size_t size)
{
    return WriteFileSafely(path, [data, size](const FileSink& sink) { sink(static_cast<const char*>(data), size); });
}

} // namespace korvalin

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace korvalin {

AppendFile::~AppendFile()
{
    close();
}

bool AppendFile::fail(int code, const std::string& what)
{
    code_ = code;
    error_ = describe(path_, what.empty() ? std::strerror(code) : what);
    close();
    return false;
}

#ifndef _WIN32

bool AppendFile::open(const std::filesystem::path& path)
{
    close();
    path_ = path;
    error_.clear();
    code_ = 0;
    written_ = 0;
    const FileCheck check = CheckFile(path);
    if (check.kind == FileCheck::Kind::Refused) {
        code_ = check.code;
        error_ = describe(path, check.reason);
        return false;
    }
    // O_NOFOLLOW on the resolved target: a link swapped in after the check is not followed.
    fd_ = ::open(check.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0)
        return fail(errno, {});
    struct stat st { };
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(0, kindOf(st.st_mode));
    return true;
}

bool AppendFile::write(const void* data, std::size_t size)
{
    if (fd_ < 0)
        return false;
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = writeSome(fd_, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : ENOSPC, {});
        p += n;
        size -= static_cast<std::size_t>(n);
        written_ += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool AppendFile::sync()
{
    if (fd_ < 0)
        return false;
    if (syncFile(fd_) != 0)
        return fail(errno, {});
    // A folder removed under the open file: the data have nowhere to stay.
    if (CheckFile(path_).kind == FileCheck::Kind::Missing)
        return fail(ENOENT, {});
    return true;
}

void AppendFile::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

#else

bool AppendFile::open(const std::filesystem::path& path)
{
    close();
    path_ = path;
    error_.clear();
    written_ = 0;
    const FileCheck check = CheckFile(path);
    if (check.kind == FileCheck::Kind::Refused) {
        error_ = describe(path, check.reason);
        return false;
    }
    fd_ = ::_wopen(check.target.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_APPEND | _O_BINARY, 0666);
    if (fd_ < 0)
        return fail(errno, {});
    return true;
}

bool AppendFile::write(const void* data, std::size_t size)
{
    if (fd_ < 0)
        return false;
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const int n = ::_write(fd_, p, static_cast<unsigned>(std::min<std::size_t>(size, 1 << 20)));
        if (n <= 0)
            return fail(n < 0 ? errno : ENOSPC, {});
        p += n;
        size -= static_cast<std::size_t>(n);
        written_ += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool AppendFile::sync()
{
    if (fd_ < 0)
        return false;
    if (::_commit(fd_) != 0)
        return fail(errno, {});
    return true;
}

void AppendFile::close()
{
    if (fd_ >= 0)
        ::_close(fd_);
    fd_ = -1;
}

#endif

} // namespace korvalin
