#pragma once

#include "tests/support/recordingline.h"

#include <QString>
#include <QStringList>

namespace korvalin::test {

// The byte-stream calls of a log as "op arg @ms", e.g. "write 17 @5", "read -1 @301".
inline QStringList Trace(const RecordingPort& port)
{
    QStringList out;
    for (const auto& c : port.log) {
        if (c.op == "write")
            out << QStringLiteral("write %1 @%2").arg(c.arg).arg(c.t);
        else if (c.op == "read")
            out << QStringLiteral("read %1 @%2").arg(c.result).arg(c.t);
        else if (c.op == "purge")
            out << QStringLiteral("purge @%1").arg(c.t);
    }
    return out;
}

inline std::vector<int> Written(const RecordingPort& port)
{
    return port.args("write");
}

} // namespace korvalin::test
