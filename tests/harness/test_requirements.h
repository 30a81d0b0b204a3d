#pragma once

// What a test needs from the machine (root, a private mount namespace, the tool stand-ins) and
// what happens when it is missing. Outside CI the test skips; with CI set in the environment it
// fails, naming what is needed, because CTest counts a skip as a pass and a green CI run must
// have run every test.

#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTest>

#include <unistd.h>

namespace test_requirements {

inline bool in_ci()
{
    return qEnvironmentVariableIsSet("CI");
}

inline QString ci_failure(const QString& reason)
{
    return QStringLiteral("this test cannot run here (%1), and CI is set, so it fails instead of skipping: "
                          "give the CI job what the test needs")
        .arg(reason);
}

// Whether this build makes the tool stand-ins (it does everywhere but on macOS).
#ifdef CRATEMOOR_STAND_INS_IN_BUILD
constexpr bool STAND_INS_IN_BUILD = true;
#else
constexpr bool STAND_INS_IN_BUILD = false;
#endif

inline bool is_root()
{
    return ::geteuid() == 0;
}

// Where the tool stand-ins were built (MACOS_TOOLS_BIN_DIR, which CTest sets).
inline QString stand_in_dir()
{
    return qEnvironmentVariable("MACOS_TOOLS_BIN_DIR");
}

// The first of `tools` that is not an executable in stand_in_dir(), or "" when all are there.
inline QString missing_stand_in(const QStringList& tools)
{
    const QString dir = stand_in_dir();
    for (const QString& tool : tools) {
        if (dir.isEmpty() || !QFileInfo(dir + QLatin1Char('/') + tool).isExecutable())
            return tool;
    }
    return QString();
}

} // namespace test_requirements

// Skips the current test with `reason` or, in CI, fails it. Returns from the test function.
#define SKIP_OR_FAIL_IN_CI(reason)                                                                                     \
    do {                                                                                                               \
        const QString skip_reason_ = (reason);                                                                         \
        if (test_requirements::in_ci())                                                                                \
            QFAIL(qPrintable(test_requirements::ci_failure(skip_reason_)));                                            \
        QSKIP(qPrintable(skip_reason_));                                                                               \
    } while (false)

// Goes on only as root: `why` says what the test does that needs it.
#define REQUIRE_ROOT_OR_SKIP(why)                                                                                      \
    do {                                                                                                               \
        if (!test_requirements::is_root())                                                                             \
            SKIP_OR_FAIL_IN_CI(QStringLiteral("needs root: ") + (why));                                                \
    } while (false)

// Goes on only when every named stand-in is built, e.g. REQUIRE_STAND_INS({"pkgutil", "lsbom"}).
// Where the build makes no stand-ins the test skips, in CI too.
#define REQUIRE_STAND_INS(...)                                                                                         \
    do {                                                                                                               \
        const QString missing_stand_in_ = test_requirements::missing_stand_in(QStringList(__VA_ARGS__));               \
        if (!missing_stand_in_.isEmpty() && !test_requirements::STAND_INS_IN_BUILD)                                    \
            QSKIP("the tool stand-ins are not part of this build");                                                    \
        if (!missing_stand_in_.isEmpty())                                                                              \
            SKIP_OR_FAIL_IN_CI(                                                                                        \
                QStringLiteral("the %1 stand-in is not built in MACOS_TOOLS_BIN_DIR").arg(missing_stand_in_));         \
    } while (false)
