#include "monitor/recording.h"

#include <cerrno>
#include <cstdio>

namespace korvalin::monitor {

bool Recording::start(const std::filesystem::path& path, double now)
{
    failure_.clear();
    path_ = path;
    lastSync_ = now;
    dirty_ = false;
    if (!file_.open(path)) {
        failure_ = "Aufzeichnung nicht möglich: " + file_.error();
        return false;
    }
    return true;
}

void Recording::bytes(Direction direction, std::string_view data, double now)
{
    if (format == Format::Raw && (direction == Direction::Received || withSent))
        put(data, now);
}

void Recording::line(const StreamLine& line, double now)
{
    if (format != Format::Text || (line.direction == Direction::Sent && !withSent))
        return;
    char head[48];
    std::snprintf(
        head, sizeof head, " +%.0f ms %s ", line.sincePrevious, line.direction == Direction::Sent ? ">>" : "<<");
    std::string text = FormatTimeOfDay(line.time + timeOfDayOffset);
    text += head;
    text += VisibleText(line.bytes);
    text += '\n';
    put(text, now);
}

void Recording::put(std::string_view data, double now)
{
    if (!file_.isOpen())
        return;
    if (!file_.write(data.data(), data.size())) {
        failed();
        return;
    }
    dirty_ = true;
    tick(now);
}

void Recording::tick(double now)
{
    if (!file_.isOpen() || now - lastSync_ < syncMs)
        return;
    lastSync_ = now;
    if (dirty_ && !file_.sync())
        failed();
    dirty_ = false;
}

void Recording::failed()
{
    const int code = file_.code();
    std::string why;
    if (code == ENOSPC)
        why = "Der Datenträger ist voll.";
    else if (code == ENOENT)
        why = "Die Datei oder ihr Ordner ist verschwunden.";
    else
        why = file_.error();
    failure_ = "Die Aufzeichnung wurde angehalten: " + why + " Was bis dahin geschrieben war, bleibt in "
        + path_.string() + " erhalten.";
    file_.close();
}

void Recording::stop()
{
    if (file_.isOpen() && dirty_)
        file_.sync();
    file_.close();
    dirty_ = false;
}

} // namespace korvalin::monitor
