/*
 * Decides when the HEX file read last is to be uploaded again, judging by its size and write time
 * across polls. read takes the file's present state as the uploaded one and starts the rest timer.
 * Each due call reads the state again; any change only restarts the timer, and true comes once a
 * new state has rested long enough while no cycle runs. whole looks for the end record in the
 * file's tail, so a file still being written waits up to GiveUpMs.
 */
#include "upload/autoupload.h"

#include "serial/clock.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>

namespace korvalin {

void AutoUpload::read(const std::filesystem::path& file)
{
    file_ = file;
    read_ = seen_ = stateOf(file);
    seenSince_ = clock_.now();
}

bool AutoUpload::due(bool cycleRunning)
{
    if (file_.empty())
        return false;
    const auto now = stateOf(file_);
    // A change never fires on the poll that finds it; it only resets the rest time, so a file
    // written in bursts is judged from its last write.
    if (now != seen_) {
        seen_ = now;
        seenSince_ = clock_.now();
        return false;
    }
    // A running cycle leaves seen_ and seenSince_ alone, so the rest already counted still holds
    // once the cycle ends.
    if (!now || now == read_ || cycleRunning)
        return false;
    const double resting = clock_.now() - seenSince_;
    // Example: state unchanged for 150 ms passes SettleMs; without the end record it waits until
    // 2000 ms, then goes all the same.
    if (resting < SettleMs || (resting < GiveUpMs && !whole(file_)))
        return false;
    // Until the file changes again, now equals read_ and later calls return false.
    read_ = now;
    return true;
}

std::optional<AutoUpload::State> AutoUpload::stateOf(const std::filesystem::path& file)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    const auto size = std::filesystem::file_size(file, error);
    if (error)
        return std::nullopt;
    const auto modified = std::filesystem::last_write_time(file, error);
    if (error)
        return std::nullopt;
    // Any filesystem error gives nullopt, which due treats as no file to upload.
    return State {size, static_cast<std::int64_t>(modified.time_since_epoch().count())};
}

bool AutoUpload::whole(const std::filesystem::path& file)
{
    // The end record closes every file a toolchain writes: ":00000001FF", maybe with blanks
    // and line ends after it.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::streamoff>(in.tellg());
    // Only the last 64 bytes are read; a shorter file is read whole, as size - tail is then 0.
    const std::streamoff tail = std::min<std::streamoff>(size, 64);
    in.seekg(size - tail);
    std::string text(static_cast<std::size_t>(tail), '\0');
    if (!in.read(text.data(), tail))
        return false;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    constexpr std::string_view end = ":00000001FF";
    if (text.size() < end.size())
        return false;
    return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()), [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    });
}

} // namespace korvalin
