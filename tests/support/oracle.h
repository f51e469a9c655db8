#pragma once

#include <QByteArray>
#include <QTest>
#include <QtGlobal>

namespace korvalin::test {

// The strongest checks compare against another tool (simavr, sigrok-cli, avr-gdb). On a
// machine without it they skip; where the run has to prove them (CI=true, the environment
// variable KORVALIN_REQUIRE_ORACLES, or the CMake option of that name) a missing tool fails,
// so that a green run cannot hide checks that never ran.
inline bool OraclesRequired()
{
#ifdef KORVALIN_REQUIRE_ORACLES
    return true;
#else
    const auto on = [](const char* name) {
        const QByteArray v = qgetenv(name).trimmed().toLower();
        return v == "1" || v == "true" || v == "on" || v == "yes";
    };
    return on("CI") || on("KORVALIN_REQUIRE_ORACLES");
#endif
}

} // namespace korvalin::test

// Skips the test function for want of an oracle tool, or fails it where oracles are required.
#define KORVALIN_ORACLE_MISSING(why)                                                                                   \
    do {                                                                                                               \
        if (korvalin::test::OraclesRequired())                                                                         \
            QFAIL(why " (oracles are required in this run)");                                                          \
        QSKIP(why);                                                                                                    \
    } while (false)
